/*
 * Checks CStr from the outside: which buffer a length leads to, what survives a length change,
 * appending from the string's own text, and formatting past the first pooled slot. The last test
 * also looks into the shared string pools to see that the slots came back.
 */
#include "legacy/lib2x/base/Str.h"

#include <gtest/gtest.h>

#include <string>

#include "legacy/lib2x/base/StringPool.h"

namespace ynq {
namespace {

// The lengths sit on both sides of each switch: 31 to 32 leaves the inline array, 8191 to 8192
// leaves the size classes.
TEST(Lib2xStr, BuffersFollowTheSizeClasses) {
  struct Case {
    int length;
    bool inline_buffer;
    int capacity;
    bool size_class;
  } cases[] = {{0, true, 31, true},       {31, true, 31, true},       {32, false, 63, true},
               {100, false, 127, true},   {8191, false, 8191, true},  {8192, false, 8392, false}};
  for (const Case& c : cases) {
    const std::string text(static_cast<size_t>(c.length), 'a');
    const CStr s(text.c_str());
    EXPECT_EQ(s.length(), c.length);
    EXPECT_EQ(s.is_inline(), c.inline_buffer) << c.length;
    EXPECT_EQ(s.capacity(), c.capacity) << c.length;
    EXPECT_EQ(s.in_size_class(), c.size_class) << c.length;
    EXPECT_EQ(std::string(s.c_str()), text);
  }
}

TEST(Lib2xStr, SetLengthLosesTextResizeKeepsIt) {
  CStr a("hello");
  EXPECT_TRUE(a.Resize(3));
  EXPECT_STREQ(a.c_str(), "hel");
  EXPECT_FALSE(a.Resize(40));
  // Only the first three characters are compared, as Resize leaves the added ones unset.
  EXPECT_EQ(std::string(a.c_str(), 3), "hel");
  EXPECT_EQ(a.length(), 40);
  CStr b("hello");
  b.SetLength(100);
  EXPECT_EQ(b.length(), 100);
  EXPECT_NE(std::string(b.c_str(), 5), "hello");
}

TEST(Lib2xStr, AppendCompareAndConcatenate) {
  CStr s("abc");
  EXPECT_TRUE(s == "abc");
  EXPECT_FALSE(s == "abcd");
  EXPECT_FALSE(s == "ab");
  s.Append(s);
  EXPECT_TRUE(s == "abcabc");
  // The source lies inside the string's own buffer, which takes the copying path of the pointer
  // overload.
  s.Append(s.c_str() + 1);
  EXPECT_TRUE(s == "abcabcbcabc");
  const std::string long_text(40, 'q');
  EXPECT_TRUE(CStr("x") + long_text.c_str() == ("x" + long_text).c_str());
  EXPECT_TRUE(CStr("x") + CStr("y") == "xy");
  s = s;
  EXPECT_TRUE(s == "abcabcbcabc");
  s = s.c_str() + 3;
  EXPECT_TRUE(s == "abcbcabc");
  // The smallest int is written as a difference because 2147483648 does not fit an int literal.
  EXPECT_TRUE(CStr::FromInt(-2147483647 - 1) == "-2147483648");
  s.Free();
  EXPECT_TRUE(s.is_inline());
  EXPECT_EQ(s.capacity(), 31);
}

// A text of 1023 characters plus its zero just fills the first slot of 1024; 1024 characters
// already need a second pass with 2048.
TEST(Lib2xStr, FormatHoldsWholeTextsThroughTheLargerPools) {
  struct Case {
    int length;
    int pool;
  } cases[] = {{1023, 1024}, {1024, 2048}, {2047, 2048}, {2048, 3072}, {5000, 5120}};
  for (const Case& c : cases) {
    const int used_before = GetStringPool(c.pool)->Capacity();
    const std::string text(static_cast<size_t>(c.length), 'f');
    const CStr s = CStr::Format("%s", text.c_str());
    EXPECT_EQ(std::string(s.c_str()), text) << c.length;
    EXPECT_GE(GetStringPool(c.pool)->Capacity(), used_before);
    // Zero used slots shows that a slot was also given back when its text turned out too long.
    EXPECT_EQ(GetStringPool(c.pool)->Used(), 0) << "slot returned";
  }
  EXPECT_TRUE(CStr::Format("%d-%s", 7, "x") == "7-x");
}

} // namespace
} // namespace ynq

/*
 * Checks that braced GUID text is read into the right byte order, that malformed text leaves
 * zeros, and that two generated GUIDs are not equal.
 */
#include "legacy/lib2x/base/Guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ynq {
namespace {

TEST(Lib2xGuid, ReadsTheBracedForm) {
  // The group 00000001 becomes 1, 0, 0, 0 and 0002 becomes 2, 0, while 0405 and the last group
  // keep text order.
  const uint8_t want[16] = {1, 0, 0, 0, 2, 0, 3, 0, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B};
  CGuid g;
  ASSERT_TRUE(g.FromString("{00000001-0002-0003-0405-060708090A0B}"));
  EXPECT_EQ(std::memcmp(g.bytes, want, 16), 0);
  CGuid lower;
  ASSERT_TRUE(lower.FromString("{00000001-0002-0003-0405-060708090a0b}"));
  EXPECT_EQ(std::memcmp(lower.bytes, want, 16), 0);
}

TEST(Lib2xGuid, BadTextsGiveZerosWithoutReadingPastThem) {
  const uint8_t zeros[16] = {};
  for (const std::string text : {"", "{", "{00000001-0002-0003-0405-060708090A0B", "{00000001-0002-0003-0405-060708090A0B}x",
                                 "{0000000G-0002-0003-0405-060708090A0B}", "(00000001-0002-0003-0405-060708090A0B)",
                                 "{00000001+0002-0003-0405-060708090A0B}"}) {
    // Each text in a heap block of exactly its size, so that a read past it is caught by ASan.
    std::vector<char> exact(text.begin(), text.end());
    // The zero ends the text, as FromString takes a C string.
    exact.push_back(0);
    CGuid g;
    // A non-zero byte beforehand shows that a refused text clears the old value.
    g.bytes[0] = 0xEE;
    EXPECT_FALSE(g.FromString(exact.data())) << text;
    EXPECT_EQ(std::memcmp(g.bytes, zeros, 16), 0) << text;
  }
}

TEST(Lib2xGuid, GeneratedGuidsDiffer) {
  uint8_t a[16], b[16];
  GenerateGuid(a);
  GenerateGuid(b);
  EXPECT_NE(std::memcmp(a, b, 16), 0);
}

} // namespace
} // namespace ynq

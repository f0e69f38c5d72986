/*
 * Checks that the stream yields exactly the given bytes, then end of file, and refuses writes.
 */
#include "main/lib/base/bindatastream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

namespace kwlib {
namespace {

TEST(BinDataStream, ReadsTheBlockThenEndOfFile) {
    CKWMem block(5);
    // The zero byte in the middle shows that length, not a terminator, ends the data.
    std::memcpy(block.GetPtr(), "ab\0cd", 5);
    bindatastream in(block);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, std::string("ab\0cd", 5));
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.fail());

    // Line reads as a store reader does; nothing can be written back.
    const char text[] = "user one\nuser two";
    // Subtracting 1 leaves out the literal's terminating zero.
    bindatastream lines(text, sizeof text - 1);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "user one");
    // The last line has no newline, yet the read succeeds because characters were extracted; only
    // the next one fails.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "user two");
    EXPECT_FALSE(std::getline(lines, line));
    EXPECT_EQ(lines.rdbuf()->sputc('x'), std::char_traits<char>::eof());
}

}  // namespace
}  // namespace kwlib

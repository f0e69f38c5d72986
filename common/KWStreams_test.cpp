/*
 * Checks the position rules of the memory streams: a fixed buffer refuses a write that does not
 * fit without copying part of it, seeks are clamped to the store, and the growing streams resize
 * and save themselves. Steps inside a test build on the position and bytes left by earlier ones,
 * so their order matters.
 */
#include "common/KWStreams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace kw {
namespace {

// With the position at 8 of 10 there is room for 2 bytes: writing 4 must fail before the first
// byte is copied, and writing 2 must still work afterwards.
TEST(KWStaticBufferStream, WritePastTheEndFailsAndMovesNothing) {
    uint8_t buf[10] = {};
    TKWStaticBufferStream s(buf, sizeof buf);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(s.Seek(8, TKWStaticBufferStream::soBeginning), 8);
    try {
        s.Write(data, 4);
        FAIL() << "no exception";
    } catch (const EKWStaticBufferStream& e) {
        EXPECT_STREQ(e.what(), "Static buffer overwrite");
    }
    EXPECT_EQ(s.GetPosition(), 8);
    EXPECT_EQ(buf[8], 0);
    EXPECT_EQ(s.Write(data, 2), 2);
    EXPECT_EQ(buf[9], 2);
    EXPECT_THROW(s.SetSize(5), EKWStaticBufferStream);
}

TEST(KWStaticBufferStream, SeekIsClampedAndReadStopsAtTheEnd) {
    uint8_t buf[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    TKWStaticBufferStream s(buf, sizeof buf);
    // The cases share one stream, so the soCurrent ones start where the seek before them ended: 7
    // + 2 = 9, then 9 - 100 is clamped to 0.
    struct Case {
        int64_t offset;
        TKWStaticBufferStream::TSeekOrigin origin;
        int64_t expected;
    } cases[] = {{20, TKWStaticBufferStream::soBeginning, 10},
                 {-5, TKWStaticBufferStream::soBeginning, 0},
                 {-3, TKWStaticBufferStream::soEnd, 7},
                 {2, TKWStaticBufferStream::soCurrent, 9},
                 {-100, TKWStaticBufferStream::soCurrent, 0}};
    for (const Case& c : cases) EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected) << c.offset;
    s.Seek(7, TKWStaticBufferStream::soBeginning);
    uint8_t out[8] = {};
    // From 7 only the bytes 7, 8 and 9 remain, so out[2] is 9.
    EXPECT_EQ(s.Read(out, 8), 3);
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(s.Read(out, 8), 0);
    s.SetBuffer(buf, 4);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(s.GetSize(), 4);
}

TEST(KWStringStream, WriteBeyondTheEndGrowsWithZeros) {
    TKWStringStream s;
    s.Seek(5, TKWStringStream::soBeginning);  // clamped to the empty store
    EXPECT_EQ(s.GetPosition(), 0);
    s.SetSize(5);
    s.Seek(5, TKWStringStream::soBeginning);
    EXPECT_EQ(s.Write("abc", 3), 3);
    EXPECT_EQ(s.DataString(), std::string("\0\0\0\0\0abc", 8));
    // Shrinking below the position pulls it back to the new end, from 8 to 2.
    s.SetSize(2);
    EXPECT_EQ(s.GetPosition(), 2);
    EXPECT_EQ(s.DataString().size(), 2u);
}

TEST(KWByteStream, SavesTheWholeStoreWhateverThePosition) {
    TKWByteStream b({1, 2, 3});
    b.Seek(0, TKWByteStream::soEnd);
    TKWStringStream target("xy");
    target.Seek(0, TKWStringStream::soEnd);
    b.SaveToStream(target);
    EXPECT_EQ(target.DataString(), std::string("xy\1\2\3", 5));

    b.SetBytes({7, 8});
    EXPECT_EQ(b.GetPosition(), 0);
    std::string path = ::testing::TempDir() + "kwbytestream.bin";
    b.SaveToFile(path);
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The escape \10 is octal, so the second byte is 8.
    EXPECT_EQ(got, std::string("\7\10", 2));
    std::remove(path.c_str());
    EXPECT_THROW(b.SaveToFile("/nonexistent-dir/x.bin"), EFCreateError);
}

}  // namespace
}  // namespace kw

#include "main/lib/base/checksum_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/KWTestFileLimit.h"
#include "main/lib/base/base_test_support.h"

namespace kwlib {
namespace {

class ChecksumFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Valid());
        dir = temp.Path();
        path = temp.File("data.ccs");
    }

    std::vector<uint8_t> Bytes() const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void Put(const std::vector<uint8_t>& bytes) const {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> FileWith(const std::vector<uint8_t>& payload) {
        {
            CChecksumFile file(path, CChecksumFile::kWrite);
            EXPECT_EQ(file.Status(), 0);
            EXPECT_TRUE(file.Write(payload.data(), payload.size()));
        }
        return Bytes();
    }

    test::TempDir temp;
    std::string dir;
    std::string path;
};

TEST_F(ChecksumFileTest, HeaderAndChecksums) {
    const struct {
        std::vector<uint8_t> payload;
        std::vector<uint8_t> checksum;
    } cases[] = {
        {{}, {0xDA, 0, 0, 0}},
        {{0xFF}, {0xD9, 0, 0, 0}},
        {{0x01, 0x02}, {0xDD, 0, 0, 0}},
        {std::vector<uint8_t>(100, 0x80), {static_cast<uint8_t>(218 - 12800), static_cast<uint8_t>((218u - 12800u) >> 8), 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> expected(4 + c.checksum.size() + c.payload.size());
        const uint8_t header[] = {0x43, 0x43, 0x53, 0x01};
        std::copy(std::begin(header), std::end(header), expected.begin());
        std::copy(c.checksum.begin(), c.checksum.end(), expected.begin() + 4);
        std::copy(c.payload.begin(), c.payload.end(), expected.begin() + 4 + static_cast<std::ptrdiff_t>(c.checksum.size()));
        EXPECT_EQ(FileWith(c.payload), expected);
        CChecksumFile check;
        EXPECT_TRUE(check.Verify(path));
        EXPECT_EQ(check.Status(), 0);
    }
}

TEST_F(ChecksumFileTest, ReadOpenVerifiesAndStartsAtPayload) {
    FileWith({'a', 'b', 'c', 'd'});
    {
        CChecksumFile file(path, CChecksumFile::kRead);
        ASSERT_EQ(file.Status(), 0);
        EXPECT_EQ(file.TellRead(), 0);
        char buffer[8] = {};
        EXPECT_EQ(file.Read(buffer, sizeof buffer), 4u);
        EXPECT_STREQ(buffer, "abcd");
        EXPECT_TRUE(file.Eof());
        EXPECT_EQ(file.TellWrite(), -1);
        EXPECT_EQ(file.Status(), -6);  // no writing stream in read mode
        EXPECT_FALSE(file.Write("x", 1));
    }
    std::vector<uint8_t> bytes = Bytes();
    bytes[9] ^= 0x01;  // any payload change is detected
    Put(bytes);
    CChecksumFile file(path, CChecksumFile::kRead);
    EXPECT_EQ(file.Status(), -5);
    EXPECT_EQ(CChecksumFile(path, CChecksumFile::kUpdate).Status(), -5);
    EXPECT_EQ(Bytes(), bytes);  // a failed update open does not touch the file
}

TEST_F(ChecksumFileTest, BadHeadersAndMissingFiles) {
    const std::vector<uint8_t> good = FileWith({1, 2, 3});
    const struct {
        std::vector<uint8_t> bytes;
        int status;
    } cases[] = {
        {{0x43, 0x43, 0x54, 0x01, 0xDA, 0, 0, 0}, -3},
        {{0x43, 0x43, 0x53, 0x02, 0xDA, 0, 0, 0}, -4},
        {{0x43, 0x43, 0x53}, -3},
        {{}, -3},
        {{0x43, 0x43, 0x53, 0x01, 0xDA, 0}, -5},  // the stored checksum is cut off
        {{0x43, 0x43, 0x53, 0x01, 0xDA, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        Put(c.bytes);
        CChecksumFile file(path, CChecksumFile::kRead);
        EXPECT_EQ(file.Status(), c.status);
    }
    std::remove(path.c_str());
    EXPECT_FALSE(CChecksumFile::Exists(path));
    EXPECT_EQ(CChecksumFile(path, CChecksumFile::kRead).Status(), -2);
    CChecksumFile verify;
    EXPECT_FALSE(verify.Verify(path));
    EXPECT_EQ(verify.Status(), -2);
    EXPECT_EQ(CChecksumFile(dir + "/no/such/dir/f", CChecksumFile::kWrite).Status(), -2);

    // Mode 2 on an existing (even corrupt) file recreates it without verifying.
    Put({0x00, 0x01});
    CChecksumFile file(path, CChecksumFile::kWrite);
    EXPECT_EQ(file.Status(), 0);
    file.Close();
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{0x43, 0x43, 0x53, 0x01, 0xDA, 0, 0, 0}));
    (void)good;
}

TEST_F(ChecksumFileTest, UpdateContinuesTheVerifiedChecksum) {
    FileWith({0x01, 0x02});
    {
        CChecksumFile file(path, CChecksumFile::kUpdate);
        ASSERT_EQ(file.Status(), 0);
        EXPECT_EQ(file.Mode(), CChecksumFile::kUpdate | CChecksumFile::kWrite);
        EXPECT_EQ(file.Checksum(), 221);
        EXPECT_EQ(file.TellWrite(), 2);  // at the end
        EXPECT_TRUE(file.Write("\x03", 1));
        // Overwriting payload bytes keeps the stored checksum right.
        EXPECT_EQ(file.SeekWrite(0), 0);
        EXPECT_TRUE(file.Write("\xF0\xF0", 2));
    }
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{0x43, 0x43, 0x53, 0x01, static_cast<uint8_t>(218 - 16 - 16 + 3), 0, 0, 0, 0xF0, 0xF0, 0x03}));
    CChecksumFile check;
    EXPECT_TRUE(check.Verify(path));
}

TEST_F(ChecksumFileTest, AFailedWriteLeavesTheFileAsItWasAndValid) {
    struct Case {
        const char* name;
        int64_t at;  // payload position of the failing write; -1 appends
    };
    const std::vector<uint8_t> payload(100, 0x11);
    const std::vector<uint8_t> large(64 * 1024, 0x7F);
    for (const Case& c : {Case{"append", -1}, Case{"overwrite then grow", 50}}) {
        const std::vector<uint8_t> before = FileWith(payload);
        CChecksumFile file(path, CChecksumFile::kUpdate);
        ASSERT_EQ(file.Status(), 0) << c.name;
        if (c.at >= 0) ASSERT_EQ(file.SeekWrite(c.at), 0);
        {
            kw::TKWTestFileSizeLimit full(4096);  // the disk fills during the write
            EXPECT_FALSE(file.Write(large.data(), large.size())) << c.name;
            EXPECT_EQ(file.Status(), -6);
        }
        EXPECT_EQ(Bytes(), before) << c.name;
        CChecksumFile check;
        EXPECT_TRUE(check.Verify(path)) << c.name;
        // The object goes on writing where the failed write would have started.
        EXPECT_TRUE(file.Write("\x05", 1)) << c.name;
        EXPECT_TRUE(check.Verify(path)) << c.name;
        EXPECT_EQ(Bytes().size(), before.size() + (c.at < 0 ? 1 : 0)) << c.name;
    }
}

TEST_F(ChecksumFileTest, SeekAndTellAreRelativeToPayload) {
    FileWith(std::vector<uint8_t>(20, 7));
    CChecksumFile file(path, CChecksumFile::kRead | CChecksumFile::kUpdate);
    ASSERT_EQ(file.Status(), 0);
    EXPECT_EQ(file.SeekRead(10), 0);
    EXPECT_EQ(file.TellRead(), 10);
    file.SeekRead(2, CChecksumFile::kFromStart);
    EXPECT_EQ(file.Status(), 0);
    file.SeekRead(-4, CChecksumFile::kFromCurrent);  // would enter the header
    EXPECT_EQ(file.Status(), -6);
    EXPECT_EQ(file.TellRead(), 0);
    file.SeekRead(-5, CChecksumFile::kFromEnd);
    EXPECT_EQ(file.Status(), 0);
    EXPECT_EQ(file.TellRead(), 15);
    file.SeekWrite(-30, CChecksumFile::kFromEnd);
    EXPECT_EQ(file.Status(), -6);
    EXPECT_EQ(file.TellWrite(), 0);
    file.SeekWrite(3, CChecksumFile::kFromCurrent);
    EXPECT_EQ(file.TellWrite(), 3);
    EXPECT_EQ(file.SeekWrite(-1), -6);  // the header is never a write position

    CChecksumFile readOnly(path, CChecksumFile::kRead);
    readOnly.SeekWrite(0, CChecksumFile::kFromStart);
    EXPECT_EQ(readOnly.Status(), -6);
    EXPECT_EQ(readOnly.SeekWrite(0), -6);
}

TEST_F(ChecksumFileTest, NewFileForReadingAndWriting) {
    CChecksumFile file(path, CChecksumFile::kRead | CChecksumFile::kWrite);
    ASSERT_EQ(file.Status(), 0);
    EXPECT_TRUE(file.Write("hello", 5));
    EXPECT_EQ(file.SeekRead(1), 0);
    char buffer[4] = {};
    EXPECT_EQ(file.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "ell");
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.Close(), -6);
    EXPECT_FALSE(file.Eof());
    EXPECT_EQ(file.Status(), -6);
}

TEST_F(ChecksumFileTest, ConstructionCopiesAndClose) {
    CChecksumFile fresh;
    EXPECT_EQ(fresh.Status(), -1);
    EXPECT_EQ(fresh.Mode(), 7);
    EXPECT_EQ(fresh.Close(), -6);
    FileWith({5});
    CChecksumFile open(path.c_str(), CChecksumFile::kRead);
    CChecksumFile copy(open);
    EXPECT_EQ(copy.Status(), 0);
    EXPECT_EQ(copy.Close(), -6);  // the copy has no file
    EXPECT_EQ(open.Close(), 0);
}

TEST_F(ChecksumFileTest, FilesUpdatedOnTwoThreadsKeepTheirPositions) {
    const std::string other = dir + "/other.ccs";
    CChecksumFile a(path, CChecksumFile::kWrite);
    CChecksumFile b(other, CChecksumFile::kWrite);
    auto writer = [](CChecksumFile& file, const char* piece, std::size_t size) {
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(file.Write(piece, size));
    };
    std::thread ta(writer, std::ref(a), "a", 1);
    std::thread tb(writer, std::ref(b), "bb", 2);
    ta.join();
    tb.join();
    EXPECT_EQ(a.TellWrite(), 300);
    EXPECT_EQ(b.TellWrite(), 600);
    a.Close();
    b.Close();
    CChecksumFile check;
    EXPECT_TRUE(check.Verify(path));
    EXPECT_TRUE(check.Verify(other));
}

}  // namespace
}  // namespace kwlib

/*
 * Exercises saving and loading on real files in a temporary directory, looking at the disk as well
 * as at the returned flags. The cases cover a round trip from a read position past the start,
 * replacement of an existing file, arguments that are refused, and files that cannot be loaded.
 * Buffer and WriteAll set up the state that a wrong implementation would leave visible, such as
 * stale bytes or old contents.
 */
#include "main/lib/calib/byte_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "main/lib/base/base_test_support.h"

namespace kwlib {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The position is set unchecked, so tests can ask for -1 or for one beyond the bytes.
CByteBuffer::Handle Buffer(const std::string& text, int32_t position) {
    auto buffer = std::make_shared<CByteBuffer>();
    buffer->Bytes().assign(text.begin(), text.end());
    buffer->SetReadPosition(position);
    return buffer;
}

TEST(CByteBuffer, SaveFromTheReadPositionAndLoadBack) {
    test::TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::string bytes;
    // As 7 is odd, the pattern runs through all 256 byte values, zero and line ends included.
    // After the 3 skipped bytes 199997 remain, which LoadFromFile reads as three full chunks of
    // 65536 and a short one of 3389.
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
    const std::string path = dir.File("buffer.bin");
    ASSERT_TRUE(CByteBuffer::SaveToFile(Buffer(bytes, 3), path));
    WriteAll(dir.File("expected.bin"), bytes.substr(3));
    EXPECT_EQ(std::system(("cmp -s " + path + " " + dir.File("expected.bin")).c_str()), 0);

    auto loaded = Buffer("left over", 5);
    ASSERT_TRUE(CByteBuffer::LoadFromFile(loaded, path));
    EXPECT_EQ(loaded->ReadPosition(), 0);
    EXPECT_EQ(std::string(loaded->Bytes().begin(), loaded->Bytes().end()), bytes.substr(3));
    // Only the two files: no temporary one is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

TEST(CByteBuffer, SavingReplacesTheFileByRename) {
    test::TempDir dir;
    const std::string path = dir.File("state.bin"), link = dir.File("old.bin");
    WriteAll(path, "old contents");
    // A second hard link to the same file: writing in place would change the contents under both
    // names, a rename only under the first.
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(CByteBuffer::SaveToFile(Buffer("new", 0), path));
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(ReadAll(link), "old contents");  // a new file took the name; the old one is whole

    std::string error;
    // The temporary file is created beside the target, so a missing directory already fails there,
    // and the message still names the requested path.
    EXPECT_FALSE(CByteBuffer::SaveToFile(Buffer("x", 0), dir.File("missing/state.bin"), &error));
    EXPECT_NE(error.find("missing/state.bin"), std::string::npos) << error;
}

TEST(CByteBuffer, EmptyRemainderAndBadArguments) {
    test::TempDir dir;
    const std::string path = dir.File("empty.bin");
    WriteAll(path, "previous");
    std::string error;
    // Position 3 is the end of the three bytes. The result is false, yet the previous contents are
    // gone.
    EXPECT_FALSE(CByteBuffer::SaveToFile(Buffer("abc", 3), path, &error));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(CByteBuffer::SaveToFile(Buffer("abc", -1), path));
    EXPECT_FALSE(CByteBuffer::SaveToFile(nullptr, path));

    EXPECT_FALSE(CByteBuffer::Write(Buffer("abc", 0), nullptr));
    EXPECT_FALSE(CByteBuffer::Write(nullptr, stdout));
    EXPECT_FALSE(CByteBuffer::Write(Buffer("abc", 9), stdout));  // beyond the bytes
}

TEST(CByteBuffer, RefusedFilesLeaveTheBufferEmpty) {
    test::TempDir dir;
    // The reason shows which step refused the file. On Linux a directory can be opened for reading
    // and fails at the first read, hence "cannot read".
    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"missing", dir.File("none.bin"), "cannot open"},
        {"a directory", dir.Path(), "cannot read"},
        {"larger than the read position can reach", dir.File("huge.bin"), "larger than"},
    };
    // Sparse: no disk space is used.
    WriteAll(dir.File("huge.bin"), "");
    // One byte over the limit, so the size check refuses it before any byte is read.
    ASSERT_EQ(::truncate(dir.File("huge.bin").c_str(), off_t(CByteBuffer::kMaxFileSize) + 1), 0);
    for (const Case& c : cases) {
        auto buffer = Buffer("stale bytes", 4);
        std::string error;
        EXPECT_FALSE(CByteBuffer::LoadFromFile(buffer, c.path, &error)) << c.what;
        EXPECT_TRUE(buffer->Bytes().empty()) << c.what;
        EXPECT_EQ(buffer->ReadPosition(), 0) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
}  // namespace kwlib

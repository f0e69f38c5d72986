/*
 * Checks the file name helpers, the checksum and write-through saving against a real temporary
 * folder.
 */
#include "common/KWFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/SysUtils.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(Files, InvalidFileNameChars) {
    // The forbidden character comes last, so the scan has to reach the end of the name.
    for (char c : std::string("\\/:*?\"<>|")) EXPECT_TRUE(HasInvalidFileNameChar(std::string("ab") + c)) << c;
    EXPECT_FALSE(HasInvalidFileNameChar("normal name-1.kwd"));
    std::string name = "a/b:c?.kwd";
    ReplaceInvalidFileNameChars(name, '_');
    EXPECT_EQ(name, "a_b_c_.kwd");
    try {
        // The name is already clean here, which shows that the replacement itself is checked.
        ReplaceInvalidFileNameChars(name, '*');
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Invalid filename char: \"*\".");
    }
}

TEST(Files, CheckSumIsAdler32) {
    EXPECT_EQ(CalculateCheckSum("Wikipedia", 9), 0x11E60398u);
    // No bytes leave the Adler-32 starting value.
    EXPECT_EQ(CalculateCheckSum("", 0), 1u);
}

TEST(Files, FilesWrittenThroughAndTheirSizes) {
    // The process id keeps simultaneous test runs apart.
    fs::path dir = fs::temp_directory_path() / ("kwsave-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "a.bin").string();
    EXPECT_EQ(GetFileSize64(file), -1);
    EXPECT_EQ(GetFileSize64(dir.string()), -1);
    SaveToFileWriteThrough(file, "hello", 5);
    EXPECT_EQ(GetFileSize64(file), 5);
    // The shorter second text proves truncation: without it the size would stay 5.
    SaveToFileWriteThrough(file, "hi", 2);
    EXPECT_EQ(GetFileSize64(file), 2);
    // The parent folder does not exist and saving does not create it, hence ENOENT.
    std::string bad = (dir / "none" / "b.bin").string();
    try {
        SaveToFileWriteThrough(bad, "x", 1);
        ADD_FAILURE();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Creating file " + bad + " failed. Error code: " + std::to_string(ENOENT));
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kw

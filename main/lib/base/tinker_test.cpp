#include "main/lib/base/tinker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "main/lib/base/base_test_support.h"

namespace kwlib {
namespace {

class TinkerTest : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/kwlib_tinker_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_path = m_dir + "/tinker.cfg";
        test::EnsureLoggerRegistered();
        test::EnsureLinesRecorded();
        test::Recorded().Clear();
    }
    void TearDown() override {
        std::remove(m_path.c_str());
        rmdir(m_dir.c_str());
    }
    void WriteFile(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }
    std::string ReadFile() {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string m_dir, m_path;
};

TEST_F(TinkerTest, OneSettingFromTheFileIsLogged) {
    WriteFile("FULL_FPS:1\n");
    CTinker tinker(m_path);
    EXPECT_TRUE(tinker.IsSet(CTinker::FULL_FPS));
    EXPECT_TRUE(tinker.IsSet("FULL_FPS"));
    EXPECT_EQ(tinker.Get(6), "1");
    ASSERT_EQ(test::Recorded().lines.size(), 1u);
    EXPECT_EQ(test::Recorded().lines[0], (std::pair<int, std::string>{3, "[Tinker] 1 advanced setting(s) found!"}));
}

TEST_F(TinkerTest, FileLinesTable) {
    struct Case {
        const char* file;
        std::map<int, std::string> expected;
    } cases[] = {
        {"full_fps:1\n", {}},
        {" FULL_FPS:1\n", {}},
        {"FULL_FPS 1\n", {}},
        {"FULL_FPS\r:1\n", {}},
        {"ADVANCED_OSD:\n", {{0, ""}}},
        {"FULL_FPS:1\nFULL_FPS:2\nADVANCED_LOGGING:a:b", {{2, "a:b"}, {6, "2"}}},
        {"nonsense\n\nSTORAGE_LOGGING:x\r\n", {{5, "x\r"}}},
    };
    for (const Case& c : cases) {
        WriteFile(c.file);
        CTinker tinker(m_path);
        for (int id = 0; id < 7; ++id) {
            auto it = c.expected.find(id);
            EXPECT_EQ(tinker.IsSet(id), it != c.expected.end()) << c.file << " id " << id;
            EXPECT_EQ(tinker.Get(id), it == c.expected.end() ? "" : it->second) << c.file;
        }
    }
}

TEST_F(TinkerTest, LongLinesAreReadWhole) {
    // The tail of a long value must not be taken for a setting line of its own.
    const std::string value = std::string(600, 'v') + "FULL_FPS:1";
    WriteFile("ADVANCED_LOGGING:" + value + "\n");
    CTinker tinker(m_path);
    EXPECT_EQ(tinker.Get(CTinker::ADVANCED_LOGGING), value);
    EXPECT_FALSE(tinker.IsSet(CTinker::FULL_FPS));
}

TEST_F(TinkerTest, SetRewritesTheFile) {
    CTinker tinker(m_path);
    EXPECT_TRUE(test::Recorded().lines.empty());  // missing file: nothing on, nothing logged
    tinker.Set(2, "x");
    EXPECT_EQ(ReadFile(), "ADVANCED_LOGGING:x\n");
    tinker.Set("FULL_FPS", "1");
    EXPECT_EQ(ReadFile(), "ADVANCED_LOGGING:x\nFULL_FPS:1\n");
    tinker.Set(2, "");
    EXPECT_EQ(ReadFile(), "FULL_FPS:1\n");
    tinker.Clear();
    EXPECT_EQ(ReadFile(), "");
    EXPECT_FALSE(tinker.IsSet(6));
}

TEST_F(TinkerTest, RefusedValuesChangeNothing) {
    CTinker tinker(m_path);
    tinker.Set(2, "keep");
    tinker.Set(2, std::string(256, 'a'));
    tinker.Set(2, "two\nFULL_FPS:1");
    tinker.Set("NO_SUCH_SETTING", "1");
    EXPECT_EQ(tinker.Get(2), "keep");
    EXPECT_FALSE(tinker.IsSet("NO_SUCH_SETTING"));
    EXPECT_EQ(ReadFile(), "ADVANCED_LOGGING:keep\n");
    tinker.Set(2, std::string(255, 'a'));
    EXPECT_EQ(ReadFile(), "ADVANCED_LOGGING:" + std::string(255, 'a') + "\n");
}

TEST_F(TinkerTest, EmptyValueFromTheFileIsOmittedOnRewrite) {
    WriteFile("ADVANCED_OSD:\n");
    CTinker tinker(m_path);
    EXPECT_TRUE(tinker.IsSet(CTinker::ADVANCED_OSD));
    tinker.Set(6, "1");
    EXPECT_EQ(ReadFile(), "FULL_FPS:1\n");
}

TEST_F(TinkerTest, UnwritableFileKeepsTheChangeInMemory) {
    CTinker tinker(m_dir + "/missing-dir/tinker.cfg");
    tinker.Set(1, "on");
    EXPECT_EQ(tinker.Get(1), "on");
    EXPECT_EQ(tinker.Save(), 0);
}

TEST_F(TinkerTest, DefaultPathIsASetting) {
    EXPECT_EQ(CTinker::GetSettingsPath(), "/varden/config/tinker.cfg");
    WriteFile("SEND_H264_META:1\n");
    CTinker::SetSettingsPath(m_path);
    CTinker tinker;
    CTinker::SetSettingsPath(CTinker::kDefaultPath);
    EXPECT_EQ(tinker.Path(), m_path);
    EXPECT_TRUE(tinker.IsSet(CTinker::SEND_H264_META));
}

}  // namespace
}  // namespace kwlib

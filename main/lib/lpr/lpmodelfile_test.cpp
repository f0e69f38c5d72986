/*
 * Checks how a model path is chosen: first with candidate paths passed in directly, then for the
 * path derived from the library's own location, then through CLPReader. Only the reader test
 * touches the process environment, and it does so inside guard scopes that put KW_LPR_MODEL back.
 * No test needs a loadable model.
 */
#include "main/lib/lpr/lpmodelfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "main/lib/lpr/lpr_test_files.h"
#include "main/lib/lpr/lpreader.h"

namespace kwlib {
namespace {

// KW_LPR_MODEL as a test sets it, restored afterwards.
class ModelVariable {
public:
    explicit ModelVariable(const char* value) {
        // Copied before the setenv below, which may invalidate the pointer getenv returned; had_
        // keeps a variable set to "" apart from an unset one.
        if (const char* old = std::getenv(kLPRModelVariable)) saved_ = old, had_ = true;
        if (value) ::setenv(kLPRModelVariable, value, 1);
        else ::unsetenv(kLPRModelVariable);
    }
    ~ModelVariable() {
        if (had_) ::setenv(kLPRModelVariable, saved_.c_str(), 1);
        else ::unsetenv(kLPRModelVariable);
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST(LPRModelFile, TheNamedFileThenTheInstalledOneThenTheFixedPath) {
    lprtest::ScratchDir dir;
    const std::string installed = dir.File("lpr.lprdat");
    // Three arbitrary bytes are enough, since the choice checks only that a regular file exists
    // and never reads it.
    lprtest::WriteAll(installed, {1, 2, 3});
    struct Case {
        const char* named;
        std::string installed;
        std::string expected;
    };
    const Case cases[] = {
        {"/elsewhere/model.lprdat", installed, "/elsewhere/model.lprdat"},
        // A name the host gave is kept even where no file is: its load fails and says so.
        {"/no/such/file", installed, "/no/such/file"},
        {"", installed, installed},
        {nullptr, installed, installed},
        {nullptr, dir.File("missing.lprdat"), kLPRModelFixedPath},
        {nullptr, dir.File(""), kLPRModelFixedPath},  // a folder is no model
        {nullptr, "", kLPRModelFixedPath},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseLPRModelFile(c.named, c.installed), c.expected) << (c.named ? c.named : "(unset)") << " " << c.installed;
}

TEST(LPRModelFile, TheInstalledModelLiesInTheDataFolderBesideTheLibraryFolder) {
    const std::string file = InstalledLPRModelFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.front(), '/');
    // A substring is sought because the ".." stays in the path, as in
    // /x/lib/../share/bralvino/lpr.lprdat; the file itself need not exist.
    EXPECT_NE(file.find("/share/bralvino/lpr.lprdat"), std::string::npos) << file;
}

TEST(LPRModelFile, TheReaderLooksWhenAskedUnlessAPathWasSet) {
    lprtest::ScratchDir dir;
    CLPReader reader;
    {
        ModelVariable unset(nullptr);
        // Holds with or without an installed model, as both sides fall back alike.
        EXPECT_EQ(reader.ModelPath(), ChooseLPRModelFile(nullptr, InstalledLPRModelFile()));
    }
    {
        ModelVariable named(dir.File("other.lprdat").c_str());
        EXPECT_EQ(reader.ModelPath(), dir.File("other.lprdat"));
        EXPECT_FALSE(reader.InitFromModelFile());  // named but missing: no other model stands in
        reader.SetModelPath("/set/by/host.lprdat");
        EXPECT_EQ(reader.ModelPath(), "/set/by/host.lprdat");
        // An empty path cancels the set one, so the variable, still set in this scope, decides
        // again.
        reader.SetModelPath("");
        EXPECT_EQ(reader.ModelPath(), dir.File("other.lprdat"));
    }
}

}  // namespace
}  // namespace kwlib

#include "common/KWExceptionHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "common/KWData.h"
#include "common/KWDebugOutput.h"
#include "common/crypto/KWCrypto.h"
#include "common/crypto/KWEncryptedKWData.h"
#include "common/crypto/KWKeys.h"
#include "platform/WinThreads.h"
#include "platform/WinClock.h"
#include "platform/WinDebug.h"
#include "platform/WinThreads.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// 2021-03-04 05:06:07 UTC as 100-ns intervals since 1601.
constexpr uint64_t kFixedTime = kFileTimeUnixEpoch + 1614834367ull * 10000000ull;

class KWExceptionDump : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TKWRSA k = TKWRSA::MakeKey(2048);
        pair2048 = new TKWCrypKey{k.GetPublicKey(), k.GetPrivateKey()};
    }
    static void TearDownTestSuite() { delete pair2048; }
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kwdump_" + std::to_string(::getpid())) / "sub" / "dir";
        SetKWKeys({}, TKWCrypKey{pair2048->FPublic, {}});  // a dump writer holds only the public half
        SetActualDumpDir(dir.string());
        previousSink = SetDebugOutputSink([this](const std::string& line) { log += line + "\n"; });
    }
    void TearDown() override {
        SetDebugOutputSink(previousSink);
        SetActualDumpDir("");
        SetKWKeys({}, {});
        fs::remove_all(dir.parent_path().parent_path());
    }
    IKWDataPtr Open(const std::string& name) { return CreateKWDataFromEncryptedFile(name, *pair2048); }

    static TKWCrypKey* pair2048;
    fs::path dir;
    std::string log;
    TDebugOutputSink previousSink;
    TManualClock clock{1000, kFixedTime};
    TScopedClock scopedClock{clock};
};
TKWCrypKey* KWExceptionDump::pair2048;

TEST_F(KWExceptionDump, NoFolderNoDump) {
    SetActualDumpDir("");
    EXPECT_EQ(CreateDumpFileName(), "");
    std::string name = "x";
    EConvertError e("boom");
    DumpException(&e, &name);
    EXPECT_EQ(name, "");
    DumpException(nullptr, &name);
    EXPECT_EQ(name, "");
}

TEST_F(KWExceptionDump, NamesWithinOneSecondGetNumbers) {
    std::string a = CreateDumpFileName();
    std::string b = CreateDumpFileName();
    std::string c = CreateDumpFileName();
    clock.Advance(1000);
    std::string d = CreateDumpFileName();

    ASSERT_EQ(fs::path(a).parent_path(), dir);  // folder created with its parents
    std::string stem = fs::path(a).stem().string();
    EXPECT_TRUE(std::regex_match(stem, std::regex(R"(\d{6}_\d{2}-\d{2}-\d{2})"))) << stem;
    EXPECT_EQ(stem.substr(0, 2), "21");
    EXPECT_EQ(fs::path(a).extension(), ".kwe");
    EXPECT_EQ(b, (dir / (stem + "(2).kwe")).string());
    EXPECT_EQ(c, (dir / (stem + "(3).kwe")).string());
    EXPECT_EQ(fs::path(d).stem().string().find('('), std::string::npos);
    EXPECT_NE(d, a);
}

TEST_F(KWExceptionDump, DumpOpensWithThePrivateHalfAndHoldsSixItems) {
    // The thread's own name comes back afterwards: later tests in this process read it.
    struct TNameBack {
        std::string Name = StoredCurrentThreadName();
        ~TNameBack() { SetCurrentThreadName(Name); }
    } nameBack;
    SetCurrentThreadName("Dump worker");
    SetDumpModuleVersion("Bralvino Video SDK", "1.2.3.4");
    EConvertError e("'abc' is not a valid integer value");
    RecordExceptionStackTrace();
    std::string first, second;
    DumpException(&e, &first);
    DumpException(&e, &second);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + "(2).kwe");
    EXPECT_NE(log.find("Exception ('abc' is not a valid integer value) dump file created (" + first + ")."), std::string::npos) << log;

    IKWDataPtr tree = Open(first);
    struct Item {
        const char* name;
        TKWDataType type;
    } items[] = {{"DateTime", dtUTCTime}, {"FileDescription", dtText}, {"FileVersion", dtText},
                 {"ThreadID", dtInteger},  {"ThreadName", dtText},     {"ExceptionStack", dtKWData}};
    ASSERT_EQ(tree->GetCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(tree->GetName(i), items[i].name);
        EXPECT_EQ(tree->GetDataTypeByIndex(i), items[i].type) << items[i].name;
    }
    EXPECT_EQ(tree->ReadUTCTime("DateTime"), int64_t(kFixedTime / 10000));
    EXPECT_EQ(tree->ReadText("FileDescription"), "Bralvino Video SDK");
    EXPECT_EQ(tree->ReadText("FileVersion"), "1.2.3.4");
    EXPECT_EQ(uint32_t(tree->ReadInteger("ThreadID")), GetCurrentThreadId());
    EXPECT_EQ(tree->ReadText("ThreadName"), "Dump worker");
    IKWDataPtr stack = tree->ReadKWData("ExceptionStack");
    ASSERT_GT(stack->GetCount(), 1);
    EXPECT_EQ(stack->ReadText(0), "EConvertError: 'abc' is not a valid integer value");
    EXPECT_EQ(stack->GetName(0), "");
    EXPECT_EQ(stack->GetDataTypeByIndex(1), dtText);

    // The same trace is written once: the second dump holds the message only.
    EXPECT_EQ(Open(second)->ReadKWData("ExceptionStack")->GetCount(), 1);
    // Only the private half opens it.
    TKWRSA other = TKWRSA::MakeKey(1024);
    EXPECT_THROW(CreateKWDataFromEncryptedFile(first, TKWCrypKey{{}, other.GetPrivateKey()}), EKWDataException);
}

TEST_F(KWExceptionDump, WithoutAKeyTheFailureIsLoggedAndNoFileStays) {
    SetKWKeys({}, {});
    EConvertError e("boom");
    std::string name;
    EXPECT_NO_THROW(DumpException(&e, &name));
    EXPECT_NE(log.find("Cannot dump exception (boom) to file (" + name + "): ERSAException: Error with RSA"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(KWExceptionDump, UncaughtExceptionIsDumpedByTheTerminateHook) {
    SetKWKeys({}, *pair2048);
    EXPECT_DEATH(
        {
            SetDebugOutputSink(nullptr);
            InstallExceptionHooks();
            SetExceptionHandlerProc([](const std::exception& e) { fprintf(stderr, "hook saw %s\n", e.what()); });
            // An exception leaving a thread ends the process through the terminate handler.
            std::thread([] { throw EConvertError("fatal one"); }).join();
        },
        "hook saw fatal one");
    std::vector<fs::path> dumps(fs::directory_iterator(dir), fs::directory_iterator{});
    ASSERT_EQ(dumps.size(), 1u);
    IKWDataPtr stack = Open(dumps[0].string())->ReadKWData("ExceptionStack");
    EXPECT_EQ(stack->ReadText(0), "EConvertError: fatal one");
    EXPECT_GT(stack->GetCount(), 2);
}

TEST(KWExceptionHooks, HooksGetTheExceptionAndNeverRaise) {
    std::string handled, logged;
    EConvertError e("bad");
    HandleException(e);  // no hook: nothing
    SetExceptionHandlerProc([&](const std::exception& x) { handled += x.what(); });
    SetLogExceptionESDProc([&](const std::exception& x, const std::string& source, int code) {
        logged = std::string(x.what()) + "|" + source + "|" + std::to_string(code);
    });
    HandleException(e);
    try {
        throw EConvertError("current");
    } catch (...) {
        HandleException();
    }
    HandleException();  // nothing being handled
    EXPECT_EQ(handled, "badcurrent");
    LogException(e, "Reader", 0x1234);
    EXPECT_EQ(logged, "bad|Reader|4660");

    SetExceptionHandlerProc([](const std::exception&) { throw EConvertError("hook failed"); });
    SetLogExceptionESDProc([](const std::exception&, const std::string&, int) { throw 42; });
    EXPECT_NO_THROW(HandleException(e));
    EXPECT_NO_THROW(LogException(e, "x", 0));
    SetExceptionHandlerProc(nullptr);
    SetLogExceptionESDProc(nullptr);
}

}  // namespace
}  // namespace kw

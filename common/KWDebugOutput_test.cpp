#include "common/KWDebugOutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/KWFatalErrorHandler.h"
#include "common/KWGUIDs.h"
#include "common/KWHeap.h"
#include "common/KWMem.h"
#include "common/KWTestDebugLines.h"
#include "platform/MainThread.h"
#include "platform/WinDebug.h"
#include "platform/WinThreads.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects the debugger-channel lines of the test.
class DebugLines : public ::testing::Test {
protected:
    void TearDown() override { SetOutputDebugStringEnabled(true); }
    std::vector<std::string> Lines() { return FLines.Lines(); }
    // The message part of the last line.
    std::string LastMessage() {
        auto lines = Lines();
        if (lines.empty()) return "<none>";
        std::smatch m;
        static const std::regex prefix(R"(^\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3}; \{\d+\}; [^;]*; )");
        return std::regex_search(lines.back(), m, prefix) ? m.suffix().str() : "<bad line: " + lines.back() + ">";
    }
    void Clear() { FLines.Clear(); }

    TKWTestDebugLines FLines;
};

std::string LinePattern(const std::string& name, const std::string& msg) {
    return R"(^\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3}; \{\d+\}; )" + name + "; " + msg + "$";
}

TEST_F(DebugLines, LineCarriesTimeThreadIdAndName) {
    std::thread([&] {
        SetCurrentThreadName("Worker A", tnDontDebugPrintName);
        DebugPrint("msg");
    }).join();
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(std::regex_match(Lines()[0], std::regex(LinePattern("Worker A", "msg")))) << Lines()[0];
}

TEST_F(DebugLines, UnnamedThreadShowsItsIdTwice) {
    uint32_t id = 0;
    std::thread([&] {
        id = GetCurrentThreadId();
        EXPECT_EQ(GetCurrentThreadName(), std::to_string(id));
        DebugPrint("msg");
    }).join();
    ASSERT_EQ(Lines().size(), 1u);
    std::string tid = std::to_string(id);
    EXPECT_THAT(Lines()[0], HasSubstr("; {" + tid + "}; " + tid + "; msg"));
}

TEST_F(DebugLines, NamingPrintsNewThreadAndCutsAt255Characters) {
    std::string stored;
    std::thread([&] {
        SetCurrentThreadName(std::string(300, 'x'));
        stored = GetCurrentThreadName();
        SetCurrentThreadName("", tnDontDebugPrintName);  // a cleared name shows the id again
        EXPECT_EQ(GetCurrentThreadName(), std::to_string(GetCurrentThreadId()));
    }).join();
    EXPECT_EQ(stored, std::string(255, 'x'));
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(std::regex_match(Lines()[0], std::regex(LinePattern(std::string(255, 'x'), "New thread started"))));
}

TEST_F(DebugLines, SwitchedOffChannelWritesNothing) {
    SetOutputDebugStringEnabled(false);
    DebugPrint("hidden");
    OutputDebugPrint("hidden");
    EXPECT_TRUE(Lines().empty());
}

TEST_F(DebugLines, FormattedLinesAndBadPatterns) {
    DebugPrintFmt("%s=%d", {"count", 3});
    EXPECT_EQ(LastMessage(), "count=3");
    DebugPrintFmt("%d", {"not a number"});  // never raises; the pattern still shows
    EXPECT_EQ(LastMessage(), "%d");
}

void ThrowEKWSysUtils() { throw EKWSysUtils("broken"); }

TEST_F(DebugLines, ExceptionLines) {
    EKWSysUtils e("broken");
    EXPECT_EQ(ExceptionMsg(e), "EKWSysUtils: broken");
    EXPECT_EQ(ExceptionMsg(), "");

    struct Case {
        std::function<void()> write;
        std::string expected;
    };
    const Case cases[] = {
        {[&] { DebugPrintException(e); }, "EKWSysUtils: broken"},
        {[&] { DebugPrintException("While saving: ", e); }, "While saving: EKWSysUtils: broken"},
        {[&] { DebugPrintExceptionFmt("Item %d: ", {7}, e); }, "Item 7: EKWSysUtils: broken"},
        {[&] { DebugPrintProcException(e); }, "Error in operator(): EKWSysUtils: broken"},
        {[&] {
             try {
                 ThrowEKWSysUtils();
             } catch (...) {
                 DebugPrintException();
             }
         },
         "EKWSysUtils: broken"},
    };
    for (const Case& c : cases) {
        c.write();
        EXPECT_EQ(LastMessage(), c.expected);
    }
}

TEST_F(DebugLines, ProcLinesNameTheCaller) {
    unsigned line = __LINE__ + 1;
    DebugPrintProcLnMsg("x");
    EXPECT_EQ(LastMessage(), "TestBody(ln=" + std::to_string(line) + "): x");
    try {
        ThrowEKWSysUtils();
    } catch (...) {
        line = __LINE__ + 1;
        DebugPrintProcLnException();
    }
    EXPECT_EQ(LastMessage(), "Error in TestBody(ln=" + std::to_string(line) + "): EKWSysUtils: broken");

    DebugPrintProc();
    EXPECT_EQ(LastMessage(), "TestBody");
    DebugPrintProcBegin();
    EXPECT_EQ(LastMessage(), "TestBody: BEGIN");
    DebugPrintProcEnd();
    EXPECT_EQ(LastMessage(), "TestBody: END");
    DebugPrintProcMsg("hello");
    EXPECT_EQ(LastMessage(), "TestBody: hello");
    DebugPrintProcMsgFmt("%d items", {3});
    EXPECT_EQ(LastMessage(), "TestBody: 3 items");
    DebugPrintProcParams({"a", "b"});
    EXPECT_EQ(LastMessage(), "TestBody(a, b)");
    DebugPrintProcParams({});
    EXPECT_EQ(LastMessage(), "TestBody()");
}

// ----- the fatal error handler -----

class FatalHandler : public DebugLines {
protected:
    void SetUp() override {
        DebugLines::SetUp();
        TFatalErrorHandler::ResetAccessViolationCount();
        TFatalErrorHandler::SetExceptionDumpProc([this](const std::exception& e) { FDumped.push_back(ExceptionMsg(e)); });
    }
    void TearDown() override {
        TFatalErrorHandler::SetExceptionDumpProc(nullptr);
        TFatalErrorHandler::SetTooManyAccessViolationHandler(nullptr);
        TFatalErrorHandler::SetOutOfMemoryHandler(nullptr);
        TFatalErrorHandler::SetWorkerPoolFiguresProc(nullptr);
        TFatalErrorHandler::ResetAccessViolationCount();
        DebugLines::TearDown();
    }
    std::vector<std::string> FDumped;
};

TEST_F(FatalHandler, FirstNineAccessViolationsDumpedAndTooManyAfterThousand) {
    std::vector<int> tooMany;
    TFatalErrorHandler::SetTooManyAccessViolationHandler([&](int n) { tooMany.push_back(n); });
    EAccessViolation av("Access violation at address 0");
    for (int i = 0; i < 10; ++i) DebugPrintException(av);
    EXPECT_EQ(FDumped.size(), 9u);
    for (int i = 10; i < 1000; ++i) TFatalErrorHandler::OnException(av);
    EXPECT_TRUE(tooMany.empty());
    TFatalErrorHandler::OnException(av);
    TFatalErrorHandler::OnException(av);
    EXPECT_THAT(tooMany, ElementsAre(1001, 1002));
    EXPECT_EQ(FDumped.size(), 9u);
}

TEST_F(FatalHandler, OutOfMemoryPrintsFiguresDumpsAndCallsTheProcedure) {
    int calls = 0;
    TFatalErrorHandler::SetOutOfMemoryHandler([&] { ++calls; });
    TFatalErrorHandler::SetWorkerPoolFiguresProc([](int& busy, int& pending) {
        busy = 4;
        pending = 2;
    });
    const std::vector<std::function<void()>> raisers = {
        [] { throw EOutOfMemory("Out of memory"); },
        [] { throw EKWMemOutOfMemory("no block"); },
        [] { throw std::bad_alloc(); },
    };
    for (const auto& raise : raisers) {
        try {
            raise();
        } catch (...) {
            DebugPrintProcException();
        }
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(FDumped.size(), 3u);
    int figureLines = 0;
    for (const std::string& l : Lines())
        if (std::regex_search(l, std::regex(R"(, Threads: \d+ \(worker threads: 4 \+ 2 pending\)$)"))) ++figureLines;
    EXPECT_EQ(figureLines, 3);
}

TEST_F(FatalHandler, OtherExceptionsAreOnlyLogged) {
    DebugPrintException(EKWSysUtils("plain"));
    DebugPrintException(std::runtime_error("std"));
    EXPECT_TRUE(FDumped.empty());
    EXPECT_EQ(TFatalErrorHandler::AccessViolationCount(), 0);
}

// ----- the debug file -----

class DebugFileTest : public DebugLines {
protected:
    void SetUp() override {
        DebugLines::SetUp();
        FDir = fs::temp_directory_path() / ("kwdebug-" + std::to_string(::getpid()));
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        std::vector<std::string> names;
        for (int i = 0; i < kDebugFileCount; ++i) names.push_back(Name(i));
        SetDebugFileNames(names);
    }
    void TearDown() override {
        CloseDebugFile();
        SetDebugFileSizeLimit(kDefaultDebugFileSizeLimit);
        SetDebugFileNames({});
        SetDebugFileIndex(0);
        fs::remove_all(FDir);
        DebugLines::TearDown();
    }
    std::string Name(int i) const { return (FDir / ("Debug" + std::to_string(i) + ".log")).string(); }
    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path FDir;
};

TEST_F(DebugFileTest, LinesGoToTheFileWithCrLf) {
    SetDebugFileIndex(0);
    OpenDebugFile();
    ASSERT_TRUE(IsDebugFileOpen());
    DebugPrint("first");
    std::string content = Read(Name(0));
    EXPECT_TRUE(std::regex_match(content, std::regex(R"(^\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3}; \{\d+\}; Main; first\r\n$)")))
        << content;
    EXPECT_EQ(Lines().size(), 1u);  // the channel got the same line
}

TEST_F(DebugFileTest, RotatesPastTheLimitThroughTenNames) {
    SetDebugFileSizeLimit(100);
    SetDebugFileIndex(8);
    OpenDebugFile();
    DebugPrint(std::string(120, 'a'));  // 8 goes past the limit
    DebugPrint("second");               // lands in 9, which starts empty
    DebugPrint(std::string(120, 'b'));
    DebugPrint("third");  // 9 wraps to 0
    EXPECT_THAT(Read(Name(8)), HasSubstr(std::string(120, 'a')));
    std::string nine = Read(Name(9));
    EXPECT_THAT(nine, ::testing::StartsWith(Lines()[1] + "\r\n"));
    EXPECT_THAT(nine, HasSubstr(std::string(120, 'b')));
    EXPECT_EQ(Read(Name(0)), Lines()[3] + "\r\n");
    EXPECT_EQ(GetDebugFileIndex(), 0);
}

TEST_F(DebugFileTest, LinesOfManyThreadsStayWholeAcrossRotations) {
    SetDebugOutputSink(nullptr);
    SetDebugFileSizeLimit(4000);
    SetDebugFileIndex(0);
    OpenDebugFile();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            SetCurrentThreadName("T" + std::to_string(t), tnDontDebugPrintName);
            for (int i = 0; i < 200; ++i) DebugPrint("line " + std::to_string(i) + " " + std::string(40, 'a' + t));
        });
    for (auto& t : threads) t.join();
    CloseDebugFile();
    static const std::regex whole(R"(\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3}; \{\d+\}; T(\d); line \d+ ([a-d])\2{39}\r)");
    int lines = 0;
    for (int i = 0; i < kDebugFileCount; ++i) {
        std::istringstream in(Read(Name(i)));
        for (std::string line; std::getline(in, line); ++lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
            EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
        }
    }
    // Ten files of about 4000 bytes hold the last lines; the rest were overwritten in turn.
    EXPECT_GT(lines, 300);
    EXPECT_LT(lines, 800);
}

TEST_F(DebugFileTest, FailureToCreateLeavesItClosedAndIsLogged) {
    std::vector<std::string> names(kDebugFileCount, (FDir / "missing" / "Debug.log").string());
    SetDebugFileNames(names);
    OpenDebugFile();
    EXPECT_FALSE(IsDebugFileOpen());
    EXPECT_TRUE(std::regex_match(LastMessage(), std::regex(R"(Cannot open debug file\(.*Debug\.log\): Exception: CreateFile failed: \d+)")))
        << LastMessage();
}

TEST(FatalHandlerDeathTest, AccessViolationSignalIsCountedBeforeTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TFatalErrorHandler::InstallAccessViolationSignalHandlers();
            ::raise(SIGSEGV);
        },
        "Access violation \\(signal 11, count 1\\)");
}

}  // namespace
}  // namespace kw

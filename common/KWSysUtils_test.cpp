#include "common/KWSysUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "common/KWHeap.h"
#include "common/KWMem.h"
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
    void SetUp() override {
        FPrevious = SetDebugOutputSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(FLock);
            FLines.push_back(line);
        });
    }
    void TearDown() override {
        SetDebugOutputSink(FPrevious);
        SetOutputDebugStringEnabled(true);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(FLock);
        return FLines;
    }
    // The message part of the last line.
    std::string LastMessage() {
        auto lines = Lines();
        if (lines.empty()) return "<none>";
        std::smatch m;
        static const std::regex prefix(R"(^\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3}; \{\d+\}; [^;]*; )");
        return std::regex_search(lines.back(), m, prefix) ? m.suffix().str() : "<bad line: " + lines.back() + ">";
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(FLock);
        FLines.clear();
    }

    std::mutex FLock;
    std::vector<std::string> FLines;
    TDebugOutputSink FPrevious;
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

// ----- call stacks -----

TEST(CallStack, SymbolsCutToTheRoutineName) {
    const std::pair<const char*, const char*> cases[] = {
        {"kw::TKWThread::Execute()", "kw::TKWThread::Execute"},
        {"kw::(anonymous namespace)::Worker::Run(int, std::string const&) const", "kw::(anonymous namespace)::Worker::Run"},
        {"void kw::Visit<int>(std::vector<int, std::allocator<int> >&)", "kw::Visit<int>"},
        {"main", "main"},
    };
    for (const auto& [symbol, name] : cases) EXPECT_EQ(ProcNameFromSymbol(symbol), name);
}

TEST(CallStack, FramesAndTheirTexts) {
    ASSERT_TRUE(GDebugInfoAvailable.load());
    auto frames = GetCallStackInfoArray(0);
    ASSERT_FALSE(frames.empty());
    bool named = false;
    for (const auto& f : frames) {
        std::string text = CallStackFrameText(f);
        if (f.ProcedureName.empty()) {
            EXPECT_EQ(text, kInvalidProcLocation);
        } else {
            named = true;
            EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[0-9A-F]+\] .+ \(ln: 0\) \{ofpn: \d+\} \[ofln: 0\])"))) << text;
        }
    }
    EXPECT_TRUE(named);  // at least the library frames (libc's start routine, gtest) have names
    EXPECT_FALSE(CallStackLevel(0).empty());
    EXPECT_EQ(CallStackLevel(100000), kInvalidProcLocation);
    EXPECT_THAT(CallStackLevelLn(100000), kInvalidProcLocation);
}

// ----- system utilities -----

TEST(SysUtils, SplitString) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"a::b", {"a", "", "b"}}, {":", {"", ""}}, {"", {}}, {"abc", {"abc"}}, {"a:b:", {"a", "b", ""}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SplitString(text, ':'), expected) << text;
}

TEST(SysUtils, SplitPathFirst) {
    std::string path = "a/b/c", first;
    SplitPathFirst(path, first);
    EXPECT_EQ(first, "a");
    EXPECT_EQ(path, "b/c");
    path = "single";
    SplitPathFirst(path, first);
    EXPECT_EQ(first, "single");
    EXPECT_EQ(path, "");
}

TEST(SysUtils, GUIDArrays) {
    const TGUID g1 = KW_GUID("{00000000-0000-0000-0000-000000000001}");
    const TGUID g2 = KW_GUID("{00000000-0000-0000-0000-000000000002}");
    const TGUID g3 = KW_GUID("{00000000-0000-0000-0000-000000000003}");
    EXPECT_TRUE(IsNullGUID(TGUID{}));
    EXPECT_FALSE(IsNullGUID(g1));
    EXPECT_TRUE(IsEqualGUIDArray({g1, g1}, {g1, g2}));
    EXPECT_FALSE(IsEqualGUIDArray({g1, g2}, {g1, g1}));
    EXPECT_FALSE(IsEqualGUIDArray({g1}, {g1, g1}));
    EXPECT_TRUE(AreGUIDsInGUIDArray({g2, g1}, {g1, g2, g3}));
    EXPECT_FALSE(AreGUIDsInGUIDArray({g3}, {g1, g2}));

    TGUIDDynArray a;
    EXPECT_EQ(AddGUIDToGUIDArray(a, g2), 0);
    EXPECT_EQ(AddGUIDToGUIDArray(a, g2), 1);
    EXPECT_EQ(AddDistinctGUIDToGUIDArray(a, g2), 0);
    EXPECT_EQ(AddDistinctGUIDToGUIDArray(a, g1), 2);
    AddGUIDArrayToGUIDArray(a, {g3, g1, g3});
    EXPECT_EQ(a, (TGUIDDynArray{g2, g2, g1, g3}));
    EXPECT_EQ(GetGUIDIndexInGUIDArray(a, g1), 2);
    EXPECT_EQ(GetGUIDIndexInGUIDArray({}, g1), -1);
    RemoveGUIDFromGUIDArray(a, g2);
    EXPECT_EQ(a, (TGUIDDynArray{g2, g1, g3}));
    RemoveGUIDFromGUIDArray(a, 1);
    EXPECT_EQ(a, (TGUIDDynArray{g2, g3}));
    for (int bad : {-1, 2}) {
        try {
            RemoveGUIDFromGUIDArray(a, bad);
            ADD_FAILURE() << bad;
        } catch (const EKWSysUtils& e) {
            EXPECT_EQ(e.Message(), "RemoveGUIDFromGUIDArray: Index out of bound (" + std::to_string(bad) + ")");
        }
    }
    EXPECT_EQ(StringToGUID(GUIDToString(g3)), g3);
        EXPECT_NE(CreateGUID(), CreateGUID());
}

TEST(SysUtils, TextLineCount) {
    const std::pair<const char*, int> cases[] = {
        {"", 1}, {"a", 1}, {"a\r\nb", 2}, {"a\r\nb\r\n", 2}, {"\r\n", 1}, {"a\nb", 1}, {"\r\n\r\n", 2},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(GetTextLineCount(text), count) << text;
}

TEST(SysUtils, InvalidFileNameChars) {
    for (char c : std::string("\\/:*?\"<>|")) EXPECT_TRUE(HasInvalidFileNameChar(std::string("ab") + c)) << c;
    EXPECT_FALSE(HasInvalidFileNameChar("normal name-1.kwd"));
    std::string name = "a/b:c?.kwd";
    ReplaceInvalidFileNameChars(name, '_');
    EXPECT_EQ(name, "a_b_c_.kwd");
    try {
        ReplaceInvalidFileNameChars(name, '*');
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Invalid filename char: \"*\".");
    }
}

TEST(SysUtils, NumbersAndAddresses) {
    EXPECT_EQ(IntToAnsiStr(-42), "-42");
    EXPECT_EQ(AnsiStrToInt("17"), 17);
    EXPECT_THROW(AnsiStrToInt("x"), EConvertError);
    EXPECT_EQ(IPToAnsiString(::inet_addr("192.168.1.20")), "192.168.1.20");
    EXPECT_EQ(UTF8BytesToString(StringToUTF8Bytes("\xC3\xA4x")), "\xC3\xA4x");
    EXPECT_EQ(GetRandomBytes(33).size(), 33u);
    int target = 5;
    EXPECT_EQ(InterlockedExchange(target, 9), 5);
    EXPECT_EQ(target, 9);
    int o1, o2;
    EXPECT_TRUE(IsEqualMethod({&o1, &o2}, {&o1, &o2}));
    EXPECT_FALSE(IsEqualMethod({&o1, &o2}, {&o1, &o1}));
}

enum class TSmallEnum : int8_t { seA, seB, seC };
enum TWideEnum : uint16_t { weA, weB };

}  // namespace
}  // namespace kw

KW_ENUM_TYPEINFO(kw::TSmallEnum, "seA", "seB", "seC");
KW_ENUM_TYPEINFO(kw::TWideEnum, "weA", "weB");

namespace kw {
namespace {

TEST(SysUtils, EnumerationsAndSets) {
    PTypeInfo small = TypeInfo<TSmallEnum>();
    TSmallEnum s = TSmallEnum::seC;
    TWideEnum w = static_cast<TWideEnum>(1000);
    EXPECT_EQ(EnumToInteger(small, s), 2);
    EXPECT_EQ(EnumToInteger(TypeInfo<TWideEnum>(), w), 1000);
    EXPECT_EQ(EnumToAnsiString(small, s), "seC");
    EXPECT_EQ(EnumToString(small, 1), "seB");
    EXPECT_EQ(EnumToString(small, 3), "");
    EXPECT_EQ(EnumToString(small, -1), "");
    EXPECT_FALSE(InEnumRange(TypeInfo<TWideEnum>(), w));
    EXPECT_TRUE(InEnumRange(small, s));
    EXPECT_THAT(GetSetAsStringDynArray(small, 0b101 | 0b1000), ElementsAre("seA", "seC"));
}

TEST(SysUtils, CheckSumIsAdler32) {
    EXPECT_EQ(CalculateCheckSum("Wikipedia", 9), 0x11E60398u);
    EXPECT_EQ(CalculateCheckSum("", 0), 1u);
}

TEST(SysUtils, FilesWrittenThroughAndTheirSizes) {
    fs::path dir = fs::temp_directory_path() / ("kwsave-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "a.bin").string();
    EXPECT_EQ(GetFileSize64(file), -1);
    EXPECT_EQ(GetFileSize64(dir.string()), -1);
    SaveToFileWriteThrough(file, "hello", 5);
    EXPECT_EQ(GetFileSize64(file), 5);
    SaveToFileWriteThrough(file, "hi", 2);
    EXPECT_EQ(GetFileSize64(file), 2);
    std::string bad = (dir / "none" / "b.bin").string();
    try {
        SaveToFileWriteThrough(bad, "x", 1);
        ADD_FAILURE();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Creating file " + bad + " failed. Error code: " + std::to_string(ENOENT));
    }
    fs::remove_all(dir);
}

TEST(SysUtils, ProcessFacts) {
    EXPECT_GE(GetCurrentProcessThreadCount(), 1);
    int before = GetCurrentProcessThreadCount();
    std::thread t([&] { EXPECT_EQ(GetCurrentProcessThreadCount(), before + 1); });
    t.join();
    EXPECT_EQ(GetPerformanceFrequency(), 1'000'000'000);
    int64_t t0 = GetPerformanceCounter();
    EXPECT_LE(t0, GetPerformanceCounter());
    EXPECT_TRUE(IsWindowsVista && IsWindows7);
    EXPECT_FALSE(ApplicationExecutablesPath().empty());
    EXPECT_EQ(ApplicationExecutablesPath().back(), '/');
}

TEST(SysUtils, CursorChangesOnlyOnTheMainThread) {
    ASSERT_TRUE(IsMainThread());
    SetHourGlassCursor();
    EXPECT_EQ(GetMainThreadCursor(), crHourGlass);
    std::thread([] { RestoreDefaultCursor(); }).join();
    EXPECT_EQ(GetMainThreadCursor(), crHourGlass);
    RestoreDefaultCursor();
    EXPECT_EQ(GetMainThreadCursor(), crDefault);
}

TEST(SysUtils, DateFormatsFollowTheLocaleOrder) {
    struct Case {
        const char* shortDate;
        char separator;
        const char* three;
        const char* two;
    };
    const Case cases[] = {
        {"M/d/yyyy", '/', R"(mm"/"dd"/"yy)", R"(mm"/"dd)"},
        {"dd.MM.yyyy", '.', R"(dd"/"mm"/"yy)", R"(dd"."mm".")"},
        {"yyyy-MM-dd", '-', R"(yy"/"mm"/"dd)", R"(mm"-"dd)"},
        {"", '/', R"(mm"/"dd"/"yy)", R"(mm"/"dd)"},
    };
    for (const Case& c : cases) {
        TKWLocaleDateInfo info;
        info.ShortDateFormat = c.shortDate;
        info.DateSeparator = c.separator;
        info.LongDayNames[0] = "Sunday";
        InitDateFormatStrings(info);
        TKWDateFormatStrings d = DateFormatStrings();
        EXPECT_EQ(d.DateFormat, c.three) << c.shortDate;
        EXPECT_EQ(d.DayMonthFormat, c.two) << c.shortDate;
        EXPECT_EQ(d.LongDayNames[0], "Sunday");
    }
    InitDateFormatStrings();
}

TEST(SysUtils, MeasurementUnits) {
    InitMeasurementUnitLocalization(true);
    TKWMeasurementUnits u = MeasurementUnits();
    EXPECT_EQ(u.System, msImperial);
    EXPECT_EQ(u.MeterText, "yd");
    EXPECT_EQ(u.KmphText, "mph");
    EXPECT_DOUBLE_EQ(u.Factors[0], 0.9144);
    EXPECT_DOUBLE_EQ(u.Factors[1], 1.609344);
    InitMeasurementUnitLocalization(false);
    u = MeasurementUnits();
    EXPECT_EQ(u.MeterText, "m");
    EXPECT_EQ(u.KmText, "km");
    EXPECT_DOUBLE_EQ(u.Factors[1], 1.0);
}

// ----- inflating compressed answers -----

std::vector<uint8_t> Deflate(const std::string& text) {
    uLongf size = compressBound(text.size());
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
    out.resize(size);
    return out;
}

TEST(SysUtils, InflatesWhatZlibCompressed) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";  // several 32 KiB steps
    auto packed = Deflate(text);
    auto plain = InflateZLibStream(packed.data(), packed.size());
    EXPECT_EQ(std::string(plain.begin(), plain.end()), text);
    auto empty = Deflate("");
    EXPECT_TRUE(InflateZLibStream(empty.data(), empty.size()).empty());
}

TEST(SysUtils, CorruptTruncatedAndOversizedStreamsRaise) {
    auto packed = Deflate(std::string(100000, 'z'));
    struct Case {
        std::vector<uint8_t> data;
        size_t max;
        const char* message;
    };
    std::vector<uint8_t> corrupt = packed;
    corrupt[0] ^= 0xFF;
    const Case cases[] = {
        {std::vector<uint8_t>(packed.begin(), packed.end() - 4), kMaxInflatedResponseSize, "truncated"},
        {std::vector<uint8_t>(packed.begin(), packed.begin() + 2), kMaxInflatedResponseSize, "truncated"},
        {{}, kMaxInflatedResponseSize, "truncated"},
        {corrupt, kMaxInflatedResponseSize, "Invalid compressed response"},
        {packed, 99999, "exceeds 99999 bytes"},
    };
    for (const Case& c : cases) {
        try {
            InflateZLibStream(c.data.data(), c.data.size(), c.max);
            ADD_FAILURE() << c.message;
        } catch (const EKWInvalidCompressedData& e) {
            EXPECT_THAT(e.Message(), HasSubstr(c.message));
        }
    }
    EXPECT_EQ(InflateZLibStream(packed.data(), packed.size(), 100000).size(), 100000u);
}

// ----- trees of the compressed answers, the locale and the call stack -----

TEST(SysUtils, RequestCompressionsUnlessSuppressed) {
    IKWDataPtr request;
    AddRequestCompressions(request);
    ASSERT_TRUE(request);
    IKWDataPtr list = request->ReadKWData("__Compressions");
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetName(0), "");
    EXPECT_EQ(list->ReadString(0), "ZLib");

    GDontRequestCompressions = true;
    IKWDataPtr other;
    AddRequestCompressions(other);
    GDontRequestCompressions = false;
    EXPECT_FALSE(other);
}

IKWDataPtr SampleTree() {
    IKWDataPtr tree = CreateKWData();
    tree->WriteInteger("Count", 3);
    tree->WriteText("Name", std::string(50000, 'n'));
    tree->WriteKWData("Sub")->WriteGUID("ID", KW_GUID("{9382B5E9-7672-4720-A4C9-27ECE8992E27}"));
    return tree;
}

IKWDataPtr CompressedResponse(const std::vector<uint8_t>& plain, size_t cut = 0) {
    uLongf size = compressBound(plain.size());
    std::vector<uint8_t> packed(size);
    EXPECT_EQ(compress(packed.data(), &size, plain.data(), plain.size()), Z_OK);
    packed.resize(size - cut);
    IKWDataPtr response = CreateKWData();
    response->WriteString("__Compression", "ZLib");
    response->WriteRawData("Data", packed);
    return response;
}

TEST(SysUtils, UnpacksAZlibCompressedResponse) {
    std::vector<uint8_t> plain = SampleTree()->SaveToBytes();
    IKWDataPtr response = CompressedResponse(plain);
    IKWData* before = response.Get();
    UnpackCompressedResponse(response);
    ASSERT_NE(response.Get(), before);
    EXPECT_EQ(response->SaveToBytes(), plain);
    EXPECT_EQ(response->ReadKWData("Sub")->ReadGUID("ID"), KW_GUID("{9382B5E9-7672-4720-A4C9-27ECE8992E27}"));
}

TEST(SysUtils, UncompressedResponsesStayAndBadOnesRaise) {
    IKWDataPtr plain = SampleTree();
    IKWData* same = plain.Get();
    UnpackCompressedResponse(plain);
    EXPECT_EQ(plain.Get(), same);
    IKWDataPtr none;
    UnpackCompressedResponse(none);
    EXPECT_FALSE(none);

    IKWDataPtr truncated = CompressedResponse(SampleTree()->SaveToBytes(), 6);
    EXPECT_THROW(UnpackCompressedResponse(truncated), EKWInvalidCompressedData);
    IKWDataPtr noData = CreateKWData();
    noData->WriteString("__Compression", "ZLib");
    EXPECT_THROW(UnpackCompressedResponse(noData), EKWInvalidCompressedData);
    IKWDataPtr notATree = CompressedResponse({1, 2, 3, 4, 5});
    EXPECT_THROW(UnpackCompressedResponse(notATree), std::exception);
}

TEST(SysUtils, LocaleTree) {
    TSysLocale locale;
    locale.DefaultLCID = 0x0411;
    locale.PriLangID = 0x11;
    locale.SubLangID = 0x01;
    locale.FarEast = true;
    IKWDataPtr tree = SysLocaleToKWData(locale);
    EXPECT_EQ(tree->GetNames(), (std::vector<std::string>{"DefaultLCID", "PriLangID", "SubLangID", "FarEast", "MiddleEast"}));
    EXPECT_EQ(tree->ReadInteger("DefaultLCID"), 0x0411);
    EXPECT_TRUE(tree->ReadBoolean("FarEast"));
    EXPECT_FALSE(tree->ReadBoolean("MiddleEast"));
}

TEST(SysUtils, CallStackTree) {
    IKWDataPtr stack = GetCallStackData();
    ASSERT_GE(stack->GetCount(), 2);
    EXPECT_EQ(stack->GetName(0), "Time|TID|TName");
    EXPECT_TRUE(std::regex_match(stack->ReadText(0),
                                 std::regex(R"(\d\d:\d\d:\d\d\.\d{3}\|\[)" + std::to_string(GetCurrentThreadId()) + R"(\]\|Main)")))
        << stack->ReadText(0);
    for (int32_t i = 1; i < stack->GetCount(); ++i) {
        EXPECT_EQ(stack->GetName(i), std::to_string(i));
        EXPECT_EQ(stack->GetDataTypeByIndex(i), dtText);
    }
}

}  // namespace
}  // namespace kw

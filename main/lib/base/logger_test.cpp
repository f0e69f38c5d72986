/*
 * Checks what reaches a stream: the text, its order, its cut-off length, and whole lines under
 * threads and re-entry. Recording streams append to a vector owned by the test, and the assertions
 * read it afterwards. The last test goes through KWLIB_LOG and the registered component instead of
 * a local logger, so its state is global.
 */
#include "main/lib/base/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "main/lib/base/base_test_support.h"

namespace kwlib {
namespace {

struct Line {
    int level;
    std::string text;
    int stream;
};

// A stream that records what it receives; the logger serialises Write, so no lock here.
class RecordingStream : public ILogStream {
public:
    // Only a reference is kept, so the vector must outlive the logger that owns the stream; the
    // tests declare lines before logger for that reason.
    RecordingStream(std::vector<Line>& out, int id) : m_out(out), m_id(id) {}
    void Write(int level, const char* text) override { m_out.push_back({level, text, m_id}); }

private:
    std::vector<Line>& m_out;
    int m_id;
};

TEST(CLoggerWin, ConstantAnswers) {
    CLoggerWin logger;
    EXPECT_EQ(logger.GetLogLevel(), 5);
    logger.SetLogLevel(1);
    logger.Flush();
    EXPECT_EQ(logger.GetLogLevel(), 5);
    EXPECT_FALSE(logger.IsActive());
}

TEST(CLoggerWin, EveryStreamGetsEveryLineInRegistrationOrder) {
    std::vector<Line> lines;
    CLoggerWin logger;
    logger.Log(1, "f", 1, "lost %d", 0);  // before any stream: dropped
    logger.AddStream(new RecordingStream(lines, 1));
    logger.AddStream(new RecordingStream(lines, 2));
    logger.AddStream(nullptr);
    logger.Log(3, "f", 1, "a=%d %s", 5, "x");
    logger.Log(-7, "f", 1, "second");
    // Two lines to two streams make 4; the early line and the null stream add nothing.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "a=5 x");
    EXPECT_EQ(lines[0].stream, 1);
    EXPECT_EQ(lines[1].text, "a=5 x");
    EXPECT_EQ(lines[1].stream, 2);
    EXPECT_EQ(lines[1].level, 3);
    EXPECT_EQ(lines[2].level, -7);  // levels pass through unchanged
    EXPECT_EQ(lines[3].text, "second");
}

TEST(CLoggerWin, LongLinesAreCutTo10239) {
    std::vector<Line> lines;
    CLoggerWin logger;
    logger.AddStream(new RecordingStream(lines, 1));
    const std::string text(12000, 'q');
    logger.Log(1, "f", 1, "%s", text.c_str());
    ASSERT_EQ(lines.size(), 1u);
    // The buffer holds 10240 bytes, one of which is the terminating zero.
    EXPECT_EQ(lines[0].text, std::string(10239, 'q'));
}

TEST(CLoggerWin, ThreadsNeverInterleave) {
    std::vector<Line> lines;
    CLoggerWin logger;
    logger.AddStream(new RecordingStream(lines, 1));
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            const std::string body(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) logger.Log(1, "f", 1, "%s|%s", body.c_str(), body.c_str());
        });
    }
    // Joining first lets the vector be read below without a lock.
    for (auto& th : threads) th.join();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const Line& line : lines) {
        // 300 letters, the bar and 300 letters more. A line mixed from two threads would hold a
        // second letter.
        ASSERT_EQ(line.text.size(), 601u);
        const char c = line.text[0];
        EXPECT_EQ(line.text, std::string(300, c) + "|" + std::string(300, c));
    }
}

// A stream whose callback logs back into the same logger, as a host callback may.
class ReenteringStream : public ILogStream {
public:
    ReenteringStream(CLoggerWin& logger, std::vector<Line>& out) : m_logger(logger), m_out(out) {}
    void Write(int level, const char* text) override {
        m_out.push_back({level, text, 0});
        // The nested line has level 2, so it does not trigger another one and the recursion ends.
        if (level == 1) m_logger.Log(2, "f", 1, "nested %s", "inner");
    }

private:
    CLoggerWin& m_logger;
    std::vector<Line>& m_out;
};

TEST(CLoggerWin, ReentryDoesNotCorruptTheLineForLaterStreams) {
    std::vector<Line> lines;
    CLoggerWin logger;
    logger.AddStream(new ReenteringStream(logger, lines));
    logger.AddStream(new RecordingStream(lines, 2));
    logger.Log(1, "f", 1, "outer line");
    std::vector<std::string> texts;
    for (const Line& l : lines) texts.push_back(l.text);
    // The nested line is delivered to both streams while the outer one is still on its way to the
    // second, hence the outer text comes last there.
    EXPECT_EQ(texts, (std::vector<std::string>{"outer line", "nested inner", "nested inner", "outer line"}));
}

int g_evaluations = 0;
int Counted() { return ++g_evaluations; }

// LogCallback is a plain function pointer without a context argument, so the callback has to
// record into a global.
std::vector<std::pair<int, std::string>> g_hostLines;
void HostCallback(int level, const char* text) { g_hostLines.emplace_back(level, text); }

TEST(KwlibLog, ArgumentsAreNotEvaluatedWithoutStreams) {
    // Runs in its own process-wide logger, which has no stream until this test adds one.
    test::EnsureLoggerRegistered();
    ILogger* logger = GetComponent<ILogger>();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(GetComponent<ILogger>(), logger);
    // The zero count can be checked only while no stream is registered, hence the condition.
    if (!logger->IsActive()) {
        KWLIB_LOG(1, "main/lib/base/test", "value %d", Counted());
        EXPECT_EQ(g_evaluations, 0);
    }
    logger->AddStream(new CFunctionLogStream(&HostCallback));
    logger->AddStream(new CFunctionLogStream(nullptr));  // never called
    KWLIB_LOG(1, "main/lib/base/test", "value %d", Counted());
    // One evaluation in total: the macro call without streams added none.
    EXPECT_EQ(g_evaluations, 1);
    ASSERT_FALSE(g_hostLines.empty());
    EXPECT_EQ(g_hostLines.back(), (std::pair<int, std::string>{1, "value 1"}));
}

}  // namespace
}  // namespace kwlib

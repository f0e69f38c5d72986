/*
 * Drives the profiler with a fake clock that returns g_now, so durations are exact numbers set by
 * the test. g_now has to be set before the profiler is constructed, since the constructor takes
 * its zero point from the clock. The report is compared byte for byte through a scratch file, and
 * only the last test uses the real clock, with loose bounds.
 */
#include "main/lib/lpr/lpprofiler.h"

#include <gtest/gtest.h>

#include <string>

#include "main/lib/lpr/lpr_test_files.h"

namespace kwlib::lpprof {
namespace {

int32_t g_now = 0;
int32_t FakeClock() { return g_now; }

TEST(CProfiler, RunsAreTimedFromStartToStop) {
    g_now = 1000;
    CProfiler_ENABLED p(&FakeClock);
    p.Stop("never started");  // no record, no effect
    EXPECT_EQ(p.GetRecordCount(), 0u);
    p.Start("CLPReader::ProcessImage");
    g_now = 1005;
    p.Start("CLPReader::ProcessImage");  // the second start wins
    g_now = 1012;
    p.Stop("CLPReader::ProcessImage");
    // 1012 - 1005 = 7; counted from the first start it would be 12.
    EXPECT_EQ(p.GetLastTime("CLPReader::ProcessImage"), 7u);
    p.Start("CLPReader::ProcessImage");
    p.Stop("CLPReader::ProcessImage");  // 0 ms is a run
    EXPECT_EQ(p.GetRunCount("CLPReader::ProcessImage"), 2u);
    EXPECT_EQ(p.GetTotalTime("CLPReader::ProcessImage"), 7u);
    // The sum 7 over 2 runs, cut to a whole number.
    EXPECT_EQ(p.GetAverageTime("CLPReader::ProcessImage"), 3u);
    EXPECT_EQ(p.GetMaxTime("CLPReader::ProcessImage"), 7u);
    EXPECT_EQ(p.GetLastTime("CLPReader::ProcessImage"), 0u);
    // Counted from construction at 1000, whatever the steps did.
    EXPECT_EQ(p.GetElapsed(), 12);
    p.Start("open");
    EXPECT_EQ(p.GetAverageTime("open"), 0u);  // started, never stopped
    std::string name = "x";
    uint32_t total = 9, avg = 9, runs = 9, last = 9;
    // The table holds two records here, so index 5 is past it: the name is emptied and the four
    // nines stay, 4 x 9 = 36.
    p.GetRecord(5, name, total, avg, runs, last);
    EXPECT_EQ(name, "");
    EXPECT_EQ(total + avg + runs + last, 36u);  // untouched
    p.GetRecord(0, name, total, avg, runs, last);
    EXPECT_EQ(name, "CLPReader::ProcessImage");
    EXPECT_EQ((std::vector<uint32_t>{total, avg, runs, last}), (std::vector<uint32_t>{7, 3, 2, 0}));
    // Names are kept to 199 characters and found by them.
    const std::string longName(300, 'n');
    p.Start(longName.c_str());
    // Index 2 because the long name is the third distinct one started.
    p.GetRecord(2, name, total, avg, runs, last);
    EXPECT_EQ(name.size(), 199u);
    p.Clear();
    EXPECT_EQ(p.GetRecordCount(), 0u);
}

TEST(CProfiler, ReportListsCompletedRecords) {
    lprtest::ScratchDir dir;
    g_now = 0;
    CProfiler_ENABLED p(&FakeClock);
    p.Start("a");
    g_now = 4;
    p.Stop("a");
    p.Start("never stopped");
    p.Start("b");
    g_now = 10;
    p.Stop("b");
    const std::string path = dir.File("report.txt");
    p.WriteReport(path.c_str());
    const std::string header = "name\t; run count\t; total time (ms)\t; avg time (ms)\t; max time (ms)\r\n";
    ASSERT_EQ(header.size(), 68u);
    const std::vector<uint8_t> bytes = lprtest::ReadAll(path);
    // The step without a run lies between a and b and leaves no blank line. b is the last record,
    // so no line end follows it.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), header + "a\t; 1\t; 4\t; 4\t; 4\r\nb\t; 1\t; 6\t; 6\t; 6");
    p.Start("last open");  // the last record without a run: the previous line keeps its end
    // Opening the report again replaces the earlier content, so the header appears once.
    p.WriteReport(path.c_str());
    const std::vector<uint8_t> again = lprtest::ReadAll(path);
    EXPECT_EQ(std::string(again.begin(), again.end()), header + "a\t; 1\t; 4\t; 4\t; 4\r\nb\t; 1\t; 6\t; 6\t; 6\r\n");
    p.WriteReport("/nonexistent-dir/report.txt");  // not written, no failure
}

TEST(CProfiler, RealClockAndTick) {
    CProfiler_ENABLED p;
    p.Start("s");
    p.Stop("s");
    EXPECT_EQ(p.GetRunCount("s"), 1u);
    // Start and stop are adjacent, so a second is ample even on a busy machine.
    EXPECT_LT(p.GetLastTime("s"), 1000u);
    EXPECT_LE(CProfiler_ENABLED::GetTickMs(), 0xFFFFFFFFu);
    EXPECT_GE(p.GetElapsed(), 0);
}

}  // namespace
}  // namespace kwlib::lpprof

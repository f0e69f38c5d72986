/*
 * Drives the profiler with two fake clocks that move only when a test moves them, so the figures
 * in the saved file are exact. One test reads the file back through Python's csv module, the other
 * checks how the file ends, growth of the table and a path that cannot be opened.
 */
#include "legacy/lib1x/base/Profiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "legacy/lib1x/platform/Kernel.h"

namespace NBase {
namespace {

// The sources installed by the fixture are captureless lambdas, so the clocks they read have to be
// globals. Their values carry over from test to test, which does no harm because only differences
// are measured.
uint64_t nowMs = 0;
uint64_t nowCycles = 0;

class Lib1xProfiler : public ::testing::Test {
protected:
  Lib1xProfiler() {
    SetRunTimeSource([] { return nowMs; });
    SetCycleSource([] { return nowCycles; });
  }
  ~Lib1xProfiler() override {
    SetRunTimeSource(nullptr);
    SetCycleSource(nullptr);
    std::remove(path.c_str());
  }
  // Moves the clocks between start and stop, so the run lasts exactly the given milliseconds and
  // cycles.
  void Run(CProfiler& p, const char* label, uint64_t ms, uint64_t cycles) {
    p.Start(label);
    nowMs += ms;
    nowCycles += cycles;
    p.Stop(label);
  }
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path = "/tmp/lib1x-profiler-" + std::to_string(getpid()) + ".csv";
};

TEST_F(Lib1xProfiler, FileReadsBackWithPythonsCsvModule) {
  CProfiler p;
  p.Stop("never started"); // ignored: no entry
  EXPECT_EQ(p.Count(), 0);
  // Three runs of 10, 20 and 30 ms total 60 and average 20; the cycles total 3300 and average
  // 1100, with 300 as the minimum from the middle run.
  Run(p, "detect", 10, 1000);
  Run(p, "detect", 20, 300);
  Run(p, "detect", 30, 2000);
  // Shows that averages are cut, not rounded: 5 ms over 2 runs gives 2, and 15 cycles give 7.
  Run(p, "half", 2, 7);
  Run(p, "half", 3, 8);
  // Longer than a label may be, so the row is expected with 199 characters.
  const std::string longLabel(250, 'L');
  Run(p, longLabel.c_str(), 1, 1);
  p.Start("open"); // started, never stopped: not written
  p.SaveToFile(path.c_str());

  const std::string bytes = Read(path);
  const std::string header = "name; run count; total time (ms); avg time (ms); min cycles; total cycles; avg cycles\r\n";
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  // The last entry has no runs, so the file ends with the separator written after the one before.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

  const std::string script =
      "import csv,sys\n"
      "with open(sys.argv[1], newline='') as f:\n"
      "    for row in csv.reader(f, delimiter=';', skipinitialspace=True):\n"
      "        print('|'.join(row))\n";
  // The script stands inside double quotes for the shell, so its own double quotes are escaped;
  // its single quotes pass as they are.
  const std::string command = "python3 -c \"" + [&] {
    std::string escaped;
    for (char c : script)
      escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return escaped;
  }() + "\" " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string rows;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
    rows.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(rows, "name|run count|total time (ms)|avg time (ms)|min cycles|total cycles|avg cycles\n"
                  "detect|3|60|20|300|3300|1100\n"
                  "half|2|5|2|7|15|7\n" +
                      std::string(199, 'L') + "|1|1|1|1|1|1\n");
}

TEST_F(Lib1xProfiler, LastEntryWithRunsEndsTheFileWithoutALineEnd) {
  CProfiler p;
  // The table grows by 100 entries, to 100 and then to 200, so the first hundred must survive a
  // reallocation.
  for (int i = 0; i < 150; ++i) // past the first growth of the table
    Run(p, ("stage" + std::to_string(i)).c_str(), 1, 1);
  EXPECT_EQ(p.Count(), 150);
  p.SaveToFile(path.c_str());
  const std::string bytes = Read(path);
  const std::string last = "\r\nstage149; 1; 1; 1; 1; 1; 1";
  EXPECT_EQ(bytes.substr(bytes.size() - last.size()), last);
  EXPECT_NE(bytes.back(), '\n');

  std::remove(path.c_str());
  p.SaveToFile("/nonexistent-directory/profile.csv"); // cannot be opened: nothing, no exception
  // Read gives an empty string for a file that does not exist.
  EXPECT_EQ(Read("/nonexistent-directory/profile.csv"), "");
}

} // namespace
} // namespace NBase

/*
 * Runs a separate probe program once per case, with an environment built from scratch, and checks
 * what its logger wrote to standard output or to files. RunProbe does the launching: each step is
 * a string such as "2:hello" (level and text), "fill:2:40:3" (level, length, count) or
 * "setenv:NAME=VALUE". A new process is needed per case because the logger reads its settings only
 * once, at load. The file tests share a fixture that gives each test its own directory and builds
 * the three file variables. The last test calls the parsers directly, with no probe.
 */
#include "legacy/lib2x/base/Logger.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ynq {
namespace {

namespace fs = std::filesystem;

// Runs the probe host with exactly the given environment; its standard output.
std::string RunProbe(const std::vector<std::string>& environment, const std::vector<std::string>& steps) {
  // out[0] is the end the parent reads, out[1] the end the child writes.
  int out[2];
  if (pipe(out) != 0)
    return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe. Both original descriptors are then closed,
    // since descriptor 1 alone keeps the write end open.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv{const_cast<char*>(KW_LIB2X_LOG_PROBE)};
    for (const std::string& s : steps)
      argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    // execve gets this list instead of the inherited environment, so a YNQ_LOG_ variable set in
    // the developer's shell cannot change a result.
    std::vector<char*> envp;
    for (const std::string& s : environment)
      envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    execve(KW_LIB2X_LOG_PROBE, argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and 127 then fails the status check in the parent.
    _exit(127);
  }
  // The parent must drop its own write end first, or read would never report the end of the output
  // and the loop would hang.
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  // The output is drained before waitpid: a probe that fills the pipe would block in write and
  // never exit if the parent waited first.
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A probe that crashed or returned non-zero fails the calling test here, with its output as the
  // message.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search resumes one character after each hit, so overlapping matches count too.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The leading numbers are the LogLevel values, so this writes one line at each level from DEBUG to
// CRITICAL.
const std::vector<std::string> kSteps{"1:debug-line", "2:info-line", "3:warn-line", "4:error-line", "5:critical-line"};

TEST(Lib2xLogger, LevelValues) {
  struct Case {
    // A refused value falls back to INFO, which is why those rows expect info-line as the first
    // one written. Names are case-sensitive ("warn" is refused) and a level number such as "3" is
    // not a name.
    std::string value;
    const char* first_written;  // lowest level that is written
    bool refused;
  } cases[] = {{"NONE", nullptr, false},     {"DEBUG", "debug-line", false},  {"INFO", "info-line", false},
               {"WARN", "warn-line", false}, {"ERROR", "error-line", false},  {"CRITICAL", "critical-line", false},
               {"warn", "info-line", true},  {"", "info-line", true},         {"3", "info-line", true}};
  const char* order[] = {"debug-line", "info-line", "warn-line", "error-line", "critical-line"};
  for (const Case& c : cases) {
    const std::string out = RunProbe({"YNQ_LOG_LEVEL=" + c.value, "YNQ_LOG_DECORATION=0"}, kSteps);
    bool written = false;
    for (const char* line : order) {
      // Once the first expected line is met the flag stays set, so the higher levels are expected
      // as well. For NONE it is never set and no line may appear.
      if (c.first_written && std::string(line) == c.first_written)
        written = true;
      EXPECT_EQ(Count(out, std::string(line) + "\n"), written ? 1 : 0) << c.value << ": " << line << "\n" << out;
    }
    EXPECT_EQ(Count(out, "YNQ_LOG_LEVEL: refused value \"" + c.value + "\", using INFO\n"), c.refused ? 1 : 0) << out;
  }
}

TEST(Lib2xLogger, DecorationValues) {
  // Digits at the start are used even when the text is refused: "12x" turns decoration on and is
  // reported, while "abc" has no digits and turns it off.
  struct Case {
    std::string value;
    bool decorated;
    bool refused;
  } cases[] = {{"0", false, false}, {"7", true, false}, {"abc", false, true}, {"12x", true, true},
               {"99999999999999999999", true, true}};
  for (const Case& c : cases) {
    const std::string out = RunProbe({"YNQ_LOG_DECORATION=" + c.value}, {"2:hello"});
    // An undecorated line either follows another line, such as the warning, or opens the output.
    // The second case has no newline before it, so rfind at position 0 adds it.
    EXPECT_EQ(Count(out, "\nhello\n") + (out.rfind("hello\n", 0) == 0), c.decorated ? 0 : 1) << c.value << "\n" << out;
    EXPECT_EQ(Count(out, " - INFO - probe.cpp:42 [ main ] -> hello\n"), c.decorated ? 1 : 0) << c.value << "\n" << out;
    EXPECT_EQ(Count(out, "YNQ_LOG_DECORATION: refused value \"" + c.value + "\""), c.refused ? 1 : 0) << out;
  }
}

TEST(Lib2xLogger, DecoratedStampReadsBackInPython) {
  const std::string out = RunProbe({}, {"2:stamped"});
  const size_t at = out.find(" - INFO - probe.cpp:42 [ main ] -> stamped");
  ASSERT_NE(at, std::string::npos) << out;
  // The stamp is the 19 characters before the level, in the form YYYY-MM-DD HH:MM:SS.
  const std::string stamp = out.substr(at - 19, 19);
  const std::string command =
      "python3 -c \"import datetime,sys; print(datetime.datetime.strptime(sys.argv[1], '%Y-%m-%d %H:%M:%S').isoformat())\" '" +
      stamp + "'";
  std::FILE* python = popen(command.c_str(), "r");
  ASSERT_NE(python, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, python), nullptr);
  EXPECT_EQ(pclose(python), 0);
  std::string iso = stamp;
  // Index 10 is the blank between date and time (4+1+2+1+2 characters precede it); isoformat
  // prints a T there.
  iso[10] = 'T';
  EXPECT_EQ(std::string(line), iso + "\n");
}

class Lib2xLogFile : public testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and other tests out of this directory.
    dir = fs::temp_directory_path() / ("kw-lib2x-log-" + std::to_string(getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = dir / "kw.log";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> Env(const std::string& rotate, const std::string& size) const {
    return {"YNQ_LOG_DECORATION=0", "YNQ_LOG_FILE_PATH=" + path.string(), "YNQ_LOG_FILE_ROTATE_NR=" + rotate,
            "YNQ_LOG_FILE_MAX_SIZE=" + size};
  }
  fs::path dir;
  fs::path path;
};

TEST_F(Lib2xLogFile, FourStartsKeepTheLastThreeRuns) {
  // Each start rotates, even far below the size limit. A count of 3 covers the live file and two
  // backups, so the fourth start pushes run1 out.
  for (int run = 1; run <= 4; ++run)
    EXPECT_EQ(RunProbe(Env("3", "100000"), {"2:run" + std::to_string(run)}), "");
  EXPECT_EQ(ReadFile(path), "run4\n");
  EXPECT_EQ(ReadFile(path.string() + ".1"), "run3\n");
  EXPECT_EQ(ReadFile(path.string() + ".2"), "run2\n");
  EXPECT_FALSE(fs::exists(path.string() + ".3"));
  EXPECT_FALSE(fs::exists(path.string() + ".0"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the owner may read or write the log file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Lib2xLogFile, ALineThatWouldPassTheMaximumOpensTheNewFile) {
  // 100 bytes at most; 40-character lines count 42 each: two fit, the third rotates first.
  RunProbe(Env("5", "100"), {"fill:2:40:3"});
  EXPECT_EQ(ReadFile(path), std::string(40, 'x') + "\n");
  EXPECT_EQ(ReadFile(path.string() + ".1"), std::string(40, 'x') + "\n" + std::string(40, 'x') + "\n");
}

TEST_F(Lib2xLogFile, RotateCountValues) {
  struct Case {
    std::string value;
    int used;
    bool refused;
  } cases[] = {{"1", 2, true}, {"3", 3, false}, {"500", 100, true}, {"abc", 2, true}, {"-3", 2, true},
               {std::string(30, '9'), 100, true}};
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string out;
    // Enough starts to show how many backups are kept (capped for the large counts).
    const int starts = c.used + 2 > 6 ? 6 : c.used + 2;
    for (int run = 0; run < starts; ++run)
      out += RunProbe(Env(c.value, "100000"), {"2:run" + std::to_string(run)});
    EXPECT_EQ(out, "") << c.value;
    std::string log;
    for (int run = 0; run < starts; ++run)
      log = ReadFile(path);
    EXPECT_EQ(Count(ReadFile(path), "YNQ_LOG_FILE_ROTATE_NR: refused value \"" + c.value + "\", using " + std::to_string(c.used) + "\n"),
              c.refused ? 1 : 0)
        << c.value << ReadFile(path);
    const int backups = starts - 1 < c.used - 1 ? starts - 1 : c.used - 1;
    for (int n = 1; n <= backups; ++n)
      EXPECT_TRUE(fs::exists(path.string() + "." + std::to_string(n))) << c.value << " " << n;
    EXPECT_FALSE(fs::exists(path.string() + "." + std::to_string(backups + 1))) << c.value;
  }
}

TEST_F(Lib2xLogFile, MaxSizeValues) {
  struct Case {
    std::string value;
    int used;
    bool refused;
  } cases[] = {{"10", 100, true}, {"abc", 100, true}, {"-1", 100, true}, {"3000000000", INT_MAX, true},
               {"200", 200, false}};
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    RunProbe(Env("3", c.value), {"fill:2:40:4"});
    // The warning may have been rotated away from the live file, so all three files a count of 3
    // allows are searched together.
    const std::string log = ReadFile(path) + ReadFile(path.string() + ".1") + ReadFile(path.string() + ".2");
    EXPECT_EQ(Count(log, "YNQ_LOG_FILE_MAX_SIZE: refused value \"" + c.value + "\", using " + std::to_string(c.used) + "\n"),
              c.refused ? 1 : 0)
        << c.value << "\n" << log;
    // Four 42-byte lines after the warning: a limit of 100 rotates, the wide ones do not.
    EXPECT_EQ(fs::exists(path.string() + ".1"), c.used < 200) << c.value;
  }
}

TEST_F(Lib2xLogFile, PathValues) {
  fs::create_directories(dir / "adir");
  struct Case {
    std::string value;
    bool to_file;
  } cases[] = {{path.string(), true}, {"", false}, {(dir / "adir").string(), false}, {(dir / "missing" / "x.log").string(), false}};
  for (const Case& c : cases) {
    const std::string out = RunProbe({"YNQ_LOG_DECORATION=0", "YNQ_LOG_FILE_PATH=" + c.value, "YNQ_LOG_FILE_ROTATE_NR=3",
                                      "YNQ_LOG_FILE_MAX_SIZE=1000"},
                                     {"2:line"});
    if (c.to_file) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(ReadFile(c.value), "line\n");
    } else {
      EXPECT_EQ(Count(out, "YNQ_LOG_FILE_PATH: refused value \"" + c.value + "\", using standard output"), 1) << out;
      EXPECT_EQ(Count(out, "\nline\n"), 1) << out;
    }
  }
  // The directory was left where it was.
  EXPECT_TRUE(fs::is_directory(dir / "adir"));
  EXPECT_FALSE(fs::exists(dir / "adir.1"));
}

TEST_F(Lib2xLogFile, OnlyTwoFileVariablesMeanStandardOutput) {
  const std::string out = RunProbe({"YNQ_LOG_DECORATION=0", "YNQ_LOG_FILE_PATH=" + path.string(), "YNQ_LOG_FILE_ROTATE_NR=3"},
                                   {"2:line"});
  // An incomplete set of file variables is not a refused value, so no warning precedes the line.
  EXPECT_EQ(out, "line\n");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Lib2xLogFile, ALinkAtThePathIsNotFollowed) {
  const fs::path target = dir / "target";
  { std::ofstream(target) << "keep\n"; }
  fs::create_symlink(target, path);
  const std::string out = RunProbe(Env("3", "1000"), {"2:line"});
  // The link's target keeps its content, and the line turns up on standard output instead.
  EXPECT_EQ(ReadFile(target), "keep\n");
  EXPECT_NE(out.find("line\n"), std::string::npos);
}

TEST_F(Lib2xLogFile, FailedRotationContinuesOnStandardOutput) {
  // The oldest backup's name is a non-empty directory: removing it fails.
  fs::create_directories(dir / "kw.log.2" / "inner");
  const std::string out = RunProbe(Env("3", "1000"), {"2:after"});
  EXPECT_EQ(Count(out, "Error removing logfile: " + path.string() + ".2\n"), 1) << out;
  EXPECT_EQ(Count(out, "after\n"), 1) << out;
}

TEST(Lib2xLogger, LaterSetenvChangesNothing) {
  // The steps change the probe's environment after the snapshot was taken, so level and decoration
  // stay as they were at start.
  const std::string out =
      RunProbe({"YNQ_LOG_DECORATION=0"}, {"setenv:YNQ_LOG_LEVEL=NONE", "setenv:YNQ_LOG_DECORATION=1", "2:still"});
  EXPECT_EQ(out, "still\n");
}

TEST(Lib2xLogger, SettingParsersSaturate) {
  // Numbers too large for an int end at the nearest limit instead of wrapping round.
  EXPECT_EQ(ParseLogMaxSize("3000000000").value, INT_MAX);
  EXPECT_EQ(ParseLogMaxSize("-99999999999999").value, 100);
  EXPECT_EQ(ParseLogRotateCount(std::string(30, '9')).value, 100);
  EXPECT_TRUE(ParseLogRotateCount("100").ok);
  EXPECT_FALSE(ParseLogRotateCount("101").ok);
  EXPECT_TRUE(ParseLogDecoration("0").ok);
  EXPECT_FALSE(ParseLogDecoration("").ok);
}

} // namespace
} // namespace ynq

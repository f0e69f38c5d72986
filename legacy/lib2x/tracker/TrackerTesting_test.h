#pragma once
// Test helpers of the tracker's units: a text writer that keeps the lines it is given, and the
// run of an outside Python check over files a test wrote.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "legacy/lib2x/tracker/DrawLogMsg.h"

// The test programs are given the source root; a header compiled alone is not.
#ifndef KW_SOURCE_ROOT
#define KW_SOURCE_ROOT "."
#endif

namespace ynq::test {

class CLineCollector : public CDrawLogMsg {
public:
  explicit CLineCollector(bool enabled = true) : CDrawLogMsg(nullptr, {0, 0}, 12, enabled) {}
  void Print(const char* text) override {
    if (IsEnabled())
      lines.emplace_back(text);
  }
  std::string Joined() const {
    std::string out;
    for (const std::string& line : lines)
      out += line;
    return out;
  }
  std::vector<std::string> lines;
};

inline std::string TempPath(const std::string& name) {
  return testing::TempDir() + "lib2x_tracker_" + name + "_" + std::to_string(getpid());
}

inline void WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(data, 1, size, f), size);
  std::fclose(f);
}

// Runs legacy/lib2x/tracker/<script> with the arguments; its output, and whether it exited 0.
inline bool RunPythonCheck(const std::string& script, const std::string& arguments, std::string& output) {
  const std::string command =
      "python3 " KW_SOURCE_ROOT "/legacy/lib2x/tracker/" + script + " " + arguments + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return false;
  char buffer[4096];
  size_t n;
  output.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  return pclose(pipe) == 0;
}

} // namespace ynq::test

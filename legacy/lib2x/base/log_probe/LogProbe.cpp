// A host of the 2.x base in a process of its own, for the logging tests: the library starts when
// the program loads, with the environment the test gave it. Each argument is one step:
//   LEVEL:TEXT   write TEXT at LEVEL (0-5) when that level is enabled
//   setenv:N=V   change the live environment
//   fill:LEVEL:N:COUNT  write COUNT lines of N characters
//   done         run library unload now
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "legacy/lib2x/base/Library.h"
#include "legacy/lib2x/base/Logger.h"

int main(int argc, char** argv) {
  // Keeps the start-up unit in the program.
  volatile auto keep = &ynq::LibraryInit;
  (void)keep;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step.rfind("setenv:", 0) == 0) {
      const std::string pair = step.substr(7);
      const size_t eq = pair.find('=');
      setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
    } else if (step.rfind("fill:", 0) == 0) {
      int level = 0, size = 0, count = 0;
      std::sscanf(step.c_str() + 5, "%d:%d:%d", &level, &size, &count);
      const std::string text(static_cast<size_t>(size), 'x');
      for (int n = 0; n < count; ++n)
        if (ynq::IsLogEnabled(level))
          ynq::WriteLog(level, "probe", "main", 1, "%s", text.c_str());
    } else if (step == "done") {
      ynq::LibraryDone();
    } else if (step.size() > 2 && step[1] == ':') {
      const int level = step[0] - '0';
      if (ynq::IsLogEnabled(level))
        ynq::WriteLog(level, "probe.cpp", "main", 42, "%s", step.c_str() + 2);
    }
  }
  std::fflush(stdout);
  return 0;
}

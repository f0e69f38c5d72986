// Helpers shared by the base unit tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "main/lib/base/logger.h"

namespace kwlib::test {

// Registers the logger in the process-wide repository once, as the library's start-up does.
inline void EnsureLoggerRegistered() {
    static std::once_flag once;
    std::call_once(once, [] {
        CComponentRepository::Instance()->Register<ILogger>([] { return new CLoggerWin; }, "CLoggerWin");
    });
}

// A log sink for tests: records (level, text) of every line.
struct RecordedLines {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
    void Clear() {
        std::lock_guard<std::mutex> l(lock);
        lines.clear();
    }
};

inline RecordedLines& Recorded() {
    static RecordedLines recorded;
    return recorded;
}

inline void RecordLine(int level, const char* text) {
    std::lock_guard<std::mutex> l(Recorded().lock);
    Recorded().lines.emplace_back(level, text);
}

}  // namespace kwlib::test

// Helpers shared by the base unit tests.
#pragma once

#include <cstdlib>
#include <filesystem>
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

// Routes the logger's lines into Recorded(), once per process: test files that each added a
// stream of their own made every line count twice when they ran in one process.
inline void EnsureLinesRecorded() {
    static std::once_flag once;
    EnsureLoggerRegistered();
    std::call_once(once, [] { GetComponent<ILogger>()->AddStream(new CFunctionLogStream(&RecordLine)); });
}

// A fresh directory below /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/kwlib_test_XXXXXX";
        if (char* made = mkdtemp(pattern)) m_path = made;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Valid() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace kwlib::test

#pragma once
// For tests: collects the lines written to the debugger channel while alive.

#include <mutex>
#include <string>
#include <vector>

#include "platform/WinDebug.h"

namespace kw {

class TKWTestDebugLines {
public:
    TKWTestDebugLines() {
        FPrevious = SetDebugOutputSink([this](const std::string& line) {
            std::lock_guard g(FLock);
            FLines.push_back(line);
        });
    }
    ~TKWTestDebugLines() { SetDebugOutputSink(FPrevious); }
    TKWTestDebugLines(const TKWTestDebugLines&) = delete;
    TKWTestDebugLines& operator=(const TKWTestDebugLines&) = delete;

    // How many lines hold AText.
    int Count(const std::string& AText) {
        std::lock_guard g(FLock);
        int n = 0;
        for (auto& l : FLines) n += l.find(AText) != std::string::npos;
        return n;
    }
    void Clear() {
        std::lock_guard g(FLock);
        FLines.clear();
    }

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
    TDebugOutputSink FPrevious;
};

}  // namespace kw

#pragma once
// Test helper: collects the debugger channel's lines while it lives.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WinDebug.h"

namespace kw {

class TTestDebugLog {
public:
    TTestDebugLog() {
        FPrevious = SetDebugOutputSink([this](const std::string& line) {
            std::lock_guard<std::mutex> g(FLock);
            FLines.push_back(line);
        });
    }
    ~TTestDebugLog() { SetDebugOutputSink(FPrevious); }
    TTestDebugLog(const TTestDebugLog&) = delete;
    TTestDebugLog& operator=(const TTestDebugLog&) = delete;

    // Lines that contain AText.
    int Count(const std::string& AText) {
        std::lock_guard<std::mutex> g(FLock);
        return static_cast<int>(std::count_if(FLines.begin(), FLines.end(),
                                              [&](const std::string& l) { return l.find(AText) != std::string::npos; }));
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(FLock);
        return FLines;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
    TDebugOutputSink FPrevious;
};

}  // namespace kw

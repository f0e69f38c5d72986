#pragma once
// For tests: collects the lines written to the debugger channel while alive.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WinDebug.h"

namespace kw {

class TKWTestDebugLines {
public:
    TKWTestDebugLines() {
        // The sink may still be running on another thread after it is replaced, so it holds the
        // lines it writes to rather than this object.
        FPrevious = SetDebugOutputSink([state = FState](const std::string& line) {
            std::lock_guard g(state->Lock);
            state->Lines.push_back(line);
        });
    }
    ~TKWTestDebugLines() { SetDebugOutputSink(FPrevious); }
    TKWTestDebugLines(const TKWTestDebugLines&) = delete;
    TKWTestDebugLines& operator=(const TKWTestDebugLines&) = delete;

    // How many lines hold AText.
    int Count(const std::string& AText) {
        std::lock_guard g(FState->Lock);
        int n = 0;
        for (auto& l : FState->Lines) n += l.find(AText) != std::string::npos;
        return n;
    }
    std::vector<std::string> Lines() {
        std::lock_guard g(FState->Lock);
        return FState->Lines;
    }
    void Clear() {
        std::lock_guard g(FState->Lock);
        FState->Lines.clear();
    }

private:
    struct TState {
        std::mutex Lock;
        std::vector<std::string> Lines;
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
    TDebugOutputSink FPrevious;
};

}  // namespace kw

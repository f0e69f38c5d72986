// Tests of the library's lines about its own faults: what a call wrote to the debug output, each
// line followed by a line feed, while standard output stays untouched.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "main/lib/base/debug_output.h"

namespace kwlib::test {

inline std::string& DebugOutputLines() {
    static std::string lines;
    return lines;
}

inline std::string CapturedDebugOutput(const std::function<void()>& call) {
    DebugOutputLines().clear();
    DebugOutputSink previous = SetDebugOutputSink([](const std::string& line) { DebugOutputLines() += line + "\n"; });
    testing::internal::CaptureStdout();
    call();
    const std::string printed = testing::internal::GetCapturedStdout();
    SetDebugOutputSink(previous);
    EXPECT_EQ(printed, "") << "the library wrote to standard output";
    return DebugOutputLines();
}

}  // namespace kwlib::test

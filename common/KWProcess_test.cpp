#include "common/KWProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "common/KWClocks.h"

namespace kw {
namespace {

TEST(Process, ProcessFacts) {
    EXPECT_GE(GetCurrentProcessThreadCount(), 1);
    // A sanitizer's runtime starts a helper thread of its own with the process's first thread:
    // that one comes and goes first, so the count below sees only ours.
    std::thread([] {}).join();
    int before = GetCurrentProcessThreadCount();
    std::thread t([&] { EXPECT_EQ(GetCurrentProcessThreadCount(), before + 1); });
    t.join();
    EXPECT_EQ(GetPerformanceFrequency(), 1'000'000'000);
    int64_t t0 = GetPerformanceCounter();
    EXPECT_LE(t0, GetPerformanceCounter());
    EXPECT_TRUE(IsWindowsVista && IsWindows7);
    EXPECT_FALSE(ApplicationExecutablesPath().empty());
    EXPECT_EQ(ApplicationExecutablesPath().back(), '/');
}

}  // namespace
}  // namespace kw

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
    // A sanitizer's runtime runs a helper thread of its own that may start or end between two
    // counts: a thread of ours is counted once in one of a few tries.
    std::thread([] {}).join();
    bool counted = false;
    for (int attempt = 0; attempt < 5 && !counted; ++attempt) {
        const int before = GetCurrentProcessThreadCount();
        int during = 0;
        std::thread([&] { during = GetCurrentProcessThreadCount(); }).join();
        counted = during == before + 1;
    }
    EXPECT_TRUE(counted) << "a running thread of ours is not counted once";
    EXPECT_EQ(GetPerformanceFrequency(), 1'000'000'000);
    int64_t t0 = GetPerformanceCounter();
    EXPECT_LE(t0, GetPerformanceCounter());
    EXPECT_TRUE(IsWindowsVista && IsWindows7);
    EXPECT_FALSE(ApplicationExecutablesPath().empty());
    EXPECT_EQ(ApplicationExecutablesPath().back(), '/');
}

}  // namespace
}  // namespace kw

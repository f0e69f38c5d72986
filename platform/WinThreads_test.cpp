#include "platform/WinThreads.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kw {
namespace {

// Plain threads that name themselves leave no name behind when they end.
TEST(WinThreads, NamesLeaveTheTableWhenTheirThreadEnds) {
    std::vector<uint32_t> ids(64);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&ids, i] {
            StoreCurrentThreadName("worker " + std::to_string(i));
            ids[i] = GetCurrentThreadId();
            EXPECT_EQ(StoredCurrentThreadName(), "worker " + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    for (uint32_t id : ids) EXPECT_EQ(GetThreadNameById(id), "") << id;
}

}  // namespace
}  // namespace kw

/*
 * Checks the lifetime guard from both sides: handlers and procedures run while the service lives
 * and are refused afterwards, and an end called during a handler does not return until that
 * handler has left. The second test holds a handler open with atomic flags, so its order does not
 * depend on thread timing except for one short sleep.
 */
#include "tools/test-site/KWTestServiceLifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "clientcommon/transport/KWCommunicationErrors.h"

namespace kw::testing {
namespace {

TEST(TKWTestServiceLifetime, HandlersRunUntilTheEndAndNeverAfter) {
    auto life = std::make_shared<TKWTestServiceLifetime>();
    std::weak_ptr<TKWTestServiceLifetime> weak = life;
    int calls = 0;
    EXPECT_TRUE(TKWTestServiceLifetime::Run(weak, [&] {
        ++calls;
        // A handler within a handler, as a session closing inside a request.
        EXPECT_TRUE(TKWTestServiceLifetime::Run(weak, [&] { ++calls; }));
    }));
    const auto procedure = TKWTestServiceLifetime::Procedure(weak, "Manager", [](const IKWRequestPtr&, const IKWDataPtr&) {
        return CreateKWData();
    });
    EXPECT_TRUE(procedure(nullptr, nullptr));
    // The shared pointer is still held here, so the weak one still locks and the refusal comes
    // from the ended state. After the reset further down, the lock itself fails.
    life->End();
    EXPECT_FALSE(TKWTestServiceLifetime::Run(weak, [&] { ++calls; }));
    try {
        procedure(nullptr, nullptr);
        ADD_FAILURE() << "answered after the end";
    } catch (const EKWCommunication& e) {
        EXPECT_STREQ(e.what(), "Manager has ended");
    }
    life.reset();
    EXPECT_FALSE(TKWTestServiceLifetime::Run(weak, [&] { ++calls; }));
    EXPECT_EQ(calls, 2);
}

TEST(TKWTestServiceLifetime, TheEndWaitsForAHandlerUnderWay) {
    auto life = std::make_shared<TKWTestServiceLifetime>();
    std::atomic<bool> entered{false}, release{false}, ending{false}, ended{false};
    std::thread handler([&, weak = std::weak_ptr<TKWTestServiceLifetime>(life)] {
        TKWTestServiceLifetime::Run(weak, [&] {
            entered = true;
            while (!release) std::this_thread::yield();
        });
    });
    while (!entered) std::this_thread::yield();
    // Started only once the handler is inside; an earlier end could turn the handler away, and the
    // wait for entered would never finish.
    std::thread ender([&] {
        ending = true;
        life->End();
        ended = true;
    });
    while (!ending) std::this_thread::yield();
    // An end that did not wait would be over by now; one that waits is still in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ended);
    // Must come before the joins, since the handler spins until it is set and the end waits for
    // the handler.
    release = true;
    handler.join();
    ender.join();
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace kw::testing

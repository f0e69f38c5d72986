#include "sdk/nonvisual/SDKPlaybackThread.h"

#include <gtest/gtest.h>

namespace kw::sdk {
namespace {

// Calls run on a playback thread (one of its own here: the process's owns the shared playback
// manager) and own their windows there; a call from inside a call runs at once; a failure comes
// back to the caller.
TEST(SDKPlaybackThread, CallsRunOnTheThreadThatOwnsTheirWindows) {
    IPtr<IKWInterfacedThread> ref = Create<TSDKPlaybackThread, IKWInterfacedThread>();
    auto& thread = *dynamic_cast<TSDKPlaybackThread*>(ref.Get());
    auto on = [&](auto&& AProc) {
        decltype(AProc()) result{};
        thread.Run([&] { result = AProc(); });
        return result;
    };
    const uint32_t caller = GetCurrentThreadId();
    const uint32_t owner = on([] { return GetCurrentThreadId(); });
    EXPECT_NE(owner, caller);
    EXPECT_EQ(on([] { return GetCurrentThreadName(); }), "SDK Playback Thread");
    EXPECT_FALSE(thread.OnThread());
    EXPECT_TRUE(on([&] { return thread.OnThread(); }));

    HWND window = on([] { return AllocateHWnd([](TMessage& m) { m.Result = 7; }); });
    EXPECT_EQ(GetWindowThreadId(window), owner);
    EXPECT_EQ(SendMessage(window, WM_USER, 0, 0), 7);
    thread.Run([&] { DeallocateHWnd(window); });

    EXPECT_EQ(on([&] { return on([] { return GetCurrentThreadId(); }); }), owner);

    try {
        thread.Run([] { throw Exception("no recordings"); });
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "no recordings");
    }
    // The process's thread is another one, and stays.
    EXPECT_NE(OnPlaybackThread([] { return GetCurrentThreadId(); }), owner);

    // Once the thread has ended, a call fails instead of waiting.
    thread.Shutdown();
    EXPECT_THROW(thread.Run([] {}), Exception);
}

}  // namespace
}  // namespace kw::sdk

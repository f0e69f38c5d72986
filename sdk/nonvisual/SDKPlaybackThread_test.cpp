#include "sdk/nonvisual/SDKPlaybackThread.h"

#include <gtest/gtest.h>

namespace kw::sdk {
namespace {

// Calls run on the playback thread and own their windows there; a call from inside a call runs
// at once; a failure comes back to the caller.
TEST(SDKPlaybackThread, CallsRunOnTheThreadThatOwnsTheirWindows) {
    const uint32_t caller = GetCurrentThreadId();
    const uint32_t owner = OnPlaybackThread([] { return GetCurrentThreadId(); });
    EXPECT_NE(owner, caller);
    EXPECT_EQ(OnPlaybackThread([] { return GetCurrentThreadName(); }), "SDK Playback Thread");

    HWND window = OnPlaybackThread([] { return AllocateHWnd([](TMessage& m) { m.Result = 7; }); });
    EXPECT_EQ(GetWindowThreadId(window), owner);
    EXPECT_EQ(SendMessage(window, WM_USER, 0, 0), 7);
    OnPlaybackThread([&] { DeallocateHWnd(window); });

    const uint32_t nested = OnPlaybackThread([] { return OnPlaybackThread([] { return GetCurrentThreadId(); }); });
    EXPECT_EQ(nested, owner);

    try {
        OnPlaybackThread([] { throw Exception("no recordings"); });
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "no recordings");
    }
    StopSDKPlaybackThread();
    // A new thread after the stop.
    EXPECT_NE(OnPlaybackThread([] { return GetCurrentThreadId(); }), caller);
    StopSDKPlaybackThread();
}

}  // namespace
}  // namespace kw::sdk

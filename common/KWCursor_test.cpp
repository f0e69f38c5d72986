/*
 * Checks that a set on a second thread is dropped while those on the main thread take effect.
 */
#include "common/KWCursor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/MainThread.h"

namespace kw {
namespace {

TEST(Cursor, CursorChangesOnlyOnTheMainThread) {
    ASSERT_TRUE(IsMainThread());
    SetHourGlassCursor();
    EXPECT_EQ(GetMainThreadCursor(), crHourGlass);
    // Joined first, so the ignored call has surely run.
    std::thread([] { RestoreDefaultCursor(); }).join();
    EXPECT_EQ(GetMainThreadCursor(), crHourGlass);
    RestoreDefaultCursor();
    EXPECT_EQ(GetMainThreadCursor(), crDefault);
}

}  // namespace
}  // namespace kw

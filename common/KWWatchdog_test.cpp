#include "common/KWWatchdog.h"

#include <gtest/gtest.h>

#include "common/KWTestDebugLines.h"
#include "platform/WinClock.h"

namespace kw {
namespace {

class KWWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        GWatchdogTimeoutAlreadyLogged = false;
        FPrevious = SetWatchdogFatalErrorHandler([this](const Exception& e, const std::string& source, uint32_t code) {
            FFatal.push_back(source + "|" + e.ClassName() + "|" + e.what() + "|" + std::to_string(code));
        });
    }
    void TearDown() override {
        SetWatchdogFatalErrorHandler(FPrevious);
        GWatchdogTimeoutAlreadyLogged = false;
    }
    static IKWWatchdogItemPtr ItemOf(const IKWWatchdogPtr& w) { return dynamic_cast<TKWWatchdog*>(w.Get())->Item(); }

    TManualClock FClock{0xFFFFFF00u};  // 256 ms before the 32-bit tick count wraps
    TScopedClock FScoped{FClock};
    TKWTestDebugLines FLines;
    std::vector<std::string> FFatal;
    TKWWatchdogFatalErrorHandler FPrevious;
};

TEST_F(KWWatchdogTest, TimeOutIsLoggedOncePerResetPeriodAcrossTheTickWrap) {
    IKWWatchdogPtr w = CreateWatchdog(1000, "Reader", true);
    IKWWatchdogItemPtr item = ItemOf(w);
    EXPECT_TRUE(item->GetStarted());
    FClock.Advance(1000);  // wraps; exactly the time-out is not yet over it
    EXPECT_FALSE(item->QueryTimeout());
    FClock.Advance(1);
    EXPECT_TRUE(item->QueryTimeout());
    EXPECT_TRUE(item->QueryTimeout());
    EXPECT_EQ(FLines.Count("Watchdog timeout: Reader (1000)"), 1);
    // The first time-out of the process goes to the fatal-error handler, once.
    ASSERT_EQ(FFatal.size(), 1u);
    EXPECT_EQ(FFatal[0], "Watchdog|EKWWatchdogTimeout|Watchdog timeout: Reader (1000)|65549");

    w->Reset();  // a new period: logged again when it times out
    EXPECT_EQ(FLines.Count("Watchdog reset after timeout: Reader (1000). Elapsed time: 1001"), 1);
    EXPECT_FALSE(item->QueryTimeout());
    FClock.Advance(1001);
    EXPECT_TRUE(item->QueryTimeout());
    EXPECT_EQ(FLines.Count("Watchdog timeout: Reader (1000)"), 2);
    EXPECT_EQ(FFatal.size(), 1u);  // later time-outs are only logged
}

TEST_F(KWWatchdogTest, StopWritesTheResetLineOnlyAfterALoggedTimeOut) {
    IKWWatchdogPtr w = CreateWatchdog(10, "Quiet", true);
    w->Stop();
    EXPECT_FALSE(ItemOf(w)->GetStarted());
    EXPECT_EQ(FLines.Count("Watchdog reset after timeout"), 0);

    auto debugOnly = Create<TKWWatchdog, IKWWatchdog>(true, 10, "Debug", false);
    IKWWatchdogItemPtr item = ItemOf(debugOnly);
    EXPECT_FALSE(item->GetStarted());
    debugOnly->Start();
    FClock.Advance(11);
    EXPECT_TRUE(item->QueryTimeout());
    EXPECT_TRUE(FFatal.empty());  // debug-only watchdogs never reach the handler
    debugOnly->SetName("Renamed");
    debugOnly->Stop();
    EXPECT_EQ(FLines.Count("Watchdog reset after timeout: Renamed (10). Elapsed time: 11"), 1);
}

TEST_F(KWWatchdogTest, ResetInTheSameMillisecondAsTheLoggedPeriodStillLogsTheNext) {
    auto w = Create<TKWWatchdog, IKWWatchdog>(true, 0, "Zero", true);
    IKWWatchdogItemPtr item = ItemOf(w);
    const uint64_t start = FClock.TickCount64();
    FClock.Advance(1);
    EXPECT_TRUE(item->QueryTimeout());  // logged for the period that began at start
    FClock.SetTick(start);
    w->Reset();  // a new period beginning in the same millisecond
    FClock.Advance(1);
    EXPECT_TRUE(item->QueryTimeout());
    EXPECT_EQ(FLines.Count("Watchdog timeout: Zero (0)"), 2);
}

TEST_F(KWWatchdogTest, SupervisorKeepsItemsAfterTheOwnerAndDropsDeletedOnes) {
    TKWWatchdogThread supervisor;
    GWatchdogThread = &supervisor;
    IKWWatchdogPtr a = CreateWatchdog(5, "A", true);
    IKWWatchdogPtr b = CreateWatchdog(5, "B", false);
    GWatchdogThread = nullptr;
    EXPECT_EQ(supervisor.Count(), 2);
    FClock.Advance(6);
    EXPECT_EQ(supervisor.CheckWatchdogs(), 1);  // B never started
    a = nullptr;  // the owner lets go: the item is deleted
    EXPECT_EQ(supervisor.CheckWatchdogs(), 0);
    EXPECT_EQ(supervisor.Count(), 1);
}

}  // namespace
}  // namespace kw

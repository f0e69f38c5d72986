#include "sdk/visual/monitor/KWVideoMonitor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "sdk/visual/monitor/BralvinoVideoMonitor.h"
#include "sdk/visual/monitor/KWVideoMonitorFastMenu.h"
#include "sdk/visual/monitor/KWVideoMonitorTestSupport.h"
#include "sdk/visual/render/KWDirectX.h"

namespace kw::visual {
namespace {

// The kit-side path decodes at the scale-down its size, zoom and options call for; a replay, the
// digital zoom and the magnifier over the monitor need the full picture.
TEST(VideoMonitorScaleDown, FollowsTheMonitorsSizeTheWideFrameRuleAndTheFullSizeCases) {
    TKWVideoMonitor m;
    m.SetBounds(320, 240);
    struct TCase {
        int32_t Width, Height, Expected;
    } cases[] = {
        {4096, 2160, 4},  // 4096 / 2 = 2048 is above 1920
        {3840, 2160, 2},  // 3840 / 2 = 1920 is not
        {1920, 1080, 2},  // at most 2 without the performance option
        {640, 480, 2},
        {320, 240, 1},
    };
    for (const TCase& c : cases) EXPECT_EQ(m.ScaleDownFor(c.Width, c.Height), c.Expected) << c.Width;
    m.SetOptimizeForPerformance(true);
    EXPECT_EQ(m.ScaleDownFor(3840, 2160), GetScaleDownFromImageSizes(TSize{3840, 2160}, TSize{320, 240}, false));
    m.SetOptimizeForPerformance(false);

    m.SetZoomRect(TKWDXRect(0.25f, 0.25f, 0.75f, 0.75f));
    m.CheckZoomRectPosition();
    EXPECT_EQ(m.ScaleDownFor(3840, 2160), 1);
    m.SetZoomRect(TKWDXRect(0, 0, 1, 1));
    m.CheckZoomRectPosition();
    m.SetEnableZoom(true);
    EXPECT_EQ(m.ScaleDownFor(3840, 2160), 2);  // the magnifier counts only with the mouse over the monitor
    m.MouseEnter();
    EXPECT_EQ(m.ScaleDownFor(3840, 2160), 1);
    m.MouseLeave();
    m.SetEnableZoom(false);
    m.SetEnablePlayback(true);
    EXPECT_EQ(m.ScaleDownFor(3840, 2160), 1);
    // the recording controls take their strip off the client area
    EXPECT_EQ(m.GetVideoSize(), "320x200");
    m.SetEnablePlayback(false);
    EXPECT_EQ(m.GetVideoSize(), "320x240");
}

TEST(VideoMonitorPopUp, ARightClickShowsTheMenuOnlyWhenAllowedAndItsItemSwitchesTheFrameRate) {
    TKWVideoMonitor m;
    m.SetBounds(320, 240);
    std::vector<std::pair<TPoint, bool>> shown;
    m.SetOnPopUp([&](TPoint AAt, bool AChecked) { shown.emplace_back(AAt, AChecked); });
    m.SetPopUpMenuEnabled(false);
    m.MouseDown(TKWMouseButton::mbRight, {}, 10, 20);
    EXPECT_TRUE(shown.empty());
    m.SetPopUpMenuEnabled(true);
    m.MouseDown(TKWMouseButton::mbRight, TKWShift{true, false, false}, 10, 20);  // Shift: not the menu
    EXPECT_TRUE(shown.empty());
    m.MouseDown(TKWMouseButton::mbRight, {}, 10, 20);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, (TPoint{10, 20}));
    EXPECT_FALSE(shown[0].second);
    m.OnShowFPSPopUpClick();
    EXPECT_TRUE(m.ShowFPS());
    m.MouseDown(TKWMouseButton::mbRight, {}, 5, 5);
    EXPECT_TRUE(shown.back().second);
}

// The strip on a monitor's window: the mouse leaving starts its timer, the buttons slide out of
// sight on the window's own timer messages and the timer stops when none moves.
TEST(VideoMonitorFastMenuOnTheWindow, LeavingHidesTheStripOnTheTimerWhichThenStops) {
    InitializeVideoMonitorServices();
    testing::UseDirect3DMonitoring();
    KWDirectXManager()->CreateDirectX(0, 0, false);
    {
        TKWVideoMonitor m;
        m.SetEnableFastMenu(true);
        m.CreateWnd(0, 0, 320, 240);
        ASSERT_TRUE(m.FastMenu());
        m.FastMenu()->AddMenuItem(-1, "one", true, nullptr, false);
        m.FastMenu()->ChangeState(TAnimDir::adShow);
        m.FastMenu()->UpDate();
        m.MouseEnter();
        m.MouseMove({}, 300, 220);
        EXPECT_TRUE(m.FastMenu()->Item(0).FSelected);
        m.MouseDown(TKWMouseButton::mbLeft, {}, 300, 220);  // the button takes the click
        EXPECT_TRUE(m.FastMenu()->Item(0).FChecked);
        m.MouseLeave();
        EXPECT_FALSE(m.FastMenu()->Item(0).FSelected);
        EXPECT_TRUE(m.UpDateTimerRunning());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m.UpDateTimerRunning() && std::chrono::steady_clock::now() < until) HandleMessage(20);
        EXPECT_FALSE(m.UpDateTimerRunning());
        EXPECT_GT(m.FastMenu()->Item(0).FCurrentRect.Top(), 240);
        m.DestroyWnd();
    }
    KWDirectXManager()->DeleteDirectX(0);
}

}  // namespace
}  // namespace kw::visual

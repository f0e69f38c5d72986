/*
 * Checks the strip's geometry, clicks, tints and sliding on a 640 x 480 owner, without drawing.
 * The sliding test puts a manual clock in place of the system's, so start times and steps come out
 * exactly.
 */
#include "sdk/visual/monitor/KWVideoMonitorFastMenu.h"

#include <gtest/gtest.h>

#include "platform/WinClock.h"

namespace kw::visual {
namespace {

TEST(VideoMonitorFastMenu, ButtonsLineUpFromTheCornerHighlightToggleAndTint) {
    TKWFastMenu strip(640, 480);
    int clicks = 0;
    strip.AddMenuItem(5, "a", false, [&](TKWFastMenu::TItem&) { ++clicks; }, false);
    // No handler here: a click on this button must still toggle it and count as a hit.
    strip.AddMenuItem(6, "b", true, nullptr, false);
    const TKWDXRect& a = strip.Item(0).FVisibleRect, &b = strip.Item(1).FVisibleRect;
    EXPECT_EQ(std::vector<float>({a.Left(), a.Top(), a.Right(), a.Bottom()}), std::vector<float>({607, 447, 639, 479}));
    EXPECT_EQ(std::vector<float>({b.Left(), b.Top(), b.Right(), b.Bottom()}), std::vector<float>({574, 447, 606, 479}));
    EXPECT_EQ(TKWFastMenu::TintOf(strip.Item(0)), 0x80808080u);
    EXPECT_EQ(strip.SetSelectedByCoord(610, 450), &strip.Item(0));
    EXPECT_EQ(TKWFastMenu::TintOf(strip.Item(0)), 0x80FFFFFFu);
    EXPECT_TRUE(strip.OnMouseClick(610, 450));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(strip.Item(0).FChecked);  // not checkable
    EXPECT_TRUE(strip.OnMouseClick(580, 450));
    EXPECT_TRUE(strip.Item(1).FChecked);
    // A click does not move the highlight, which is still on the first button, so the checked one
    // shows the half-bright red.
    EXPECT_EQ(TKWFastMenu::TintOf(strip.Item(1)), 0x80800000u);
    strip.SetSelectedByCoord(580, 450);
    EXPECT_EQ(TKWFastMenu::TintOf(strip.Item(1)), 0x80FF0000u);
    EXPECT_FALSE(strip.OnMouseClick(10, 10));
    strip.RemoveMenuItem("a");
    EXPECT_EQ(strip.Count(), 1u);
}

TEST(VideoMonitorFastMenu, HidingSlidesOneButtonAfterTheOtherAndShowingSnapsBack) {
    TManualClock clock(5000);
    TScopedClock scoped(clock);
    TKWFastMenu strip(640, 480);
    strip.AddMenuItem(1, "a", false, nullptr, false);
    strip.AddMenuItem(2, "b", false, nullptr, false);
    strip.ChangeState(TAnimDir::adHide);  // already hidden state: nothing starts
    EXPECT_FALSE(strip.NeedToUpdate());
    // Showing first makes the hide that follows a real change of state. Both happen at tick 5000,
    // and the hide's start times, 5000 + 20 and 5000 + 50 + 20, replace those of the show.
    strip.ChangeState(TAnimDir::adShow);
    strip.ChangeState(TAnimDir::adHide);
    EXPECT_TRUE(strip.NeedToUpdate());
    EXPECT_EQ(strip.Item(0).FStartTime, 5020u);
    EXPECT_EQ(strip.Item(1).FStartTime, 5070u);
    clock.Advance(20);
    strip.UpDate();
    EXPECT_EQ(strip.Item(0).FCurrentRect.Top(), 449);  // 2 pixels a tick
    EXPECT_EQ(strip.Item(1).FCurrentRect.Top(), 447);  // not yet
    // The bound of 100 rounds makes an animation that never ends fail the check below instead of
    // hanging the test.
    for (int i = 0; i < 100 && strip.NeedToUpdate(); ++i) {
        clock.Advance(10);
        strip.UpDate();
    }
    EXPECT_FALSE(strip.NeedToUpdate());
    EXPECT_GT(strip.Item(1).FCurrentRect.Top(), 480);
    strip.ChangeState(TAnimDir::adShow);
    // Button 1 waits 50 ms when showing, without the extra 20 ms of hiding.
    EXPECT_EQ(strip.Item(1).FStartTime, clock.TickCount64() + 50);
    for (int i = 0; i < 100 && strip.NeedToUpdate(); ++i) {
        clock.Advance(10);
        strip.UpDate();
    }
    // Both are back at exactly 480 - 33, their resting top.
    EXPECT_EQ(strip.Item(0).FCurrentRect.Top(), 447);
    EXPECT_EQ(strip.Item(1).FCurrentRect.Top(), 447);
}

}  // namespace
}  // namespace kw::visual

#include "sdk/visual/overlay/KWMapFastMenu.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/WinClock.h"
#include "sdk/visual/render/KWDirectXDrawTest.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {
namespace {

using testing::ReadBack;
using testing::TPicture;
using TItem = TFastMenu::TFastMenuItem;

const D3DVIEWPORT9 View{0, 0, 320, 240, 0, 1};

int Channel(uint32_t C, int AShift) { return int((C >> AShift) & 0xFF); }
bool Near(uint32_t A, uint32_t B, int ATolerance) {
    for (int s : {0, 8, 16})
        if (std::abs(Channel(A, s) - Channel(B, s)) > ATolerance) return false;
    return true;
}

void AddButtons(TFastMenu& AMenu, std::initializer_list<const char*> ANames, const std::string& APreset = "") {
    for (const char* name : ANames) AMenu.AddMenuItem(-1, name, u"", false, nullptr, APreset, hpAuto, false, -1);
}

TEST(FastMenu, LayoutsPlaceOnlyTheCurrentPresetsButtons) {
    TFastMenu menu(TKWDXRect(0, 0, 320, 240));
    AddButtons(menu, {"a", "b"});
    AddButtons(menu, {"track"}, "object");
    // added in a 240-pixel high area: a bottom row of 32-pixel buttons, 33 apart
    EXPECT_EQ(menu.Item("a")->CurrentRect(), TKWDXRect(5, 202, 37, 234));
    EXPECT_EQ(menu.Item("b")->CurrentRect(), TKWDXRect(38, 202, 70, 234));
    EXPECT_EQ(menu.Item("track"), nullptr);  // another preset
    AddButtons(menu, {"c"});
    ASSERT_EQ(menu.MenuItems().size(), 3u);

    menu.SetWorkingArea(TKWDXRect(0, 0, 320, 240), View, 32, false);
    EXPECT_EQ(menu.Item("a")->CurrentRect(), TKWDXRect(0, 202, 32, 234));
    EXPECT_EQ(menu.Item("b")->CurrentRect().Left(), 38);
    menu.SetWorkingArea(TKWDXRect(0, 0, 320, 240), View, 32, true);
    EXPECT_EQ(menu.Item("a")->CurrentRect().Left(), 103);
    // an invisible button keeps its place in the row but does not count for the centring
    menu.SetVisibleItem("c", false);
    menu.SetWorkingArea(TKWDXRect(0, 0, 320, 240), View, 32, true);
    EXPECT_EQ(menu.Item("a")->CurrentRect().Left(), 122);
    EXPECT_EQ(menu.Item("c")->CurrentRect().Left(), 122 + 76);
    // the column starts FSpace from x = 0 whatever the area, and goes up
    menu.SetWorkingAreaV(TKWDXRect(100, 0, 320, 240), View, 32, false);
    EXPECT_EQ(menu.Item("a")->CurrentRect(), TKWDXRect(6, 202, 38, 234));
    EXPECT_EQ(menu.Item("b")->CurrentRect(), TKWDXRect(6, 164, 38, 196));
    EXPECT_EQ(menu.Radius(), -1.0);

    // the ring under the top edge: its buttons stay on the shown arc, below the edge
    menu.SetWorkingCircle({160, 10}, 50, 10, View, 0);
    EXPECT_EQ(menu.WorkingArea(), TKWDXRect(110, -40, 210, 60));
    for (TItem* item : menu.MenuItems()) {
        EXPECT_GT(item->CurrentRect().Center().y, 10);
        EXPECT_NEAR(std::hypot(item->CurrentRect().Center().x - 160, item->CurrentRect().Center().y - 10), 50, 1e-3);
    }
    // a start angle puts the first button exactly there
    menu.SetWorkingCircle({160, 120}, 50, 10, View, 1.0);
    EXPECT_NEAR(menu.Item("a")->CurrentRect().Center().x, 160 + 50 * std::cos(1.0), 1e-3);
    EXPECT_NEAR(menu.Item("a")->CurrentRect().Center().y, 120 + 50 * std::sin(1.0), 1e-3);

    // presets: removal is from the current list only; the preset brings the button back
    menu.RemoveMenuItem("b");
    EXPECT_EQ(menu.Item("b"), nullptr);
    menu.SetPreset("object");
    ASSERT_EQ(menu.MenuItems().size(), 1u);
    EXPECT_EQ(menu.MenuItems()[0]->Name(), "track");
    menu.SetPreset("");
    EXPECT_EQ(menu.MenuItems().size(), 3u);
    // unknown names change nothing
    menu.ChangeItem("nope", u"x", 3);
    menu.SetDisableItem("nope", true);
    menu.EmulateClick("nope");
    EXPECT_EQ(menu.GetVisibleItemCount(), 2);
}

TEST(FastMenu, PointerPicksFirstOrLastAndClicksToggleCheckableButtons) {
    TFastMenu menu(TKWDXRect(0, 0, 320, 240));
    int clicks = 0;
    menu.AddMenuItem(-1, "lock", u"Lock", true, [&](TItem&) { ++clicks; }, "", hpAuto, false, -1);
    menu.AddMenuItem(-1, "over", u"", false, nullptr, "", hpAuto, false, -1);
    menu.Item("over")->SetCurrentRect(TKWDXRect(20, 202, 52, 234));  // overlaps "lock" (5..37)
    EXPECT_FALSE(menu.OnMouseMove(30, 210));  // hidden: nothing
    EXPECT_FALSE(menu.OnMouseClick(30, 210));
    menu.Show(nullptr, false, 0);
    EXPECT_EQ(menu.GetSelected(30, 210)->Name(), "lock");
    EXPECT_EQ(menu.SetSelectedByCoord(30, 210)->Name(), "over");
    EXPECT_TRUE(menu.Item("lock")->Selected() && menu.Item("over")->Selected());
    EXPECT_FALSE(menu.OnMouseMove(31, 211));  // still the same two
    EXPECT_TRUE(menu.OnMouseMove(10, 210));
    EXPECT_EQ(menu.GetSelected(5, 210), nullptr);  // edges do not count

    EXPECT_TRUE(menu.OnMouseClick(10, 210));
    EXPECT_TRUE(menu.Item("lock")->Checked());
    EXPECT_EQ(clicks, 1);
    menu.SetDisableItem("lock", true);
    EXPECT_TRUE(menu.OnMouseClick(10, 210));
    EXPECT_FALSE(menu.Item("lock")->Checked());  // toggles all the same
    EXPECT_EQ(clicks, 1);                        // but its event does not run
}

TEST(FastMenu, HintsMoveIntoTheViewportKeepingTheirSize) {
    const TKWDXRect view(0, 0, 320, 240), box(-30, -8, 30, 8);
    struct TCase {
        TKWDXRect Button;
        THintPosition Position;
        TKWDXRect Expected;
    };
    const TCase cases[] = {
        // room below: under the button, 5 pixels of margin
        {TKWDXRect(100, 100, 132, 132), hpAuto, TKWDXRect(86, 137, 146, 153)},
        // the asked-for side matters only when no place fits: the trials always start below
        {TKWDXRect(100, 100, 132, 132), hpUp, TKWDXRect(86, 137, 146, 153)},
        // at the bottom edge: above
        {TKWDXRect(100, 205, 132, 237), hpAuto, TKWDXRect(86, 184, 146, 200)},
        // a viewport too small for any place: the first choice pushed in, its size kept
        {TKWDXRect(0, 0, 32, 32), hpAuto, TKWDXRect(0, 24, 60, 40)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Position));
        const TKWDXRect v = c.Button.Left() == 0 ? TKWDXRect(0, 0, 60, 40) : view;
        const TKWDXRect r = TFastMenu::PlaceHint(c.Button, box, c.Position, v);
        EXPECT_EQ(r, c.Expected);
        EXPECT_FLOAT_EQ(r.Width(), 60);
        EXPECT_FLOAT_EQ(r.Height(), 16);
    }
}

class FastMenuDraw : public testing::TDrawTest {
protected:
    void SetUp() override { StartDevice(320, 240); }
    TPicture Back() { return ReadBack(Dx->D3DDevice(), Dx->BackBuffer()); }
    // One frame of the menu over black; the next comes 20 ms later.
    TPicture Frame(TFastMenu& AMenu) {
        TPicture p = TDrawTest::Frame([&] { AMenu.Draw(*Dx); });
        Clock.Advance(20);
        return p;
    }
    TManualClock Clock{100000};
    TScopedClock Scope{Clock};
};

TEST_F(FastMenuDraw, ButtonsFadeInAndOutAndTheMenuEndsWhenAllAreDone) {
    const int32_t face = MakeTexture(4, 4, std::vector<uint32_t>(16, 0xFFC8C8C8));
    TFastMenu menu(TKWDXRect(0, 0, 320, 240));
    menu.RandomDelay = [](uint32_t) { return 0u; };
    menu.AddMenuItem(face, "a", u"Track", false, nullptr, "", hpAuto, false, -1);
    menu.AddMenuItem(face, "b", u"", false, nullptr, "", hpAuto, false, -1);
    menu.SetWorkingArea(TKWDXRect(0, 0, 320, 240), View, 32, false);
    int hides = 0;
    menu.Show(nullptr, true, 0);
    // the fade starts from the face brightened by 0x66
    int frames = 0, brightest = 0;
    while (menu.Item("a")->State() != TFastMenu::adNone && frames < 1000) brightest = std::max(brightest, Channel(Frame(menu).At(16, 218), 0)), ++frames;
    ASSERT_EQ(menu.Item("b")->State(), TFastMenu::adNone);
    EXPECT_GE(brightest, 0xF0);
    EXPECT_GT(frames, 2);
    TPicture shown;
    // faded in: the face at 0xCC alpha over the black video, nothing added
    shown = Frame(menu);
    EXPECT_TRUE(Near(shown.At(16, 218), 0xFFA0A0A0, 2));
    EXPECT_EQ(shown.At(35, 218), 0xFF000000u);  // between the buttons
    // a disabled button shows dim
    menu.SetDisableItem("b", true);
    shown = Frame(menu);
    EXPECT_TRUE(Near(shown.At(54, 218), 0xFF282828, 2));
    menu.SetDisableItem("b", false);

    // selected: grown by 3 pixels; the hint shows only after the delay
    menu.OnMouseMove(16, 218);
    shown = Frame(menu);
    EXPECT_TRUE(Near(shown.At(16, 200), 0xFFA0A0A0, 2));  // grown by 3 pixels past its top, 202
    auto hintPixels = [&](const TPicture& APicture) {
        int n = 0;
        for (uint32_t y = 190; y < 240; ++y)
            for (uint32_t x = 40; x < 200; ++x) n += APicture.At(x, y) == 0xFFFFFFFF ? 1 : 0;
        return n;
    };
    EXPECT_EQ(hintPixels(shown), 0);
    Clock.Advance(500);
    EXPECT_GT(hintPixels(Frame(menu)), 5);  // right of the button: no room below or above it

    // hiding runs once, fades out, then the menu reports it is gone
    menu.Hide([&](TFastMenu&) { ++hides; }, false);
    menu.Hide([&](TFastMenu&) { hides += 100; }, false);
    EXPECT_FALSE(menu.Item("a")->Selected());
    frames = 0;
    while (menu.Visible() && frames < 1000) Frame(menu), ++frames;
    EXPECT_FALSE(menu.Visible());
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(menu.Item("a")->State(), TFastMenu::adDone);
    EXPECT_EQ(Frame(menu).At(16, 218), 0xFF000000u);

    // without animation it is gone at once and says nothing
    menu.Show(nullptr, true, 0);
    menu.Hide([&](TFastMenu&) { ++hides; }, true);
    EXPECT_FALSE(menu.Visible());
    EXPECT_EQ(hides, 1);
    // an empty preset hides itself at its next frame
    menu.SetPreset("none");
    menu.Show(nullptr, true, 0);
    Frame(menu);
    EXPECT_FALSE(menu.Visible());
}

TEST_F(FastMenuDraw, TheRingGrowsToSeparateItsButtonsAndDrawsItsDisc) {
    const int32_t face = MakeTexture(4, 4, std::vector<uint32_t>(16, 0xFFC8C8C8));
    const int32_t checked = MakeTexture(4, 4, std::vector<uint32_t>(16, 0xFF00C800));
    TFastMenu menu(TKWDXRect(0, 0, 320, 240));
    menu.RandomDelay = [](uint32_t) { return 0u; };
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) menu.AddMenuItem(face, name, u"", true, nullptr, "", hpAuto, false, checked);
    menu.SetCheckState("a", true);
    menu.SetWorkingCircle({160, 120}, 10, 10, View, 0);
    menu.Show(nullptr, false, 0xCC000000);  // not animated: drawn in the forced colour
    TPicture shown = Frame(menu);
    // eight buttons 45 degrees apart need sqrt(2) x 20 / sin(22.5 deg) = 73.9 pixels
    EXPECT_NEAR(menu.Radius(), std::sqrt(2.0) * 20 / std::sin(3.14159265 / 8), 1e-3);
    const TKWDXRect a = menu.Item("a")->CurrentRect(), b = menu.Item("b")->CurrentRect();
    EXPECT_FLOAT_EQ(a.Width(), 40);
    EXPECT_FALSE(a.IsCollideRigid(b));
    // the checked face, the others' face, and the translucent disc between them and the centre
    EXPECT_TRUE(Near(shown.At(uint32_t(a.Center().x), uint32_t(a.Center().y)), 0xFF00A000, 2));
    EXPECT_TRUE(Near(shown.At(uint32_t(b.Center().x), uint32_t(b.Center().y)), 0xFFA0A0A0, 2));
    EXPECT_EQ(shown.At(160, 120), 0xFF000000u);  // the disc fades in from nothing
    for (int i = 0; i < 100; ++i) shown = Frame(menu);
    const uint32_t disc = shown.At(160, 120);
    EXPECT_NE(disc, 0xFF000000u);
    EXPECT_EQ(Channel(disc, 0), Channel(disc, 16));  // grey
    EXPECT_EQ(shown.At(5, 5), 0xFF000000u);
}

}  // namespace
}  // namespace kw

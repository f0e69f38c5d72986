#include "sdk/visual/overlay/KWDisplayMenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "clientcommon/media/KWImage.h"
#include "clientcommon/media/KWVCLImageLink.h"
#include "platform/MainThread.h"
#include "platform/WinClock.h"
#include "sdk/visual/render/KWDirectXDrawTest.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"

namespace kw {
namespace {

using testing::ReadBack;
using testing::TPicture;

constexpr uint32_t kVideo = 0xFF203040;
constexpr uint32_t kIcon = 0xFFC8C8C8;  // the button icon: gray 200

IKWImagePtr Solid(uint32_t AArgb) {
    IKWImagePtr image = CreateKWImageBySizeInPixels(TKWPixelFormat::pfRGB, 8, 8);
    for (int32_t y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image->GetPtrOfPixelRow(y));
        for (int32_t x = 0; x < 8; ++x) row[x] = AArgb;
    }
    return image;
}

class TIcons : public TInterfacedObject, public IKWVCLImageRequest {
    KW_INTERFACES(TInterfacedObject, IKWVCLImageRequest)
public:
    std::map<std::string, IKWImagePtr> Pictures;
    IKWImagePtr RequestImage(const std::string& AName) override { return Find(AName); }
    IKWImagePtr RequestBitmap(const std::string& AName) override { return Find(AName); }

private:
    IKWImagePtr Find(const std::string& AName) {
        auto it = Pictures.find(AName);
        return it == Pictures.end() ? nullptr : it->second;
    }
};

int Channel(uint32_t C, int AShift) { return int((C >> AShift) & 0xFF); }
bool Near(uint32_t A, uint32_t B, int ATolerance) {
    for (int s : {0, 8, 16})
        if (std::abs(Channel(A, s) - Channel(B, s)) > ATolerance) return false;
    return true;
}
// ASrc over ADst with alpha A of 255.
uint32_t Blend(uint32_t ASrc, uint32_t ADst, int A) {
    uint32_t out = 0xFF000000;
    for (int s : {0, 8, 16}) out |= uint32_t((Channel(ASrc, s) * A + Channel(ADst, s) * (255 - A) + 127) / 255) << s;
    return out;
}

TKWDisplayButtonItem* Button(TKWDisplayMenu& AMenu, size_t AIndex) {
    return dynamic_cast<TKWDisplayButtonItem*>(AMenu.GetItemByIndex(AIndex).Get());
}
TKWDisplayDropDownMenu* Drop(const IKWDisplayDropDownMenuPtr& A) { return dynamic_cast<TKWDisplayDropDownMenu*>(A.Get()); }

class DisplayMenu : public testing::TDrawTest {
protected:
    void SetUp() override {
        ProcessMessages();
        StartDevice(320, 240);
        auto icons = Create<TIcons>();
        const uint32_t colours[7] = {0xFF101010, 0xFF00FF00, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00, 0xFF808080, 0xFFFF0000};
        for (size_t i = 0; i < 7; ++i) icons->Pictures[OSDMenuIconNames[i]] = Solid(colours[i]);
        icons->Pictures["Cam"] = Solid(kIcon);
        icons->Pictures["CamDown"] = Solid(0xFF00FF00);
        Link = GVCLImageLink()->AddLink(icons, iltBasic);
    }
    void TearDown() override {
        Menu = nullptr;
        GVCLImageLink()->RemoveLink(Link);
        TDrawTest::TearDown();
    }
    // The video: the back buffer filled, then the menu's buttons drawn over it.
    void ShowVideo() {
        Dx->ClearTarget(kVideo);
        Menu->Render(true, true);
    }
    TPicture Back() { return ReadBack(Dx->D3DDevice(), Dx->BackBuffer()); }
    void Run(uint64_t AMs) {
        for (uint64_t t = 0; t < AMs; t += 5) {
            Clock.Advance(5);
            ProcessMessages();
        }
    }
    void MakeMenu() { Menu = Create<TKWDisplayMenu>(Dx, TKWDXRect(0, 0, 320, 240)); }

    TManualClock Clock{100000};
    TScopedClock Scope{Clock};
    TGUID Link{};
    IPtr<TKWDisplayMenu> Menu;
};

TEST_F(DisplayMenu, TheBarIsCentredAndButtonsShowHoverOnPixels) {
    MakeMenu();
    TKWDXRect bound;
    EXPECT_FALSE(Menu->GetBound(bound));  // no button: the bound holds no point
    EXPECT_FALSE(Menu->IsCollideWithBound(TKWDXRect(0, 0, 320, 240)));
    EXPECT_EQ(Menu->ItemSize(), 32.0);
    for (int id : {1, 2, 3}) Menu->AddItem(id, "Cam", nullptr, nullptr, nullptr);
    // 3 buttons of 32 and holes of 1 about x = 160: Round(110.5) = 110 (half to even)
    EXPECT_EQ(TRect(Menu->GetItemByID(1)->GetDisplayRect()), (TRect{110, 1, 142, 33}));
    EXPECT_EQ(TRect(Menu->GetItemByID(3)->GetDisplayRect()), (TRect{176, 1, 208, 33}));
    ASSERT_TRUE(Menu->GetBound(bound));
    EXPECT_EQ(TRect(bound), (TRect{35, -74, 283, 108}));
    // unknown IDs are ignored
    Menu->RemoveItem(99);
    Menu->SetItemVisibility(99, false, true);
    Menu->SetItemState(99, true);
    EXPECT_EQ(Menu->ItemCount(), 3u);

    ShowVideo();
    TPicture shown = Back();
    EXPECT_TRUE(Near(shown.At(126, 17), Blend(kIcon, kVideo, 64), 2));  // resting buttons at opacity 64
    EXPECT_EQ(shown.At(142 + 0, 40), kVideo);

    // the pointer on button 1: it shows full and tinted by the select colour (added), the others
    // by their distance: 33 pixels gives 251, 66 gives 104
    const auto calls = Calls([&] { Menu->MouseMove(126, 17, false); });
    EXPECT_EQ(Button(*Menu, 0)->Opacity(), 255);
    EXPECT_EQ(Button(*Menu, 1)->Opacity(), 251);
    EXPECT_EQ(Button(*Menu, 2)->Opacity(), 104);
    shown = Back();
    EXPECT_TRUE(Near(shown.At(126, 17), 0xFFC8C8FF, 1));
    EXPECT_TRUE(Near(shown.At(159, 17), Blend(kIcon, kVideo, 251), 2));
    EXPECT_TRUE(Near(shown.At(192, 17), Blend(kIcon, kVideo, 104), 2));  // drawn over the saved picture, not over itself
    // the bar is presented through the region of its buttons only
    std::vector<TKWD3D9Call> presents;
    for (const TKWD3D9Call& c : calls)
        if (c.Name == "Present") presents.push_back(c);
    ASSERT_EQ(presents.size(), 1u);
    ASSERT_EQ(presents[0].Rects.size(), 5u);
    EXPECT_EQ(presents[0].Rects[0], (RECT{0, 0, 208, 33}));
    EXPECT_EQ(presents[0].Rects[2], (RECT{110, 1, 142, 33}));
    EXPECT_EQ(presents[0].Rects[4], (RECT{176, 1, 208, 33}));
    // the same position again does nothing at all
    EXPECT_TRUE(Calls([&] { Menu->MouseMove(126, 17, false); }).empty());

    // a pressed button without a down icon draws no texture; with one it shows the down icon
    Menu->SetItemState(2, true);
    Menu->MouseMove(300, 200, true);  // outside the bound: every button at 128
    shown = Back();
    EXPECT_TRUE(Near(shown.At(159, 17), Blend(0xFFFFFFFF, kVideo, 128), 2));
    EXPECT_TRUE(Near(shown.At(192, 17), Blend(kIcon, kVideo, 128), 2));
    Menu->SetItemCheckable(2, "CamDown");
    Menu->RenderOnlyButtons(255);
    EXPECT_TRUE(Near(Back().At(159, 17), 0xFF00FF00, 1));
    // cleared: the video comes back under every button
    Menu->Clear();
    shown = Back();
    for (int x : {126, 159, 192}) EXPECT_EQ(shown.At(uint32_t(x), 17), kVideo);
}

TEST_F(DisplayMenu, CollectedRowsMergeByIDAndKeepAlwaysLastRowsBehind) {
    MakeMenu();
    int collects = 0;
    bool autoID = false;
    Menu->AddItem(
        1, "Cam",
        [&](const IKWDisplayDropDownMenuPtr& AParent, TKWDisplayMenuItems& AItems, bool& AAuto) {
            ++collects;
            EXPECT_EQ(AParent->GetID(), 1);
            EXPECT_FALSE(AAuto);
            AAuto = autoID;
            IKWDisplayDropDownMenuPtr b = CreateSimpleDisplayDropDownMenu(u"B", 2, nullptr, dcsChecked, nullptr);
            IKWDisplayDropDownMenuPtr d = CreateSimpleDisplayDropDownMenu(u"D", 3, nullptr, dcsChecked, nullptr);
            b->SetAlwaysLast(true);
            d->SetAlwaysLast(true);
            AItems = {CreateSimpleDisplayDropDownMenu(u"A", 1, nullptr, dcsChecked, nullptr), IPtr<IInterface>(Create<TIcons>()), b,
                      CreateSimpleDisplayDropDownMenu(u"Second", 1, &collects, dcsNonChecked, nullptr), d};
        },
        nullptr, nullptr);
    ShowVideo();
    const TPicture before = Back();
    TKWDXRect bound0, bound;
    Menu->GetBound(bound0);
    const TKWDXRect button = Menu->GetItemByID(1)->GetDisplayRect();
    ASSERT_TRUE(Menu->MouseDown(int32_t(button.Center().x), int32_t(button.Center().y), TKWDisplayMenuButton::mbLeft));
    EXPECT_EQ(collects, 1);
    auto* drop = Drop(Button(*Menu, 0)->DropDownMenu());
    ASSERT_TRUE(drop->GetExpanded());
    std::vector<std::u16string> texts;
    for (const auto& r : drop->SubItems()) texts.push_back(r->GetText());
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"Second", u"D", u"B"}));
    EXPECT_EQ(drop->SubItems()[0]->GetData(), &collects);
    EXPECT_EQ(drop->SubItems()[0]->GetCheckState(), dcsNonChecked);
    // the menu hangs under the button, inside the area left of the bar's last button, and joins the bound
    const TKWDXRect m = drop->GetSubItemRect();
    EXPECT_NEAR(m.Center().x, button.Center().x, 0.5);
    EXPECT_EQ(m.Top(), button.Bottom() + 1);
    EXPECT_FLOAT_EQ(m.Height(), 3 * drop->LongestSubItemSize().y + 1);
    Menu->GetBound(bound);
    EXPECT_EQ(bound, bound0 + m);
    // it is drawn: the row icons show at their places
    const TPicture open = Back();
    const float h = drop->LongestSubItemSize().y;
    const TRect menuRect(m);
    EXPECT_TRUE(Near(open.At(uint32_t(menuRect.Left + h / 2), uint32_t(menuRect.Top + h * 1.5f)), 0xFF00FF00, 2));  // D: checked

    // with the auto-ID flag a row's ID is its place in the list, entries that are no rows counted
    autoID = true;
    Drop(Button(*Menu, 0)->DropDownMenu())->ReCollectItems();
    std::vector<int32_t> ids;
    for (const auto& r : drop->SubItems()) ids.push_back(r->GetID());
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 3, 4, 2}));
    // closed at once: the video is back under the menu and the bound shrinks back
    Menu->Collapse(true);
    EXPECT_FALSE(Menu->IsExpanded());
    Menu->GetBound(bound);
    EXPECT_EQ(bound, bound0);
    const TPicture after = Back();
    for (int32_t y = menuRect.Top; y < menuRect.Bottom; ++y)
        for (int32_t x = menuRect.Left; x < menuRect.Right; ++x) ASSERT_EQ(after.At(uint32_t(x), uint32_t(y)), before.At(uint32_t(x), uint32_t(y))) << x << "," << y;
}

TEST_F(DisplayMenu, EmptyOrFailingCollectionsLeaveTheMenuClosed) {
    MakeMenu();
    int mode = 0;
    Menu->AddItem(
        1, "Cam",
        [&](const IKWDisplayDropDownMenuPtr&, TKWDisplayMenuItems& AItems, bool&) {
            if (mode == 1) throw std::runtime_error("detector gone");
            AItems.push_back(IPtr<IInterface>(Create<TIcons>()));  // no row in it
        },
        nullptr, nullptr);
    ShowVideo();
    const TPicture before = Back();
    TKWDXRect bound0;
    Menu->GetBound(bound0);
    const TKWDXRect button = Menu->GetItemByID(1)->GetDisplayRect();
    EXPECT_TRUE(Menu->MouseDown(int32_t(button.Center().x), int32_t(button.Center().y), TKWDisplayMenuButton::mbLeft));
    EXPECT_FALSE(Menu->IsExpanded());
    TKWDXRect bound;
    Menu->GetBound(bound);
    EXPECT_EQ(bound, bound0);
    EXPECT_EQ(Back().Pixels, before.Pixels);
    mode = 1;
    EXPECT_THROW(Menu->MouseDown(int32_t(button.Center().x), int32_t(button.Center().y), TKWDisplayMenuButton::mbLeft), std::runtime_error);
    EXPECT_FALSE(Menu->IsExpanded());
}

// A detector's settings behind the rows: a checkable flag and an action.
class DisplayMenuClicks : public DisplayMenu {
protected:
    void AddSettingsButton() {
        MakeMenu();
        Menu->AddItem(
            1, "Cam",
            [this](const IKWDisplayDropDownMenuPtr&, TKWDisplayMenuItems& AItems, bool&) {
                ++Collects;
                AItems.push_back(CreateSimpleDisplayDropDownMenu(u"Show trails", 10, &Trails, ConvertCheckState(Trails),
                                                                 [this](const IKWDisplayDropDownMenuPtr& ARow) {
                                                                     bool* flag = static_cast<bool*>(ARow->GetData());
                                                                     *flag = !*flag;
                                                                 }));
                AItems.push_back(CreateSimpleDisplayDropDownMenu(u"Reset counters", 11, nullptr, dcsNoChackable, [this](const IKWDisplayDropDownMenuPtr&) {
                    ++Resets;
                    OpenDuringReset = Menu->IsExpanded();
                }));
            },
            nullptr, nullptr);
        ShowVideo();
        const TKWDXRect button = Menu->GetItemByID(1)->GetDisplayRect();
        Menu->MouseMove(int32_t(button.Center().x), int32_t(button.Center().y), false);
        ASSERT_TRUE(Menu->MouseDown(int32_t(button.Center().x), int32_t(button.Center().y), TKWDisplayMenuButton::mbLeft));
        Drop0 = Drop(Button(*Menu, 0)->DropDownMenu());
        ASSERT_TRUE(Drop0->GetExpanded());
    }
    // The centre of row AIndex of the open menu.
    TPoint RowPoint(int AIndex) {
        const TKWDXRect m = Drop0->GetSubItemRect();
        return {int32_t(m.Center().x), int32_t(m.Top() + Drop0->LongestSubItemSize().y * (float(AIndex) + 0.5f))};
    }

    bool Trails = true;
    int Collects = 0, Resets = 0;
    bool OpenDuringReset = true;
    TKWDisplayDropDownMenu* Drop0 = nullptr;
};

TEST_F(DisplayMenuClicks, CheckableRowsToggleAndRebuildActionRowsCloseTheMenuFirst) {
    AddSettingsButton();
    TPoint p = RowPoint(0);
    Menu->MouseMove(p.X, p.Y, false);
    EXPECT_EQ(Drop0->GetSelectedIndex(), 0);
    // the hovered row's caption is drawn in the highlight colour, the other in white
    const TPicture shown = Back();
    const TRect m(Drop0->GetSubItemRect());
    const int32_t h = int32_t(Drop0->LongestSubItemSize().y);
    auto rowHas = [&](int32_t ARow, uint32_t AColour) {
        for (int32_t y = m.Top + ARow * h; y < m.Top + (ARow + 1) * h; ++y)
            for (int32_t x = m.Left + h + 2; x < m.Right; ++x)
                if (Near(shown.At(uint32_t(x), uint32_t(y)), AColour, 8)) return true;
        return false;
    };
    EXPECT_TRUE(rowHas(0, 0xFFFDBC5F));
    EXPECT_FALSE(rowHas(1, 0xFFFDBC5F));
    EXPECT_TRUE(rowHas(1, 0xFFFFFFFF));

    ASSERT_TRUE(Menu->MouseDown(p.X, p.Y, TKWDisplayMenuButton::mbLeft));
    EXPECT_FALSE(Trails);
    EXPECT_EQ(Collects, 2);  // rebuilt in place: the row mirrors the flag again
    ASSERT_TRUE(Drop0->GetExpanded());
    EXPECT_EQ(Drop0->SubItems()[0]->GetCheckState(), dcsNonChecked);
    ASSERT_TRUE(Menu->MouseDown(p.X, p.Y, TKWDisplayMenuButton::mbLeft));
    EXPECT_TRUE(Trails);
    EXPECT_EQ(Drop0->SubItems()[0]->GetCheckState(), dcsChecked);

    p = RowPoint(1);
    Menu->MouseMove(p.X, p.Y, false);
    ASSERT_TRUE(Menu->MouseDown(p.X, p.Y, TKWDisplayMenuButton::mbLeft));
    EXPECT_EQ(Resets, 1);
    EXPECT_FALSE(OpenDuringReset);
    EXPECT_FALSE(Menu->IsExpanded());
    // a second click on the button opens it again with the rows collected again
    const TKWDXRect button = Menu->GetItemByID(1)->GetDisplayRect();
    ASSERT_TRUE(Menu->MouseDown(int32_t(button.Center().x), int32_t(button.Center().y), TKWDisplayMenuButton::mbLeft));
    EXPECT_TRUE(Menu->IsExpanded());
    EXPECT_EQ(Collects, 4);
}

TEST_F(DisplayMenuClicks, LeftMenusWaitThenFadeInFiveTicksPresentingOnlyTheirRectangle) {
    AddSettingsButton();
    const TRect m(Drop0->GetSubItemRect());
    // the pointer leaves the button and its menu
    Menu->MouseMove(20, 200, false);
    Run(395);
    EXPECT_TRUE(Drop0->GetExpanded());
    // coming back within the delay keeps it open
    const TPoint p = RowPoint(0);
    Menu->MouseMove(p.X, p.Y, false);
    Run(500);
    EXPECT_TRUE(Drop0->GetExpanded());
    Menu->MouseMove(20, 200, false);
    std::vector<TKWD3D9Call> calls = Calls([&] { Run(440); });  // 400 ms of delay, then two 20 ms ticks
    EXPECT_TRUE(Drop0->GetExpanded());  // fading
    EXPECT_NEAR(Drop0->FadeOutAlpha(), 0.6, 1e-9);
    const std::vector<TKWD3D9Call> fade = Calls([&] { Run(60); });
    calls.insert(calls.end(), fade.begin(), fade.end());
    EXPECT_FALSE(Drop0->GetExpanded());
    EXPECT_FALSE(Menu->IsExpanded());
    int presents = 0;
    for (const TKWD3D9Call& c : calls)
        if (c.Name == "Present") {
            ++presents;
            ASSERT_GE(c.Rects.size(), 2u);
            EXPECT_EQ(c.Rects[0], m);
            EXPECT_EQ(c.Rects[1], m);
        }
    EXPECT_EQ(presents, 5);  // one a tick, the last when it is gone
    // the picture under the menu is back
    const TPicture shown = Back();
    for (int32_t y = m.Top; y < m.Bottom; ++y)
        for (int32_t x = m.Left; x < m.Right; ++x) ASSERT_EQ(shown.At(uint32_t(x), uint32_t(y)), kVideo) << x << "," << y;
}

// The window as the presents leave it: each present copies its dirty rectangles (or, without a
// region, its source rectangle) of the back buffer as it stands after the operation.
TEST_F(DisplayMenuClicks, ThePresentedRectanglesLeaveTheWindowAsAFullPresentWould) {
    AddSettingsButton();
    TPicture window = Back();  // the host presented the whole frame with the open menu
    int presents = 0;
    auto step = [&](const std::function<void()>& AOperation) {
        const std::vector<TKWD3D9Call> calls = Calls(AOperation);
        const TPicture back = Back();
        for (const TKWD3D9Call& c : calls) {
            if (c.Name != "Present") continue;
            ++presents;
            std::vector<RECT> rects(c.Rects.begin() + std::min<std::ptrdiff_t>(2, std::ptrdiff_t(c.Rects.size())), c.Rects.end());
            if (rects.empty() && !c.Rects.empty()) rects.push_back(c.Rects[0]);
            for (const RECT& r : rects)
                for (int32_t y = std::max(r.Top, 0); y < std::min(r.Bottom, int32_t(back.Height)); ++y)
                    for (int32_t x = std::max(r.Left, 0); x < std::min(r.Right, int32_t(back.Width)); ++x)
                        window.Pixels[size_t(y) * back.Width + size_t(x)] = back.At(uint32_t(x), uint32_t(y));
        }
        ASSERT_EQ(window.Pixels, back.Pixels);
    };
    const TPoint row0 = RowPoint(0), row1 = RowPoint(1);
    step([&] { Menu->MouseMove(row0.X, row0.Y, false); });
    step([&] { Menu->MouseMove(row1.X, row1.Y, false); });
    step([&] { Menu->MouseMove(row0.X, row0.Y + 1, false); });
    step([&] { Menu->MouseDown(row0.X, row0.Y + 1, TKWDisplayMenuButton::mbLeft); });
    step([&] { Menu->MouseMove(20, 200, false); });
    step([&] { Run(600); });
    EXPECT_FALSE(Menu->IsExpanded());
    EXPECT_GT(presents, 10);
}

TEST_F(DisplayMenuClicks, WithTheHostsDirtyRectangleOnlyWhatItTouchesIsRedrawn) {
    AddSettingsButton();
    const TRect m(Drop0->GetSubItemRect());
    const TRect button(Menu->GetItemByID(1)->GetDisplayRect());
    const TPicture open = Back();
    // the host repaints a corner far from the menu: the video there, the menu and button left alone
    auto repaint = [&](const TKWDXRect& ADirty) {
        Dx->ClearTarget(kVideo);
        Menu->SetUsingDirtyRect(true);
        Menu->SetDirtyRect(ADirty);
        Menu->Render(true, false);
        Menu->SetUsingDirtyRect(false);
        return Back();
    };
    TPicture shown = repaint(TKWDXRect(280, 200, 320, 240));
    EXPECT_EQ(shown.At(uint32_t(m.Left + m.Right) / 2, uint32_t(m.Top + m.Bottom) / 2), kVideo);
    EXPECT_EQ(shown.At(uint32_t(button.Left + 16), uint32_t(button.Top + 16)), kVideo);
    // a dirty rectangle across both: both drawn again as they were
    shown = repaint(TKWDXRect(0, 0, 320, 240));
    for (TPoint p : {TPoint{(m.Left + m.Right) / 2, (m.Top + m.Bottom) / 2}, TPoint{button.Left + 16, button.Top + 16}})
        EXPECT_EQ(shown.At(uint32_t(p.X), uint32_t(p.Y)), open.At(uint32_t(p.X), uint32_t(p.Y))) << p.X << "," << p.Y;
}

TEST_F(DisplayMenu, NestedMenusOpenBesideTheirRowAndFlipAtTheLeftEdge) {
    MakeMenu();
    int nestedCollects = 0;
    auto nested = [&](const IKWDisplayDropDownMenuPtr&, TKWDisplayMenuItems& AItems, bool&) {
        ++nestedCollects;
        AItems = {CreateSimpleDisplayDropDownMenu(u"one", 1, nullptr, dcsChecked, nullptr),
                  CreateSimpleDisplayDropDownMenu(u"two", 2, nullptr, dcsChecked, nullptr)};
    };
    std::u16string caption = u"Zone";
    Menu->AddItem(
        1, "Cam",
        [&](const IKWDisplayDropDownMenuPtr&, TKWDisplayMenuItems& AItems, bool&) {
            AItems = {CreateSimpleDisplayDropDownMenu(u"plain", 1, nullptr, dcsChecked, nullptr),
                      CreateDisplayDropDownMenu(caption, 2, true, dcsNoChackable, nested, nullptr, true)};
        },
        nullptr, nullptr);
    for (const std::u16string& c : {std::u16string(u"Zone"), std::u16string(u"A very long caption for the zones of this camera")}) {
        SCOPED_TRACE(std::string(c.begin(), c.end()));
        caption = c;
        Menu->Collapse(true);
        ShowVideo();
        const TKWDXRect button = Menu->GetItemByID(1)->GetDisplayRect();
        Menu->MouseMove(int32_t(button.Center().x), int32_t(button.Center().y), false);
        ASSERT_TRUE(Menu->MouseDown(int32_t(button.Center().x), int32_t(button.Center().y), TKWDisplayMenuButton::mbLeft));
        auto* top = Drop(Button(*Menu, 0)->DropDownMenu());
        const TKWDXRect m = top->GetSubItemRect();
        const float h = top->LongestSubItemSize().y;
        Menu->MouseMove(int32_t(m.Center().x), int32_t(m.Top() + 1.5f * h), false);
        auto* sub = Drop(top->SubItems()[1]);
        ASSERT_TRUE(sub->GetExpanded());
        const TKWDXRect s = sub->GetSubItemRect();
        // its last row level with the row that opened it
        EXPECT_FLOAT_EQ(s.Bottom(), m.Top() + 2 * h);
        if (c.size() < 10) {
            EXPECT_FLOAT_EQ(s.Right(), m.Left());
        } else {
            // too wide for the area: kept at its right edge (left of the bar's last button), and
            // the nested menu, with no room on the left, opens on the right of its parent
            EXPECT_FLOAT_EQ(m.Right(), 320 - 33);
            ASSERT_LT(m.Left() - sub->LongestSubItemSize().x, 0);
            EXPECT_FLOAT_EQ(s.Left(), float(TRect(m).Right));
        }
        // leaving the row for the plain one closes the nested menu (it fades: the new row has none)
        Menu->MouseMove(int32_t(m.Center().x), int32_t(m.Top() + 0.5f * h), false);
        Run(395);
        EXPECT_TRUE(sub->GetExpanded());  // a nested menu waits before it fades
        Run(105);
        EXPECT_FALSE(sub->GetExpanded());
        EXPECT_TRUE(top->GetExpanded());
    }
    EXPECT_EQ(nestedCollects, 2);
}

}  // namespace
}  // namespace kw

/*
 * Draws a bar of buttons over a Direct3D picture, opens drop-down menus from them, and turns mouse
 * positions and clicks into highlights, expansion and callbacks. The bar holds the buttons, each
 * button holds one drop-down, and the rows of a drop-down are drop-downs themselves, so menus
 * nest. An open menu registers with the bar, which keeps the area that reacts to the mouse and
 * presents changed parts. Two timers in the bar close menus: one steps the fades, the other waits
 * after the pointer has left a button. An expansion asked for while the fade timer runs is kept
 * until the fades are over.
 */
#include "sdk/visual/overlay/KWDisplayMenu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clientcommon/media/KWGPUSupport.h"
#include "clientcommon/media/KWVCLImageLink.h"
#include "platform/ExtCtrls.h"
#include "platform/Rounding.h"
#include "platform/WinClock.h"
#include "sdk/visual/overlay/KWDirectXText.h"
#include "sdk/visual/overlay/KWRoundedRect.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWShader.h"

namespace kw {

namespace {

// Serves twice: as the interval of the bar's collapse timer and as the wait before a delayed fade
// begins.
constexpr uint32_t kCollapseDelayMs = 400;
// The opacity, out of 255, that an unselected button has far from the pointer and goes back to
// when its state is reset.
constexpr int32_t kMinButtonOpacity = 64;

// All four edges count as inside, so a point on the bottom edge of a menu is a hit although no row
// lies there; Row() copes with the index that results.
bool Inside(const TKWDXRect& R, int32_t X, int32_t Y) {
    return float(X) >= R.Left() && float(X) <= R.Right() && float(Y) >= R.Top() && float(Y) <= R.Bottom();
}

// Clamping keeps the alpha within its byte, and any alpha already present in ARgb is dropped:
// Argb(64, 0xFFFFFF) is 0x40FFFFFF.
uint32_t Argb(int32_t A, uint32_t ARgb) { return (uint32_t(std::clamp(A, 0, 255)) << 24) | (ARgb & 0xFFFFFF); }

// Scales an opacity by the state of a fade: 64 at a fade of 0.5 gives 32.
int32_t FadeAlpha(double AScale, double AFade) { return RoundHalfEven32(AScale * AFade); }

// An all-zero rectangle is not treated as empty; it stretches the result to the origin.
TRect Union(const TRect& A, const TRect& B) {
    return {std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom)};
}

}  // namespace

// Returns -1 when there is no image link. The caller owns the texture and hands it back with
// DeleteTexture. The managed pool lets it live through a device reset.
int32_t RequestMenuTexture(TKWDirectX& ADirectX, const std::string& AName) {
    const IKWVCLImageLinkPtr& link = GVCLImageLink();
    if (!link) return -1;
    return link->RequestTexture(AName, KWImageTextureDevice(ADirectX), int32_t(D3DPOOL_MANAGED), int32_t(D3DFMT_A8R8G8B8));
}

// --- rows

IKWDisplayDropDownMenuPtr CreateDisplayDropDownMenu(const std::u16string& AText, int32_t AID, bool AHasSubItems,
                                                    TKWDisplayMenuItemCheckState ACheckState, TKWOnDisplayMenuCollectItems AOnCollectItems,
                                                    TKWOnDisplayMenuOnClick AOnClick, bool AEnabled) {
    // A row starts without an owner; DoExpand sets owner and parent when a menu collects it.
    return Create<TKWDisplayDropDownMenu, IKWDisplayDropDownMenu>(nullptr, AID, AText, ACheckState, std::move(AOnClick),
                                                                  std::move(AOnCollectItems), AEnabled, AHasSubItems);
}

IKWDisplayDropDownMenuPtr CreateSimpleDisplayDropDownMenu(const std::u16string& AText, int32_t AID, void* AData,
                                                          TKWDisplayMenuItemCheckState ACheckState, TKWOnDisplayMenuOnClick AOnClick) {
    // No collector is passed, so hovering such a row opens nothing.
    IKWDisplayDropDownMenuPtr row = CreateDisplayDropDownMenu(AText, AID, false, ACheckState, nullptr, std::move(AOnClick), true);
    row->SetData(AData);
    return row;
}

// Covers just the two checkable states; a plain row without a check mark needs dcsNoChackable from
// its creator.
TKWDisplayMenuItemCheckState ConvertCheckState(bool AState) { return AState ? dcsChecked : dcsNonChecked; }

// The index counts every entry of the list, including those that are not drop-down rows. With
// equal texts the first one wins, and -1 means none.
int32_t IndexOfOSDMenuItem(const TKWDisplayMenuItems& AItems, const std::u16string& AText) {
    for (size_t i = 0; i < AItems.size(); ++i) {
        IKWDisplayDropDownMenuPtr row = AItems[i].Query<IKWDisplayDropDownMenu>();
        if (row && row->GetText() == AText) return int32_t(i);
    }
    return -1;
}

TKWDisplayDropDownMenu::TKWDisplayDropDownMenu(TKWDisplayMenu* AOwner, int32_t AID, const std::u16string& AText,
                                               TKWDisplayMenuItemCheckState ACheckState, TKWOnDisplayMenuOnClick AOnClick,
                                               TKWOnDisplayMenuCollectItems AOnCollectItems, bool AEnabled, bool AHasSubItems)
    : FID(AID), FText(AText), FOwner(AOwner), FEnabled(AEnabled), FOnClick(std::move(AOnClick)), FCheckState(ACheckState),
      FHasSubItems(AHasSubItems), FOnCollectItems(std::move(AOnCollectItems)) {}

TKWDisplayDropDownMenu::~TKWDisplayDropDownMenu() = default;

IKWDisplayMenuPtr TKWDisplayDropDownMenu::GetOwner() { return FOwner ? IKWDisplayMenuPtr(FOwner) : nullptr; }

void TKWDisplayDropDownMenu::SetOwner(TKWDisplayMenu* AOwner, IKWDisplayDropDownMenu* AParent) {
    // The cast is checked before either field changes, so a foreign implementation of the
    // interface raises and leaves the row with its old owner and parent.
    TKWDisplayDropDownMenu* parent = nullptr;
    if (AParent) {
        parent = dynamic_cast<TKWDisplayDropDownMenu*>(AParent);
        if (!parent) throw EIntfCastError("Invalid class typecast");
    }
    FOwner = AOwner;
    FParent = parent;
}

// An item that is not among the rows leaves nothing selected.
void TKWDisplayDropDownMenu::SetSelectedSubItem(IKWDisplayDropDownMenu* AItem) {
    FSelectedSubItemIndex = -1;
    for (size_t i = 0; i < FSubItems.size(); ++i)
        if (FSubItems[i].Get() == AItem) FSelectedSubItemIndex = int32_t(i);
}

// With false the rows stay, while the measured text and the selection are forgotten.
void TKWDisplayDropDownMenu::Clear(bool AClarItems) {
    if (AClarItems) FSubItems.clear();
    FLongestSubItemText.clear();
    FLongestSubItemSize = {0, 0};
    FSelectedSubItemIndex = -1;
}

void TKWDisplayDropDownMenu::OnClick() {
    // Holds a reference for the length of the call, because a handler may rebuild the list that
    // keeps this row alive.
    IKWDisplayDropDownMenuPtr self = Self();
    if (FOnClick) FOnClick(self);
    // The row's own handler has already run by now; the handler the parent has for all its rows
    // comes second and gets the same row.
    if (FParent && FParent->FSubItemsOnClick) FParent->FSubItemsOnClick(self);
}

// Takes over the content of another row. The ID, owner, parent, click handler and open state of
// this one stay as they are.
void TKWDisplayDropDownMenu::Assign(const IKWDisplayDropDownMenuPtr& AItem) {
    if (!AItem) return;
    FText = AItem->GetText();
    FData = AItem->GetData();
    FEnabled = AItem->GetEnabled();
    FCheckState = AItem->GetCheckState();
    FAlwaysLast = AItem->GetAlwaysLast();
    FHasSubItems = AItem->GetHasSubItems();
    FUseSeparator = AItem->GetUseSeparator();
    FOnCollectItems = AItem->GetOnCollectItems();
    FCollapseBeforeClick = AItem->GetCollapseBeforeClick();
}

// Accepts any index: -1 for no selection and one past the end, as MouseMove finds on the bottom
// edge, both give null.
IKWDisplayDropDownMenuPtr TKWDisplayDropDownMenu::Row(int32_t AIndex) const {
    if (AIndex < 0 || size_t(AIndex) >= FSubItems.size()) return nullptr;
    return FSubItems[size_t(AIndex)];
}

void TKWDisplayDropDownMenu::Expand(D3DXVECTOR2 AAlignPoint, TKWDisplayMenuItemAlign AAlign, const TRect& ASubItemsRect, bool APresent) {
    // The bar may postpone a presented expansion while menus fade. Without presenting it happens
    // at once, which ReCollectItems relies on.
    if (APresent && FOwner) FOwner->NeedToExpandAsPossible(this, AAlignPoint, AAlign, ASubItemsRect);
    else DoExpand(AAlignPoint, AAlign, ASubItemsRect, APresent);
}

void TKWDisplayDropDownMenu::DoExpand(D3DXVECTOR2 AAlignPoint, TKWDisplayMenuItemAlign AAlign, const TRect& ASubItemsRect, bool APresent) {
    // Cleared first, so that a handler that raises leaves the menu closed.
    FExpanded = false;
    // A row without a collector ends here, so MouseMove can call Expand on any enabled row without
    // asking whether it has a sub-menu.
    if (!FOnCollectItems || !FOwner) return;
    // Where and how the menu opened is stored before the handler runs, so ReCollectItems can
    // reopen it in the same place even if this attempt yields no rows.
    FLastAlign = AAlign;
    FFirstExpand = true;
    FLastPopUpPoint = AAlignPoint;
    FLastSubItemsRect = ASubItemsRect;
    TKWDisplayMenuItems items;
    bool autoID = false;
    // The handler fills the list and decides whether the rows get automatic IDs. The old rows are
    // cleared after it returns, so they survive if it raises.
    FOnCollectItems(Self(), items, autoID);
    Clear(true);
    for (size_t i = 0; i < items.size(); ++i) {
        IKWDisplayDropDownMenuPtr row = items[i].Query<IKWDisplayDropDownMenu>();
        if (!row) continue;
        // Longest is judged by the number of characters, not by pixels; Build measures this one
        // text to size every row.
        if (row->GetText().size() > FLongestSubItemText.size()) FLongestSubItemText = row->GetText();
        row->SetOwner(FOwner, this);
        // An automatic ID is the position in the collected list. It has to be set before the
        // search below, which would otherwise compare the old IDs.
        if (autoID) row->SetID(int32_t(i));
        // A repeated ID updates the row already there instead of adding another: IDs 5, 7, 5 give
        // two rows, the first with the content of the third.
        auto same = std::find_if(FSubItems.begin(), FSubItems.end(), [&](const IKWDisplayDropDownMenuPtr& r) { return r->GetID() == row->GetID(); });
        if (same != FSubItems.end()) (*same)->Assign(row);
        else FSubItems.push_back(row);
    }
    // With no rows the menu stays closed and is not registered with the bar.
    if (FSubItems.empty()) return;
    // RecomputeBound counts only menus that are expanded, and uses their rectangle, so the flag
    // and Build both come before AddMenuToBound.
    FExpanded = true;
    Build(AAlignPoint, AAlign, ASubItemsRect);
    FOwner->AddMenuToBound(this);
    // Asks for a background update, as the menu has just been placed on a part of the picture it
    // has not used yet.
    Render(true, true, false);
    if (APresent) FOwner->PresentArea(TRect(FSubItemsRect));
}

void TKWDisplayDropDownMenu::Build(D3DXVECTOR2 P, TKWDisplayMenuItemAlign AAlign, const TRect& R) {
    // An earlier fade may have left this below 1, and the new menu would start out translucent.
    FFadeOutAlpha = 1.0;
    // Always-last rows go behind the others (several of them in the reverse of their order).
    for (size_t i = FSubItems.size(); i-- > 0;)
        if (FSubItems[i]->GetAlwaysLast()) {
            // Going backwards, a moved row lands behind the positions still to be visited. With a
            // and c marked, [a, b, c] stays as it is for c and then becomes [b, c, a].
            IKWDisplayDropDownMenuPtr row = FSubItems[i];
            FSubItems.erase(FSubItems.begin() + std::ptrdiff_t(i));
            FSubItems.push_back(row);
        }
    TKWDirectX* dx = FOwner->GetDirectX();
    TKWDXRect T{};
    if (TKWDirectXText* text = dx ? KWDirectXText(*dx, false) : nullptr) {
        // The text layer is shared by everything drawn on the device, so its current font is put
        // back after the measuring.
        const int32_t font = text->WriteFont();
        text->SetWriteFont(text->DefaultFont());
        T = text->GetTextRect(FLongestSubItemText, FOwner->GetWorkingArea(), 0);
        text->SetWriteFont(font);
    }
    // A row is the text height plus 4, and the extra text height in the width makes room for the
    // icon column. Text of 80 x 16 gives rows of 114 x 20; with no text layer T is zero and they
    // shrink to 18 x 4.
    const float w = T.Width() + T.Height() + 18, h = T.Height() + 4;
    FLongestSubItemSize = {w, h};
    const float n = float(FSubItems.size());
    const TKWDXRect A = FOwner->GetSubItemsWorkingArea();
    float dx0 = 0, dy0 = 0;
    TKWDXRect M = FSubItemsRect;
    switch (AAlign) {
    case dalTop:
        // Hangs centred below the anchor. With the anchor at (100, 40) and three rows of 114 x 20
        // this is {43, 41, 157, 102}.
        M = TKWDXRect(P.x - w / 2, P.y + 1, P.x + w / 2, P.y + n * h + 2);
        // A menu sticking out on the left is moved right, though no further than the right edge
        // allows. If it does not fit at all, the right edge is kept and the left one overhangs.
        if (A.Left() > M.Left()) {
            dx0 = A.Left() - M.Left();
            if (M.Right() + dx0 > A.Right()) dx0 = A.Right() - M.Right();
        }
        if (M.Right() > A.Right()) dx0 = A.Right() - M.Right();
        break;
    case dalRight:
        // The right edge sits on the anchor and the menu grows upwards, so its last row is level
        // with the row that opened it: anchor (300, 100) with three rows of 114 x 20 gives {186,
        // 60, 300, 120}.
        M = TKWDXRect(P.x - w, P.y - (n - 1) * h, P.x, P.y + h);
        // No room on the left: the menu goes to the other side, starting at the right edge of the
        // parent menu's rectangle R.
        if (M.Left() < 0) M = TKWDXRect(float(R.Right), P.y - (n - 1) * h, float(R.Right) + w, P.y + h);
        // The bottom test comes second and replaces the shift, so a menu taller than the area
        // keeps its bottom edge inside.
        if (A.Top() > M.Top()) dy0 = A.Top() - M.Top();
        if (M.Bottom() > A.Bottom()) dy0 = A.Bottom() - M.Bottom();
        break;
    case dalNoAlign:
        // below and to the right of the anchor
        M = TKWDXRect(P.x, P.y, P.x + w, P.y + n * h + 2);
        break;
    }
    FSubItemsRect = TKWDXRect(M.Left() + dx0, M.Top() + dy0, M.Right() + dx0, M.Bottom() + dy0);
    // The background object is kept from one opening to the next and just given the new rectangle.
    if (FMenuBack) FMenuBack->ReBuild(TRect(FSubItemsRect), rrtAllCornerRound);
    else FMenuBack = std::make_unique<TKWRoundedRect>(dx, FSubItemsRect, rrtAllCornerRound, 8.0, 8);
    // Undoes the tint that UpDateFadeOut left behind at the end of the last fade.
    FMenuBack->SetColor(FColor);
}

// Chooses the icon from check state, sub-menu and enabled state; ADim makes Render draw it at
// alpha 64 instead of 255. An unchecked row without a sub-menu therefore shows a faint icon, and a
// checked row ignores whether it is enabled.
int32_t TKWDisplayDropDownMenu::RowIcon(const IKWDisplayDropDownMenuPtr& ARow, bool& ADim) const {
    const bool sub = ARow->GetHasSubItems(), enabled = ARow->GetEnabled();
    ADim = false;
    switch (ARow->GetCheckState()) {
    case dcsChecked: return sub ? FOwner->GetCheckedSubitemsIconID() : FOwner->GetCheckedIconID();
    case dcsNonChecked:
        if (sub) return FOwner->GetNonCheckedSubitemsIconID();
        ADim = true;
        return FOwner->GetNonCheckedIconID();
    case dcsNoChackable:
        if (enabled) return sub ? FOwner->GetCheckedSubitemsIconID() : FOwner->GeIndicatorIconID();
        ADim = true;
        return sub ? FOwner->GetNonCheckedSubitemsIconID() : FOwner->GeIndicatorGreyIconID();
    }
    return -1;
}

// Draws this menu and, if asked, the open ones below it. ANeedBeginScene is false when the bar has
// already opened the scene and set the blending states.
void TKWDisplayDropDownMenu::Render(bool ANeedBeginScene, bool AUpdatBackground, bool ARenderChild) {
    if (!FExpanded || FSubItems.empty() || !FOwner || !FOwner->GetDirectX()) return;
    TKWDirectX& dx = *FOwner->GetDirectX();
    IDirect3DDevice9* dev = dx.D3DDevice();
    const TKWDXRect M = FSubItemsRect;
    // Menus outside the dirty rectangle are left out, except on the first drawing after opening,
    // when nothing of them is on the screen yet.
    const bool skip = FOwner->GetUsingDirtyRect() && !FOwner->GetDirtyRect().IsCollideRigid(M) && !FFirstExpand;
    if (!skip && dev && FMenuBack) {
        if (ANeedBeginScene) {
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            dev->BeginScene();
        }
        dx.SetAlphaBlend(true);
        if (!FOwner->GetUsingDirtyRect() || FFirstExpand) FMenuBack->SetUsingDirtyRect(false);
        else FMenuBack->SetDirtyRect(FOwner->GetDirtyRect());
        FMenuBack->Render(FOwner->GetBlurShader(), AUpdatBackground, FFadeOutAlpha);
        const float h = FLongestSubItemSize.y;
        // Separates the icon column, one row height wide, from the texts.
        RenderLine(dx, {M.Left() + h + 1, M.Top() + 4}, {M.Left() + h + 1, M.Bottom() - 4}, Argb(FadeAlpha(64, FFadeOutAlpha), 0xC0C0C0));
        TKWDirectXText* text = KWDirectXText(dx, false);
        const int32_t font = text ? text->WriteFont() : -1;
        if (text) text->SetWriteFont(text->DefaultFont());
        const TKWDXRect back(FMenuBack->DisplayRect());
        // Box of the first row; it moves down by h for each further row and stays 8 pixels clear
        // of the right edge.
        TKWDXRect B(back.Left(), back.Top(), back.Right() - 8, back.Top() + h);
        for (size_t i = 0; i < FSubItems.size(); ++i) {
            const IKWDisplayDropDownMenuPtr& row = FSubItems[i];
            bool dim = false;
            dx.SetTextureID(RowIcon(row, dim));
            // A square inset by 2 pixels at the left end of the row: 16 x 16 for a row height of
            // 20.
            RenderTexturedRect(dx, TKWDXRect(B.Left() + 2, B.Top() + 2, B.Left() + B.Height() - 2, B.Bottom() - 2),
                               Argb(FadeAlpha(dim ? 64 : 255, FFadeOutAlpha), 0xFFFFFF));
            dx.SetTextureID(-1);
            const int32_t alpha = FadeAlpha(255, FFadeOutAlpha);
            // Grey for a disabled row takes precedence over the highlight, so hovering does not
            // make it look clickable.
            const uint32_t rgb = !row->GetEnabled() ? 0x808080 : int32_t(i) == FSelectedSubItemIndex ? 0xFDBC5F : 0xFFFFFF;
            if (text)
                text->RenderTextColorShadow(row->GetText(), TRect(B), 6, Argb(alpha, rgb), Argb(alpha, 0), {1, 1}, nullptr, false);
            if (row->GetUseSeparator())
                RenderLine(dx, {B.Left() + B.Height() + 6, B.Bottom()}, {B.Right() + 4, B.Bottom()}, Argb(FadeAlpha(96, FFadeOutAlpha), 0xC0C0C0));
            B = TKWDXRect(B.Left(), B.Top() + h, B.Right(), B.Bottom() + h);
        }
        if (text) text->SetWriteFont(font);
        dx.SetAlphaBlend(false);
        if (ANeedBeginScene) {
            // The stage states go back to the texture's alpha alone, the same values EndStates
            // leaves.
            dev->EndScene();
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        }
        FFirstExpand = false;
    }
    // Runs even if this menu was left out, since a child has a rectangle of its own. Children come
    // last and so lie on top of their parent.
    if (ARenderChild)
        for (size_t i = 0; i < FSubItems.size(); ++i) {
            IKWDisplayDropDownMenuPtr row = FSubItems[i];  // a row may drop out of the list while it draws
            row->Render(ANeedBeginScene, AUpdatBackground, true);
        }
}

bool TKWDisplayDropDownMenu::MouseMove(int32_t X, int32_t Y, bool AUpdateOpacity) {
    if (!FExpanded) return false;
    // The deepest open menu gets the pointer first, as it is drawn above the others. Iterating
    // over a copy keeps the rows alive if a handler changes the list.
    for (IKWDisplayDropDownMenuPtr row : std::vector<IKWDisplayDropDownMenuPtr>(FSubItems))
        if (row->MouseMove(X, Y, AUpdateOpacity)) return true;
    const TKWDXRect M = FSubItemsRect;
    if (!Inside(M, X, Y)) return false;
    const float h = FLongestSubItemSize.y;
    const int32_t prev = FSelectedSubItemIndex;
    // With the top at 41 and rows of 20, y = 75 gives 34 / 20 = 1.7, row 1. On the bottom edge the
    // result can be the number of rows, for which Row() returns null.
    const int32_t index = h > 0 ? int32_t(std::floor((float(Y) - M.Top()) / h)) : -1;
    FSelectedSubItemIndex = index;
    // Keeps the row that leads here highlighted in the parent, although the pointer has left it.
    if (FParent) FParent->SetSelectedSubItem(this);
    if (index == prev) {
        // The pointer came back from the sub-menu to the row that opened it. What was opened
        // further down closes, while the row's own menu stays.
        if (IKWDisplayDropDownMenuPtr row = Row(index); row && row->GetSelectedIndex() != -1) row->CollapseChilds();
        return true;
    }
    IKWDisplayDropDownMenuPtr O = Row(prev), N = Row(index);
    // If the new row has a sub-menu, the old one closes at once, because a fade would keep the
    // timer running and hold up the new menu. Otherwise it fades out after the delay.
    if (O && O->GetExpanded()) O->Collapse(true, N ? !N->GetHasSubItems() : false, true, true);
    if (N && N->GetEnabled()) {
        // The pointer is in this menu, so a fade that had begun for it ends here.
        FOwner->RemoveFromFadeOutMenu(this);
        // A fading menu still counts as expanded, so returning to its row in time takes it off the
        // fade list instead of opening it again.
        if (N->GetExpanded()) FOwner->RemoveFromFadeOutMenu(N.Get());
        else N->Expand({M.Left(), M.Top() + float(index) * h}, dalRight, TRect(M), true);
    }
    Render(true, false, true);
    FOwner->PresentArea(TRect(M));
    return true;
}

// Searches the whole tree of open menus, which keeps a button selected while the pointer is in a
// nested menu.
bool TKWDisplayDropDownMenu::IsMouseOverSubItems(int32_t X, int32_t Y) {
    if (FExpanded && Inside(FSubItemsRect, X, Y)) return true;
    return std::any_of(FSubItems.begin(), FSubItems.end(), [&](const IKWDisplayDropDownMenuPtr& r) { return r->IsMouseOverSubItems(X, Y); });
}

bool TKWDisplayDropDownMenu::MouseDown(int32_t X, int32_t Y, TKWDisplayMenuButton AButton) {
    bool result = false;
    // The row clicked is the one the last MouseMove selected, not one worked out from Y here.
    if (FSelectedSubItemIndex != -1 && FExpanded && Inside(FSubItemsRect, X, Y)) {
        IKWDisplayDropDownMenuPtr L = Row(FSelectedSubItemIndex);
        // A disabled row counts as handled too, so the click does not go on to what lies behind
        // the menu.
        result = bool(L);
        if (L && L->GetEnabled()) {
            const bool checkable = L->GetCheckState() != dcsNoChackable;
            // The check mark is switched before the click handler runs, so the handler sees the
            // new state.
            if (checkable) L->SetCheckState(L->GetCheckState() == dcsChecked ? dcsNonChecked : dcsChecked);
            const bool action = !checkable && !L->GetHasSubItems();
            // A plain command closes the menus before its handler runs. Checkable rows and rows
            // with a sub-menu leave them open unless they ask for this themselves.
            if (action || L->GetCollapseBeforeClick()) FOwner->Collapse(true);
            L->OnClick();
            // Unchecking a row also closes the sub-menu that belongs to it.
            if (L->GetCheckState() == dcsNonChecked) L->Collapse(true, true, true, false);
            // The click may have changed the other rows, as in a group of alternatives, so the
            // list is collected anew.
            if (checkable && !L->GetCollapseBeforeClick()) ReCollectItems();
            // Collecting the rows clears the selection; repeating the move finds the row under the
            // pointer again.
            MouseMove(X, Y, false);
        }
    }
    // Open child menus are asked only if the click was not taken by a row of this menu.
    for (size_t i = 0; !result && i < FSubItems.size(); ++i) {
        IKWDisplayDropDownMenuPtr row = FSubItems[i];
        result = row->MouseDown(X, Y, AButton);
    }
    return result;
}

void TKWDisplayDropDownMenu::ReCollectItems() {
    if (!FExpanded) {
        Expand(FLastPopUpPoint, FLastAlign, FLastSubItemsRect, true);
        return;
    }
    // The new menu may be smaller, and the strip it no longer covers must reach the screen as
    // well, hence the union presented at the end.
    const TRect before = TRect(FSubItemsRect);
    FReCollecting = true;
    try {
        // Closing without presenting or fading takes the menu out of the bar's list immediately,
        // so the expansion that follows registers it just once.
        Collapse(false, false, true, false);
        Expand(FLastPopUpPoint, FLastAlign, FLastSubItemsRect, false);
    } catch (...) {
        FReCollecting = false;
        // The exception of a collect handler goes on to the caller after the flag is reset.
        throw;
    }
    FReCollecting = false;
    if (FOwner) FOwner->PresentArea(FExpanded ? Union(before, TRect(FSubItemsRect)) : before);
}

// Closes the menu in one of two ways: at once, or by handing it to the bar's fade list, in which
// case FExpanded stays true until the fade has ended.
void TKWDisplayDropDownMenu::Collapse(bool APresent, bool AFadeOut, bool ACollapseChilds, bool ADelayed) {
    if (!FExpanded) return;
    if (ACollapseChilds) CollapseChilds();
    if (FMenuBack) FMenuBack->Clear();
    if (APresent && FOwner) {
        // A button's own menu drops the delay: when the collapse timer closes it, it has already
        // waited those 400 ms.
        if (AFadeOut) FOwner->FadeOutMenu(this, ADelayed && !FIsButtonMenu);
        else FOwner->PresentArea(TRect(FSubItemsRect));
    }
    if (!APresent || !AFadeOut) {
        if (FOwner) FOwner->RemoveMenuFromBound(this);
        FExpanded = false;
    }
}

void TKWDisplayDropDownMenu::CollapseChilds() {
    // Cleared first, so the row whose menu is closing loses its highlight. Rows that are not open
    // ignore the Collapse call.
    FSelectedSubItemIndex = -1;
    for (IKWDisplayDropDownMenuPtr row : std::vector<IKWDisplayDropDownMenuPtr>(FSubItems)) row->Collapse(true, true, true, true);
}

// Called by the bar when the menu joins the fade list; the start time matters only for the delayed
// kind.
void TKWDisplayDropDownMenu::StartFadeOut(bool ADelayed) {
    FFadeOutAlpha = 1.0;
    FFadeOutDelayed = ADelayed;
    FStartFadeOutTime = GetTickCount();
}

// Advances the fade by one timer tick. True asks for another tick; false means that the menu is
// closed and no longer registered with the bar.
bool TKWDisplayDropDownMenu::UpDateFadeOut(int32_t AElapsed) {
    // The unsigned difference stays right when the tick counter wraps around to zero.
    if (FFadeOutDelayed && uint32_t(GetTickCount() - FStartFadeOutTime) < kCollapseDelayMs) return true;
    // A full fade lasts 100 ms, so a tick of 20 ms takes off 0.2.
    FFadeOutAlpha -= double(AElapsed) / 100;
    const double f = FFadeOutAlpha;
    // Each component moves from its own value towards 1 as the fade runs out: 0.4 becomes 0.7 at
    // half way.
    const D3DCOLORVALUE c{float((FColor.r - 1) * f + 1), float((FColor.g - 1) * f + 1), float((FColor.b - 1) * f + 1),
                          float((FColor.a - 1) * f + 1)};
    if (FMenuBack) FMenuBack->SetColor(c);
    // five 20 ms ticks take it from 1 to 0, whatever the rounding of the steps
    if (FFadeOutAlpha > 1e-6) return true;
    if (FMenuBack) FMenuBack->Clear();
    if (FOwner) FOwner->RemoveMenuFromBound(this);
    FExpanded = false;
    return false;
}

// --- buttons

TKWDisplayButtonItem::TKWDisplayButtonItem(TKWDisplayMenu* AOwner, int32_t AID, const std::string& AIconName,
                                           TKWOnDisplayMenuCollectItems AOnCollectItems, TKWOnDisplayMenuOnClick AOnClick,
                                           TKWOnDisplayMenuHide AOnHide)
    : FID(AID), FOwner(AOwner), FOnHide(std::move(AOnHide)), FOnClick(std::move(AOnClick)) {
    // Made even without a device, as the other methods use the drop-down without checking it. It
    // gets no click handler because the button calls its own.
    FDropDownMenu = Create<TKWDisplayDropDownMenu, IKWDisplayDropDownMenu>(AOwner, AID, std::u16string(), dcsNoChackable, nullptr,
                                                                          std::move(AOnCollectItems), true, false);
    FDropDownMenu->SetButtonMenu(true);
    TKWDirectX* dx = AOwner->GetDirectX();
    if (!dx) return;
    FIconID = RequestMenuTexture(*dx, AIconName);
    if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr()) {
        const uint32_t size = uint32_t(std::max<int64_t>(1, RoundHalfEven(AOwner->ItemSize())));
        // This surface keeps the pixels under the button. If it cannot be made the ID is -1, and
        // Render then draws without restoring anything.
        if (Failed(mgr->CreateRenderTarget(dx, size, size, KWVideoFeatures().BackBufferFormat, D3DMULTISAMPLE_NONE, 0, 0, FBackGround)))
            FBackGround = -1;
    }
}

// The resource manager may already be gone at this point, and then there is nothing left to hand
// back.
TKWDisplayButtonItem::~TKWDisplayButtonItem() {
    if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr()) {
        mgr->DeleteSurface(FBackGround);
        mgr->DeleteTexture(FDownIconID);
        mgr->DeleteTexture(FIconID);
    }
}

void TKWDisplayButtonItem::SetItemCheckable(const std::string& AIconName) {
    if (TKWDirectX* dx = FOwner->GetDirectX()) {
        // The new icon is requested before the previous one is deleted, and the swap means
        // repeated calls do not pile up textures.
        const int32_t id = RequestMenuTexture(*dx, AIconName);
        if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr()) mgr->DeleteTexture(FDownIconID);
        FDownIconID = id;
    }
}

// The button's menu closes at once, without a fade, while nested menus still open begin one. With
// false the button keeps its highlight, as needed when it has just been clicked.
void TKWDisplayButtonItem::Collapse(bool AClearSelection) {
    if (AClearSelection) {
        FOpacity = kMinButtonOpacity;
        FSelected = false;
    }
    FDropDownMenu->Collapse(true, false, true, true);
}

// Puts the saved pixels back over the button. AInvalidate also discards them, so the next Render
// takes a new copy, and resets highlight and opacity even if nothing had been saved.
void TKWDisplayButtonItem::RestoreBackGround(bool AInvalidate) {
    if (FHasBackground && FOwner->GetDirectX()) {
        const TRect dst(FDisplayRect);
        FOwner->GetDirectX()->StretchRectToBackBuffer(FBackGround, nullptr, &dst, D3DTEXF_NONE);
        if (AInvalidate) FHasBackground = false;
    }
    if (AInvalidate) {
        FOpacity = kMinButtonOpacity;
        FSelected = false;
    }
}

void TKWDisplayButtonItem::MouseMove(int32_t X, int32_t Y, bool AUpdateOpacity) {
    const bool was = FSelected;
    // Being over any open menu below the button counts as being over the button.
    FSelected = Inside(FDisplayRect, X, Y) || FDropDownMenu->IsMouseOverSubItems(X, Y);
    if (was && !FSelected && FDropDownMenu->GetExpanded()) {
        // The pointer has just left both the button and its menus. The hide handler is called
        // straight away, the menu closes after the delay.
        if (FOnHide) FOnHide(FID);
        FOwner->CollapseItemDelayed(FDropDownMenu.Get());
    }
    FDropDownMenu->MouseMove(X, Y, AUpdateOpacity);
    const int32_t max = FOwner->GetMaxButtonOpacity();
    if (FSelected) {
        FOpacity = max;
        // The pointer is back before the delay ran out, so the pending collapse is called off.
        if (FDropDownMenu->GetExpanded()) FOwner->CollapseItemCancel(FDropDownMenu.Get());
    } else if (AUpdateOpacity) {
        const D3DXVECTOR2 c = FDisplayRect.Center();
        const double d = std::hypot(double(X) - c.x, double(Y) - c.y);
        // Opacity falls in a straight line from max at 32 pixels from the centre to 64 at 75
        // pixels. With max = 255 and a distance of 53.5 the value is 255 - 191 / 2 = 159.5,
        // rounded to 160.
        const int32_t v = RoundHalfEven32(max + (kMinButtonOpacity - max) * (d - 32) / (75 - 32));
        // The limits are sorted because max may be below 64, and std::clamp requires the lower one
        // first.
        FOpacity = std::clamp(v, std::min(kMinButtonOpacity, max), std::max(kMinButtonOpacity, max));
    } else {
        // Some button was already selected when the pointer moved, so the others take a fixed
        // middle value instead of following the distance.
        FOpacity = 128;
    }
}

bool TKWDisplayButtonItem::MouseDown(int32_t X, int32_t Y, TKWDisplayMenuButton AButton) {
    // The menu gets the click first, since it may lie above the button.
    bool result = FDropDownMenu->MouseDown(X, Y, AButton);
    if (Inside(FDisplayRect, X, Y)) {
        // Closes the menus of all visible buttons, this one included, before opening afresh; false
        // keeps the highlight on the clicked button.
        FOwner->Collapse(false);
        const TKWDXRect& r = FDisplayRect;
        D3DXVECTOR2 anchor{r.Left(), r.Bottom()};
        // The anchor has to suit the way Build reads it: the middle of the bottom edge for a
        // centred menu, the left edge for one that opens to the left.
        if (FAlign == dalTop) anchor = {r.Center().x, r.Bottom()};
        else if (FAlign == dalRight) anchor = {r.Left(), r.Center().y};
        FDropDownMenu->Expand(anchor, FAlign, TRect{0, 0, 0, 0}, true);
        if (FOnClick) FOnClick(FDropDownMenu);
        result = true;
    }
    return result;
}

void TKWDisplayButtonItem::Render(bool ARenderButtonOnly, bool AUpdatBackground) {
    // The scene is already open here, hence false. This precedes the dirty test below, because the
    // menu can need drawing when the button does not.
    if (!ARenderButtonOnly && (FSelected || FDropDownMenu->GetExpanded())) FDropDownMenu->Render(false, AUpdatBackground, true);
    if (FOwner->GetUsingDirtyRect() && !FOwner->GetDirtyRect().IsCollideRigid(FDisplayRect)) return;
    TKWDirectX* dx = FOwner->GetDirectX();
    if (!dx || !dx->D3DDevice()) return;
    // The button is translucent, so drawing it again over itself would make it denser each time.
    // The clean pixels are saved once and put back before each later drawing.
    if (AUpdatBackground || !FHasBackground) {
        const TRect src(FDisplayRect);
        FHasBackground = FBackGround >= 0 && Succeeded(dx->StretchRectFromBackBuffer(FBackGround, &src, nullptr, D3DTEXF_NONE));
    } else {
        RestoreBackGround(false);
    }
    dx->SetTextureID(FDown ? FDownIconID : FIconID);
    dx->SetAlphaBlend(true);
    if (FSelected) {
        IDirect3DDevice9* dev = dx->D3DDevice();
        const int32_t* c = FOwner->ButtonSelectColor();
        const uint32_t color = Argb(FOpacity, (uint32_t(c[0] & 0xFF) << 16) | (uint32_t(c[1] & 0xFF) << 8) | uint32_t(c[2] & 0xFF));
        // Adding the tint to the icon makes a selected button glow; the stage is set back to
        // modulate afterwards, which the other textured drawing expects.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
        RenderTexturedRect(*dx, FDisplayRect, color);
        if (FShowMultiItemMarker) {
            dx->SetTextureID(FOwner->GetMultiItemMarkerIconID());
            RenderTexturedRect(*dx, FDisplayRect, color);
        }
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    } else {
        RenderTexturedRect(*dx, FDisplayRect, Argb(FOpacity, 0xFFFFFF));
    }
    dx->SetTextureID(-1);
    dx->SetAlphaBlend(false);
}

// --- the bar

TKWDisplayMenu::TKWDisplayMenu(TKWDirectX* ADirectX, const TKWDXRect& AWorkingArea) : FDirectX(ADirectX) {
    // Both timers start disabled and are switched on when a menu fades or waits to close. Their
    // handlers use this object, so the destructor has to stop them first.
    FTimer = std::make_unique<TTimer>();
    FTimer->SetEnabled(false);
    FTimer->SetInterval(20);
    FTimer->SetOnTimer([this](TTimer&) { OnAnimationTick(); });
    FCollapseTimer = std::make_unique<TTimer>();
    FCollapseTimer->SetEnabled(false);
    FCollapseTimer->SetInterval(kCollapseDelayMs);
    FCollapseTimer->SetOnTimer([this](TTimer&) { OnCollapseTick(); });
    if (FDirectX) {
        FBlurShader = std::make_unique<TKWShader>(FDirectX, KWSharpenEffectFile());
        // The order has to match OSDMenuIconNames, because each name is paired with its field by
        // position.
        int32_t* icons[7] = {&FNonCheckedIconID,         &FCheckedIconID,   &FCheckedSubitemsIconID, &FNonCheckedSubitemsIconID,
                             &FIndicatorIconID,          &FIndicatorGreyIconID, &FMultiItemMarkerID};
        for (size_t i = 0; i < 7; ++i) *icons[i] = RequestMenuTexture(*FDirectX, OSDMenuIconNames[i]);
    }
    // Comes last, as the layout it triggers reads fields set above. There are no buttons yet, so
    // it just establishes the areas.
    SetWorkingArea(AWorkingArea);
}

TKWDisplayMenu::~TKWDisplayMenu() {
    // With the timers stopped no tick can arrive while the lists are being emptied. After that the
    // references to waiting and fading menus are let go.
    FTimer->SetEnabled(false);
    FCollapseTimer->SetEnabled(false);
    FExpandable = nullptr;
    FCollapsable = nullptr;
    FFadeOutList.clear();
    FBounds.clear();
    // the drop-downs reach back to the menu while they go
    for (const IKWDisplayButtonItemPtr& b : FItems)
        if (auto* item = dynamic_cast<TKWDisplayButtonItem*>(b.Get())) item->DropDownMenu()->SetOwner(nullptr, nullptr);
    FItems.clear();
    FBlurShader.reset();
    if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr())
        for (int32_t* id : {&FNonCheckedIconID, &FCheckedIconID, &FCheckedSubitemsIconID, &FNonCheckedSubitemsIconID, &FIndicatorIconID,
                            &FIndicatorGreyIconID, &FMultiItemMarkerID})
            mgr->DeleteTexture(*id);
}

int32_t TKWDisplayMenu::GetFontID() const {
    TKWDirectXText* text = FDirectX ? KWDirectXText(*FDirectX, false) : nullptr;
    return text ? text->DefaultFont() : -1;
}

void TKWDisplayMenu::SetVisible(bool AVisible) {
    // A change of visibility marks the layout as outdated, so the next SetWorkingArea arranges the
    // buttons even if the area is the same.
    if (AVisible != FVisible) FIsUpdatedAfterLastShow = false;
    FVisible = AVisible;
}

// Returns whether a new layout was made; an unchanged area is skipped unless the bar was shown or
// hidden in between.
bool TKWDisplayMenu::SetWorkingArea(const TKWDXRect& AWorkingArea) {
    if (FWorkingArea.CompareRect(AWorkingArea) && FIsUpdatedAfterLastShow) return false;
    FWorkingArea = AWorkingArea;
    FIsUpdatedAfterLastShow = true;
    Layout();
    return true;
}

// Places the visible buttons in a centred row along the top of the working area, then rebuilds the
// mouse bound, the area for menus and the region used for presenting.
void TKWDisplayMenu::Layout() {
    int32_t n = 0;
    for (const IKWDisplayButtonItemPtr& b : FItems) n += b->IsVisible() ? 1 : 0;
    const double scaled = FDirectX ? FDirectX->ScaleCache()[32] : 32.0;
    // The buttons shrink when the row would be too wide: 8 of them in a width of 170 get (170 -
    // 10) / 8 = 20 pixels each.
    FItemSize = n < 1 ? scaled : std::min<double>(scaled, double(RoundHalfEven((double(FWorkingArea.Width()) - 10) / n)));
    double x = double(RoundHalfEven(double(FWorkingArea.Center().x) - n * (FItemHole + FItemSize) / 2));
    const double y = double(RoundHalfEven(double(FWorkingArea.Top()) + FItemHole));
    FHasBound = false;
    for (const IKWDisplayButtonItemPtr& b : FItems) {
        if (!b->IsVisible()) continue;
        const TKWDXRect R(float(x), float(y), float(x + FItemSize), float(y + FItemSize));
        FBaseBound = FHasBound ? FBaseBound + R : R;
        FHasBound = true;
        // Must come before the new rectangle is set, since the saved pixels belong at the old
        // place.
        b->RestoreBackGround(true);
        b->SetAlign(dalTop);
        b->SetDisplayRect(R);
        b->ReBuild();
        x += FItemSize + FItemHole;
    }
    // The same 75 is the distance at which MouseMove has brought a button down to its lowest
    // opacity.
    if (FHasBound) FBaseBound.ChangeSize(75, 75);
    else FBaseBound = TKWDXRect();
    FBound = FBaseBound;
    RecomputeBound();
    // The region still holds the old button positions here, so the pixels restored there reach the
    // screen. On the first layout it is empty and nothing happens.
    PresentButtonsRegion();
    // Menus start below the button row, with one hole above and one beneath it: a hole of 4 and a
    // size of 32 leave 40 pixels free.
    FSubItemsWorkingArea = TKWDXRect(FWorkingArea.Left(), FWorkingArea.Top() + float(2 * FItemHole + FItemSize),
                                     FWorkingArea.Right() - float(FItemHole + FItemSize), FWorkingArea.Bottom());
    const uint32_t count = uint32_t(FItems.size());
    // Laid out as a Windows RGNDATA: the header, then one RECT for each button, hidden ones
    // included.
    FButtonsRegion.assign(sizeof(RGNDATAHEADER) + count * sizeof(RECT), 0);
    RGNDATAHEADER header;
    header.nCount = count;
    header.nRgnSize = count * uint32_t(sizeof(RECT));
    TRect bound{0, 0, 0, 0};
    for (uint32_t i = 0; i < count; ++i) {
        const TRect r(FItems[i]->GetDisplayRect());
        bound = Union(bound, r);
        std::memcpy(FButtonsRegion.data() + sizeof(RGNDATAHEADER) + i * sizeof(RECT), &r, sizeof(RECT));
    }
    // Known only after the loop, which is why the header is copied into the buffer last.
    header.rcBound = bound;
    std::memcpy(FButtonsRegion.data(), &header, sizeof(header));
}

// Source and destination are the same rectangle, so nothing is scaled, and the region limits the
// copy to the buttons.
void TKWDisplayMenu::PresentButtonsRegion() {
    if (FButtonsRegion.empty() || !FDirectX) return;
    const auto* region = reinterpret_cast<const RGNDATA*>(FButtonsRegion.data());
    const RECT bound = region->rdh.rcBound;
    FDirectX->Present(&bound, &bound, 0, region);
}

// ABound is written either way; the result tells whether it means anything, that is, whether there
// are laid-out buttons or registered menus.
bool TKWDisplayMenu::GetBound(TKWDXRect& ABound) const {
    ABound = FBound;
    return FHasBound || !FBounds.empty();
}

void TKWDisplayMenu::RecomputeBound() {
    // Starts over from the buttons' bound every time, because a union cannot be made smaller when
    // a menu closes.
    FBound = FBaseBound;
    bool any = FHasBound;
    for (const IKWDisplayDropDownMenuPtr& d : FBounds)
        if (d->GetExpanded()) {
            FBound = any ? FBound + d->GetSubItemRect() : d->GetSubItemRect();
            any = true;
        }
}

void TKWDisplayMenu::AddItem(int32_t AID, const std::string& AIconName, TKWOnDisplayMenuCollectItems AOnCollectItems,
                             TKWOnDisplayMenuOnClick AOnClick, TKWOnDisplayMenuHide AOnHide) {
    FItems.push_back(
        Create<TKWDisplayButtonItem, IKWDisplayButtonItem>(this, AID, AIconName, std::move(AOnCollectItems), std::move(AOnClick), std::move(AOnHide)));
    // Another button changes the size and place of the others, so the whole row is arranged again.
    Layout();
}

IKWDisplayButtonItemPtr TKWDisplayMenu::GetItemByID(int32_t AID) const {
    for (const IKWDisplayButtonItemPtr& b : FItems)
        if (b->GetID() == AID) return b;
    return nullptr;
}

IKWDisplayButtonItemPtr TKWDisplayMenu::GetItemByIndex(size_t AIndex) const { return AIndex < FItems.size() ? FItems[AIndex] : nullptr; }

void TKWDisplayMenu::RemoveItem(int32_t AID) {
    auto it = std::find_if(FItems.begin(), FItems.end(), [&](const IKWDisplayButtonItemPtr& b) { return b->GetID() == AID; });
    if (it == FItems.end()) return;
    // a menu still open or fading goes with its button
    if (auto* item = dynamic_cast<TKWDisplayButtonItem*>(it->Get())) {
        IKWDisplayDropDownMenu* d = item->DropDownMenu().Get();
        // Closes at once, without a fade. The calls that follow remove the menu from the fade
        // list, the collapse timer and the postponed expansion; otherwise a later tick would work
        // on the menu of a removed button.
        item->DropDownMenu()->Collapse(false, false, true, false);
        RemoveFromFadeOutMenu(d);
        CollapseItemCancel(d);
        if (FExpandable.Get() == d) FExpandable = nullptr;
    }
    FItems.erase(it);
}

void TKWDisplayMenu::SetItemVisibility(int32_t AID, bool AVisible, bool AHasSubItems) {
    if (IKWDisplayButtonItemPtr b = GetItemByID(AID)) {
        b->SetVisibility(AVisible);
        b->SetShowMultiItemMarker(AHasSubItems);
    }
}

void TKWDisplayMenu::SetItemCheckable(int32_t AID, const std::string& AIconName) {
    if (IKWDisplayButtonItemPtr b = GetItemByID(AID)) b->SetItemCheckable(AIconName);
}

void TKWDisplayMenu::SetItemState(int32_t AID, bool ADown) {
    if (IKWDisplayButtonItemPtr b = GetItemByID(AID)) b->SetItemState(ADown);
}

bool TKWDisplayMenu::IsExpanded() {
    // A hidden bar counts as closed, whatever its menus say.
    if (!FVisible) return false;
    return std::any_of(FItems.begin(), FItems.end(), [](const IKWDisplayButtonItemPtr& b) { return b->IsExpanded(); });
}

void TKWDisplayMenu::Collapse(bool AClearSelection) {
    // Goes through a copy, so the buttons stay alive if the list changes on the way.
    for (IKWDisplayButtonItemPtr b : std::vector<IKWDisplayButtonItemPtr>(FItems))
        if (b->IsVisible()) b->Collapse(AClearSelection);
}

bool TKWDisplayMenu::IsMouseOver(int32_t X, int32_t Y) {
    return std::any_of(FItems.begin(), FItems.end(), [&](const IKWDisplayButtonItemPtr& b) { return b->IsVisible() && Inside(b->GetDisplayRect(), X, Y); });
}

bool TKWDisplayMenu::IsCollideWithBound(const TKWDXRect& ARect) {
    TKWDXRect bound;
    return GetBound(bound) && bound.IsCollideRigid(ARect);
}

void TKWDisplayMenu::MouseMove(int32_t X, int32_t Y, bool AForceRenderButtons) {
    // Windows may repeat a mouse message without movement; those must not redraw the bar.
    if (FPrevMousePos.X == X && FPrevMousePos.Y == Y) return;
    FPrevMousePos = {X, Y};
    TKWDXRect bound;
    const bool inBound = GetBound(bound) && Inside(bound, X, Y);
    // An open menu keeps the bar listening outside its bound, since that is how the buttons learn
    // that the pointer has left.
    if ((FVisible && inBound) || IsExpanded()) {
        // Settled before the loop, as the buttons change their selection inside it and all of them
        // should get the same answer.
        const bool nothingSelected = std::none_of(FItems.begin(), FItems.end(), [](const IKWDisplayButtonItemPtr& b) { return b->GetSelected(); });
        for (IKWDisplayButtonItemPtr b : std::vector<IKWDisplayButtonItemPtr>(FItems))
            if (b->IsVisible()) b->MouseMove(X, Y, nothingSelected);
        RenderOnlyButtons(-1);
    } else {
        // The pointer is away from the bar, so an expansion still waiting for a fade is dropped.
        FExpandable = nullptr;
        if (AForceRenderButtons) RenderOnlyButtons(128);
    }
}

bool TKWDisplayMenu::MouseDown(int32_t X, int32_t Y, TKWDisplayMenuButton AButton) {
    TKWDXRect bound;
    // A hidden bar still takes clicks within its bound. A visible one passes every click to its
    // buttons, and the first to handle it ends the search.
    if (!FVisible && !(GetBound(bound) && Inside(bound, X, Y))) return false;
    for (IKWDisplayButtonItemPtr b : std::vector<IKWDisplayButtonItemPtr>(FItems))
        if (b->IsVisible() && b->MouseDown(X, Y, AButton)) return true;
    return false;
}

void TKWDisplayMenu::Clear() {
    // The waiting expansion and running fades go first. Collapse(true) may start new fades for
    // nested menus and then switches the timer on again.
    FExpandable = nullptr;
    FFadeOutList.clear();
    FTimer->SetEnabled(false);
    Collapse(true);
    for (const IKWDisplayButtonItemPtr& b : FItems)
        if (b->IsVisible()) b->RestoreBackGround(true);
    PresentButtonsRegion();
}

void TKWDisplayMenu::InvalidateItems() {
    for (const IKWDisplayButtonItemPtr& b : FItems) b->InvalidateItems();
}

void TKWDisplayMenu::BeginStates(bool ABeginScene) {
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // Multiplies the texture's alpha by that of the vertices, so the opacity given to a button or
    // row also fades its icon.
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    if (ABeginScene) dev->BeginScene();
}

void TKWDisplayMenu::EndStates(bool AEndScene) {
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    if (AEndScene) dev->EndScene();
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
}

void TKWDisplayMenu::Render(bool ANeedBeginScene, bool AUpdateBackground) {
    if (!FVisible || !FDirectX || !FDirectX->D3DDevice()) return;
    BeginStates(ANeedBeginScene);
    for (IKWDisplayButtonItemPtr b : std::vector<IKWDisplayButtonItemPtr>(FItems))
        if (b->IsVisible()) b->Render(false, AUpdateBackground);
    EndStates(ANeedBeginScene);
}

// The quick path for mouse movement: the menus are left alone and the backgrounds saved earlier
// are used. With -1 each button keeps the opacity it worked out.
void TKWDisplayMenu::RenderOnlyButtons(int32_t AOpacity) {
    if (!FVisible || !FDirectX || !FDirectX->D3DDevice()) return;
    BeginStates(true);
    for (const IKWDisplayButtonItemPtr& b : FItems) {
        if (!b->IsVisible()) continue;
        if (AOpacity != -1) b->SetOpacity(AOpacity);
        b->Render(true, false);
    }
    EndStates(true);
    PresentButtonsRegion();
}

// The list holds a reference, so an open menu stays alive until it is removed.
void TKWDisplayMenu::AddMenuToBound(IKWDisplayDropDownMenu* D) {
    FBounds.emplace_back(D);
    RecomputeBound();
}

void TKWDisplayMenu::RemoveMenuFromBound(IKWDisplayDropDownMenu* D) {
    auto it = std::find_if(FBounds.begin(), FBounds.end(), [&](const IKWDisplayDropDownMenuPtr& m) { return m.Get() == D; });
    if (it != FBounds.end()) FBounds.erase(it);
    RecomputeBound();
}

bool TKWDisplayMenu::IsFading(IKWDisplayDropDownMenu* D) const {
    return std::any_of(FFadeOutList.begin(), FFadeOutList.end(), [&](const IKWDisplayDropDownMenuPtr& m) { return m.Get() == D; });
}

void TKWDisplayMenu::FadeOutMenu(IKWDisplayDropDownMenu* D, bool ADelayed) {
    // A menu already on the list carries on from where it is and does not start again at full
    // opacity.
    if (IsFading(D)) return;
    D->StartFadeOut(ADelayed);
    FFadeOutList.emplace_back(D);
    FTimer->SetEnabled(true);
}

// The timer is left running: its next tick finds the list empty, stops it and opens a menu that
// was waiting.
void TKWDisplayMenu::RemoveFromFadeOutMenu(IKWDisplayDropDownMenu* D) {
    auto it = std::find_if(FFadeOutList.begin(), FFadeOutList.end(), [&](const IKWDisplayDropDownMenuPtr& m) { return m.Get() == D; });
    if (it != FFadeOutList.end()) FFadeOutList.erase(it);
}

void TKWDisplayMenu::NeedToExpandAsPossible(IKWDisplayDropDownMenu* D, D3DXVECTOR2 P, TKWDisplayMenuItemAlign AAlign, const TRect& R) {
    // While the timer runs the request is stored, not carried out. There is one place for it, so
    // the latest request replaces an earlier one.
    if (FTimer->Enabled()) {
        FExpandable = D;
        FExpandableAAlign = AAlign;
        FExpandableAAlignPoint = P;
        FExpandableSubItemsRect = R;
        return;
    }
    D->DoExpand(P, AAlign, R, true);
}

void TKWDisplayMenu::OnAnimationTick() {
    // The nominal interval is used, not the time measured, so a late tick lengthens the fade but
    // does not make it jump.
    const int32_t elapsed = int32_t(FTimer->Interval());
    for (size_t i = FFadeOutList.size(); i-- > 0;) {
        if (i >= FFadeOutList.size()) continue;  // a menu's drawing shortened the list
        IKWDisplayDropDownMenuPtr d = FFadeOutList[i];
        if (d->UpDateFadeOut(elapsed)) {
            d->Render(true, false, true);
            PresentArea(TRect(d->GetSubItemRect()));
        } else {
            // The menu is closed now, and its area has to be presented once more for it to vanish
            // from the screen.
            PresentArea(TRect(d->GetSubItemRect()));
            // Removed by identity, as the index may no longer fit after the drawing above.
            RemoveFromFadeOutMenu(d.Get());
        }
    }
    if (!FFadeOutList.empty()) return;
    // Stopped before the postponed menu opens, so that requests made from its handler are carried
    // out at once instead of being stored.
    FTimer->SetEnabled(false);
    if (IKWDisplayDropDownMenuPtr d = std::move(FExpandable)) {
        FExpandable = nullptr;
        d->DoExpand(FExpandableAAlignPoint, FExpandableAAlign, FExpandableSubItemsRect, true);
    }
}

void TKWDisplayMenu::CollapseItemDelayed(IKWDisplayDropDownMenu* D) {
    FCollapseTimer->SetEnabled(false);
    // Just one menu can wait for the timer. One that is still waiting starts to close now, ahead
    // of its time, and makes room for the new one.
    if (IKWDisplayDropDownMenuPtr pending = std::move(FCollapsable)) {
        FCollapsable = nullptr;
        try {
            pending->Collapse(true, true, true, true);
        } catch (...) {
            // the new menu's delay starts all the same
        }
    }
    // Switching the timer off above and on here gives the new menu the full delay.
    FCollapsable = D;
    FCollapseTimer->SetEnabled(true);
}

void TKWDisplayMenu::CollapseItemCancel(IKWDisplayDropDownMenu* D) {
    // Another menu may be the one waiting, and its delay must go on.
    if (FCollapsable.Get() != D) return;
    FCollapseTimer->SetEnabled(false);
    FCollapsable = nullptr;
}

void TKWDisplayMenu::OnCollapseTick() {
    // Makes the timer fire once per request; the menu is taken out of the field before it closes,
    // so closing finds nothing pending.
    FCollapseTimer->SetEnabled(false);
    if (IKWDisplayDropDownMenuPtr d = std::move(FCollapsable)) {
        FCollapsable = nullptr;
        d->Collapse(true, true, true, true);
    }
}

void TKWDisplayMenu::PresentArea(const TRect& ARect) {
    // Presents the same rectangle it reads from, so a menu can be updated without presenting the
    // rest of the picture.
    if (FDirectX && FDirectX->D3DDevice()) FDirectX->D3DDevice()->Present(&ARect, &ARect, 0, nullptr);
}

}  // namespace kw

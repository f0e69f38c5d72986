/*
 * Lays out the buttons, hit-tests them, animates them and draws them. Each button carries its
 * resting rectangle and its current one; clicks, highlighting and drawing all use the current one,
 * so a sliding button answers where it is drawn. ChangeState only hands out directions and start
 * times. The movement comes from later UpDate calls, which are due for as long as NeedToUpdate is
 * true.
 */
#include "sdk/visual/monitor/KWVideoMonitorFastMenu.h"

#include <algorithm>
#include <cmath>

#include "platform/WinClock.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"

namespace kw::visual {

namespace {
// Because the edges are half open, the one-pixel gap between buttons belongs to neither: with
// buttons at 574..606 and 607..639, x = 606 is in the second rectangle only if its left edge were
// lower, and x = 639 hits nothing.
bool Contains(const TKWDXRect& ARect, int32_t AX, int32_t AY) {
    // The rectangle as integers, its right and bottom edges outside.
    const int32_t l = int32_t(ARect.Left()), t = int32_t(ARect.Top()), r = int32_t(ARect.Right()), b = int32_t(ARect.Bottom());
    return AX >= l && AX < r && AY >= t && AY < b;
}
// Rounds to the nearest step and clamps to a byte: 0.5 gives 127.5 + 0.5 = 128, and 1 gives 255.5,
// cut to 255.
uint32_t Channel(double AValue) { return uint32_t(std::clamp(std::trunc(AValue * 255 + 0.5), 0.0, 255.0)); }
}  // namespace

TKWFastMenu::TKWFastMenu(int32_t AOwnerWidth, int32_t AOwnerHeight)
    : FOwnerWidth(AOwnerWidth), FOwnerHeight(AOwnerHeight),
      FCaptionRect(float(AOwnerWidth - 50), float(AOwnerHeight - 6), float(AOwnerWidth), float(AOwnerHeight)) {}

void TKWFastMenu::AddMenuItem(int32_t ATextureIndex, const std::string& AName, bool ACheckable, std::function<void(TItem&)> AOnClick,
                              bool ACheckState) {
    // The count before the append is the new button's index. For a 640 wide owner the second
    // button starts at 640 - 33 - 33 = 574.
    const float shift = 33.0f * float(FMenuItems.size());
    auto item = std::make_unique<TItem>();
    item->FVisibleRect.Init(float(FOwnerWidth - 33) - shift, float(FOwnerHeight - 33), float(FOwnerWidth - 1) - shift, float(FOwnerHeight - 1));
    item->FCurrentRect = item->FVisibleRect;
    item->FTextureID = ATextureIndex;
    item->FCheckable = ACheckable;
    item->FChecked = ACheckState;
    item->FOnClick = std::move(AOnClick);
    FMenuItems.emplace_back(AName, std::move(item));
}

void TKWFastMenu::RemoveMenuItem(const std::string& AName) {
    // Takes out every entry of that name and destroys its item, so pointers from GetSelected or
    // Item to it end here. The remaining buttons keep their rectangles.
    std::erase_if(FMenuItems, [&](const auto& e) { return e.first == AName; });
}

TKWFastMenu::TItem* TKWFastMenu::GetSelected(int32_t AX, int32_t AY) {
    for (auto& [name, item] : FMenuItems)
        if (Contains(item->FCurrentRect, AX, AY)) return item.get();
    return nullptr;
}

TKWFastMenu::TItem* TKWFastMenu::SetSelectedByCoord(int32_t AX, int32_t AY) {
    TItem* hit = nullptr;
    for (auto& [name, item] : FMenuItems) {
        // Written for misses as well as hits, and without leaving the loop early, so that the
        // highlight of the button the mouse has left is cleared.
        item->FSelected = Contains(item->FCurrentRect, AX, AY);
        if (item->FSelected) hit = item.get();
    }
    return hit;
}

bool TKWFastMenu::OnMouseClick(int32_t AX, int32_t AY) {
    TItem* item = GetSelected(AX, AY);
    if (!item) return false;
    // Toggled before the call, so the handler already sees the new state.
    if (item->FCheckable) item->FChecked = !item->FChecked;
    // The function being run lives in the item, so a handler must not remove its own button.
    if (item->FOnClick) item->FOnClick(*item);
    return true;
}

void TKWFastMenu::ChangeState(TAnimDir AState) {
    // A repeated request must not hand out new start times, which would delay buttons already on
    // their way.
    if (AState == FState) return;
    FState = AState;
    const uint32_t now = GetTickCount();
    for (size_t i = 0; i < FMenuItems.size(); ++i) {
        TItem& item = *FMenuItems[i].second;
        item.FAnimDir = AState;
        // The sum may wrap with the 32-bit tick count; UpDateItem allows for that.
        item.FStartTime = now + uint32_t(AState == TAnimDir::adHide ? 50 * i + 20 : 50 * i);
    }
    FNeedToUpdate = true;
}

void TKWFastMenu::UpDateItem(TItem& AItem) {
    // The signed difference keeps the order right across a wrap of the tick count: a start of 5020
    // at tick 5000 gives -20, so the button waits.
    if (AItem.FAnimDir == TAnimDir::adNone || int32_t(GetTickCount() - AItem.FStartTime) < 0) return;
    TKWDXRect& r = AItem.FCurrentRect;
    if (AItem.FAnimDir == TAnimDir::adHide) {
        r.Init(r.Left(), r.Top() + 2, r.Right(), r.Bottom() + 2);
        // Done only when the top edge is past the owner's bottom: from 447 in a 480 high owner, 17
        // steps lead to 481.
        if (r.Top() > float(FOwnerHeight)) AItem.FAnimDir = TAnimDir::adNone;
    } else {
        r.Init(r.Left(), r.Top() - 2, r.Right(), r.Bottom() - 2);
        // The bound is one pixel below the resting top, 480 - 32 = 448 against 447. The first step
        // above it ends the slide, and the snap removes any overshoot, also for a button that was
        // already in place.
        if (r.Top() < float(FOwnerHeight) - AItem.FVisibleRect.Height()) {
            AItem.FAnimDir = TAnimDir::adNone;
            r = AItem.FVisibleRect;
        }
    }
}

void TKWFastMenu::UpDate() {
    FNeedToUpdate = false;
    for (auto& [name, item] : FMenuItems) {
        UpDateItem(*item);
        // Buttons still waiting for their start time count too, so the updates go on until the
        // last one has finished.
        if (item->FAnimDir != TAnimDir::adNone) FNeedToUpdate = true;
    }
}

uint32_t TKWFastMenu::TintOf(const TItem& AItem) {
    const double a = AItem.FSelected ? 1 : 0.5;
    const double b = AItem.FCheckable && AItem.FChecked ? 0 : a;
    return Channel(128.0 / 255) << 24 | Channel(a) << 16 | Channel(b) << 8 | Channel(b);
}

void TKWFastMenu::Draw(TKWDirectX& ADirectX) {
    ADirectX.SetTextureID(-1);
    ADirectX.SetAlphaBlend(true);
    try {
        for (auto& [name, item] : FMenuItems) {
            ADirectX.SetTextureID(item->FTextureID);
            RenderTexturedRect(ADirectX, item->FCurrentRect, TintOf(*item));
        }
    } catch (...) {
        // The blend state belongs to the device, so it is switched off on the error path as well,
        // before the exception goes on.
        ADirectX.SetAlphaBlend(false);
        throw;
    }
    ADirectX.SetAlphaBlend(false);
}

}  // namespace kw::visual

#pragma once
// The video monitor's strip of quick buttons along its bottom edge: 32 x 32 buttons with a pitch
// of 33 pixels from the bottom-right corner to the left, highlighted under the mouse, checkable,
// sliding down out of sight (and back up) in 2-pixel steps of the monitor's 10 ms timer, one
// button after the other. Window thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clientcommon/media/KWRect.h"

namespace kw {
class TKWDirectX;
}

namespace kw::visual {

enum class TAnimDir : uint8_t { adNone, adHide, adShow };

class TKWFastMenu {
public:
    struct TItem {
        bool FChecked = false;
        TAnimDir FAnimDir = TAnimDir::adHide;
        std::function<void(TItem& ASender)> FOnClick;
        bool FSelected = false;
        bool FCheckable = false;
        int32_t FTextureID = -1;
        uint32_t FStartTime = 0;
        TKWDXRect FVisibleRect, FCurrentRect;
    };

    TKWFastMenu(int32_t AOwnerWidth, int32_t AOwnerHeight);

    void AddMenuItem(int32_t ATextureIndex, const std::string& AName, bool ACheckable, std::function<void(TItem&)> AOnClick,
                     bool ACheckState);
    void RemoveMenuItem(const std::string& AName);
    size_t Count() const { return FMenuItems.size(); }
    TItem& Item(size_t AIndex) { return *FMenuItems[AIndex].second; }

    // The first button under the point, or nil.
    TItem* GetSelected(int32_t AX, int32_t AY);
    // Every button's highlight follows the point; the last button hit, or nil.
    TItem* SetSelectedByCoord(int32_t AX, int32_t AY);
    // A hit button toggles (when checkable) and calls its click; true when one was hit.
    bool OnMouseClick(int32_t AX, int32_t AY);
    void OnMouseMove(int32_t AX, int32_t AY) { SetSelectedByCoord(AX, AY); }
    // adHide: button i starts sliding down 50 i + 20 ms from now; adShow: up after 50 i ms.
    void ChangeState(TAnimDir AState);
    TAnimDir State() const { return FState; }
    // One timer step.
    void UpDate();
    bool NeedToUpdate() const { return FNeedToUpdate; }
    // ARGB (128, a, b, b): a 1 when highlighted else 0.5; b 0 when checked, else as a.
    static uint32_t TintOf(const TItem& AItem);
    void Draw(TKWDirectX& ADirectX);

private:
    void UpDateItem(TItem& AItem);

    TAnimDir FState = TAnimDir::adHide;
    int32_t FOwnerWidth, FOwnerHeight;
    std::vector<std::pair<std::string, std::unique_ptr<TItem>>> FMenuItems;
    TKWDXRect FCaptionRect;
    bool FNeedToUpdate = false;
};

}  // namespace kw::visual

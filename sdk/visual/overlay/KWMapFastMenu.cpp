/*
 * Draws a menu of texture buttons over the picture as a row, a column or a ring, fades it in and
 * out, and handles hover, hints and clicks. FMainMenuItems owns every button, while FMenuItems
 * holds plain pointers to those of the current preset, and layout, drawing and mouse handling use
 * only that list. The owner adds buttons, sets a working area or circle, calls Show and then Draw
 * for each frame. Show and Hide only set states: Draw starts and advances the animations, and when
 * each button has finished fading out it closes the menu and calls the hide handler.
 */
#include "sdk/visual/overlay/KWMapFastMenu.h"

#include <algorithm>
#include <cmath>

#include "platform/Rounding.h"
#include "platform/WinClock.h"
#include "sdk/visual/overlay/KWDirectXText.h"
#include "sdk/visual/overlay/KWFastMenuGeometry.h"
#include "sdk/visual/overlay/KWSlideShowCommon.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

namespace {

constexpr uint32_t kDisabledColor = 0x33000000;
constexpr uint32_t kAnimStepMs = 20;

// ARGB with its alpha doubled, each channel clamped.
uint32_t DoubleAlpha(uint32_t AColor) {
    auto byte = [](double v) { return v > 1 ? 255u : v < 0 ? 0u : uint32_t(Trunc32(v * 255 + 0.5)); };
    // Alpha 0x40 becomes 0x80, and alpha 0x80 gives slightly more than 1 and is cut to 0xFF. The
    // colour bits pass through unchanged.
    const double a = double((AColor >> 24) & 0xFF) / 255 * 2.0;
    return (byte(a) << 24) | (AColor & 0xFFFFFF);
}

// Shared edges count as inside, so a hint may touch the border of the view port.
bool Contains(const TKWDXRect& AOuter, const TKWDXRect& AInner) {
    return AInner.Left() >= AOuter.Left() && AInner.Right() <= AOuter.Right() && AInner.Top() >= AOuter.Top() && AInner.Bottom() <= AOuter.Bottom();
}

IPtr<IKWSlideShowAnimator> NewAnimator() { return Create<TKWSlideShowAnimator, IKWSlideShowAnimator>(); }

}  // namespace

// --- one button

TFastMenu::TFastMenuItem::TFastMenuItem(TFastMenu* AFastMenu, const std::string& AName, int32_t AIndex, const TKWDXRect& AVisibleRect,
                                        int32_t ATextureIndex, const std::u16string& AHint, bool AChekable, TItemEvent AOnClick,
                                        const std::string& APreset, THintPosition AHintPos, bool ACheckState, int32_t ACheckTextureIndex)
    : FHint(AHint), FName(AName), FIndex(AIndex), FPreset(APreset), FChecked(ACheckState), FOnClick(std::move(AOnClick)), FHintPos(AHintPos),
      FFastMenu(AFastMenu), FCheckable(AChekable), FTextureID(ATextureIndex), FVisibleRect(AVisibleRect), FCurrentRect(AVisibleRect),
      FColorAnimator(NewAnimator()), FCheckTextureIndex(ACheckTextureIndex) {}

TFastMenu::TFastMenuItem::~TFastMenuItem() = default;

// Only marks the button. The colour animation starts in the next Draw, which finds adStart. A
// force colour of 0 means that the animated colour is used.
void TFastMenu::TFastMenuItem::Init(bool AAnimate, uint32_t AForceColor) {
    if (FAnimDir != adStop) FAnimDir = adStart;
    FAnimate = AAnimate;
    FSelected = false;
    FForceColor = AForceColor;
}

void TFastMenu::TFastMenuItem::SetSelected(bool ASelected) {
    // Leaving early keeps the tick of the moment the mouse came onto the button. Otherwise each
    // mouse move would restart the hint delay.
    if (ASelected == FSelected) return;
    FSelected = ASelected;
    FSelectededTick = GetTickCount();
}

void TFastMenu::TFastMenuItem::OnClick() {
    // The state flips before the handler runs, so the handler reads the new state.
    if (FCheckable) FChecked = !FChecked;
    if (FOnClick && !FDisabled) FOnClick(*this);
}

// An animated button goes from adStart over adAnimStart to adNone when shown, and from adStop over
// adAnimStop to adDone when hidden. TFastMenu::Draw waits for adDone.
void TFastMenu::TFastMenuItem::Draw(TKWDirectX& ADirectX) {
    if (FAnimDir == adStart) {
        // Each button gets its own delay of 0 to 299, so that the buttons do not all appear at
        // once.
        if (FAnimate) FColorAnimator->StartColorAnim(0xFF666666, 0xCC000000, 1.0, FFastMenu->Random(300), {});
        else FColorAnimator->StartColorAnim(0xCC000000, 0xCC000000, 1.0, 0, {});
        FAnimDir = adAnimStart;
    } else if (FAnimDir == adStop) {
        // A disabled button fades from its dim colour, so it does not light up before it
        // disappears.
        if (FAnimate) FColorAnimator->StartColorAnim(FDisabled ? kDisabledColor : 0xFF666666, 0x00000000, 1.0, FFastMenu->Random(300), {});
        else FColorAnimator->StartColorAnim(0, 0, 1.0, 0, {});
        FAnimDir = adAnimStop;
    }
    ADirectX.SetTextureID(FCheckable && FChecked && FCheckTextureIndex != -1 ? FCheckTextureIndex : FTextureID);
    uint32_t color = FColorAnimator->GetColor();
    // The fixed dim colour must not apply during the fade-out, or a disabled button would stay at
    // it until the menu closes.
    if (FDisabled && FAnimDir != adAnimStop && FAnimDir != adDone) color = kDisabledColor;
    TKWDXRect r = FCurrentRect;
    // Only the copy grows. FCurrentRect also serves the hit test and the hint's place, so it must
    // not change with the hover.
    if (FSelected && !FDisabled) r.ChangeSize(3, 3);
    if (FVisible) {
        // The force colour overrides the animation and the disabled colour. Otherwise a button is
        // left out while its start delay is still running.
        if (FForceColor != 0) RenderTexturedRect(ADirectX, r, FForceColor);
        else if (FAnimDir != adAnimStart || FColorAnimator->GetColorAnimTime() > 0) RenderTexturedRect(ADirectX, r, color);
        // The unsigned difference stays right when the tick count wraps: selected at 0xFFFFFFF0
        // and drawn at 0x10 gives 32 ms.
        if (FSelected && !FDisabled && !FHint.empty() && uint32_t(GetTickCount() - FSelectededTick) >= FFastMenu->FHintDelayMs)
            DrawHint(ADirectX);
    }
    // Stands outside the FVisible block on purpose: a button that is not shown must reach adDone
    // too, or the menu would wait for it and never close.
    if (FAnimate && (FAnimDir == adAnimStart || FAnimDir == adAnimStop) && FColorAnimator->NextColorAnim(kAnimStepMs))
        FAnimDir = FAnimDir == adAnimStart ? adNone : adDone;
}

void TFastMenu::TFastMenuItem::DrawHint(TKWDirectX& ADirectX) {
    TKWDirectXText* text = KWDirectXText(ADirectX, false);
    if (!text) return;
    // Puts the default font back when the method ends, so that later text is not drawn in the hint
    // font.
    struct TRestore {
        TKWDirectXText* Text;
        ~TRestore() { Text->SetWriteFont(Text->DefaultFont()); }
    } restore{text};
    text->SetWriteFont(FFastMenu->FHintFontID);
    // The text is measured in a rectangle around the origin, so PlaceHint can move the box by
    // adding the wanted centre. The factor leaves a margin of ten percent.
    const TKWDXRect box = text->GetTextRect(FHint, TKWDXRect(-40, -10, 40, 10), 5) * 1.1f;
    const TKWDXRect R = PlaceHint(FCurrentRect, box, FHintPos, CreateRectFromViewPort(FFastMenu->FViewPort));
    // ADirectX's texture is the button's: the text layer sets its own
    text->RenderTextColor(FHint, TRect(R - D3DXVECTOR2{1, 1}), 5, false, 0xFF404040, 0, 0, true, nullptr, false);
    text->RenderText(FHint, TRect(R), 5, false, false);
    ADirectX.SetAlphaBlend(true);
}

// Tries places around the button, first below, then above, and takes the first that lies wholly in
// the view port. APosition does not change this order: hpShift limits the search to these two, and
// the other values only choose the place to fall back on when nothing fits.
TKWDXRect TFastMenu::PlaceHint(const TKWDXRect& AButtonRect, const TKWDXRect& ATextBox, THintPosition APosition, const TKWDXRect& AViewPort) {
    TKWDXRect L = AButtonRect;
    L.ChangeSize(5, 5);
    const float cx = L.Center().x, cy = L.Center().y, Lw = L.Width(), Lh = L.Height(), Mw = ATextBox.Width(), Mh = ATextBox.Height();
    // These are centres for the box. With L from y 95 to 137 and a box 20 high, the centre below
    // is 116 + 21 + 10 = 147, so the box starts at 137, right under L.
    std::vector<D3DXVECTOR2> offsets = {{cx, cy + Lh / 2 + Mh / 2}, {cx, cy - Lh / 2 - Mh / 2}};
    if (APosition != hpShift)
        offsets.insert(offsets.end(), {{cx + Lw / 2 + Mw / 2 + 5, cy},
                                       {cx - Lw / 2 - Mw / 2 - 5, cy},
                                       {L.Right() + Mw / 2, L.Top() - Mh / 2},
                                       {L.Right() + Mw / 2, L.Bottom() + Mh / 2},
                                       {L.Left() - Mw / 2, L.Bottom() + Mh / 2},
                                       {L.Left() - Mw / 2, L.Top() - Mh / 2}});
    size_t first = 0;
    switch (APosition) {
    case hpUp: first = 1; break;
    case hpLeft: first = 2; break;
    case hpRight: first = 3; break;
    default: break;
    }
    for (D3DXVECTOR2 t : offsets)
        if (Contains(AViewPort, ATextBox + t)) return ATextBox + t;
    TKWDXRect r = ATextBox + offsets[first];
    float dx = 0, dy = 0;
    // Shifts the box by what sticks out: 600..680 in a view port ending at 640 moves by -40 to
    // 560..640. The left edge is tested first, so a box that is too wide keeps its beginning in
    // view.
    if (r.Left() < AViewPort.Left()) dx = AViewPort.Left() - r.Left();
    else if (r.Right() > AViewPort.Right()) dx = AViewPort.Right() - r.Right();
    if (r.Top() < AViewPort.Top()) dy = AViewPort.Top() - r.Top();
    else if (r.Bottom() > AViewPort.Bottom()) dy = AViewPort.Bottom() - r.Bottom();
    return r + D3DXVECTOR2{dx, dy};
}

// --- the menu

TFastMenu::TFastMenu(const TKWDXRect& AWorkingArea, void* AOwner) : FOwner(AOwner), FWorkingArea(AWorkingArea) {}

TFastMenu::~TFastMenu() {
    // The plain pointers go before the buttons they point to. The hide handler below therefore
    // finds a menu without items.
    FMenuItems.clear();
    FMainMenuItems.clear();
    if (FVisible && FOnMenuHide) FOnMenuHide(*this);
}

uint32_t TFastMenu::Random(uint32_t ARange) {
    if (ARange == 0) return 0;
    if (RandomDelay) return RandomDelay(ARange) % ARange;
    // A linear congruential generator. Its low bits repeat after short periods, so the result is
    // taken from the upper 16.
    FRandomState = FRandomState * 1103515245u + 12345u;
    return (FRandomState >> 16) % ARange;
}

TFastMenu::TFastMenuItem* TFastMenu::Item(const std::string& AName) const {
    // Looks only in the current preset, so the setters that use Item do nothing for a button of
    // another preset or an unknown name.
    for (TFastMenuItem* item : FMenuItems)
        if (item->FName == AName) return item;
    return nullptr;
}

void TFastMenu::AddMenuItem(int32_t ATextureIndex, const std::string& AName, const std::u16string& AHint, bool ACheckable, TItemEvent AOnClick,
                            const std::string& APreset, THintPosition AHintPos, bool ACheckState, int32_t ACheckTextureIndex) {
    const float n = float(FMainMenuItems.size()), H = FWorkingArea.Height();
    // A first place in a row of 32-pixel buttons, 33 apart: the third button (n = 2) gets x
    // 71..103. The next layout call replaces it.
    const TKWDXRect rect(5 + 33 * n, float(RoundHalfEven32(H - 38)), 37 + 33 * n, float(RoundHalfEven32(H - 6)));
    auto item = std::make_unique<TFastMenuItem>(this, AName, int32_t(FMenuItems.size()), rect, ATextureIndex, AHint, ACheckable,
                                                std::move(AOnClick), APreset, AHintPos, ACheckState, ACheckTextureIndex);
    // The pointer is taken before the move empties item. It stays valid when FMainMenuItems grows,
    // because only the unique_ptr moves and not the button.
    if (APreset == FPresetName) FMenuItems.push_back(item.get());
    FMainMenuItems.push_back(std::move(item));
}

void TFastMenu::RemoveMenuItem(const std::string& AName) {
    auto it = std::find_if(FMenuItems.begin(), FMenuItems.end(), [&](TFastMenuItem* i) { return i->FName == AName; });
    // The button leaves the current list but is still owned by FMainMenuItems, so SetPreset with
    // its preset brings it back.
    if (it != FMenuItems.end()) FMenuItems.erase(it);
}

void TFastMenu::ChangeItem(const std::string& AName, const std::u16string& AHint, int32_t ATextureIndex) {
    if (TFastMenuItem* item = Item(AName)) {
        item->FHint = AHint;
        item->FTextureID = ATextureIndex;
    }
}

void TFastMenu::SetVisibleItem(const std::string& AName, bool AVisible) {
    if (TFastMenuItem* item = Item(AName)) item->FVisible = AVisible;
}

void TFastMenu::SetDisableItem(const std::string& AName, bool ADisabled) {
    if (TFastMenuItem* item = Item(AName)) item->FDisabled = ADisabled;
}

void TFastMenu::SetCheckState(const std::string& AName, bool AChecked) {
    if (TFastMenuItem* item = Item(AName)) item->FChecked = AChecked;
}

void TFastMenu::EmulateClick(const std::string& AName) {
    if (TFastMenuItem* item = Item(AName)) item->OnClick();
}

void TFastMenu::SetPreset(const std::string& APreset) {
    FPresetName = APreset;
    // Rebuilt in the order of adding. The buttons keep their old rectangles, so a layout call
    // should follow.
    FMenuItems.clear();
    for (const auto& item : FMainMenuItems)
        if (item->FPreset == APreset) FMenuItems.push_back(item.get());
}

int32_t TFastMenu::GetVisibleItemCount() const {
    return int32_t(std::count_if(FMenuItems.begin(), FMenuItems.end(), [](TFastMenuItem* i) { return i->FVisible; }));
}

void TFastMenu::SetWorkingArea(const TKWDXRect& AArea, const D3DVIEWPORT9& AViewPort, int32_t ASize, bool ACenterAlign) {
    // A negative radius marks a straight menu: Draw then leaves out the circle and AutoRadius.
    FRadius = -1.0;
    FViewPort = AViewPort;
    FWorkingArea = AArea;
    const std::vector<TKWDXRect> rects =
        RowLayout(AArea, float(ASize), float(FSpace), int32_t(FMenuItems.size()), ACenterAlign, GetVisibleItemCount());
    for (size_t i = 0; i < rects.size() && i < FMenuItems.size(); ++i) FMenuItems[i]->FCurrentRect = rects[i];
}

void TFastMenu::SetWorkingAreaV(const TKWDXRect& AArea, const D3DVIEWPORT9& AViewPort, int32_t ASize, bool ACenterAlign) {
    FRadius = -1.0;
    FViewPort = AViewPort;
    FWorkingArea = AArea;
    const std::vector<TKWDXRect> rects =
        ColumnLayout(AArea, float(ASize), float(FSpace), int32_t(FMenuItems.size()), ACenterAlign, GetVisibleItemCount());
    for (size_t i = 0; i < rects.size() && i < FMenuItems.size(); ++i) FMenuItems[i]->FCurrentRect = rects[i];
}

void TFastMenu::SetWorkingCircle(D3DXVECTOR2 ACenter, double ARadius, double ASize, const D3DVIEWPORT9& AViewPort, double AStartAngle) {
    FCenter = ACenter;
    FRadius = ARadius;
    FViewPort = AViewPort;
    const float r = float(ARadius);
    // The working area becomes the square around the circle: centre (100, 100) and radius 40 give
    // 60..140 on both axes.
    FWorkingArea = TKWDXRect(ACenter.x - r, ACenter.y - r, ACenter.x + r, ACenter.y + r);
    const std::vector<TKWDXRect> rects = RingLayout(ACenter, r, float(ASize), int32_t(FMenuItems.size()), float(AStartAngle), AViewPort);
    for (size_t i = 0; i < rects.size() && i < FMenuItems.size(); ++i) FMenuItems[i]->FCurrentRect = rects[i];
}

void TFastMenu::Show(const TMenuEvent& AOnMenuShow, bool AAnimate, uint32_t AForceColor) {
    FHiding = false;
    FVisible = true;
    FAnimate = AAnimate;
    // Prepares the buttons of all presets, so that a preset chosen while the menu is open is ready
    // too. The show handler runs afterwards, so its changes are kept.
    for (const auto& item : FMainMenuItems) item->Init(AAnimate, AForceColor);
    if (AOnMenuShow) AOnMenuShow(*this);
    FColorAnimator = NewAnimator();
    FColorAnimator->StartColorAnim(0x00808080, 0x80808080, 1.0, 0, {});
}

void TFastMenu::Hide(TMenuEvent AOnMenuHide, bool AHideWithoutAniamte) {
    // While a hide is under way, a further call is dropped together with its handler. Show clears
    // the flag.
    if (FHiding) return;
    FHiding = true;
    FOnMenuHide = std::move(AOnMenuHide);
    if (FVisible)
        for (TFastMenuItem* item : FMenuItems) {
            item->FAnimDir = adStop;
            item->SetSelected(false);
        }
    if (AHideWithoutAniamte) {
        FVisible = false;
        return;
    }
    FColorAnimator = NewAnimator();
    FColorAnimator->StartColorAnim(0x80808080, 0x00808080, 1.0, 0, {});
}

void TFastMenu::AutoRadius(TKWDirectX& ADirectX) {
    if (FMenuItems.size() < 2) return;
    const D3DXVECTOR2 a = FMenuItems[0]->FCurrentRect.Center() - FCenter, b = FMenuItems[1]->FCurrentRect.Center() - FCenter;
    const double theta = AngleBetween(a, b, false);
    const double s = ADirectX.ScaleCache()[20];
    const double sine = std::sin(theta / 2);
    if (sine <= 0) return;  // two buttons on one spot: no radius spreads them
    // Neighbouring centres are 2 * R * sin(theta / 2) apart, so this radius puts them 2.83 * s
    // apart. For s = 20 and eight buttons, theta is 45 degrees and the radius 28.28 / 0.383 =
    // 73.9.
    const double wanted = std::sqrt(2.0) * s / sine;
    if (FRadius < wanted) SetWorkingCircle(FCenter, wanted, s, FViewPort, 0);
}

void TFastMenu::Draw(TKWDirectX& ADirectX) {
    if (!FVisible) return;
    if (FHintFontID == -1)
        if (TKWDirectXText* text = KWDirectXText(ADirectX, false)) FHintFontID = text->DefaultFont();
    const bool circle = FRadius > 0;
    // Must come before the circle is drawn, because it may enlarge FRadius and move the buttons.
    if (circle) AutoRadius(ADirectX);
    ADirectX.SetTextureID(-1);
    ADirectX.SetAlphaBlend(true);
    if (circle && FColorAnimator) {
        const uint32_t c = FColorAnimator->GetColor();
        RenderCircle(ADirectX, {RoundHalfEven32(FCenter.x), RoundHalfEven32(FCenter.y)}, float(FRadius), 64, c, 0, true, DoubleAlpha(c));
    }
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    struct TStages {
        IDirect3DDevice9* Dev;
        TKWDirectX& Dx;
        ~TStages() {
            if (Dev) {
                Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
                Dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                Dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                Dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            }
            Dx.SetTextureID(-1);
            Dx.SetAlphaBlend(false);
        }
    };
    {
        // The inner block ends before the hide handler is called, so the handler finds the usual
        // stage states again.
        TStages restore{dev, ADirectX};
        if (dev) {
            // Colour is added, so a black button colour leaves the texture as it is and grey
            // brightens it. Alpha is multiplied, so the texture gives the shape and the animated
            // alpha the fade.
            dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
            dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        }
        // Walks a copy of the list, so a change to FMenuItems from code called while drawing
        // cannot break the loop.
        for (TFastMenuItem* item : std::vector<TFastMenuItem*>(FMenuItems)) item->Draw(ADirectX);
    }
    if (circle && FColorAnimator) FColorAnimator->NextColorAnim(kAnimStepMs);
    // For an empty list all_of is true, so a menu without buttons in its preset closes at its
    // first Draw.
    if (std::all_of(FMenuItems.begin(), FMenuItems.end(), [](TFastMenuItem* i) { return !i || i->FAnimDir == adDone; })) {
        // Cleared before the handler runs, so a handler that calls Show leaves the menu open.
        FVisible = false;
        if (FOnMenuHide) FOnMenuHide(*this);
    }
}

// Goes by position and not by the hover state, so a click counts even when no mouse move came
// before it.
TFastMenu::TFastMenuItem* TFastMenu::GetSelected(int32_t AX, int32_t AY) const {
    for (TFastMenuItem* item : FMenuItems)
        if (PointInRect(TRect(item->FCurrentRect), AX, AY)) return item;
    return nullptr;
}

TFastMenu::TFastMenuItem* TFastMenu::SetSelectedByCoord(int32_t AX, int32_t AY) {
    bool changed = false;
    return SetSelectedByCoord(AX, AY, changed);
}

TFastMenu::TFastMenuItem* TFastMenu::SetSelectedByCoord(int32_t AX, int32_t AY, bool& ASelectionChanged) {
    ASelectionChanged = false;
    TFastMenuItem* hit = nullptr;
    // Does not stop at the hit, because the button the mouse has left must lose its selection in
    // the same pass.
    for (TFastMenuItem* item : FMenuItems) {
        const bool in = PointInRect(TRect(item->FCurrentRect), AX, AY);
        if (in != item->FSelected) ASelectionChanged = true;
        item->SetSelected(in);
        if (in) hit = item;
    }
    return hit;
}

bool TFastMenu::OnMouseMove(int32_t AX, int32_t AY) {
    if (!FVisible) return false;
    bool changed = false;
    SetSelectedByCoord(AX, AY, changed);
    // True only when the hover changed, so moving within one button gives false.
    return changed;
}

bool TFastMenu::OnMouseClick(int32_t AX, int32_t AY) {
    if (!FVisible) return false;
    TFastMenuItem* item = GetSelected(AX, AY);
    if (!item) return false;
    item->OnClick();
    return true;
}

}  // namespace kw

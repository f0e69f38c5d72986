#pragma once
// The radial quick menu: a few textured square buttons drawn over the video in a row along the
// bottom of an area, a column up its left side, or a ring round a point (then over a translucent
// disc, and fitted into the part of the ring the viewport shows). Buttons fade in and out, show a
// hint beside them once the pointer has rested on them, and may be checkable with a second face
// for the checked state. Every button belongs to a named preset; only the current preset's
// buttons are laid out, drawn and hit.
//
// Fades step 20 ms per drawn frame; hint delays follow GetTickCount (platform/WinClock.h), so a
// test that installs a clock moves them.
//
// Threads: the thread that draws the display and handles its mouse; no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/WinCom.h"
#include "platform/d3d9/D3D9.h"

namespace kw {

class TKWDirectX;
class IKWSlideShowAnimator;

enum class THintPosition : int32_t { hpAuto, hpUp, hpDown, hpLeft, hpRight, hpShift };
using enum THintPosition;

class TFastMenu {
public:
    enum class TAnimDir : int32_t { adNone, adStart, adStop, adAnimStart, adAnimStop, adDone };
    using enum TAnimDir;
    class TFastMenuItem;
    using TItemEvent = std::function<void(TFastMenuItem& ASender)>;
    using TMenuEvent = std::function<void(TFastMenu& ASender)>;

    class TFastMenuItem {
    public:
        TFastMenuItem(TFastMenu* AFastMenu, const std::string& AName, int32_t AIndex, const TKWDXRect& AVisibleRect, int32_t ATextureIndex,
                      const std::u16string& AHint, bool AChekable, TItemEvent AOnClick, const std::string& APreset, THintPosition AHintPos,
                      bool ACheckState, int32_t ACheckTextureIndex);
        ~TFastMenuItem();
        TFastMenuItem(const TFastMenuItem&) = delete;
        TFastMenuItem& operator=(const TFastMenuItem&) = delete;

        // Ready to fade in (unless a fade-out is pending), not selected.
        void Init(bool AAnimate, uint32_t AForceColor);
        void Draw(TKWDirectX& ADirectX);
        void SetSelected(bool ASelected);
        // A checkable button toggles (also when disabled); the event runs unless disabled.
        void OnClick();
        void SaveCurrentRect() { FSavedRect = FCurrentRect; }
        void LoadCurrentRect() { FCurrentRect = FSavedRect; }

        const std::string& Name() const { return FName; }
        const std::u16string& Hint() const { return FHint; }
        TAnimDir State() const { return FAnimDir; }
        void SetState(TAnimDir AState) { FAnimDir = AState; }
        const std::string& Preset() const { return FPreset; }
        const TKWDXRect& CurrentRect() const { return FCurrentRect; }
        void SetCurrentRect(const TKWDXRect& ARect) { FCurrentRect = ARect; }
        int32_t TextureIndex() const { return FTextureID; }
        bool Disabled() const { return FDisabled; }
        bool Visible() const { return FVisible; }
        bool Checked() const { return FChecked; }
        bool Selected() const { return FSelected; }
        int32_t Index() const { return FIndex; }

    private:
        friend class TFastMenu;
        void DrawHint(TKWDirectX& ADirectX);

        std::u16string FHint;
        std::string FName;
        int32_t FIndex;
        std::string FPreset;
        bool FVisible = true;
        bool FChecked;
        bool FAnimate = false;
        TAnimDir FAnimDir = adStart;
        TItemEvent FOnClick;
        THintPosition FHintPos;
        bool FDisabled = false, FSelected = false;
        TFastMenu* FFastMenu;
        TKWDXRect FSavedRect{};
        bool FCheckable;
        int32_t FTextureID;
        uint32_t FForceColor = 0;
        TKWDXRect FVisibleRect;
        TKWDXRect FCurrentRect;
        IPtr<IKWSlideShowAnimator> FColorAnimator;
        uint32_t FSelectededTick = 0;
        int32_t FCheckTextureIndex;
    };

    explicit TFastMenu(const TKWDXRect& AWorkingArea, void* AOwner = nullptr);
    ~TFastMenu();
    TFastMenu(const TFastMenu&) = delete;
    TFastMenu& operator=(const TFastMenu&) = delete;

    void AddMenuItem(int32_t ATextureIndex, const std::string& AName, const std::u16string& AHint, bool ACheckable, TItemEvent AOnClick,
                     const std::string& APreset, THintPosition AHintPos, bool ACheckState, int32_t ACheckTextureIndex);
    // From the current preset's list only; SetPreset brings it back.
    void RemoveMenuItem(const std::string& AName);
    // These look the name up in the current list; an unknown name changes nothing.
    void ChangeItem(const std::string& AName, const std::u16string& AHint, int32_t ATextureIndex);
    void SetVisibleItem(const std::string& AName, bool AVisible);
    void SetDisableItem(const std::string& AName, bool ADisabled);
    void SetCheckState(const std::string& AName, bool AChecked);
    void EmulateClick(const std::string& AName);
    void SetPreset(const std::string& APreset);

    // Row along the bottom of AArea, ASize-pixel buttons.
    void SetWorkingArea(const TKWDXRect& AArea, const D3DVIEWPORT9& AViewPort, int32_t ASize, bool ACenterAlign);
    // Column up from the bottom, FSpace from x = 0.
    void SetWorkingAreaV(const TKWDXRect& AArea, const D3DVIEWPORT9& AViewPort, int32_t ASize, bool ACenterAlign);
    // Ring of buttons of half-side ASize; AStartAngle 0 spreads them over the free arc.
    void SetWorkingCircle(D3DXVECTOR2 ACenter, double ARadius, double ASize, const D3DVIEWPORT9& AViewPort, double AStartAngle);

    void Show(const TMenuEvent& AOnMenuShow, bool AAnimate, uint32_t AForceColor);
    // Once until the next Show; without animation the menu is gone at once and AOnMenuHide is not called.
    void Hide(TMenuEvent AOnMenuHide, bool AHideWithoutAniamte);
    void Draw(TKWDirectX& ADirectX);

    TFastMenuItem* GetSelected(int32_t AX, int32_t AY) const;
    TFastMenuItem* SetSelectedByCoord(int32_t AX, int32_t AY);
    TFastMenuItem* SetSelectedByCoord(int32_t AX, int32_t AY, bool& ASelectionChanged);
    int32_t GetVisibleItemCount() const;
    bool OnMouseMove(int32_t AX, int32_t AY);
    bool OnMouseClick(int32_t AX, int32_t AY);

    // Where a hint box ATextBox (about the origin) goes for a button at AButtonRect inside AViewPort.
    static TKWDXRect PlaceHint(const TKWDXRect& AButtonRect, const TKWDXRect& ATextBox, THintPosition APosition, const TKWDXRect& AViewPort);

    double Space() const { return FSpace; }
    void SetSpace(double ASpace) { FSpace = ASpace; }
    double Radius() const { return FRadius; }
    D3DXVECTOR2 Center() const { return FCenter; }
    bool Visible() const { return FVisible; }
    const TKWDXRect& WorkingArea() const { return FWorkingArea; }
    int32_t HintFontID() const { return FHintFontID; }
    void SetHintFontID(int32_t AID) { FHintFontID = AID; }
    uint32_t HintDelayMs() const { return FHintDelayMs; }
    void SetHintDelayMs(uint32_t AMs) { FHintDelayMs = AMs; }
    const std::vector<TFastMenuItem*>& MenuItems() const { return FMenuItems; }
    TFastMenuItem* Item(const std::string& AName) const;
    // The delay (0 .. ARange - 1 ms) before a button starts to fade; a pseudo-random one unless set.
    std::function<uint32_t(uint32_t ARange)> RandomDelay;

private:
    uint32_t Random(uint32_t ARange);
    void AutoRadius(TKWDirectX& ADirectX);

    double FSpace = 6.0;
    void* FOwner;
    double FRadius = 0;
    bool FHiding = false;
    D3DXVECTOR2 FCenter{0, 0};
    bool FVisible = false, FAnimate = false;
    D3DVIEWPORT9 FViewPort{};
    std::vector<TFastMenuItem*> FMenuItems;
    std::string FPresetName;
    TMenuEvent FOnMenuHide;
    int32_t FHintFontID = -1;
    TKWDXRect FWorkingArea;
    uint32_t FHintDelayMs = 500;
    std::vector<std::unique_ptr<TFastMenuItem>> FMainMenuItems;
    IPtr<IKWSlideShowAnimator> FColorAnimator;
    uint32_t FRandomState = 0x2545F491;
};

}  // namespace kw

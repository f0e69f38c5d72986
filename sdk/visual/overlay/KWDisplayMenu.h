#pragma once
// The on-video menu a view draws over its picture: a bar of square icon buttons along the top and,
// under each button, cascading drop-downs of checkable or plain rows. The menu does not know what
// its rows mean: each time a drop-down opens its collect handler fills a fresh row list (display
// detectors add theirs with CreateSimpleDisplayDropDownMenu / CreateDisplayDropDownMenu). Buttons
// and drop-downs draw straight into the device's back buffer, keep a copy of the picture they
// cover, and present only the rectangles they changed.
//
// Timers: the fade-out animation (20 ms) and the delayed collapse (400 ms) run on TTimer of
// platform/ExtCtrls.h, so they follow the installed clock.
//
// Threads: the host's window thread only (the one that owns the device and pumps the timers); no
// lock. The host must not render or present on the device from another thread meanwhile.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "platform/WinCom.h"
#include "platform/d3d9/D3D9.h"

namespace kw {

class TKWDirectX;
class TKWShader;
class TKWRoundedRect;
class TKWDisplayMenu;
class TTimer;

enum class TKWDisplayMenuItemAlign : int32_t { dalTop, dalRight, dalNoAlign };
using enum TKWDisplayMenuItemAlign;
enum class TKWDisplayMenuItemCheckState : int32_t { dcsChecked, dcsNonChecked, dcsNoChackable };
using enum TKWDisplayMenuItemCheckState;
enum class TKWDisplayMenuButton { mbLeft, mbRight, mbMiddle };

class IKWDisplayDropDownMenu;
using IKWDisplayDropDownMenuPtr = IPtr<IKWDisplayDropDownMenu>;
// What a collect handler fills: entries that do not answer IKWDisplayDropDownMenu are passed over.
using TKWDisplayMenuItems = std::vector<IPtr<IInterface>>;

// A row or a button was clicked (for a button: its own drop-down).
using TKWOnDisplayMenuOnClick = std::function<void(const IKWDisplayDropDownMenuPtr& AMenu)>;
// A button's open menu is being closed because the pointer left it.
using TKWOnDisplayMenuHide = std::function<void(int32_t AMenuID)>;
// Fills AItems with the rows of the menu AParent is about to open; AAutoSetIndexAsID comes in
// false and makes every row's ID its position in AItems.
using TKWOnDisplayMenuCollectItems =
    std::function<void(const IKWDisplayDropDownMenuPtr& AParent, TKWDisplayMenuItems& AItems, bool& AAutoSetIndexAsID)>;

// The icons of the rows and the marker of a button with several sub-items, from the image link's
// basic collection.
inline constexpr const char* OSDMenuIconNames[7] = {"OSDmenu_Unchecked", "OSDmenu_Checked",  "OSDmenu_Submenu_Checked",
                                                     "OSDmenu_Submenu_Unchecked", "OSDmenu_Enabled", "OSDmenu_Disabled",
                                                     "OSDmenu_MultiItemMarker"};

class IKWDisplayMenu : public virtual IInterface {
public:
    KW_IID("{03FA3903-BCF0-416D-A9F4-A481CBE9100A}");
    virtual int32_t GetTag() = 0;
    virtual bool GetVisible() = 0;
    virtual TKWDXRect GetWorkingArea() = 0;
    // Lays the bar out again when the area changed or the menu was shown or hidden since.
    virtual bool SetWorkingArea(const TKWDXRect& AWorkingArea) = 0;
    virtual TKWDXRect GetDirtyRect() = 0;
    virtual bool GetUsingDirtyRect() = 0;
    virtual int32_t GetMaxButtonOpacity() = 0;
    virtual void SetTag(int32_t ATag) = 0;
    virtual void SetVisible(bool AVisible) = 0;
    // The area the host repaints in this paint: drop-downs outside it are not redrawn.
    virtual void SetDirtyRect(const TKWDXRect& ARect) = 0;
    virtual void SetUsingDirtyRect(bool AUse) = 0;
    virtual void SetMaxButtonOpacity(int32_t AOpacity) = 0;
    virtual void SetButtonSelectColor(int32_t AR, int32_t AG, int32_t AB) = 0;
    virtual bool IsExpanded() = 0;
    virtual void AddItem(int32_t AID, const std::string& AIconName, TKWOnDisplayMenuCollectItems AOnCollectItems,
                         TKWOnDisplayMenuOnClick AOnClick, TKWOnDisplayMenuHide AOnHide) = 0;
    // Unknown IDs are ignored by these four.
    virtual void RemoveItem(int32_t AID) = 0;
    virtual void SetItemVisibility(int32_t AID, bool AVisible, bool AHasSubItems) = 0;
    virtual void SetItemCheckable(int32_t AID, const std::string& AIconName) = 0;
    virtual void SetItemState(int32_t AID, bool ADown) = 0;
    virtual bool IsMouseOver(int32_t X, int32_t Y) = 0;
    virtual bool IsCollideWithBound(const TKWDXRect& ARect) = 0;
    virtual void MouseMove(int32_t X, int32_t Y, bool AForceRenderButtons) = 0;
    virtual bool MouseDown(int32_t X, int32_t Y, TKWDisplayMenuButton AButton) = 0;
    virtual void Clear() = 0;
    virtual void InvalidateItems() = 0;
    virtual void Render(bool ANeedBeginScene, bool AUpdateBackground) = 0;
    virtual void RenderOnlyButtons(int32_t AOpacity) = 0;
};
using IKWDisplayMenuPtr = IPtr<IKWDisplayMenu>;

// A row of a menu and, at the same time, the drop-down of its own sub-rows.
class IKWDisplayDropDownMenu : public virtual IInterface {
public:
    KW_IID("{684FA1EB-4620-49E8-82C8-938B3303C763}");
    virtual int32_t GetID() = 0;
    virtual std::u16string GetText() = 0;
    virtual void* GetData() = 0;
    virtual IKWDisplayMenuPtr GetOwner() = 0;
    virtual bool GetEnabled() = 0;
    virtual bool GetExpanded() = 0;
    virtual TKWDisplayMenuItemCheckState GetCheckState() = 0;
    virtual TKWDXRect GetSubItemRect() = 0;
    virtual bool GetHasSubItems() = 0;
    virtual bool GetUseSeparator() = 0;
    virtual int32_t GetSelectedIndex() = 0;
    virtual bool GetAlwaysLast() = 0;
    virtual TKWOnDisplayMenuCollectItems GetOnCollectItems() = 0;
    virtual bool GetCollapseBeforeClick() = 0;
    virtual TKWOnDisplayMenuOnClick GetSubItemsOnClick() = 0;
    virtual bool IsReCollecting() = 0;
    virtual void SetID(int32_t AID) = 0;
    virtual void SetText(const std::u16string& AText) = 0;
    virtual void SetData(void* AData) = 0;
    // AParent must be a drop-down of this unit (or nil): another kind raises EIntfCastError.
    virtual void SetOwner(TKWDisplayMenu* AOwner, IKWDisplayDropDownMenu* AParent) = 0;
    virtual void SetEnabled(bool AEnabled) = 0;
    virtual void SetButtonMenu(bool AIsButtonMenu) = 0;
    virtual void SetCheckState(TKWDisplayMenuItemCheckState ACheckState) = 0;
    virtual void SetUseSeparator(bool AUseSeparator) = 0;
    virtual void SetHasSubItems(bool AHasSubItems) = 0;
    virtual void SetAlwaysLast(bool AAlwaysLast) = 0;
    virtual void SetCollapseBeforeClick(bool ACollapseBeforeClick) = 0;
    virtual void SetSubItemsOnClick(TKWOnDisplayMenuOnClick AOnClick) = 0;
    virtual void OnClick() = 0;
    // Text, data, states, flags and collect handler; the ID and click handler stay.
    virtual void Assign(const IKWDisplayDropDownMenuPtr& AItem) = 0;
    virtual void DoExpand(D3DXVECTOR2 AAlignPoint, TKWDisplayMenuItemAlign AAlign, const TRect& ASubItemsRect, bool APresent) = 0;
    // With APresent, waits for a running fade-out animation to end.
    virtual void Expand(D3DXVECTOR2 AAlignPoint, TKWDisplayMenuItemAlign AAlign, const TRect& ASubItemsRect, bool APresent) = 0;
    virtual void Collapse(bool APresent, bool AFadeOut, bool ACollapseChilds, bool ADelayed) = 0;
    virtual void CollapseChilds() = 0;
    virtual void ReCollectItems() = 0;
    virtual bool IsMouseOverSubItems(int32_t X, int32_t Y) = 0;
    virtual bool MouseMove(int32_t X, int32_t Y, bool AUpdateOpacity) = 0;
    virtual bool MouseDown(int32_t X, int32_t Y, TKWDisplayMenuButton AButton) = 0;
    virtual bool UpDateFadeOut(int32_t AElapsed) = 0;
    virtual void StartFadeOut(bool ADelayed) = 0;
    virtual void InvalidateItems() = 0;
    virtual void Render(bool ANeedBeginScene, bool AUpdatBackground, bool ARenderChild) = 0;
};

class IKWDisplayButtonItem : public virtual IInterface {
public:
    KW_IID("{2E5A83F9-34F9-43AC-A1CE-C9CF5FB4546C}");
    virtual int32_t GetID() = 0;
    virtual TKWDisplayMenuItemAlign GetAlign() = 0;
    virtual bool GetSelected() = 0;
    virtual TKWDXRect GetDisplayRect() = 0;
    virtual void SetAlign(TKWDisplayMenuItemAlign AAlign) = 0;
    virtual void SetDisplayRect(const TKWDXRect& ARect) = 0;
    virtual bool IsVisible() = 0;
    virtual bool IsExpanded() = 0;
    virtual void Collapse(bool AClearSelection) = 0;
    virtual void SetVisibility(bool AVisible) = 0;
    virtual void SetItemCheckable(const std::string& AIconName) = 0;
    virtual void SetItemState(bool ADown) = 0;
    virtual void SetShowMultiItemMarker(bool AShow) = 0;
    virtual bool MouseDown(int32_t X, int32_t Y, TKWDisplayMenuButton AButton) = 0;
    virtual void MouseMove(int32_t X, int32_t Y, bool AUpdateOpacity) = 0;
    virtual void InvalidateItems() = 0;
    virtual void Render(bool ARenderButtonOnly, bool AUpdatBackground) = 0;
    virtual void ReBuild() = 0;
    virtual void RestoreBackGround(bool AInvalidate) = 0;
    virtual void SetOpacity(int32_t AOpacity) = 0;
};
using IKWDisplayButtonItemPtr = IPtr<IKWDisplayButtonItem>;

// Rows for the collect handlers. A row gets its owner and parent from the menu that collects it.
IKWDisplayDropDownMenuPtr CreateDisplayDropDownMenu(const std::u16string& AText, int32_t AID, bool AHasSubItems,
                                                    TKWDisplayMenuItemCheckState ACheckState, TKWOnDisplayMenuCollectItems AOnCollectItems,
                                                    TKWOnDisplayMenuOnClick AOnClick, bool AEnabled);
// Enabled, without sub-items and collect handler, with AData (not owned).
IKWDisplayDropDownMenuPtr CreateSimpleDisplayDropDownMenu(const std::u16string& AText, int32_t AID, void* AData,
                                                          TKWDisplayMenuItemCheckState ACheckState, TKWOnDisplayMenuOnClick AOnClick);
TKWDisplayMenuItemCheckState ConvertCheckState(bool AState);
// The first row whose caption is AText (case-sensitive); -1 when none.
int32_t IndexOfOSDMenuItem(const TKWDisplayMenuItems& AItems, const std::u16string& AText);

class TKWDisplayDropDownMenu : public TInterfacedObject, public IKWDisplayDropDownMenu {
    KW_INTERFACES(TInterfacedObject, IKWDisplayDropDownMenu)
public:
    TKWDisplayDropDownMenu(TKWDisplayMenu* AOwner, int32_t AID, const std::u16string& AText, TKWDisplayMenuItemCheckState ACheckState,
                           TKWOnDisplayMenuOnClick AOnClick, TKWOnDisplayMenuCollectItems AOnCollectItems, bool AEnabled,
                           bool AHasSubItems);
    ~TKWDisplayDropDownMenu() override;

    int32_t GetID() override { return FID; }
    std::u16string GetText() override { return FText; }
    void* GetData() override { return FData; }
    IKWDisplayMenuPtr GetOwner() override;
    bool GetEnabled() override { return FEnabled; }
    bool GetExpanded() override { return FExpanded; }
    TKWDisplayMenuItemCheckState GetCheckState() override { return FCheckState; }
    TKWDXRect GetSubItemRect() override { return FSubItemsRect; }
    bool GetHasSubItems() override { return FHasSubItems; }
    bool GetUseSeparator() override { return FUseSeparator; }
    int32_t GetSelectedIndex() override { return FSelectedSubItemIndex; }
    bool GetAlwaysLast() override { return FAlwaysLast; }
    TKWOnDisplayMenuCollectItems GetOnCollectItems() override { return FOnCollectItems; }
    bool GetCollapseBeforeClick() override { return FCollapseBeforeClick; }
    TKWOnDisplayMenuOnClick GetSubItemsOnClick() override { return FSubItemsOnClick; }
    bool IsReCollecting() override { return FReCollecting; }
    void SetID(int32_t AID) override { FID = AID; }
    void SetText(const std::u16string& AText) override { FText = AText; }
    void SetData(void* AData) override { FData = AData; }
    void SetOwner(TKWDisplayMenu* AOwner, IKWDisplayDropDownMenu* AParent) override;
    void SetEnabled(bool AEnabled) override { FEnabled = AEnabled; }
    void SetButtonMenu(bool AIsButtonMenu) override { FIsButtonMenu = AIsButtonMenu; }
    void SetCheckState(TKWDisplayMenuItemCheckState ACheckState) override { FCheckState = ACheckState; }
    void SetUseSeparator(bool AUseSeparator) override { FUseSeparator = AUseSeparator; }
    void SetHasSubItems(bool AHasSubItems) override { FHasSubItems = AHasSubItems; }
    void SetAlwaysLast(bool AAlwaysLast) override { FAlwaysLast = AAlwaysLast; }
    void SetCollapseBeforeClick(bool ACollapseBeforeClick) override { FCollapseBeforeClick = ACollapseBeforeClick; }
    void SetSubItemsOnClick(TKWOnDisplayMenuOnClick AOnClick) override { FSubItemsOnClick = std::move(AOnClick); }
    void OnClick() override;
    void Assign(const IKWDisplayDropDownMenuPtr& AItem) override;
    void DoExpand(D3DXVECTOR2 AAlignPoint, TKWDisplayMenuItemAlign AAlign, const TRect& ASubItemsRect, bool APresent) override;
    void Expand(D3DXVECTOR2 AAlignPoint, TKWDisplayMenuItemAlign AAlign, const TRect& ASubItemsRect, bool APresent) override;
    void Collapse(bool APresent, bool AFadeOut, bool ACollapseChilds, bool ADelayed) override;
    void CollapseChilds() override;
    void ReCollectItems() override;
    bool IsMouseOverSubItems(int32_t X, int32_t Y) override;
    bool MouseMove(int32_t X, int32_t Y, bool AUpdateOpacity) override;
    bool MouseDown(int32_t X, int32_t Y, TKWDisplayMenuButton AButton) override;
    bool UpDateFadeOut(int32_t AElapsed) override;
    void StartFadeOut(bool ADelayed) override;
    void InvalidateItems() override { FSubItems.clear(); }
    void Render(bool ANeedBeginScene, bool AUpdatBackground, bool ARenderChild) override;

    void SetSelectedSubItem(IKWDisplayDropDownMenu* AItem);
    void Clear(bool AClarItems);
    const std::vector<IKWDisplayDropDownMenuPtr>& SubItems() const { return FSubItems; }
    // Row width (x) and height (y) of the open menu.
    D3DXVECTOR2 LongestSubItemSize() const { return FLongestSubItemSize; }
    double FadeOutAlpha() const { return FFadeOutAlpha; }
    TKWRoundedRect* MenuBack() const { return FMenuBack.get(); }

private:
    void Build(D3DXVECTOR2 P, TKWDisplayMenuItemAlign AAlign, const TRect& R);
    IKWDisplayDropDownMenuPtr Row(int32_t AIndex) const;
    IKWDisplayDropDownMenuPtr Self() { return IKWDisplayDropDownMenuPtr(this); }
    int32_t RowIcon(const IKWDisplayDropDownMenuPtr& ARow, bool& ADim) const;

    int32_t FID;
    std::u16string FText;
    void* FData = nullptr;
    double FAlpha = 1.0;
    D3DCOLORVALUE FColor{61.0f / 255, 183.0f / 255, 1.0f, 1.0f};
    TKWDisplayMenu* FOwner = nullptr;
    TKWDisplayDropDownMenu* FParent = nullptr;
    bool FEnabled;
    TKWOnDisplayMenuOnClick FOnClick;
    bool FExpanded = false;
    std::unique_ptr<TKWRoundedRect> FMenuBack;
    std::vector<IKWDisplayDropDownMenuPtr> FSubItems;
    TKWDisplayMenuItemAlign FLastAlign = dalTop;
    bool FAlwaysLast = false;
    TKWDisplayMenuItemCheckState FCheckState;
    bool FFirstExpand = false;
    bool FHasSubItems;
    double FFadeOutAlpha = 1.0;
    bool FIsButtonMenu = false;
    TKWDXRect FSubItemsRect{};
    bool FUseSeparator = false;
    bool FReCollecting = false;
    bool FFadeOutDelayed = false;
    D3DXVECTOR2 FLastPopUpPoint{0, 0};
    TKWOnDisplayMenuCollectItems FOnCollectItems;
    TKWOnDisplayMenuOnClick FSubItemsOnClick;
    TRect FLastSubItemsRect{};
    uint32_t FStartFadeOutTime = 0;
    std::u16string FLongestSubItemText;
    D3DXVECTOR2 FLongestSubItemSize{0, 0};
    bool FCollapseBeforeClick = false;
    int32_t FSelectedSubItemIndex = -1;
};

class TKWDisplayButtonItem : public TInterfacedObject, public IKWDisplayButtonItem {
    KW_INTERFACES(TInterfacedObject, IKWDisplayButtonItem)
public:
    // Raises the image link's error when it has no picture AIconName.
    TKWDisplayButtonItem(TKWDisplayMenu* AOwner, int32_t AID, const std::string& AIconName, TKWOnDisplayMenuCollectItems AOnCollectItems,
                         TKWOnDisplayMenuOnClick AOnClick, TKWOnDisplayMenuHide AOnHide);
    ~TKWDisplayButtonItem() override;

    int32_t GetID() override { return FID; }
    TKWDisplayMenuItemAlign GetAlign() override { return FAlign; }
    bool GetSelected() override { return FSelected; }
    TKWDXRect GetDisplayRect() override { return FDisplayRect; }
    void SetAlign(TKWDisplayMenuItemAlign AAlign) override { FAlign = AAlign; }
    void SetDisplayRect(const TKWDXRect& ARect) override { FDisplayRect = ARect; }
    bool IsVisible() override { return FVisible; }
    bool IsExpanded() override { return FDropDownMenu->GetExpanded(); }
    void Collapse(bool AClearSelection) override;
    void SetVisibility(bool AVisible) override { FVisible = AVisible; }
    void SetItemCheckable(const std::string& AIconName) override;
    void SetItemState(bool ADown) override { FDown = ADown; }
    void SetShowMultiItemMarker(bool AShow) override { FShowMultiItemMarker = AShow; }
    bool MouseDown(int32_t X, int32_t Y, TKWDisplayMenuButton AButton) override;
    void MouseMove(int32_t X, int32_t Y, bool AUpdateOpacity) override;
    void InvalidateItems() override { FDropDownMenu->InvalidateItems(); }
    void Render(bool ARenderButtonOnly, bool AUpdatBackground) override;
    void ReBuild() override {}
    void RestoreBackGround(bool AInvalidate) override;
    void SetOpacity(int32_t AOpacity) override { FOpacity = AOpacity; }

    int32_t Opacity() const { return FOpacity; }
    const IKWDisplayDropDownMenuPtr& DropDownMenu() const { return FDropDownMenu; }

private:
    int32_t FID;
    bool FDown = false;
    TKWDisplayMenuItemAlign FAlign = dalTop;
    TKWDisplayMenu* FOwner;
    TKWOnDisplayMenuHide FOnHide;
    int32_t FIconID = -1;
    int32_t FOpacity = 64;
    bool FVisible = true;
    TKWOnDisplayMenuOnClick FOnClick;
    bool FSelected = false;
    int32_t FDownIconID = -1;
    int32_t FBackGround = -1;
    TKWDXRect FDisplayRect{};
    IKWDisplayDropDownMenuPtr FDropDownMenu;
    bool FHasBackground = false;
    bool FShowMultiItemMarker = false;
};

class TKWDisplayMenu : public TInterfacedObject, public IKWDisplayMenu {
    KW_INTERFACES(TInterfacedObject, IKWDisplayMenu)
public:
    // Raises the image link's error when a row icon is missing from its basic collection.
    TKWDisplayMenu(TKWDirectX* ADirectX, const TKWDXRect& AWorkingArea);
    ~TKWDisplayMenu() override;

    int32_t GetTag() override { return FTag; }
    bool GetVisible() override { return FVisible; }
    TKWDXRect GetWorkingArea() override { return FWorkingArea; }
    bool SetWorkingArea(const TKWDXRect& AWorkingArea) override;
    TKWDXRect GetDirtyRect() override { return FDirtyRect; }
    bool GetUsingDirtyRect() override { return FUseDirtyRect; }
    int32_t GetMaxButtonOpacity() override { return FMaxButtonOpacity; }
    void SetTag(int32_t ATag) override { FTag = ATag; }
    void SetVisible(bool AVisible) override;
    void SetDirtyRect(const TKWDXRect& ARect) override { FDirtyRect = ARect; }
    void SetUsingDirtyRect(bool AUse) override { FUseDirtyRect = AUse; }
    void SetMaxButtonOpacity(int32_t AOpacity) override { FMaxButtonOpacity = AOpacity; }
    void SetButtonSelectColor(int32_t AR, int32_t AG, int32_t AB) override { FButtonSelectColor[0] = AR, FButtonSelectColor[1] = AG, FButtonSelectColor[2] = AB; }
    bool IsExpanded() override;
    void AddItem(int32_t AID, const std::string& AIconName, TKWOnDisplayMenuCollectItems AOnCollectItems, TKWOnDisplayMenuOnClick AOnClick,
                 TKWOnDisplayMenuHide AOnHide) override;
    void RemoveItem(int32_t AID) override;
    void SetItemVisibility(int32_t AID, bool AVisible, bool AHasSubItems) override;
    void SetItemCheckable(int32_t AID, const std::string& AIconName) override;
    void SetItemState(int32_t AID, bool ADown) override;
    bool IsMouseOver(int32_t X, int32_t Y) override;
    bool IsCollideWithBound(const TKWDXRect& ARect) override;
    void MouseMove(int32_t X, int32_t Y, bool AForceRenderButtons) override;
    bool MouseDown(int32_t X, int32_t Y, TKWDisplayMenuButton AButton) override;
    void Clear() override;
    void InvalidateItems() override;
    void Render(bool ANeedBeginScene, bool AUpdateBackground) override;
    void RenderOnlyButtons(int32_t AOpacity) override;

    // Services of the buttons and drop-downs.
    IKWDisplayButtonItemPtr GetItemByID(int32_t AID) const;
    IKWDisplayButtonItemPtr GetItemByIndex(size_t AIndex) const;
    size_t ItemCount() const { return FItems.size(); }
    TKWDirectX* GetDirectX() const { return FDirectX; }
    int32_t GetFontID() const;
    TKWShader* GetBlurShader() const { return FBlurShader.get(); }
    TKWDXRect GetSubItemsWorkingArea() const { return FSubItemsWorkingArea; }
    int32_t GetCheckedIconID() const { return FCheckedIconID; }
    int32_t GeIndicatorIconID() const { return FIndicatorIconID; }
    int32_t GetNonCheckedIconID() const { return FNonCheckedIconID; }
    int32_t GeIndicatorGreyIconID() const { return FIndicatorGreyIconID; }
    int32_t GetCheckedSubitemsIconID() const { return FCheckedSubitemsIconID; }
    int32_t GetNonCheckedSubitemsIconID() const { return FNonCheckedSubitemsIconID; }
    int32_t GetMultiItemMarkerIconID() const { return FMultiItemMarkerID; }
    const int32_t* ButtonSelectColor() const { return FButtonSelectColor; }
    double ItemSize() const { return FItemSize; }
    int32_t ItemHole() const { return FItemHole; }
    // The pointer-sensitive area: the bar grown by 75 pixels united with every open drop-down.
    // False while no button is visible (the bound then holds no point).
    bool GetBound(TKWDXRect& ABound) const;
    void AddMenuToBound(IKWDisplayDropDownMenu* D);
    void RemoveMenuFromBound(IKWDisplayDropDownMenu* D);
    void FadeOutMenu(IKWDisplayDropDownMenu* D, bool ADelayed);
    void RemoveFromFadeOutMenu(IKWDisplayDropDownMenu* D);
    bool IsFading(IKWDisplayDropDownMenu* D) const;
    void NeedToExpandAsPossible(IKWDisplayDropDownMenu* D, D3DXVECTOR2 P, TKWDisplayMenuItemAlign AAlign, const TRect& R);
    void CollapseItemDelayed(IKWDisplayDropDownMenu* D);
    void CollapseItemCancel(IKWDisplayDropDownMenu* D);
    void PresentArea(const TRect& ARect);
    void Collapse(bool AClearSelection);

private:
    void Layout();
    void PresentButtonsRegion();
    void RecomputeBound();
    void OnAnimationTick();
    void OnCollapseTick();
    void BeginStates(bool ABeginScene);
    void EndStates(bool AEndScene);
    int32_t RequestIcon(const std::string& AName);

    int32_t FTag = -1;
    std::unique_ptr<TTimer> FTimer;
    std::vector<IKWDisplayButtonItemPtr> FItems;  // keyed by GetID, in insertion order
    bool FVisible = true;
    TKWDirectX* FDirectX;
    double FItemSize = 32.0;
    int32_t FItemHole = 1;
    TKWDXRect FDirtyRect{};
    TKWDXRect FWorkingArea{};
    TPoint FPrevMousePos{INT32_MAX, INT32_MAX};
    bool FUseDirtyRect = false;
    // The dirty region of the bar's presents: a header and one rectangle per button.
    std::vector<uint8_t> FButtonsRegion;
    int32_t FMaxButtonOpacity = 255;
    int32_t FButtonSelectColor[3] = {0, 0, 255};
    TKWDXRect FSubItemsWorkingArea{};
    bool FIsUpdatedAfterLastShow = false;
    TKWDXRect FBound{};
    bool FHasBound = false;
    std::vector<IKWDisplayDropDownMenuPtr> FBounds;
    TKWDXRect FBaseBound{};
    std::unique_ptr<TKWShader> FBlurShader;
    int32_t FCheckedIconID = -1, FIndicatorIconID = -1, FNonCheckedIconID = -1, FIndicatorGreyIconID = -1;
    int32_t FCheckedSubitemsIconID = -1, FNonCheckedSubitemsIconID = -1, FMultiItemMarkerID = -1;
    IKWDisplayDropDownMenuPtr FExpandable;
    TKWDisplayMenuItemAlign FExpandableAAlign = dalTop;
    D3DXVECTOR2 FExpandableAAlignPoint{0, 0};
    TRect FExpandableSubItemsRect{};
    IKWDisplayDropDownMenuPtr FCollapsable;
    std::unique_ptr<TTimer> FCollapseTimer;
    std::vector<IKWDisplayDropDownMenuPtr> FFadeOutList;

    friend class TKWDisplayButtonItem;
};

// The texture of a picture of the image link's basic collection on ADirectX: -1 without a link;
// raises the link's error when the picture is missing.
int32_t RequestMenuTexture(TKWDirectX& ADirectX, const std::string& AName);

}  // namespace kw

#pragma once
// Screen layouts and saved views. A layout divides a screen into rectangular panels, each showing
// at most one camera; a display view puts a layout on one monitor; a display view list is a saved
// view: the layouts of all monitors of one operator position with their audio settings. All three
// travel as data trees (the server stores views and far-monitor layouts that way).
//
// Panel rectangles are fractions of the layout's width and height, measured from its left and top
// edge. A layout read from a tree must keep its panels inside that unit square and apart from each
// other: a tree that does not is refused, so a renderer never draws a panel outside its area.
//
// None of these classes locks: their owners (the view and monitor-module managers) hold their own
// list locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/KWClasses.h"
#include "common/KWData.h"
#include "clientcommon/media/KWImage.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWLayoutException, Exception);

struct TKWDisplayPanelRect {
    float Top = 0;
    float Left = 0;
    float Bottom = 0;
    float Right = 0;
    friend bool operator==(const TKWDisplayPanelRect&, const TKWDisplayPanelRect&) = default;
};

// One side of a panel; every edge runs left to right or top to bottom.
struct TKWLayoutEdge {
    float EndX = 0;
    float EndY = 0;
    float StartX = 0;
    float StartY = 0;

    void Init(float AStartX, float AStartY, float AEndX, float AEndY);
    // Equal when all four coordinates differ by less than 0.001.
    friend bool operator==(const TKWLayoutEdge& AEdge1, const TKWLayoutEdge& AEdge2);
};

// ASide 0 top, 1 right, 2 bottom, 3 left; any other side gives an edge of zeros.
TKWLayoutEdge GetRectEdge(const TKWDisplayPanelRect& ARect, int32_t ASide);

class TKWLayout;

// One panel of a layout.
class TKWLayoutItem : public TKWObject {
public:
    struct TKWLayoutSpotData {
        bool Spot = false;  // the panel is a spot panel
        int32_t SpotShow = 0;
        bool SpotEnable = false;
        int32_t SpotPrevPanelIndex = 0;  // -1 for none
    };

    // Loads from AData when given; without data every field is zero, false or the null GUID. The
    // item is not added to ALayout.
    TKWLayoutItem(TKWLayout* ALayout, const IKWDataPtr& AData, int32_t APanelIndex);
    TKWLayoutItem(const TKWLayoutItem&) = delete;
    TKWLayoutItem& operator=(const TKWLayoutItem&) = delete;

    IKWDataPtr SaveToKWData() const;
    // Nothing when AData is nil.
    void LoadFromKWData(const IKWDataPtr& AData);
    // Copies ASource through its tree form.
    void Assign(const TKWLayoutItem* ASource);

    // Additional information; may be nil.
    IKWDataPtr GetInfo() const { return FInfo; }
    void SetInfo(const IKWDataPtr& AValue) { FInfo = AValue; }
    const TKWDisplayPanelRect& GetRect() const { return FRect; }
    void SetRect(const TKWDisplayPanelRect& AValue) { FRect = AValue; }
    bool GetSpot() const { return FSpotData.Spot; }
    // False takes the panel off its layout's spot list; true appends it there when it is missing.
    void SetSpot(bool AValue);
    bool GetEmpty() const { return FEmpty; }
    void SetEmpty(bool AValue) { FEmpty = AValue; }
    const TGUID& GetSiteID() const { return FSiteID; }
    void SetSiteID(const TGUID& AValue) { FSiteID = AValue; }
    const TGUID& GetCameraID() const { return FCameraID; }
    void SetCameraID(const TGUID& AValue) { FCameraID = AValue; }
    int32_t GetPanelIndex() const { return FPanelIndex; }
    void SetPanelIndex(int32_t AValue) { FPanelIndex = AValue; }
    bool GetSpotEnable() const { return FSpotData.SpotEnable; }
    void SetSpotEnable(bool AValue) { FSpotData.SpotEnable = AValue; }
    int32_t GetSpotShowIndex() const { return FSpotData.SpotShow; }
    void SetSpotShowIndex(int32_t AValue) { FSpotData.SpotShow = AValue; }
    int32_t GetSpotPrevPanelIndex() const { return FSpotData.SpotPrevPanelIndex; }
    void SetSpotPrevPanelIndex(int32_t AValue) { FSpotData.SpotPrevPanelIndex = AValue; }
    int32_t GetExtensionPanelIndex() const { return FExtensionPanelIndex; }
    void SetExtensionPanelIndex(int32_t AValue) { FExtensionPanelIndex = AValue; }
    TKWLayout* GetLayout() const { return FLayout; }

private:
    friend class TKWLayout;

    IKWDataPtr FInfo;
    TKWDisplayPanelRect FRect;
    bool FEmpty = false;
    TGUID FSiteID;
    TKWLayout* FLayout = nullptr;  // the owner, not owned
    TGUID FCameraID;
    TKWLayoutSpotData FSpotData;
    int32_t FPanelIndex = 0;
    int32_t FExtensionPanelIndex = 0;
};

// Visits a layout's items in order: MoveNext, then GetCurrent.
class TKWLayoutEnumerator {
public:
    explicit TKWLayoutEnumerator(const TKWLayout* ALayout) : FLayout(ALayout) {}
    bool MoveNext();
    TKWLayoutItem* GetCurrent() const;

private:
    int32_t FIndex = -1;
    const TKWLayout* FLayout;
};

class TKWLayout : public TKWObject {
public:
    using TOnChange = std::function<void(TKWLayout* ASender)>;

    // Empty: no items, no spots, current spot -1, no previous layout, null ID.
    TKWLayout();
    // Then loaded from AData when given (see LoadFromKWData).
    explicit TKWLayout(const IKWDataPtr& AData);
    // Then a copy of ALayout when given.
    explicit TKWLayout(const TKWLayout* ALayout);
    // A new ID and the two values.
    TKWLayout(float AAspect, bool AVertical);
    // A layout drawn as a small picture, one pixel per panel: every white pixel becomes an empty
    // panel, other pixels give nothing. Raises EKWLayoutException for an empty picture and for one
    // whose panels would not fit the layout's area.
    static std::unique_ptr<TKWLayout> CreateFromBitmap(const IKWImagePtr& ABitmap);
    ~TKWLayout() override;
    TKWLayout(const TKWLayout&) = delete;
    TKWLayout& operator=(const TKWLayout&) = delete;

    // Tree form: "ID", "CurrentSpot", "Name", "Params" {"Vertical", "Aspect"}, "Items" {one tree
    // per item}, "HasPreviusLayout" and, when set, "PreviusLayout".
    IKWDataPtr SaveToKWData() const;
    // Replaces the items (each gets its position as panel index) and fires OnChange. A tree whose
    // items leave the unit square or overlap raises EKWLayoutException and leaves the layout as it
    // was. Nothing when AData is nil.
    void LoadFromKWData(const IKWDataPtr& AData);
    // A copy of ASource through its tree form (ID and previous layout included); fires OnChange.
    // Nothing when ASource is nil or the layout itself.
    void Assign(const TKWLayout* ASource);
    // Empties the name, the spots and the items; ID, aspect, orientation, current spot and the
    // previous layout stay.
    void Clear();
    // Nil drops the previous layout; otherwise it becomes a copy of APrevousLayout.
    void SetPreviuseLayout(const TKWLayout* APrevousLayout);
    void CreateNewID();

    // Nil outside 0 .. ItemCount - 1.
    TKWLayoutItem* GetItem(int32_t AItemIndex) const;
    // The item whose position is the panel index stored at ASpotIndex; nil when there is none.
    TKWLayoutItem* GetSpotItem(int32_t ASpotIndex) const;
    int32_t GetItemCount() const { return static_cast<int32_t>(FItems.size()); }
    int32_t GetSpotCount() const { return static_cast<int32_t>(FSpots.size()); }
    const std::vector<int32_t>& GetSpots() const { return FSpots; }
    // True when no item shows a camera.
    bool GetEmpty() const;
    TKWLayoutEnumerator GetEnumerator() const { return TKWLayoutEnumerator(this); }

    // The spot panel to show the next camera on (also made the current spot), -1 when no spot is
    // enabled.
    int32_t GetNextSpot();
    int32_t GetEnabledSpotCount() const;
    int32_t FindEmptyItem() const;
    int32_t GetEmptyItemCount() const;
    // The area of the largest empty item (AItemIndex its position, -1 when none); an item replaces
    // an earlier one only when it is more than 5 % larger.
    double GetBigestEmptyItemArea(int32_t& AItemIndex) const;
    bool IsCameraInSpot(const TGUID& ACameraID) const;
    bool IsCameraOnLayout(const TGUID& ACameraID) const;
    std::vector<int32_t> GetPanelIndicesByCamera(const TGUID& ACameraID) const;
    // The first item other than ASourceItem with a side equal to AEdge (AIndex its position), nil
    // (AIndex -1) when none.
    TKWLayoutItem* FindItemByEdge(int32_t ASourceItem, const TKWLayoutEdge& AEdge, int32_t& AIndex) const;

    // Appends the item, which the layout then owns; a spot item's panel index joins the spots.
    TKWLayoutItem* AddItem(std::unique_ptr<TKWLayoutItem> ALayoutItem);
    // Removes and frees the item; the spot list is not touched. EListError outside the items.
    void DeleteItem(int32_t AItemIndex);
    // Splits the item into ADivideCountX x ADivideCountY cells: the item keeps the top-left one, the
    // others are appended column by column as copies of it. EListError outside the items;
    // EKWLayoutException for a count below 1 or a result too large to be stored.
    void DivideItem(int32_t AItemIndex, int32_t ADivideCountX, int32_t ADivideCountY);
    // Joins the 2 x 2 block whose top-left cell is the item back into the item; nothing when the
    // block is not there.
    void CollapseItem(int32_t AItemIndex);
    // The two items trade places. EListError outside the items.
    void SwapItems(int32_t ASourceIndex, int32_t ADestIndex);
    bool RemoveCameraFromLayout(const TGUID& ACameraID);
    void SetAllItemToEmpty();
    // False when there is no item at the index; otherwise stores the values and fires OnChange.
    bool SetItemIDs(int32_t AItemIndex, bool AEmpty, const TGUID& ASiteID, const TGUID& ACameraID);
    // False when more than one item would get less than 30 kB/s each; -1 means no limit.
    bool IsUsableAtBandwidth(int32_t ABandwidthInKBps) const;

    const TGUID& GetID() const { return FID; }
    void SetID(const TGUID& AValue) { FID = AValue; }
    const std::string& GetName() const { return FName; }
    void SetName(const std::string& AValue) { FName = AValue; }
    // Width divided by height.
    float GetAspect() const { return FAspect; }
    void SetAspect(float AValue) { FAspect = AValue; }
    // The layout's height drives its width.
    bool GetVertical() const { return FVertical; }
    void SetVertical(bool AValue) { FVertical = AValue; }
    int32_t GetCurrentSpot() const { return FCurrentSpot; }
    void SetCurrentSpot(int32_t AValue) { FCurrentSpot = AValue; }
    TKWLayout* GetPreviousLayout() const { return FPreviousLayout.get(); }
    bool GetHasPreviousLayout() const { return FHasPreviousLayout; }
    const TOnChange& GetOnChange() const { return FOnChange; }
    void SetOnChange(TOnChange AValue) { FOnChange = std::move(AValue); }

private:
    friend class TKWLayoutItem;
    void RemoveSpot(int32_t APanelIndex);
    void AddSpot(int32_t APanelIndex);
    void CheckItemIndex(int32_t AItemIndex) const;
    void Changed();

    TGUID FID;
    std::string FName;
    std::vector<std::unique_ptr<TKWLayoutItem>> FItems;
    std::vector<int32_t> FSpots;  // panel indices, in the order they became spots
    float FAspect = 0;
    bool FVertical = false;
    TOnChange FOnChange;
    int32_t FCurrentSpot = -1;  // an index into FSpots
    std::unique_ptr<TKWLayout> FPreviousLayout;
    bool FHasPreviousLayout = false;
};

enum TKWViewType : int32_t { vtLocal = 0, vtGlobal = 1 };

// One monitor of a view.
class TKWDisplayView : public TKWObject {
public:
    // The layout is copied (an empty one when nil).
    TKWDisplayView(bool AEnabled, const TKWLayout* ALayout, int32_t ATargetMonitor, bool ALoadable);
    // Tree form: "Enabled", "TargetMonitor", "Loadable", "Layout". Raises as TKWLayout's load.
    explicit TKWDisplayView(const IKWDataPtr& AData);

    IKWDataPtr SaveToKWData() const;

    TKWLayout* GetLayout() const { return FLayout.get(); }
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    bool GetLoadable() const { return FLoadable; }
    void SetLoadable(bool AValue) { FLoadable = AValue; }
    int32_t GetTargetMonitor() const { return FTargetMonitor; }
    void SetTargetMonitor(int32_t AValue) { FTargetMonitor = AValue; }

private:
    std::unique_ptr<TKWLayout> FLayout;
    bool FEnabled = false;
    bool FLoadable = true;
    int32_t FTargetMonitor = 0;
};

struct TKWAudioState {
    int32_t Volume = 0;
    TGUID AudioSourceID;
    friend bool operator==(const TKWAudioState&, const TKWAudioState&) = default;
};
using TKWAudioStates = std::vector<TKWAudioState>;

// A saved view.
class IKWDisplayViewList : public virtual IInterface {
public:
    KW_IID("{DA7C1BE4-90D6-4F23-8DF8-BF59292D4511}");
    virtual int32_t GetTag() = 0;
    virtual TGUID GetSiteID() = 0;
    virtual TGUID GetViewID() = 0;
    virtual int32_t GetVersion() = 0;
    virtual TKWViewType GetViewType() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual int32_t GetMonitorCount() = 0;
    // EListError outside the views.
    virtual TKWDisplayView* GetView(int32_t AIndex) = 0;
    virtual int32_t GetViewCount() = 0;
    virtual void SetTag(int32_t AValue) = 0;
    virtual void SetSiteID(const TGUID& AValue) = 0;
    virtual void SetViewID(const TGUID& AValue) = 0;
    virtual void SetViewType(TKWViewType AValue) = 0;
    virtual void SetDisplayName(const std::string& AValue) = 0;
    // One entry per view: its Loadable flag.
    virtual std::vector<bool> GetLoadableList() = 0;
    virtual int32_t GetLoadableCount() = 0;
    // False when a view among the first AMonitorCount whose target monitor is enabled has a layout
    // that is not usable at that bandwidth.
    virtual bool IsUsableAtBandwidth(int32_t ABandwidthInKBps, int32_t AMonitorCount,
                                     const std::vector<bool>& AEnabledMonitors) = 0;
    // The first view on that monitor, nil when none.
    virtual TKWDisplayView* GetViewByTargetMonitor(int32_t AIndex) = 0;
    // Stored by a client older than the third version of the view form.
    virtual bool CreatedBeforeQDT5() = 0;
    // Tree form: "ViewID", "ViewType", "DisplayName", "MonitorCount", "Version", "Monitors" {one tree
    // per view}, "AudioStates" {one tree per state: "AudioSourceID", "Volume"}.
    virtual IKWDataPtr SaveToKWData() = 0;
    // The same with "ViewType" "Global".
    virtual IKWDataPtr SaveToKWDataAsGlobal() = 0;
    // Replaces the view from AData and sets its site; views sharing a monitor or outside monitors
    // 0 to 7 are renumbered. A refused layout raises and leaves the view as it was.
    virtual void LoadFromKWData(const IKWDataPtr& AData, const TGUID& ASiteID) = 0;
    // Appends a view with a copy of ALayout.
    virtual void AddView(bool AEnabled, const TKWLayout* ALayout, int32_t ATargetMonitor, bool ALoadable) = 0;
    virtual TKWAudioStates GetAudioStates() = 0;
    // Replaces the audio states.
    virtual void AddAudiosStates(const TKWAudioStates& AAudioStates) = 0;
};
using IKWDisplayViewListPtr = IPtr<IKWDisplayViewList>;

class TKWDisplayViewList : public TInterfacedObject, public IKWDisplayViewList {
    KW_INTERFACES(TInterfacedObject, IKWDisplayViewList)
public:
    // A new view: no views, a new view ID, no audio states, version 3.
    TKWDisplayViewList(int32_t AMonitorCount, TKWViewType AViewType, const std::string& ADisplayname,
                       const TGUID& ASiteID);
    // A view read from a tree (see LoadFromKWData).
    TKWDisplayViewList(const IKWDataPtr& AData, const TGUID& ASiteID);

    int32_t GetTag() override { return FTag; }
    TGUID GetSiteID() override { return FSiteID; }
    TGUID GetViewID() override { return FViewID; }
    int32_t GetVersion() override { return FVersion; }
    TKWViewType GetViewType() override { return FViewType; }
    std::string GetDisplayName() override { return FDisplayName; }
    int32_t GetMonitorCount() override { return FMonitorCount; }
    TKWDisplayView* GetView(int32_t AIndex) override;
    int32_t GetViewCount() override { return static_cast<int32_t>(FViewList.size()); }
    void SetTag(int32_t AValue) override { FTag = AValue; }
    void SetSiteID(const TGUID& AValue) override { FSiteID = AValue; }
    void SetViewID(const TGUID& AValue) override { FViewID = AValue; }
    void SetViewType(TKWViewType AValue) override { FViewType = AValue; }
    void SetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }
    std::vector<bool> GetLoadableList() override;
    int32_t GetLoadableCount() override;
    bool IsUsableAtBandwidth(int32_t ABandwidthInKBps, int32_t AMonitorCount,
                             const std::vector<bool>& AEnabledMonitors) override;
    TKWDisplayView* GetViewByTargetMonitor(int32_t AIndex) override;
    bool CreatedBeforeQDT5() override { return FVersion < 3; }
    IKWDataPtr SaveToKWData() override;
    IKWDataPtr SaveToKWDataAsGlobal() override;
    void LoadFromKWData(const IKWDataPtr& AData, const TGUID& ASiteID) override;
    void AddView(bool AEnabled, const TKWLayout* ALayout, int32_t ATargetMonitor, bool ALoadable) override;
    TKWAudioStates GetAudioStates() override { return FAudioStates; }
    void AddAudiosStates(const TKWAudioStates& AAudioStates) override { FAudioStates = AAudioStates; }

private:
    void NormalizeTargetMonitors();

    int32_t FTag = 0;
    TGUID FSiteID;
    TGUID FViewID;
    int32_t FVersion = 3;
    TKWViewType FViewType = vtGlobal;
    std::vector<std::unique_ptr<TKWDisplayView>> FViewList;
    std::string FDisplayName;
    TKWAudioStates FAudioStates;
    int32_t FMonitorCount = 0;
};

IKWDisplayViewListPtr CreateDisplayViewListFromKWData(const IKWDataPtr& AData, const TGUID& ASiteID);

}  // namespace kw

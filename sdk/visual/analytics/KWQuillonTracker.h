#pragma once
// The second-generation tracker ("Trackerv20"): the objects it follows with their boxes, states
// and labels, its working area, a status text and the objects that split from others; and its
// display detector, which keeps a smoothed path behind every object across frames (coloured by
// object, carried to the new ID of a split, hidden once the object is gone and dropped 15 s
// later, so that a returning object continues it).
//
// Threads: everything here runs on the thread that paints the view.

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWQuillonMotionInfo.h"
#include "sdk/visual/analytics/KWTrackerObjects.h"

namespace kw::visual {

class TKWQuillonTrackerInfoData : public TKWQuillonMotionInfoData, public TKWTrackerObjects {
public:
    // AData: the item's "Data": "Status" (also the advanced-info text, "" by default), "Figures",
    // "Splits", "Masks" (the areas), "DebugImages" and "Features".
    explicit TKWQuillonTrackerInfoData(const IKWDataPtr& AData, TKWTrackerFigureFactory ACreateFigure = CreatePlainTrackerFigure);
    TKWTrackerFigureFactory CreateFigure;
    std::string GetMotionDetectorClassName() const override { return "Trackerv20"; }

    std::vector<std::pair<int64_t, int64_t>> FSplits;  // "Splits": From, To
    bool FDeleteUntrackedFiguresAfterDisapper = false;
};

class IKWQuillonTrackerInfo : public virtual IKWQuillonMotionInfo, public virtual IKWTrackerObjectInfo {
public:
    KW_IID("{22442CA9-9910-465D-9DDD-F358E99F737D}");
    virtual bool GetDeleteUntrackedFiguresAfterDisapper() = 0;
    // A new figure (the caller's) from AData with "Figure_Id" as its ID key.
    virtual std::unique_ptr<TKWFigure> CreateFigure(const IKWDataPtr& AData) = 0;
    virtual void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                    bool AShowUntrackedFigures) = 0;
    virtual int32_t GetSplitCount() = 0;
    // The low 32 bits of the split's IDs; std::out_of_range outside 0..count - 1.
    virtual void GetSplit(int32_t AIndex, int32_t& AFromID, int32_t& AToID) = 0;
};

class TKWQuillonTrackerInfo : public TKWTrackerInfoOf<TKWQuillonMotionInfo, IKWQuillonTrackerInfo> {
public:
    TKWQuillonTrackerInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
        : TKWQuillonTrackerInfo(AData, ASourceVideoFrame, CreatePlainTrackerFigure, true) {}
    static std::string GetMotionInfoClassName() { return "Trackerv20"; }
    static TGUID GetInterfaceID() { return IKWQuillonTrackerInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    void UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) override;

    bool GetDeleteUntrackedFiguresAfterDisapper() override { return FPayload.FDeleteUntrackedFiguresAfterDisapper; }
    std::unique_ptr<TKWFigure> CreateFigure(const IKWDataPtr& AData) override;
    void SetShowUntrackedFiguresState(bool AShow) { FShowUntrackedFigures = AShow; }
    void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                            bool AShowUntrackedFigures) override;
    int32_t GetSplitCount() override { return int32_t(FPayload.FSplits.size()); }
    void GetSplit(int32_t AIndex, int32_t& AFromID, int32_t& AToID) override;

protected:
    TKWQuillonTrackerInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame, TKWTrackerFigureFactory ACreateFigure,
                          bool AReadOSD);
    const TKWTrackerObjects& Objects() const override { return FPayload; }
    void DrawObjects(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override {
        DrawMatchedFigures(ADirectX, ARenderData, FShowUntrackedFigures);
    }

private:
    TKWQuillonTrackerInfoData FPayload;
    bool FShowUntrackedFigures = false;
};

class TKWQuillonTrackerDisplayDetectorSettings : public TKWQuillonDisplayDetectorSettings {
public:
    // The base keys, then "ShowOSD", "ShowMask", "ShowPaths", "ShowColors", "ShowObjectType",
    // "ShowConfidence", "ShowUntrackedObjects"; missing ones load as false, except ShowMask,
    // ShowPaths and ShowObjectType (true). Then the colours (ARGB integers; missing ones load as
    // the defaults): "TrackedObjectColor", "NonTrackedObjectColor", "StoppedVisibleObjectColor",
    // "StoppedInvisibleObjectColor" frame the objects by their state, and "OverridePathColor"
    // (0: each path its own colour) draws every path.
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowOSD = false;
    bool ShowMask = true;
    bool ShowPaths = true;
    bool ShowColors = false;
    bool ShowObjectType = false;  // a fresh object hides the type; a loaded tree without the key shows it
    bool ShowConfidence = false;
    bool ShowUntrackedObjects = false;
    TKWFigureStateColors FigureColors;
    uint32_t OverridePathColor = 0;
};

class TKWQuillonTrackerDisplayDetector : public TKWTrackerPathDetector<TKWQuillonDisplayDetector> {
public:
    // How long a vanished object's path waits for it to come back.
    static constexpr uint32_t PathGraceMSec = 15000;

    using TKWTrackerPathDetector::TKWTrackerPathDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    void UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) override;
    // The paths of tracked objects (unless the settings hide them), then the motion info.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
    // Figures with IDs at or below this get no path.
    virtual int64_t GetFigureIDFromIgnorePath() const { return INT32_MIN; }
    // The pointer keeps or drops the selected object's selection; without one, the first object
    // of a path under the pointer that can be selected is (later ones are not).
    void OnMouseMove(const TKWMotionInfoRenderingData& ARenderData, TShiftState AShift, bool& ARepaintNeeded) override;
    // Repeated clicks cycle through the objects under the pointer.
    bool OnMouseClick(const TKWMotionInfoRenderingData& ARenderData, TShiftState AShift, bool& ARepaintNeeded) override;
    // The first figure of the current motion info that is selected; nil when none.
    TKWFigure* GetSelectedFigure() const;

private:
    std::vector<TKWTrackerFigurePath*> FSelectionList;
};

// Third-party cameras' trackers in the same payload ("HikvisionTrackerv20"): figures coloured by
// their tracking state and selectable in any state; no embedded layer.
class TKWHikvisionFigure : public TKWFigure {
public:
    using TKWFigure::TKWFigure;
    uint32_t GetColor() const override;
    // A selected object takes the visible stopped colour.
    void SetStateColors(const TKWFigureStateColors& AColors) override { FStateColors = AColors; }
    bool CanSelectFigure() const override { return true; }

private:
    TKWFigureStateColors FStateColors;
};

class IKWHikvisionTrackerInfo : public virtual IKWQuillonTrackerInfo {
public:
    KW_IID("{D2CE58F5-A8CF-4DD9-BC04-6E87AC5B2CB8}");
};

class TKWHikvisionTrackerInfo : public TKWQuillonTrackerInfo, public IKWHikvisionTrackerInfo {
    KW_INTERFACES(TKWQuillonTrackerInfo, IKWHikvisionTrackerInfo)
public:
    TKWHikvisionTrackerInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "HikvisionTrackerv20"; }
    static TGUID GetInterfaceID() { return IKWHikvisionTrackerInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
};

class TKWHikvisionTrackerDisplayDetectorSettings : public TKWQuillonTrackerDisplayDetectorSettings {};

// Selection by mouse needs the Alt key; IDs from -1 up get paths.
class TKWHikvisionTrackerDisplayDetector : public TKWQuillonTrackerDisplayDetector {
public:
    using TKWQuillonTrackerDisplayDetector::TKWQuillonTrackerDisplayDetector;
    int64_t GetFigureIDFromIgnorePath() const override { return -2; }
    void OnMouseMove(const TKWMotionInfoRenderingData& ARenderData, TShiftState AShift, bool& ARepaintNeeded) override;
    bool OnMouseClick(const TKWMotionInfoRenderingData& ARenderData, TShiftState AShift, bool& ARepaintNeeded) override;
};

// ---- Rules that work on tracked objects: they list object IDs with alarm levels and take the
// objects themselves from the tracker's record of the same frame.

// A tracker object as a rule sees it: coloured green to red by its alarm level, with the
// tracker's direction drawn as an arrow from the box's centre.
class TKWQuillonFigure : public TKWFigure {
public:
    // ABase: the tracker's figure; AData: the rule's item ("ObjectType", "AlarmPercent",
    // "SpeedVector2d").
    TKWQuillonFigure(const TKWFigure& ABase, const IKWDataPtr& AData);
    void RenderFigure(TKWAnalyticsCanvas& ADirectX, const TRect& ARect) override;
    // The frame colour for the alarm level between the colours at 0 and at 100 %.
    void SetAlarmColors(uint32_t ANonAlarmed, uint32_t AAlarmed);
    double AlarmPercent() const { return FAlarmPercent; }
    TPoint Dir() const { return FDir; }
    bool HasDir() const { return FHasDir; }

private:
    TPoint FDir;
    bool FHasDir = false;
    double FAlarmPercent = 0;
};

class TKWQuillonTrackerBaseMotionInfoData : public TKWQuillonMotionInfoData {
public:
    // AData: the item's "Data"; the objects come from the frame's "Trackerv20" motion info.
    TKWQuillonTrackerBaseMotionInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    std::vector<std::unique_ptr<TKWQuillonFigure>> FFigures;
    IKWMotionInfoPtr FTrackerInfo;  // held while the data lives
};

class IKWQuillonTrackerBaseMotionInfo : public virtual IKWQuillonMotionInfo {
public:
    KW_IID("{3C823212-4042-414A-9C4D-E20A4AD32257}");
    // The bound (virtual units) of the objects at full alarm; False when none is.
    virtual bool GetAlarmedFiguresBound(TKWDXRect& ABound) = 0;
};

class TKWQuillonTrackerBaseMotionInfo : public TKWQuillonMotionInfo, public virtual IKWQuillonTrackerBaseMotionInfo {
    KW_INTERFACES(TKWQuillonMotionInfo, IKWQuillonTrackerBaseMotionInfo)
public:
    using TKWQuillonMotionInfo::TKWQuillonMotionInfo;
    static bool SupportIntelliZoom() { return true; }
    virtual TKWQuillonTrackerBaseMotionInfoData& GetMotionInfoPayload() = 0;
    uint32_t GetIntelliFigureCount() override { return uint32_t(GetMotionInfoPayload().FFigures.size()); }
    TKWFigure* GetIntelliFigureByIndex(int32_t AIndex) override;
    bool GetAlarmedFiguresBound(TKWDXRect& ABound) override;
    // Masks and objects as the tracker-based settings say (nil changes nothing).
    void UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) override;
    // Every object, untracked ones too.
    virtual void DrawFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData);

protected:
    bool FShowMask = true;
    bool FShowFigures = true;
    TKWAreaAlarmColors FAreaColors;  // the host's, for the area's drawing
};

void RegisterQuillonTracker();

}  // namespace kw::visual

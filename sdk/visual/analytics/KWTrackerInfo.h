#pragma once
// The first-generation tracker ("Tracker", version 1.0): its objects, detection areas, status
// and advanced-info text under "TrackInfo", high-resolution crops, and its display detector with
// a trail behind every object (kept 2 s after the object vanished).
//
// Threads: everything here runs on the thread that paints the view.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWTrackerObjects.h"

namespace kw::visual {

struct TKWSelectiveHDContent {
    IKWDataPtr HDData;     // the "SelectiveHD" tree
    IKWDataPtr HDContent;  // its "HDContent"
    std::vector<TRect> HDRectList;
    TSize HDResolution;
};

class TKWTrackerInfoData : public TKWMotionInfoData, public TKWTrackerObjects {
public:
    // AData: the item's "Data"; everything is read from its "TrackInfo" ("OSD", "Status",
    // "Figures", "SelectiveHD", "Areas", "DebugImages").
    explicit TKWTrackerInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "Tracker"; }

    TKWSelectiveHDContent FHDContent;
};

class IKWTrackerInfo : public virtual IKWMotionInfo, public virtual IKWTrackerObjectInfo {
public:
    KW_IID("{1B0746E4-93D6-422F-B9A6-50241F617CA3}");
    virtual const TKWSelectiveHDContent& GetHDContent() = 0;
    virtual void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) = 0;
};

class TKWTrackerInfo : public TKWTrackerInfoOf<TKWMotionInfo, IKWTrackerInfo> {
public:
    TKWTrackerInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "Tracker"; }
    static TGUID GetInterfaceID() { return IKWTrackerInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    const TKWSelectiveHDContent& GetHDContent() override { return FPayload.FHDContent; }
    void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;

protected:
    const TKWTrackerObjects& Objects() const override { return FPayload; }
    void DrawObjects(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override {
        DrawMatchedFigures(ADirectX, ARenderData);
    }

private:
    TKWTrackerInfoData FPayload;
};

class TKWTrackerDisplayDetectorSettings : public TKWBaseDisplayDetectorSettings {
public:
    // "ShowOSD" (false), "ShowMask", "ShowPaths", "ShowObjectType" (true when missing); the colours
    // "TrackedObjectColor", "NonTrackedObjectColor", "StoppedVisibleObjectColor",
    // "StoppedInvisibleObjectColor" of the objects by their state and "OverridePathColor" of every
    // path (ARGB integers; the defaults when missing, 0 for each path its own colour).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowOSD = false;
    bool ShowMask = true;
    bool ShowPaths = true;
    bool ShowObjectType = true;
    TKWFigureStateColors FigureColors;
    uint32_t OverridePathColor = 0;
};

class TKWTrackerDisplayDetector : public TKWTrackerPathDetector<TKWBaseDisplayDetector> {
public:
    static constexpr uint32_t PathGraceMSec = 2000;

    using TKWTrackerPathDetector::TKWTrackerPathDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    void UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) override;
    // The trails under the motion info's drawing; nil settings show everything but the text.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;

    bool RenderJustPaths = false;
};

void RegisterTrackerInfo();

}  // namespace kw::visual

/*
 * Turns one frame's traffic payload into a lane, a text and a list of measured vehicles, and
 * paints them. The payload is read once, in the TKWTrafficInfoData constructor, which joins each
 * vehicle to its figure in the tracker record of the same frame. For painting, the display
 * detector first writes its settings into the info as flags and then lets the base class draw.
 */
#include "sdk/visual/analytics/KWTrafficInfo.h"

#include "clientcommon/media/KWVideoFrame.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWTrackerInfo.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

// The payload goes on top of the copied figure, so its ID, colour and measurements win over the
// tracker's. The load is called here because a virtual call made in the base constructor would not
// reach this class's override.
TKWTrafficFigure::TKWTrafficFigure(const TKWFigure& ABase, const IKWDataPtr& AData) : TKWFigure(nullptr, "Figure_Id") {
    Assign(ABase);
    LoadFromKWData(AData);
}

void TKWTrafficFigure::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    FID = AData->ReadInteger("ID", 0);
    FColor = TRACKED_OBJECT_COLOR;
    FKmPerH = AData->ReadInteger("KmPerH", 0);
    FVisualLengthM = AData->ReadInteger("VisualLengthM", 0);
}

TKWTrafficInfoData::TKWTrafficInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame) : TKWMotionInfoData(AData) {
    if (!AData) return;
    const TKWMask areas = LoadMaskFromKWData(FindKWData(AData, "Areas"));
    // Of the first area the first four points count: five are cut to four, while three leave FLane
    // empty. Draw relies on this all-or-nothing rule.
    if (!areas.empty() && areas.front().size() >= 4) FLane.assign(areas.front().begin(), areas.front().begin() + 4);
    FOSD = AData->ReadString("OSD");
    FObjectCountPerTimeWindow = AData->ReadInteger("ObjectCountPerTimeWindow", 0);
    FSpeedAvgKmPerHPerTimeWindow = AData->ReadDouble("SpeedAvgKmPerHPerTimeWindow", 0);
    // Lane, text and averages are already set, so an info built without a frame lacks only its
    // vehicles.
    if (!ASourceVideoFrame) return;
    const kw::IKWMotionInfoPtr tracker = ASourceVideoFrame->GetMotionInfos().GetMotionInfo(TrackingMotionDetectorID);
    const IPtr<IKWTrackerInfo> trackerInfo = tracker ? tracker.Query<IKWTrackerInfo>() : nullptr;
    // the key is spelt so on the wire
    const IKWDataPtr figures = FindKWData(AData, "Figues");
    if (!trackerInfo || !figures) return;
    // Entries that are empty or unknown to the tracker are skipped, so an index into FFigures need
    // not match the index in the payload.
    for (int32_t i = 0; i < figures->GetCount(); ++i)
        if (const IKWDataPtr item = KWDataAt(figures, i))
            if (const TKWFigure* base = trackerInfo->GetFigureByID(LowID32(item->ReadInt64("ID", 0))))
                FFigures.push_back(std::make_unique<TKWTrafficFigure>(*base, item));
}

// FData is created even when there is no "Data" node, so the other methods use it without a null
// check.
TKWTrafficInfo::TKWTrafficInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWTrafficInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame)) {}

void TKWTrafficInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    // The size test guards the fixed indexes l[0] to l[3] below.
    if (FData->FLane.size() == 4 && FShowLane) {
        std::vector<TPoint> l;
        for (const TPoint& p : FData->FLane) l.push_back(MagnifyVirtualPoint(p, ARenderData));
        TKWZonePaper paper(ARenderData.FPanel);
        // the corridor from the start edge L0-L1 to the end edge L3-L2
        paper.AddPolygon({l[0], l[1], l[2], l[3]}, 0, 0);
        paper.Paint(ADirectX);
        // Drawn after Paint so that the edge lies over the fill. Only the start and end edges get
        // such a line, not the long sides L1-L2 and L3-L0.
        ADirectX.RenderLine({float(l[0].X), float(l[0].Y)}, {float(l[1].X), float(l[1].Y)}, ZONE_PAPER_BORDER_COLOR, 2);
        ADirectX.RenderLine({float(l[3].X), float(l[3].Y)}, {float(l[2].X), float(l[2].Y)}, ZONE_PAPER_BORDER_COLOR, 2);
    }
    if (FShowOSD && !FData->FOSD.empty()) ADirectX.RenderText(FData->FOSD, TRect(ARenderData.FPanel), 0, true);
    // Mask-only rendering leaves out the vehicles but keeps the lane and the text.
    if (!ARenderData.FMaskOnly) DrawMatchedFigures(ADirectX, ARenderData);
}

void TKWTrafficInfo::DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    RenderFigures(FigurePointers(FData->FFigures), ADirectX, ARenderData, FFigureRenderOptions, true);
}

IKWDataPtr TKWTrafficDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("ShowOSD", ShowOSD);
    data->WriteBoolean("ShowLane", ShowLane);
    return data;
}

// A null node gives the same values as a node without the keys, so settings never saved and
// settings saved without these keys behave alike.
void TKWTrafficDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    ShowOSD = AData ? AData->ReadBoolean("ShowOSD", false) : false;
    ShowLane = AData ? AData->ReadBoolean("ShowLane", true) : true;
}

void TKWTrafficDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                     TKWBaseDisplayDetectorSettings* ASettings) {
    if (const IPtr<IKWTrafficInfo> info = FMotionInfo ? FMotionInfo.Query<IKWTrafficInfo>() : nullptr) {
        // The cast gives null for missing settings and for settings of another type; both fall
        // back to lane on, text off. The flags stay in the info, so they are written again before
        // each base Draw.
        const auto* settings = dynamic_cast<TKWTrafficDisplayDetectorSettings*>(ASettings);
        info->SetShowOSDState(settings ? settings->ShowOSD : false);
        info->SetShowLaneState(settings ? settings->ShowLane : true);
    }
    TKWBaseDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}

void RegisterTraffic() {
    RegisterMotionInfoClass<TKWTrafficInfo>();
    RegisterDisplayClasses<TKWTrafficDisplayDetector, TKWTrafficDisplayDetectorSettings>("AlarmDetectorTraffic");
}

}  // namespace kw::visual

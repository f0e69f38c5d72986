/*
 * Reads a tracker item's "TrackInfo" tree into a payload, draws its objects and keeps the paths
 * behind them. The payload is filled once, in its constructor, and the motion info holds it for
 * its whole life. The display detector sweeps and then extends its paths on each UpDate. Its Draw
 * paints those paths first, then copies the settings onto the motion info and lets that draw
 * itself.
 */
#include "sdk/visual/analytics/KWTrackerInfo.h"

#include "platform/WinClock.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"

namespace kw::visual {

TKWTrackerInfoData::TKWTrackerInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    const IKWDataPtr info = FindKWData(AData, "TrackInfo");
    // Without "TrackInfo" the members keep their initial values: status "Disabled", no figures, no
    // areas.
    if (!info) return;
    FOSD = info->ReadString("OSD", "");
    FStatus = info->ReadString("Status", "Disabled");
    LoadFigures(FindKWData(info, "Figures"), CreatePlainTrackerFigure);
    if (const IKWDataPtr hd = FindKWData(info, "SelectiveHD")) {
        FHDContent.HDData = hd;
        FHDContent.HDContent = FindKWData(hd, "HDContent");
        // Nil entries are skipped, so a position in HDRectList can differ from the one in the
        // tree.
        if (const IKWDataPtr rects = FindKWData(hd, "HDRectList"))
            for (int32_t i = 0; i < rects->GetCount(); ++i)
                if (const IKWDataPtr r = KWDataAt(rects, i))
                    FHDContent.HDRectList.push_back({r->ReadInteger("x1", 0), r->ReadInteger("y1", 0), r->ReadInteger("x2", 0), r->ReadInteger("y2", 0)});
        // A missing "HDInfo" hands nil to the outer lookup, so this line relies on FindKWData
        // accepting a nil tree.
        if (const IKWDataPtr res = FindKWData(FindKWData(hd, "HDInfo"), "Resolution"))
            FHDContent.HDResolution = {res->ReadInteger("Width", 0), res->ReadInteger("Height", 0)};
    }
    FAreas = LoadMaskFromKWData(FindKWData(info, "Areas"));
    FDebugImages = FindKWData(info, "DebugImages");
}

// The base receives the whole item, the payload only its "Data" tree.
TKWTrackerInfo::TKWTrackerInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWTrackerInfoOf(AData, ASourceVideoFrame), FPayload(FindKWData(AData, "Data")) {}

// Draw gets here through DrawObjects, after its CanShow check and inside its blend scope; a direct
// call has neither.
void TKWTrackerInfo::DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    RenderFigures(FigurePointers(FPayload.FFigures), ADirectX, ARenderData, FFigureRenderOptions, true);
}

IKWDataPtr TKWTrackerDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("ShowOSD", ShowOSD);
    data->WriteBoolean("ShowMask", ShowMask);
    data->WriteBoolean("ShowPaths", ShowPaths);
    data->WriteBoolean("ShowObjectType", ShowObjectType);
    WriteFigureColorSettings(data, FigureColors, OverridePathColor);
    return data;
}

void TKWTrackerDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    // Nil reads as an empty tree, so loading resets every field instead of merging. The defaults
    // below repeat the member initialisers, which Draw uses for nil settings; change both
    // together.
    const IKWDataPtr d = AData ? AData : CreateKWData();
    ShowOSD = d->ReadBoolean("ShowOSD", false);
    ShowMask = d->ReadBoolean("ShowMask", true);
    ShowPaths = d->ReadBoolean("ShowPaths", true);
    ShowObjectType = d->ReadBoolean("ShowObjectType", true);
    ReadFigureColorSettings(d, FigureColors, OverridePathColor);
}

void TKWTrackerDisplayDetector::UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) {
    TKWBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    const IPtr<IKWTrackerInfo> info = AMotionInfo ? AMotionInfo.Query<IKWTrackerInfo>() : nullptr;
    // A nil motion info, or one of another kind, leaves the paths neither swept nor extended.
    if (!info) return;
    // The sweep runs only here, so an expired path stays in the list until the next tracker frame
    // arrives.
    SweepPaths(*info, [](const TKWTrackerFigurePath& APath, uint32_t ANow) { return APath.NeedToDelete(ANow, PathGraceMSec); });
    for (int32_t i = 0; i < info->GetFigureCount(); ++i) FPaths.Follow(*info->GetFigureByIndex(i), PathWidth, nullptr);
}

void TKWTrackerDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                     TKWBaseDisplayDetectorSettings* ASettings) {
    TKWTrackerDisplayDetectorSettings defaults;
    const auto* settings = dynamic_cast<TKWTrackerDisplayDetectorSettings*>(ASettings);
    // Settings of another class are treated like nil.
    if (!settings) settings = &defaults;
    if (settings->ShowPaths) FPaths.DrawTracked(ADirectX, ARenderData, PathColor(settings->OverridePathColor));
    if (RenderJustPaths) return;
    const IPtr<IKWTrackerInfo> info = FMotionInfo ? FMotionInfo.Query<IKWTrackerInfo>() : nullptr;
    if (!info) return;
    // Colours and flags are stored in the motion info itself and stay there after this call, so
    // they are set again before each drawing.
    for (int32_t i = 0; i < info->GetFigureCount(); ++i)
        if (TKWFigure* f = info->GetFigureByIndex(i)) f->SetStateColors(settings->FigureColors);
    info->SetShowOSDState(settings->ShowOSD);
    info->SetShowMaskState(settings->ShowMask);
    info->SetRenderFigureOption(TKWRenderFigureOption::rfoObjectType, settings->ShowObjectType);
    info->Draw(ADirectX, ARenderData);
}

void RegisterTrackerInfo() {
    RegisterMotionInfoClass<TKWTrackerInfo>();
    RegisterDisplayClasses<TKWTrackerDisplayDetector, TKWTrackerDisplayDetectorSettings>("Tracker");
}

}  // namespace kw::visual

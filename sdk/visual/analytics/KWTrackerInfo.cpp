#include "sdk/visual/analytics/KWTrackerInfo.h"

#include "platform/WinClock.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"

namespace kw::visual {

TKWTrackerInfoData::TKWTrackerInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    const IKWDataPtr info = FindKWData(AData, "TrackInfo");
    if (!info) return;
    FOSD = info->ReadString("OSD", "");
    FStatus = info->ReadString("Status", "Disabled");
    if (const IKWDataPtr figures = FindKWData(info, "Figures"))
        for (int32_t i = 0; i < figures->GetCount(); ++i)
            if (const IKWDataPtr f = KWDataAt(figures, i)) FFigures.push_back(std::make_unique<TKWFigure>(f, "ID"));
    if (const IKWDataPtr hd = FindKWData(info, "SelectiveHD")) {
        FHDContent.HDData = hd;
        FHDContent.HDContent = FindKWData(hd, "HDContent");
        if (const IKWDataPtr rects = FindKWData(hd, "HDRectList"))
            for (int32_t i = 0; i < rects->GetCount(); ++i)
                if (const IKWDataPtr r = KWDataAt(rects, i))
                    FHDContent.HDRectList.push_back({r->ReadInteger("x1", 0), r->ReadInteger("y1", 0), r->ReadInteger("x2", 0), r->ReadInteger("y2", 0)});
        if (const IKWDataPtr res = FindKWData(FindKWData(hd, "HDInfo"), "Resolution"))
            FHDContent.HDResolution = {res->ReadInteger("Width", 0), res->ReadInteger("Height", 0)};
    }
    FAreas = LoadMaskFromKWData(FindKWData(info, "Areas"));
    FDebugImages = FindKWData(info, "DebugImages");
}

TKWTrackerInfo::TKWTrackerInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame), FPayload(FindKWData(AData, "Data")) {}

TKWFigure* TKWTrackerInfo::GetFigureByID(int32_t AID) { return FigureAt(FPayload.FFigures, FigureIndexByID(FPayload.FFigures, AID)); }

TKWFigure* TKWTrackerInfo::GetFigureByIndex(int32_t AIndex) { return FigureAt(FPayload.FFigures, AIndex); }

int32_t TKWTrackerInfo::GetFigureIndexByID(int32_t AID) { return FigureIndexByID(FPayload.FFigures, AID); }

void TKWTrackerInfo::DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    RenderFigures(FigurePointers(FPayload.FFigures), ADirectX, ARenderData, FFigureRenderOptions, true);
}

void TKWTrackerInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    if (FShowMask) DrawMask(FPayload.FAreas, ARenderData, ADirectX);
    if (FShowOSD) {
        const TKWDXRect& p = ARenderData.FPanel;
        ADirectX.RenderText(FPayload.FOSD, {int32_t(p.Left()), int32_t(p.Top()), int32_t(p.Right()), int32_t(p.Bottom())}, 0, true);
    }
    if (!ARenderData.FMaskOnly) DrawMatchedFigures(ADirectX, ARenderData);
}

IKWDataPtr TKWTrackerDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("ShowOSD", ShowOSD);
    data->WriteBoolean("ShowMask", ShowMask);
    data->WriteBoolean("ShowPaths", ShowPaths);
    data->WriteBoolean("ShowObjectType", ShowObjectType);
    return data;
}

void TKWTrackerDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr d = AData ? AData : CreateKWData();
    ShowOSD = d->ReadBoolean("ShowOSD", false);
    ShowMask = d->ReadBoolean("ShowMask", true);
    ShowPaths = d->ReadBoolean("ShowPaths", true);
    ShowObjectType = d->ReadBoolean("ShowObjectType", true);
}

void TKWTrackerDisplayDetector::UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) {
    TKWBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    const IPtr<IKWTrackerInfo> info = AMotionInfo ? AMotionInfo.Query<IKWTrackerInfo>() : nullptr;
    if (!info) return;
    if (DeleteFigures)
        FPaths.Sweep([&](const TKWTrackerFigurePath& APath) { return info->GetFigureIndexByID(LowID32(APath.ID())) != -1; },
                     [](const TKWTrackerFigurePath& APath, uint32_t ANow) { return APath.NeedToDelete(ANow, PathGraceMSec); });
    for (int32_t i = 0; i < info->GetFigureCount(); ++i) FPaths.Follow(*info->GetFigureByIndex(i), PathWidth, nullptr);
}

void TKWTrackerDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                     TKWBaseDisplayDetectorSettings* ASettings) {
    TKWTrackerDisplayDetectorSettings defaults;
    const auto* settings = dynamic_cast<TKWTrackerDisplayDetectorSettings*>(ASettings);
    if (!settings) settings = &defaults;
    if (settings->ShowPaths) FPaths.DrawTracked(ADirectX, ARenderData, OverridePathColor);
    if (RenderJustPaths) return;
    const IPtr<IKWTrackerInfo> info = FMotionInfo ? FMotionInfo.Query<IKWTrackerInfo>() : nullptr;
    if (!info) return;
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

#include "sdk/visual/analytics/KWTrackerInfo.h"

#include "platform/WinClock.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"

namespace kw::visual {

namespace {
int32_t Low32(int64_t AValue) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(AValue))); }
}  // namespace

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

TKWFigure* TKWTrackerInfo::GetFigureByID(int32_t AID) {
    const int32_t i = GetFigureIndexByID(AID);
    return i < 0 ? nullptr : FPayload.FFigures[size_t(i)].get();
}

TKWFigure* TKWTrackerInfo::GetFigureByIndex(int32_t AIndex) {
    return AIndex >= 0 && AIndex < GetFigureCount() ? FPayload.FFigures[size_t(AIndex)].get() : nullptr;
}

int32_t TKWTrackerInfo::GetFigureIndexByID(int32_t AID) {
    for (size_t i = 0; i < FPayload.FFigures.size(); ++i)
        if (Low32(FPayload.FFigures[i]->ID()) == AID) return int32_t(i);
    return -1;
}

void TKWTrackerInfo::DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    std::vector<TKWFigure*> list;
    for (auto& f : FPayload.FFigures) list.push_back(f.get());
    RenderFigures(list, ADirectX, ARenderData, FFigureRenderOptions, true);
}

void TKWTrackerInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    ADirectX.SetNoTexture();
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    struct TBlendOff {
        TKWAnalyticsCanvas& C;
        ~TBlendOff() { C.SetAlphaBlend(false); }
    } off{ADirectX};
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

TKWTrackerFigurePath* TKWTrackerDisplayDetector::PathOf(int64_t AID) const {
    for (const auto& p : FFigurePaths)
        if (p->ID() == AID) return p.get();
    return nullptr;
}

void TKWTrackerDisplayDetector::UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) {
    TKWBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    const IPtr<IKWTrackerInfo> info = AMotionInfo ? AMotionInfo.Query<IKWTrackerInfo>() : nullptr;
    if (!info) return;
    if (DeleteFigures) {
        const uint32_t now = GetTickCount();
        for (size_t i = FFigurePaths.size(); i-- > 0;) {
            TKWTrackerFigurePath& path = *FFigurePaths[i];
            path.Mark(info->GetFigureIndexByID(Low32(path.ID())) != -1);
            if (path.NeedToDelete(now, PathGraceMSec)) FFigurePaths.erase(FFigurePaths.begin() + std::ptrdiff_t(i));
        }
    }
    for (int32_t i = 0; i < info->GetFigureCount(); ++i) {
        TKWFigure* figure = info->GetFigureByIndex(i);
        TKWTrackerFigurePath* path = PathOf(figure->ID());
        if (!path) path = FFigurePaths.emplace_back(std::make_unique<TKWTrackerFigurePath>(figure->ID(), nullptr)).get();
        path->Update(*figure, PathWidth);
    }
}

void TKWTrackerDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                     TKWBaseDisplayDetectorSettings* ASettings) {
    TKWTrackerDisplayDetectorSettings defaults;
    const auto* settings = dynamic_cast<TKWTrackerDisplayDetectorSettings*>(ASettings);
    if (!settings) settings = &defaults;
    if (settings->ShowPaths) {
        ADirectX.SetNoTexture();
        ADirectX.SetAlphaBlend(true);
        for (const auto& path : FFigurePaths)
            if (path->Tracked()) path->DrawPath(ADirectX, ARenderData, OverridePathColor);
        ADirectX.SetAlphaBlend(false);
    }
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
    RegisterDisplayDetectorClass(
        "Tracker",
        [](const TGUID& AID, const IKWMotionInfoPtr& AInfo, int32_t ASurface,
           TKWAnalyticsCanvas* ADirectX) -> std::unique_ptr<TKWBaseDisplayDetector> {
            return TKWBaseDisplayDetector::New<TKWTrackerDisplayDetector>(AID, AInfo, ASurface, ADirectX);
        },
        []() -> std::unique_ptr<TKWBaseDisplayDetectorSettings> { return std::make_unique<TKWTrackerDisplayDetectorSettings>(); });
}

}  // namespace kw::visual

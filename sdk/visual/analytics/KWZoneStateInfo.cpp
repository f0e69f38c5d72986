#include "sdk/visual/analytics/KWZoneStateInfo.h"

#include <algorithm>
#include <cmath>

#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

namespace {

double Percent(const IKWDataPtr& AData) {
    const double p = AData->ReadDouble("AlarmPercent", 0);
    return std::isnan(p) ? 1.0 : p;
}

}  // namespace

void TKWTurnInfoLine::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    FGood = AData->ReadBoolean("is_good_", false);
    FEnd = {AData->ReadInteger("end_virtual_x_", 0), AData->ReadInteger("end_virtual_y_", 0)};
    FStart = {AData->ReadInteger("start_virtual_x_", 0), AData->ReadInteger("start_virtual_y_", 0)};
}

TKWTurnInfoData::TKWTurnInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    if (!AData) return;
    FDetect = AData->ReadBoolean("detect_", false);
    FMatchedEdges = AData->ReadInteger("matched_edges_", 0);
    if (const IKWDataPtr lines = FindKWData(AData, "lines_"))
        for (int32_t i = 0; i < lines->GetCount(); ++i)
            if (const IKWDataPtr item = KWDataAt(lines, i)) FLines.emplace_back().LoadFromKWData(item);
    if (const IKWDataPtr good = FindKWData(AData, "is_good_"))
        for (int32_t i = 0; i < good->GetCount() && i < int32_t(FLines.size()); ++i)
            FLines[size_t(i)].FGood = good->ReadBoolean(i);
}

TKWTurnInfo::TKWTurnInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame), FData(std::make_unique<TKWTurnInfoData>(FindKWData(AData, "Data"))) {}

TKWTurnInfoLine TKWTurnInfo::GetLineByIndex(int32_t AIndex) {
    return AIndex >= 0 && AIndex < GetLineCount() ? FData->FLines[size_t(AIndex)] : TKWTurnInfoLine{};
}

float TKWTurnInfo::LineWidth(float APanelWidth) { return std::clamp(APanelWidth / 320, 0.5f, 2.5f); }

void TKWTurnInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    const float width = LineWidth(ARenderData.FPanel.Width());
    for (const TKWTurnInfoLine& line : FData->FLines) {
        const TPoint a = MagnifyVirtualPoint(line.FStart, ARenderData), b = MagnifyVirtualPoint(line.FEnd, ARenderData);
        ADirectX.RenderLine({float(a.X), float(a.Y)}, {float(b.X), float(b.Y)}, line.FGood ? TURN_GOOD_LINE_COLOR : TURN_BAD_LINE_COLOR,
                            width);
    }
}

TKWDisappearInfoData::TKWDisappearInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    if (AData) {
        FDetected = AData->ReadBoolean("Detected", false);
        FAlarmPrecent = Percent(AData);
        FAreas = LoadMaskFromKWData(FindKWData(AData, "Areas"));
        FLowLight = AData->ReadBoolean("LowLight", false);
        FObjLight = AData->ReadInteger("ObjLight", 0);
    }
    FColor = AlarmBlendColor(FAlarmPrecent);
}

TKWDisappearInfo::TKWDisappearInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame), FData(std::make_unique<TKWDisappearInfoData>(FindKWData(AData, "Data"))) {}

std::string TKWDisappearInfo::LowLightText(int32_t AObjLight) {
    return "Low Light.\r\nReceived Light: " + std::to_string(AObjLight);
}

void TKWDisappearInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    TKWZonePaper paper(ARenderData.FPanel);
    DrawMask(FData->FAreas, ARenderData, ADirectX, &paper);
    D3DXVECTOR2 centre{0, 0};
    if (!paper.Polygons().empty()) {
        TKWZonePaper::TPolygon& first = paper.Polygons().front();
        first.Color = first.BorderColor = FData->FColor;
        const TKWDXRect bound = CalculateAreaBound(first.Points);
        centre = {(bound.Left() + bound.Right()) / 2, (bound.Top() + bound.Bottom()) / 2};
    }
    paper.Paint(ADirectX);
    if (!FData->FLowLight) return;
    const float w = ARenderData.FPanel.Width(), h = ARenderData.FPanel.Height();
    const TRect box{int32_t(std::lround(centre.x - w / 2)), int32_t(std::lround(centre.y - h / 2)),
                    int32_t(std::lround(centre.x - w / 2 + w)), int32_t(std::lround(centre.y - h / 2 + h))};
    ADirectX.RenderText(LowLightText(FData->FObjLight), box, DT_CENTER | DT_VCENTER, true);
}

TKWCrowdInfoData::TKWCrowdInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    if (AData) {
        FDetected = AData->ReadBoolean("Detected", false);
        FAreaPercent = AData->ReadInteger("AreaPercent", 0);
        FAlarmPercent = Percent(AData);
        FAreas = LoadMaskFromKWData(FindKWData(AData, "Areas"));
    }
    FColor = AlarmBlendColor(FAlarmPercent);
}

TKWCrowdInfo::TKWCrowdInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame), FData(std::make_unique<TKWCrowdInfoData>(FindKWData(AData, "Data"))) {}

void TKWCrowdInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    TKWZonePaper paper(ARenderData.FPanel);
    DrawColorMask(FData->FAreas, ARenderData, ADirectX, &paper, FData->FColor, FData->FColor);
    paper.Paint(ADirectX);
}

void RegisterZoneStateFamilies() {
    RegisterMotionInfoClass<TKWTurnInfo>();
    RegisterMotionInfoClass<TKWDisappearInfo>();
    RegisterMotionInfoClass<TKWCrowdInfo>();
}

}  // namespace kw::visual

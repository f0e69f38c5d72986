/*
 * Turns the data tree of a direction rule into figures and a sign, and draws them. Building the
 * motion info builds its payload, which in turn loads the figures. On drawing, a figure becomes a
 * corner frame with an arrow, and AddToZone supplies the sign. The display detector hands its
 * setting to the motion info before the base draws it, so that flag lives in the info, not in the
 * detector.
 */
#include "sdk/visual/analytics/KWDirectionInfo.h"

#include <cmath>

#include "sdk/visual/analytics/KWAnalyticsCanvas.h"

namespace kw::visual {

namespace {
constexpr uint32_t KYellow = 0xFFFFFF00;
constexpr float KArrowLength = 25;
}  // namespace

uint32_t DirectionFigureColor(double AAlarmPercent) {
    const double p = AAlarmPercent;
    if (std::isnan(p) || p <= 0.5) return BlendARGB(NON_ALARMED_OBJECT_COLOR, KYellow, float(2 * (std::isnan(p) ? 0 : p)));
    return BlendARGB(KYellow, ALARMED_OBJECT_COLOR, float(2 * (p - 0.5)));
}

// The base gets null and the loading is done here, because a virtual call made inside the base
// constructor would not reach this class's override.
TKWDirectionFigure::TKWDirectionFigure(const IKWDataPtr& AData) : TKWFigure(nullptr, "Figure_Id") { LoadFromKWData(AData); }

// Null data leaves the figure as it was. The base loads first, so the box, tracking flag and
// colour set below are the ones that stand.
void TKWDirectionFigure::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    TKWFigure::LoadFromKWData(AData);
    const D3DXVECTOR2 v{float(AData->ReadInteger("Deg_X", 0)), float(AData->ReadInteger("Deg_Y", 0))};
    FAlarmPercent = AData->ReadDouble("AlarmPercent", 1.0);
    if (std::isnan(FAlarmPercent)) FAlarmPercent = 1.0;
    // a standing object has no direction: no arrow rather than one of NaN length
    const float length = D3DXVec2Length(v);
    // Only the direction of the movement survives, not its size: (3, 4) has length 5, is scaled by
    // 25 / 5 and becomes (15, 20), and (300, 400) gives the same arrow.
    FArrow = length > 0 && std::isfinite(length) ? v * (KArrowLength / length) : D3DXVECTOR2{0, 0};
    FRect = LoadRect(AData);
    FTracked = FAlarmPercent > 0.75;
    FColor = AlarmBlendColor(FAlarmPercent);
}

// The zero vector stands for "no direction" and draws nothing. The arrow is in screen pixels, so
// it keeps its length whatever the size of the panel. For an arrow of (25, 0), back is (-7.5, 0)
// and side is (0, 5), so the head's strokes end 7.5 pixels behind the tip and 5 to either side.
void TKWDirectionFigure::DrawArrow(TKWAnalyticsCanvas& ADirectX, D3DXVECTOR2 ACentre) const {
    if (FArrow.x == 0 && FArrow.y == 0) return;
    const D3DXVECTOR2 end = ACentre + FArrow;
    ADirectX.RenderLine(ACentre, end, DIRECTION_ARROW_COLOR, 2);
    // the head: two strokes back from the tip
    const D3DXVECTOR2 back = FArrow * -0.3f, side{-FArrow.y * 0.2f, FArrow.x * 0.2f};
    ADirectX.RenderLine(end, end + back + side, DIRECTION_ARROW_BORDER_COLOR, 1);
    ADirectX.RenderLine(end, end + back - side, DIRECTION_ARROW_BORDER_COLOR, 1);
}

// Uses the colour stored at load time and the centre of the given place; FLastDisplayRect is left
// alone.
void TKWDirectionFigure::Draw(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& AOverridePlace) {
    RenderSpecRect(ADirectX, AOverridePlace, FColor, 1);
    DrawArrow(ADirectX, {(AOverridePlace.Left() + AOverridePlace.Right()) / 2, (AOverridePlace.Top() + AOverridePlace.Bottom()) / 2});
}

void TKWDirectionFigure::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    const TKWDXRect box(MagnifyVirtualRect(FRect, ARenderData));
    TKWDXRect cropped = box;
    cropped.Crop(ARenderData.FPanel);
    FLastDisplayRect = cropped;
    RenderSpecRect(ADirectX, cropped, DirectionFigureColor(FAlarmPercent), 1);
    // The arrow starts from the uncropped box, so it stays on the object when the panel cuts the
    // frame: a box from 290 to 330 in a panel ending at 320 is framed to 320, but its arrow starts
    // at 310, not 305.
    DrawArrow(ADirectX, {(box.Left() + box.Right()) / 2, (box.Top() + box.Bottom()) / 2});
}

TKWDirectionInfoData::TKWDirectionInfoData(const IKWDataPtr& AData) : TKWZoneRuleInfoData(AData) {
    if (!AData) return;
    // -1 marks a missing coordinate, and AddToZone takes either one being -1 as no location at
    // all.
    FCenter = {AData->ReadInteger("LocationX", -1), AData->ReadInteger("LocationY", -1)};
    FTargetDeg = AData->ReadDouble("Target_deg", 0);
    FMaxDeltaDeg = AData->ReadDouble("Max_delta_deg", 0);
    LoadZone(AData, [](const IKWDataPtr& AItem) { return std::make_unique<TKWDirectionFigure>(AItem); });
}

TKWDirectionInfo::TKWDirectionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWZoneRuleInfo(AData, ASourceVideoFrame) {
    // The payload object is created here in every case, so AddToZone can use FData without a null
    // check.
    FData = std::make_unique<TKWDirectionInfoData>(FindKWData(AData, "Data"));
}

// A stored location is in virtual coordinates and has to be mapped to the screen, while the
// fallback is computed from the panel and is already in pixels. A 320 x 240 panel at the origin
// gives the anchor (160, 120) and a length of 320 / 6, rounded to 53.
void TKWDirectionInfo::AddToZone(TKWZonePaper& APaper, const TKWMotionInfoRenderingData& ARenderData) {
    if (!FShowDirection) return;
    const TKWDXRect& panel = ARenderData.FPanel;
    const TPoint anchor = FData->FCenter.X == -1 || FData->FCenter.Y == -1
                              ? TPoint{int32_t(std::lround(panel.Width() / 2 + panel.Left())),
                                       int32_t(std::lround(panel.Height() / 2 + panel.Top()))}
                              : MagnifyVirtualPoint(FData->FCenter, ARenderData);
    APaper.AddThresholdedDirection(anchor.X, anchor.Y, int32_t(std::lround(panel.Width() / 6)), FData->FTargetDeg,
                                   FData->FMaxDeltaDeg, FShowThreshold);
}

IKWDataPtr TKWDirectionDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("ShowDirection", ShowDirection);
    return data;
}

// Null data and a missing key both turn the sign on, so loading never keeps an earlier value.
void TKWDirectionDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    ShowDirection = AData ? AData->ReadBoolean("ShowDirection", true) : true;
}

void TKWDirectionDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                       TKWBaseDisplayDetectorSettings* ASettings) {
    // The flag must be set before the base call, since AddToZone reads it during that draw. It is
    // written on each draw, so null settings or settings of another class bring the sign back
    // instead of leaving the last state. An info without this interface is drawn as it is.
    if (const IPtr<IKWDirectionInfo> info = FMotionInfo ? FMotionInfo.Query<IKWDirectionInfo>() : nullptr) {
        const auto* settings = dynamic_cast<TKWDirectionDisplayDetectorSettings*>(ASettings);
        info->SetShowDirectionState(settings ? settings->ShowDirection : true);
    }
    TKWBaseDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}

// The unstopping display types are aliases, so both names get the same display and settings
// classes; what differs between the rules lies in their motion infos.
void RegisterDirectionFamilies() {
    RegisterMotionInfoClass<TKWDirectionInfo>();
    RegisterMotionInfoClass<TKWUnStoppingInfo>();
    RegisterDisplayClasses<TKWDirectionDisplayDetector, TKWDirectionDisplayDetectorSettings>("AlarmDetectorDirection");
    RegisterDisplayClasses<TKWUnStoppingDisplayDetector, TKWUnStoppingDisplayDetectorSettings>("AlarmDetectorUnstopping");
}

}  // namespace kw::visual

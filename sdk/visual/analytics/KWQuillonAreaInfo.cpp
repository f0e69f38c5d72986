/*
 * Turns the results of the cover, stolen object, abandoned object and rotation detectors into
 * payloads and paints them over the picture. Parsing happens once, in the constructors; Draw only
 * scales the stored virtual coordinates to the current panel. UpdateSettings has to come before
 * Draw, because it sets the flag that Draw tests first. The area classes share one Draw with a
 * hook for extras, while rotation has a Draw of its own.
 */
#include "sdk/visual/analytics/KWQuillonAreaInfo.h"

#include <algorithm>

#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWZonePaper.h"
#include "sdk/visual/analytics/KWZoneStateInfo.h"
#include "sdk/visual/render/KWDirectX.h"

namespace kw::visual {

IKWDataPtr TKWCoverDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = TKWQuillonDisplayDetectorSettings::SaveToKWData();
    data->WriteBoolean("ShowMask", ShowMask);
    return data;
}

// A null tree resets the flag to false instead of keeping the former value, so loading always ends
// in a defined state.
void TKWCoverDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    TKWQuillonDisplayDetectorSettings::LoadFromKWData(AData);
    ShowMask = AData ? AData->ReadBoolean("ShowMask", false) : false;
}

// Without data the mask stays empty and the base still sets its colours, so the payload can be
// drawn either way.
TKWCoverInfoData::TKWCoverInfoData(const IKWDataPtr& AData) : TKWQuillonMotionInfoData(AData) {
    if (AData) FMask = LoadMaskFromArrayKWData(FindKWData(AData, "Masks"));
}

// Null settings or settings of another type fail the cast and leave the flag as it was.
void TKWQuillonAreaInfo::UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) {
    if (const auto* s = dynamic_cast<TKWCoverDisplayDetectorSettings*>(ASettings)) FShowMask = s->ShowMask;
}

void TKWQuillonAreaInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow() || !FShowMask) return;
    // The scope lasts to the end of the function, so it covers DrawOver as well.
    const TKWAnalyticsBlendScope blend(ADirectX);
    TKWZonePaper paper(ARenderData.FPanel);
    DrawColorMask(Mask(), ARenderData, ADirectX, &paper, ColorValueToARGB(AreaPayload().FAlarmColor),
                  ColorValueToARGB(AreaPayload().FAlarmBorderColor));
    // The areas have to be painted before DrawOver, or they would cover the object frames.
    paper.Paint(ADirectX);
    DrawOver(ADirectX, ARenderData);
}

TKWCoverInfo::TKWCoverInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonAreaInfo(AData, ASourceVideoFrame), FData(std::make_unique<TKWCoverInfoData>(FindKWData(AData, "Data"))) {}

// AData must not be null; the list loop below passes on only items it has found.
TKWAbandonedObjectData::TKWAbandonedObjectData(const IKWDataPtr& AData) {
    FID = AData->ReadInt64("Id", 0);
    FRect = LoadRect(FindKWData(AData, "Rect"));
    FAlarmPercent = AData->ReadDouble("AlarmPercent", 0);
    // The colour is fixed at parse time. At 50 percent, 0x6000C800 and 0x80FF0000 mix to
    // 0x70806400, the alpha included.
    FColor = AlarmScaleBlend(ALARM_SCALE_GREEN, ALARM_SCALE_RED, FAlarmPercent);
}

// The mask has already been read by the base, so only the object list and its own values are left.
// Null entries are skipped, so an object's index can be lower than its place in the list.
TKWAbandonedObjectInfoData::TKWAbandonedObjectInfoData(const IKWDataPtr& AData) : TKWCoverInfoData(AData) {
    if (!AData) return;
    FDetectPercent = AData->ReadDouble("DetectPercent", 0);
    if (const IKWDataPtr list = FindKWData(AData, "AbandonedObjects"))
        for (int32_t i = 0; i < list->GetCount(); ++i)
            if (const IKWDataPtr item = KWDataAt(list, i)) FAbandonedObjects.push_back(std::make_unique<TKWAbandonedObjectData>(item));
}

TKWQuillonAbandonedObjectInfo::TKWQuillonAbandonedObjectInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonAreaInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWAbandonedObjectInfoData>(FindKWData(AData, "Data"))) {}

// The rectangles are scaled on each draw, so the frames follow the panel size while their width
// stays at 2 pixels.
void TKWQuillonAbandonedObjectInfo::DrawOver(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    for (const auto& o : FData->FAbandonedObjects)
        RenderSpecRect(ADirectX, TKWDXRect(MagnifyVirtualRect(o->Rect(), ARenderData)), o->Color(), 2);
}

// Lines and their verdicts arrive as two parallel lists, so the lines have to be read first to
// give the verdicts a place.
TKWQuillonRotationInfoData::TKWQuillonRotationInfoData(const IKWDataPtr& AData) : TKWQuillonMotionInfoData(AData) {
    if (!AData) return;
    if (const IKWDataPtr lines = FindKWData(AData, "Lines"))
        for (int32_t i = 0; i < lines->GetCount(); ++i)
            if (const IKWDataPtr l = KWDataAt(lines, i)) {
                TKWQuillonRotationLine& line = FLines.emplace_back();
                line.FStart = {l->ReadInteger("X0", 0), l->ReadInteger("Y0", 0)};
                line.FEnd = {l->ReadInteger("X1", 0), l->ReadInteger("Y1", 0)};
            }
    if (const IKWDataPtr good = FindKWData(AData, "IsGood"))
        for (int32_t i = 0; i < good->GetCount() && i < int32_t(FLines.size()); ++i) FLines[size_t(i)].FGood = good->ReadBoolean(i);
}

TKWQuillonRotationInfo::TKWQuillonRotationInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonMotionInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWQuillonRotationInfoData>(FindKWData(AData, "Data"))) {}

// Negative and too large indexes both give a default line with FGood false, so a caller that must
// tell it from a real one should check GetLineCount.
TKWQuillonRotationLine TKWQuillonRotationInfo::GetLineByIndex(int32_t AIndex) {
    return AIndex >= 0 && AIndex < GetLineCount() ? FData->FLines[size_t(AIndex)] : TKWQuillonRotationLine{};
}

void TKWQuillonRotationInfo::UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) {
    if (const auto* s = dynamic_cast<TKWCoverDisplayDetectorSettings*>(ASettings)) FShowLines = s->ShowMask;
}

void TKWQuillonRotationInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow() || !FShowLines) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    const float width = TKWTurnInfo::LineWidth(ARenderData.FPanel.Width());
    // Lines are painted in list order, so where two cross the later one lies on top.
    for (const TKWQuillonRotationLine& line : FData->FLines) {
        const TPoint a = MagnifyVirtualPoint(line.FStart, ARenderData), b = MagnifyVirtualPoint(line.FEnd, ARenderData);
        ADirectX.RenderLine({float(a.X), float(a.Y)}, {float(b.X), float(b.Y)}, line.FGood ? TURN_GOOD_LINE_COLOR : TURN_BAD_LINE_COLOR,
                            width);
    }
}

// Links class names to types, so results, detectors and settings can be created from a name. The
// names in the loop have to match the GetMotionInfoClassName strings of the four classes; all four
// share one detector and one settings type.
void RegisterQuillonAreas() {
    RegisterMotionInfoClass<TKWCoverInfo>();
    RegisterMotionInfoClass<TKWStolenObjectInfo>();
    RegisterMotionInfoClass<TKWQuillonAbandonedObjectInfo>();
    RegisterMotionInfoClass<TKWQuillonRotationInfo>();
    using TDetector = TKWQuillonAreaDisplayDetector;
    for (const char* name : {"AlarmDetectorCoverv20", "AlarmDetectorStolenObjectv20", "AlarmDetectorAbandonedObjectv20",
                             "AlarmDetectorRotationv20"})
        RegisterDisplayClasses<TDetector, TKWCoverDisplayDetectorSettings>(name);
}

}  // namespace kw::visual

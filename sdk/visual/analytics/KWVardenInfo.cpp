#include "sdk/visual/analytics/KWVardenInfo.h"

#include <algorithm>

#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

TKWVardenEmergencyLaneInfo::TKWVardenEmergencyLaneInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {
    FUseStripTexture = true;
}
TKWVardenForbiddenZoneInfo::TKWVardenForbiddenZoneInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {
    FUseStripTexture = true;
}
TKWVardenLaneInfo::TKWVardenLaneInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenTrafficFlowInfo::TKWVardenTrafficFlowInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {
    FUseStripTexture = false;
}
TKWVardenStopPlateInfo::TKWVardenStopPlateInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenUTurnInfo::TKWVardenUTurnInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenWhiteLineInfo::TKWVardenWhiteLineInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenTrafficLineInfo::TKWVardenTrafficLineInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenWrongWayInfo::TKWVardenWrongWayInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenCongestionInfo::TKWVardenCongestionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}

TKWVardenStoppedObjectInfo::TKWVardenStoppedObjectInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonRuleInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWQuillonEntryInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame)) {}

bool TKWVardenStoppedObjectInfo::GetAlarmedFiguresBound(TKWDXRect& ABound) {
    float l = 2147483648.f, t = 2147483648.f, r = -2147483648.f, b = -2147483648.f;
    bool found = false;
    for (const auto& f : FData->FFigures) {
        // a level that is not a number counts too
        if (!f || f->AlarmPercent() - 100 >= 0.0001) continue;
        l = std::min(l, float(f->Rect().Left)), t = std::min(t, float(f->Rect().Top));
        r = std::max(r, float(f->Rect().Right)), b = std::max(b, float(f->Rect().Bottom));
        found = true;
    }
    ABound = {l, t, r, b};
    return found;
}

void TKWVardenStoppedObjectInfo::AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX,
                                             const TKWMotionInfoRenderingData& ARenderData) {
    DrawColorMask(FData->FMask, ARenderData, ADirectX, &APaper, FillColor(), BorderColor());
}

TKWVardenMultiTripwireInfoData::TKWVardenMultiTripwireInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonTrackerBaseMotionInfoData(AData, ASourceVideoFrame) {
    const IKWDataPtr groups = FindKWData(AData, "LineGroups");
    if (!groups) return;
    for (int32_t i = 0; i < groups->GetCount(); ++i) {
        const IKWDataPtr g = KWDataAt(groups, i);
        if (!g) continue;
        TTripwire& t = FLineGroup.emplace_back();
        t.FLines = LoadLineListAsAreaFromKWData(FindKWData(g, "Lines"));
        if (t.FLines.empty()) t.FLines = {{0, 0}};
        t.FLineColors = QuillonLineColors(t.FLines.size(), FindKWData(g, "IndexesOfCrossedLines"));
        t.FSequenceNumber = g->ReadInteger("SequenceNumber", 0);
    }
}

TKWVardenMultiTripwireInfo::TKWVardenMultiTripwireInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonRuleInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWVardenMultiTripwireInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame)) {}

void TKWVardenMultiTripwireInfo::UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) {
    TKWQuillonRuleInfo::UpdateSettings(ASettings);
    if (const auto* s = dynamic_cast<TKWVardenMultiTripwireDisplayDetectorSettings*>(ASettings))
        FShowSequenceNumbers = s->ShowSequenceNumbers;
}

int32_t TKWVardenMultiTripwireInfo::SequenceSegment(size_t APoints) {
    return APoints < 2 ? -1 : int32_t((APoints - 1) / 2);
}

void TKWVardenMultiTripwireInfo::AddGeometry(TKWZonePaper&, TKWAnalyticsCanvas& ADirectX,
                                             const TKWMotionInfoRenderingData& ARenderData) {
    for (const auto& t : FData->FLineGroup) {
        std::vector<TPoint> screen;
        for (const TPoint& p : t.FLines) screen.push_back(MagnifyVirtualPoint(p, ARenderData));
        DrawQuillonPolyline(ADirectX, screen, t.FLineColors);
        const int32_t segment = SequenceSegment(screen.size());
        if (!FShowSequenceNumbers || segment < 0) continue;
        const TPoint a = screen[size_t(segment)], b = screen[size_t(segment) + 1];
        const int32_t cx = (a.X + b.X) / 2, cy = (a.Y + b.Y) / 2;
        ADirectX.RenderText(std::to_string(t.FSequenceNumber), TRect{cx - 20, cy - 10, cx + 20, cy + 10},
                            DT_CENTER | DT_VCENTER | DT_SINGLELINE, true);
    }
}

IKWDataPtr TKWVardenMultiTripwireDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = TKWQuillonTrackerBaseDisplayDetectorSettings::SaveToKWData();
    data->WriteBoolean("ShowSequenceNumbers", ShowSequenceNumbers);
    return data;
}

void TKWVardenMultiTripwireDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    TKWQuillonTrackerBaseDisplayDetectorSettings::LoadFromKWData(AData);
    ShowSequenceNumbers = AData ? AData->ReadBoolean("ShowSequenceNumbers", false) : false;
}

void RegisterVardenFamilies() {
    RegisterMotionInfoClass<TKWVardenMultiTripwireInfo>();
    RegisterMotionInfoClass<TKWVardenWrongTurnInfo>();
    for (const char* name : {"AlarmDetectorMultiTripwirev20", "AlarmDetectorWrongTurnv20"})
        RegisterDisplayClasses<TKWQuillonTrackerBaseDisplayDetector, TKWVardenMultiTripwireDisplayDetectorSettings>(name);
    RegisterMotionInfoClass<TKWVardenEmergencyLaneInfo>();
    RegisterMotionInfoClass<TKWVardenForbiddenZoneInfo>();
    RegisterMotionInfoClass<TKWVardenLaneInfo>();
    RegisterMotionInfoClass<TKWVardenTrafficFlowInfo>();
    RegisterMotionInfoClass<TKWVardenStopPlateInfo>();
    RegisterMotionInfoClass<TKWVardenUTurnInfo>();
    RegisterMotionInfoClass<TKWVardenWhiteLineInfo>();
    RegisterMotionInfoClass<TKWVardenTrafficLineInfo>();
    RegisterMotionInfoClass<TKWVardenWrongWayInfo>();
    RegisterMotionInfoClass<TKWVardenCongestionInfo>();
    RegisterMotionInfoClass<TKWVardenStoppedObjectInfo>();
    using TRule = TKWQuillonTrackerBaseDisplayDetector;
    for (const char* name : {"AlarmDetectorEmergencyLanev20", "AlarmDetectorForbiddenZonev20", "AlarmDetectorLanev20",
                             "AlarmDetectorTrafficFlowv20", "AlarmDetectorWrongWayv20", "AlarmDetectorStoppedObjectv20"})
        RegisterDisplayClasses<TRule, TKWQuillonTrackerBaseDisplayDetectorSettings>(name);
    for (const char* name : {"AlarmDetectorStopViolationv20", "AlarmDetectorUTurnv20", "AlarmDetectorWhiteLineViolationv20",
                             "AlarmDetectorTrafficLinev20"})
        RegisterDisplayClasses<TRule, TKWQuillonTripwireDisplayDetectorSettings>(name);
    RegisterDisplayClasses<TKWQuillonAreaDisplayDetector, TKWCoverDisplayDetectorSettings>("AlarmDetectorCongestionv20");
}

}  // namespace kw::visual

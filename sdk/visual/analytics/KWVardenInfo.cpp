#include "sdk/visual/analytics/KWVardenInfo.h"

#include <algorithm>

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

void RegisterVardenFamilies() {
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

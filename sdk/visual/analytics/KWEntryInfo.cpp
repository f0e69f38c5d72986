#include "sdk/visual/analytics/KWEntryInfo.h"

#include <cmath>
#include <utility>

#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"

namespace kw::visual {

TKWEntryFigure::TKWEntryFigure(const IKWDataPtr& AData) : TKWFigure(nullptr, "Figure_Id") { LoadFromKWData(AData); }

void TKWEntryFigure::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    TKWFigure::LoadFromKWData(AData);
    if (AData->Exists("ObjectType")) FType = AData->ReadString("ObjectType");
    FDetected = AData->ReadBoolean("Detected", false);
    FAlarmPercent = AData->ReadDouble("AlarmPercent", 1.0);
    if (std::isnan(FAlarmPercent)) FAlarmPercent = 1.0;
    FRect = LoadRect(AData);
    FTracked = FDetected;
    FColor = AlarmBlendColor(FAlarmPercent);
}

TKWSpeedFigure::TKWSpeedFigure(const IKWDataPtr& AData) : TKWEntryFigure(TDeferLoad{}) { LoadFromKWData(AData); }

void TKWSpeedFigure::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    TKWEntryFigure::LoadFromKWData(AData);
    FSpeed = AData->ReadInteger("Speed", 0);
}

void TKWSpeedFigure::RenderFigure(TKWAnalyticsCanvas& ADirectX, const TRect& ARect) {
    TKWFigure::RenderFigure(ADirectX, ARect);
    if (ARect.Height() <= 30) return;
    const TRect wide{ARect.Left - 100, ARect.Top, ARect.Right + 100, ARect.Bottom};
    ADirectX.RenderText(std::to_string(FSpeed) + "km/h", wide, DT_CENTER, false);
}

void TKWEntryInfoData::Load(const IKWDataPtr& AData) {
    LoadZone(AData, [this](const IKWDataPtr& AItem) { return CreateFigure(AItem); });
}

bool TKWEntryInfoData::GetAlarmedFiguresBound(TKWDXRect& ABound) const {
    return FiguresBound(FFigures, [](const TKWEntryFigure& F) {
        // the level is a fraction here: only objects at the full level count
        return std::fabs(F.AlarmPercent() - 1) < 0.0001;
    }, ABound);
}

TKWEntryInfo::TKWEntryInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWEntryInfo(AData, ASourceVideoFrame, std::make_unique<TKWEntryInfoData>(FindKWData(AData, "Data"))) {}

TKWEntryInfo::TKWEntryInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame,
                           std::unique_ptr<TKWEntryInfoData> APayload)
    : TKWZoneRuleInfo(AData, ASourceVideoFrame) {
    FData = std::move(APayload);
    FData->Load(FindKWData(AData, "Data"));
}

TKWSpeedingInfo::TKWSpeedingInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWEntryInfo(AData, ASourceVideoFrame, std::make_unique<TKWSpeedingInfoData>(FindKWData(AData, "Data"))) {}

IKWDataPtr TKWEntryDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("ShowObjectType", ShowObjectType);
    return data;
}

void TKWEntryDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    ShowObjectType = AData ? AData->ReadBoolean("ShowObjectType", true) : true;
}

void TKWEntryDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                   TKWBaseDisplayDetectorSettings* ASettings) {
    if (FMotionInfo) {
        const auto* settings = dynamic_cast<TKWEntryDisplayDetectorSettings*>(ASettings);
        FMotionInfo->SetRenderFigureOption(TKWRenderFigureOption::rfoObjectType, settings ? settings->ShowObjectType : true);
    }
    TKWBaseDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}

void RegisterEntryFamilies() {
    RegisterMotionInfoClass<TKWEntryInfo>();
    RegisterMotionInfoClass<TKWSpeedingInfo>();
    RegisterMotionInfoClass<TKWIntelligentMotionInfo>();
    RegisterDisplayClasses<TKWEntryDisplayDetector, TKWEntryDisplayDetectorSettings>("AlarmDetectorEntry");
    RegisterDisplayClasses<TKWSpeedingDisplayDetector, TKWSpeedingDisplayDetectorSettings>("AlarmDetectorSpeeding");
}

}  // namespace kw::visual

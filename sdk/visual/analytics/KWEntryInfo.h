#pragma once
// The first-generation zone rules that judge tracked objects: entry into a zone, speeding (the
// same with each object's speed shown) and intelligent motion (the entry layout under its own
// name). Each frame's item carries the zone and the objects the rule judges, coloured from
// green to red by their alarm level (a fraction).
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWZoneRuleInfo.h"

namespace kw::visual {

class TKWEntryFigure : public TKWFigure {
public:
    // The base keys, then "ObjectType", "Detected" (also the tracked state), "AlarmPercent" (1
    // when missing or not a number) and the box "X1".."Y2" of the figure tree itself.
    explicit TKWEntryFigure(const IKWDataPtr& AData);
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool Detected() const { return FDetected; }
    double AlarmPercent() const { return FAlarmPercent; }

protected:
    struct TDeferLoad {};
    explicit TKWEntryFigure(TDeferLoad) : TKWFigure(nullptr, "Figure_Id") {}
    bool FDetected = false;
    double FAlarmPercent = 1.0;
};

class TKWSpeedFigure : public TKWEntryFigure {
public:
    explicit TKWSpeedFigure(const IKWDataPtr& AData);
    void LoadFromKWData(const IKWDataPtr& AData) override;
    // The frame, then "<speed>km/h" centred under the top edge when the box is over 30 pixels high.
    void RenderFigure(TKWAnalyticsCanvas& ADirectX, const TRect& ARect) override;
    int32_t Speed() const { return FSpeed; }

private:
    int32_t FSpeed = 0;
};

class TKWEntryInfoData : public TKWZoneRuleInfoData<TKWEntryFigure> {
public:
    // AData: the item's "Data".
    explicit TKWEntryInfoData(const IKWDataPtr& AData) : TKWZoneRuleInfoData(AData) {}
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorEntry"; }
    virtual std::unique_ptr<TKWEntryFigure> CreateFigure(const IKWDataPtr& AData) {
        return std::make_unique<TKWEntryFigure>(AData);
    }
    // Reads "Area" and "Figures" (the constructor cannot reach the figure factory of a subclass).
    void Load(const IKWDataPtr& AData);
    // The box around every figure at the full alarm level (1), virtual units; False for none.
    bool GetAlarmedFiguresBound(TKWDXRect& ABound) const;
};

class TKWSpeedingInfoData : public TKWEntryInfoData {
public:
    using TKWEntryInfoData::TKWEntryInfoData;
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorSpeeding"; }
    std::unique_ptr<TKWEntryFigure> CreateFigure(const IKWDataPtr& AData) override {
        return std::make_unique<TKWSpeedFigure>(AData);
    }
};

class IKWEntryInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{0246DCB0-4DFF-4568-BBA1-D4F0BBB69A88}");
    virtual void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) = 0;
    virtual bool GetAlarmedFiguresBound(TKWDXRect& ABound) = 0;
};

class TKWEntryInfo : public TKWZoneRuleInfo<IKWEntryInfo, TKWEntryInfoData> {
public:
    TKWEntryInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorEntry"; }
    static TGUID GetInterfaceID() { return IKWEntryInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    bool GetAlarmedFiguresBound(TKWDXRect& ABound) override { return FData->GetAlarmedFiguresBound(ABound); }

protected:
    // APayload: the rule's own payload, loaded here.
    TKWEntryInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame, std::unique_ptr<TKWEntryInfoData> APayload);
};

class IKWSpeedingInfo : public virtual IKWEntryInfo {
public:
    KW_IID("{BD17ABAC-2A0C-45CA-BBAE-8DF228C517BD}");
};

class TKWSpeedingInfo : public TKWEntryInfo, public virtual IKWSpeedingInfo {
    KW_INTERFACES(TKWEntryInfo, IKWSpeedingInfo)
public:
    TKWSpeedingInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorSpeeding"; }
    static TGUID GetInterfaceID() { return IKWSpeedingInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
};

class IKWIntelligentMotionInfo : public virtual IKWEntryInfo {
public:
    KW_IID("{EAFBED9F-145A-45C0-8B09-13AF6009FBFA}");
};

class TKWIntelligentMotionInfo : public TKWEntryInfo, public virtual IKWIntelligentMotionInfo {
    KW_INTERFACES(TKWEntryInfo, IKWIntelligentMotionInfo)
public:
    using TKWEntryInfo::TKWEntryInfo;
    static std::string GetMotionInfoClassName() { return "AlarmDetectorIntelligentMotion"; }
    static TGUID GetInterfaceID() { return IKWIntelligentMotionInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
};

class TKWEntryDisplayDetectorSettings : public TKWBaseDisplayDetectorSettings {
public:
    // "ShowObjectType" (true).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowObjectType = true;
};

class TKWEntryDisplayDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    // The object-type labels as the settings say (shown without settings).
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
};

using TKWSpeedingDisplayDetectorSettings = TKWEntryDisplayDetectorSettings;
using TKWSpeedingDisplayDetector = TKWEntryDisplayDetector;

void RegisterEntryFamilies();

}  // namespace kw::visual

#pragma once
// The first-generation traffic detector: its lane as a corridor, its ready-made statistics text
// and the vehicles it measured, whose boxes come from the first-generation tracker's record of
// the same frame (vehicles the tracker does not know are left out).
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"

namespace kw::visual {

class TKWTrafficFigure : public TKWFigure {
public:
    TKWTrafficFigure(const TKWFigure& ABase, const IKWDataPtr& AData);
    void LoadFromKWData(const IKWDataPtr& AData) override;
    int32_t KmPerH() const { return FKmPerH; }
    int32_t VisualLengthM() const { return FVisualLengthM; }

private:
    int32_t FKmPerH = 0, FVisualLengthM = 0;
};

class TKWTrafficInfoData : public TKWMotionInfoData {
public:
    TKWTrafficInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorTraffic"; }
    std::string FOSD;
    TPoints FLane;  // four points or none
    std::vector<std::unique_ptr<TKWTrafficFigure>> FFigures;
    int32_t FObjectCountPerTimeWindow = 0;
    double FSpeedAvgKmPerHPerTimeWindow = 0;
};

class IKWTrafficInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{808954AC-0C6A-4348-95A3-C62288C78CBD}");
    virtual void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) = 0;
    virtual void SetShowOSDState(bool AShowOSD) = 0;
    virtual void SetShowLaneState(bool AShowLane) = 0;
};

class TKWTrafficInfo : public TKWMotionInfo, public virtual IKWTrafficInfo {
    KW_INTERFACES(TKWMotionInfo, IKWTrafficInfo)
public:
    TKWTrafficInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorTraffic"; }
    static TGUID GetInterfaceID() { return IKWTrafficInfo::IID; }
    static bool SupportIntelliZoom() { return true; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    uint32_t GetIntelliFigureCount() override { return uint32_t(FData->FFigures.size()); }
    TKWFigure* GetIntelliFigureByIndex(int32_t AIndex) override { return FigureAt(FData->FFigures, AIndex); }
    // The corridor from the edge L0-L1 to the edge L3-L2, the text (when shown), the vehicles.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    void SetShowOSDState(bool AShowOSD) override { FShowOSD = AShowOSD; }
    void SetShowLaneState(bool AShowLane) override { FShowLane = AShowLane; }
    const TKWTrafficInfoData& Payload() const { return *FData; }

private:
    std::unique_ptr<TKWTrafficInfoData> FData;
    bool FShowOSD = false, FShowLane = true;
};

class TKWTrafficDisplayDetectorSettings : public TKWBaseDisplayDetectorSettings {
public:
    // "ShowOSD" (false) and "ShowLane" (true).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowOSD = false, ShowLane = true;
};

class TKWTrafficDisplayDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
};

void RegisterTraffic();

}  // namespace kw::visual

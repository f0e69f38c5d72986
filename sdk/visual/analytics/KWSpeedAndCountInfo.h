#pragma once
// The first-generation speed-and-count detector: its figures as a text line at the top of the
// picture, its two calibration lines as a corridor, and one or two signal graphs as translucent
// bar charts stacked in the bottom-right corner with the detected passages (hills) marked.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"

namespace kw::visual {

class TKWSpeedAndCountInfoData : public TKWMotionInfoData {
public:
    struct THill {
        int64_t FTimeStamp0 = 0, FTimeStamp1 = 0;
    };
    struct TSpeedAdditionalInfo {
        std::vector<THill> FHillTimeStamps;
        int64_t FDifferenceTimeMsec = 0;
        void LoadFromKWData(const IKWDataPtr& AData);
    };
    struct TGraph {
        std::vector<uint8_t> FValues;
        double FAspect = 0;
        int64_t FEndTime = 0, FStartTime = 0;
        void LoadFromKWData(const IKWDataPtr& AData);
        // The chart: samples x 100 texels, cleared 0xC8202020, a column per sample dark to bright
        // green, all at 0x60 of their opacity.
        std::vector<uint32_t> Texels() const;
    };
    struct TLine {
        TPoint FStart, FEnd;
        int32_t FThicknessVirtual = 0;
    };

    explicit TKWSpeedAndCountInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorSpeedAndCount"; }

    int32_t FCount = 0;
    std::vector<TLine> FLines;
    std::vector<TGraph> FGraphs;
    std::string FObjectType = "?";
    double FObjectLength = 0, FSpeedKmPerH = -1, FVehicleLength = 0, FSynSpeedKmPerH = 0;
    int32_t FTimeWindowInSec = 0;
    bool FShowAdvancedInfo = false;
    std::string FSpeedDetectorStatus;
    TSpeedAdditionalInfo FSpeedAdditionalInfo, FSynSpeedAdditionalInfo;
    int32_t FObjectCountPerTimeWindow = 0;
    double FAvgSpeedPerTimeWindowKmPerH = 0;
    std::string FObjectCounterDetectorStatus;
};

class IKWSpeedAndCountInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{7F4DA1C2-FABF-49D2-A065-0F0A12BA65D1}");
    virtual void DrawCalibrationData(bool ADraw) = 0;
};

class TKWSpeedAndCountInfo : public TKWMotionInfo, public virtual IKWSpeedAndCountInfo {
    KW_INTERFACES(TKWMotionInfo, IKWSpeedAndCountInfo)
public:
    TKWSpeedAndCountInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorSpeedAndCount"; }
    static TGUID GetInterfaceID() { return IKWSpeedAndCountInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    void DrawCalibrationData(bool ADraw) override { FDrawCalibrationData = ADraw; }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    // The figures line as shown.
    std::string FiguresText() const;
    const TKWSpeedAndCountInfoData& Payload() const { return *FData; }

private:
    void DrawGraph(TKWAnalyticsCanvas& ADirectX, const TKWSpeedAndCountInfoData::TGraph& AGraph, const TKWDXRect& ARect,
                   const TKWSpeedAndCountInfoData::TSpeedAdditionalInfo& AInfo) const;
    std::unique_ptr<TKWSpeedAndCountInfoData> FData;
    bool FDrawCalibrationData = true;
};

void RegisterSpeedAndCount();

}  // namespace kw::visual

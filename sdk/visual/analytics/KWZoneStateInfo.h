#pragma once
// The first-generation rules that report only the state of their lines or zones: turn detection
// (lines passed as expected in green, the others red), disappearance of objects from zones (the
// first zone coloured by the alarm level, with a low-light warning on it) and crowding (every
// zone in the alarm colour). None draws objects.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"

namespace kw::visual {

inline constexpr uint32_t TURN_GOOD_LINE_COLOR = 0x8000FF00;
inline constexpr uint32_t TURN_BAD_LINE_COLOR = 0x80FF0000;

struct TKWTurnInfoLine {
    TPoint FEnd;
    bool FGood = false;
    TPoint FStart;
    void LoadFromKWData(const IKWDataPtr& AData);
};

class TKWTurnInfoData : public TKWMotionInfoData {
public:
    explicit TKWTurnInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorTurn"; }
    std::vector<TKWTurnInfoLine> FLines;
    bool FDetect = false;
    int32_t FMatchedEdges = 0;
};

class IKWTurnInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{345DD91A-7EB4-4A63-9E0F-0EE362F17B5F}");
    virtual bool GetDetected() = 0;
    virtual int32_t GetLineCount() = 0;
    // A copy of the line; an empty line outside the list.
    virtual TKWTurnInfoLine GetLineByIndex(int32_t AIndex) = 0;
};

class TKWTurnInfo : public TKWMotionInfo, public virtual IKWTurnInfo {
    KW_INTERFACES(TKWMotionInfo, IKWTurnInfo)
public:
    TKWTurnInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorTurn"; }
    static TGUID GetInterfaceID() { return IKWTurnInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    bool GetDetected() override { return FData->FDetect; }
    int32_t GetLineCount() override { return int32_t(FData->FLines.size()); }
    TKWTurnInfoLine GetLineByIndex(int32_t AIndex) override;
    // Each line panel width / 320 wide (0.5 to 2.5 pixels).
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    static float LineWidth(float APanelWidth);

private:
    std::unique_ptr<TKWTurnInfoData> FData;
};

class TKWDisappearInfoData : public TKWMotionInfoData {
public:
    explicit TKWDisappearInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorDisappear"; }
    TKWMask FAreas;
    uint32_t FColor = 0;
    bool FDetected = false;
    bool FLowLight = false;
    int32_t FObjLight = 0;
    double FAlarmPrecent = 0;
};

class IKWDisappearInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{1F560AB1-F2A1-4A69-A08B-A9B70BD080A0}");
};

class TKWDisappearInfo : public TKWMotionInfo, public virtual IKWDisappearInfo {
    KW_INTERFACES(TKWMotionInfo, IKWDisappearInfo)
public:
    TKWDisappearInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorDisappear"; }
    static TGUID GetInterfaceID() { return IKWDisappearInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    const TKWDisappearInfoData& Payload() const { return *FData; }
    // "Low Light.\r\nReceived Light: <level>"
    static std::string LowLightText(int32_t AObjLight);

private:
    std::unique_ptr<TKWDisappearInfoData> FData;
};

class TKWCrowdInfoData : public TKWMotionInfoData {
public:
    explicit TKWCrowdInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorCrowd"; }
    TKWMask FAreas;
    uint32_t FColor = 0;
    bool FDetected = false;
    int32_t FAreaPercent = 0;
    double FAlarmPercent = 0;
};

class IKWCrowdInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{CD401E8D-3998-4086-B085-3472F56A685F}");
};

class TKWCrowdInfo : public TKWMotionInfo, public virtual IKWCrowdInfo {
    KW_INTERFACES(TKWMotionInfo, IKWCrowdInfo)
public:
    TKWCrowdInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorCrowd"; }
    static TGUID GetInterfaceID() { return IKWCrowdInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    const TKWCrowdInfoData& Payload() const { return *FData; }

private:
    std::unique_ptr<TKWCrowdInfoData> FData;
};

void RegisterZoneStateFamilies();

}  // namespace kw::visual

#pragma once
// The first-generation direction rule (and the unstopping rule, which has its layout): the zone,
// the wanted direction as a sign with its tolerance, and the objects with the arrow of their
// movement, coloured green, yellow at half the alarm level, then red.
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

inline constexpr uint32_t DIRECTION_ARROW_COLOR = 0xFFFFFF00;
inline constexpr uint32_t DIRECTION_ARROW_BORDER_COLOR = 0xFFFF0000;

// Green to opaque yellow over the first half of the alarm level, yellow to red over the second.
uint32_t DirectionFigureColor(double AAlarmPercent);

class TKWDirectionFigure : public TKWFigure {
public:
    // The base keys, the movement "Deg_X"/"Deg_Y" as an arrow 25 pixels long (none for a zero
    // vector), "AlarmPercent" (1 when missing or not a number; tracked above 0.75) and the box.
    explicit TKWDirectionFigure(const IKWDataPtr& AData);
    void LoadFromKWData(const IKWDataPtr& AData) override;
    // The corner frame and the arrow from the box's centre, no labels.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& AOverridePlace) override;
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    D3DXVECTOR2 Arrow() const { return FArrow; }
    double AlarmPercent() const { return FAlarmPercent; }

private:
    void DrawArrow(TKWAnalyticsCanvas& ADirectX, D3DXVECTOR2 ACentre) const;
    D3DXVECTOR2 FArrow{0, 0};
    double FAlarmPercent = 1.0;
};

class TKWDirectionInfoData : public TKWZoneRuleInfoData<TKWDirectionFigure> {
public:
    explicit TKWDirectionInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorDirection"; }
    TPoint FCenter{-1, -1};
    double FTargetDeg = 0, FMaxDeltaDeg = 0;
};

class IKWDirectionInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{CCBFB8BD-3A2B-40C4-B87A-3B42A8CE237A}");
    virtual void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) = 0;
    virtual void SetShowDirectionState(bool AShowDirection) = 0;
};

class TKWDirectionInfo : public TKWZoneRuleInfo<IKWDirectionInfo, TKWDirectionInfoData> {
public:
    TKWDirectionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorDirection"; }
    static TGUID GetInterfaceID() { return IKWDirectionInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    void SetShowDirectionState(bool AShowDirection) override { FShowDirection = AShowDirection; }

protected:
    // The wanted direction at the rule's point (the panel's centre when it has none), a sixth of
    // the panel long.
    void AddToZone(TKWZonePaper& APaper, const TKWMotionInfoRenderingData& ARenderData) override;
    bool FShowDirection = true;
    bool FShowThreshold = true;
};

class IKWUnStoppingInfo : public virtual IKWDirectionInfo {
public:
    KW_IID("{0CD383F2-196D-49DB-B369-A8FF64320AC6}");
};

// The direction layout whose sign has no tolerance.
class TKWUnStoppingInfo : public TKWDirectionInfo, public virtual IKWUnStoppingInfo {
    KW_INTERFACES(TKWDirectionInfo, IKWUnStoppingInfo)
public:
    TKWUnStoppingInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
        : TKWDirectionInfo(AData, ASourceVideoFrame) {
        FShowThreshold = false;
    }
    static std::string GetMotionInfoClassName() { return "AlarmDetectorUnstopping"; }
    static TGUID GetInterfaceID() { return IKWUnStoppingInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
};

class TKWDirectionDisplayDetectorSettings : public TKWBaseDisplayDetectorSettings {
public:
    // "ShowDirection" (true).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowDirection = true;
};

class TKWDirectionDisplayDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
};
using TKWUnStoppingDisplayDetectorSettings = TKWDirectionDisplayDetectorSettings;
using TKWUnStoppingDisplayDetector = TKWDirectionDisplayDetector;

void RegisterDirectionFamilies();

}  // namespace kw::visual

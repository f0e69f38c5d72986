#pragma once
// The first-generation appearance rule: its zones and the objects that appeared in them, each
// with the time it has been in alarm ("1h 2m 5s ").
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

// Whole seconds as "<h>h <m>m <s>s ": hours and minutes only when not 0.
std::string FormatAlarmedTime(int64_t ASeconds);

class TKWAppearFigure : public TKWFigure {
public:
    // The base keys, "Detected" (also the tracked state; red when set, else green), "Time" in ms
    // (seconds kept, -1 when missing or negative) and the box "X1".."Y2".
    explicit TKWAppearFigure(const IKWDataPtr& AData);
    void LoadFromKWData(const IKWDataPtr& AData) override;
    // The frame, then the alarmed time centred at the bottom when known.
    void RenderFigure(TKWAnalyticsCanvas& ADirectX, const TRect& ARect) override;
    bool Detected() const { return FDetected; }
    int64_t AlarmedTimeInSec() const { return FAlarmedTimeInSec; }

private:
    bool FDetected = false;
    int64_t FAlarmedTimeInSec = -1;
};

class TKWAppearInfoData : public TKWMotionInfoData {
public:
    // AData: the item's "Data": the zones "Areas", the objects "Area".
    explicit TKWAppearInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorAppear"; }
    TKWMask FAreas;
    std::vector<std::unique_ptr<TKWAppearFigure>> FAppears;
};

class IKWAppearInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{4842047D-1AB6-4C41-92C8-5F36A7C11863}");
    virtual void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) = 0;
};

class TKWAppearInfo : public TKWMotionInfo, public virtual IKWAppearInfo {
    KW_INTERFACES(TKWMotionInfo, IKWAppearInfo)
public:
    TKWAppearInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorAppear"; }
    static TGUID GetInterfaceID() { return IKWAppearInfo::IID; }
    static bool SupportIntelliZoom() { return true; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    uint32_t GetIntelliFigureCount() override { return uint32_t(FData->FAppears.size()); }
    TKWFigure* GetIntelliFigureByIndex(int32_t AIndex) override { return FigureAt(FData->FAppears, AIndex); }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    const TKWAppearInfoData& Payload() const { return *FData; }

private:
    std::unique_ptr<TKWAppearInfoData> FData;
};

void RegisterAppear();

}  // namespace kw::visual

#pragma once
// The base of the second-generation analytics (names ending in v20): every payload carries a
// version, a predicted flag, an alarm percentage that colours the detector from green to red,
// and the resolution it was analysed at, and may embed an on-screen-drawing layer under "OSD",
// which the display detector shows under its own drawing when the settings switch it on.

#include <cstdint>
#include <memory>

#include "platform/D3D9Types.h"
#include "sdk/visual/analytics/KWQuillonOSD.h"

namespace kw::visual {

// a + (b - a) x t per component, not clamped (percentages above 100 extrapolate).
D3DCOLORVALUE AlarmColorValue(const D3DCOLORVALUE& A, const D3DCOLORVALUE& B, float T);
// The 32-bit ARGB of a float colour: a component not a number or above 1 is 255, below 0 is 0,
// else Trunc(c x 255 + 0.5).
uint32_t ColorValueToARGB(const D3DCOLORVALUE& AColor);
D3DCOLORVALUE ARGBToColorValue(uint32_t AColor);
// An end of an alarm blend given as ARGB: the alarm scale's own green and red (and borders) keep
// their exact values, which their bytes only round; any other colour is its bytes.
D3DCOLORVALUE AlarmScaleColorValue(uint32_t AColor);
// The colour at an alarm level of AAlarmPercent % between two ends given as ARGB (each read as
// AlarmScaleColorValue reads it).
uint32_t AlarmScaleBlend(uint32_t ANonAlarmed, uint32_t AAlarmed, double AAlarmPercent);

class TKWQuillonMotionInfoData : public TKWMotionInfoData {
public:
    // AData: the item's "Data" (nil reads nothing).
    explicit TKWQuillonMotionInfoData(const IKWDataPtr& AData);
    int32_t FVersion = 0;
    bool FPredicted = false;
    TSize FResolution;
    D3DCOLORVALUE FAlarmColor{};
    double FAlarmPercent = 0;
    D3DCOLORVALUE FAlarmBorderColor{};
};

class TKWQuillonDisplayDetectorSettings : public TKWBaseDisplayDetectorSettings {
public:
    // "OSDEnable" (false when missing) and "OSD", the layer settings' own tree.
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool OSDEnable = false;
    TKWQuillonOSDDisplayDetectorSettings& QuillonOSDSettings() { return *FOSDSettings; }

private:
    std::unique_ptr<TKWQuillonOSDDisplayDetectorSettings> FOSDSettings = std::make_unique<TKWQuillonOSDDisplayDetectorSettings>();
};

// The alarm scale's ends as ARGB: green and its outline at an alarm level of 0, red at 100 %.
inline constexpr uint32_t ALARM_SCALE_GREEN = 0x6000C800, ALARM_SCALE_GREEN_BORDER = 0x8000C800,
                          ALARM_SCALE_RED = 0x80FF0000;

// A rule's area colours at an alarm level of 0 and of 100 %, fill and outline; the levels between
// blend them. The defaults are the alarm scale's green and red.
struct TKWAreaAlarmColors {
    uint32_t Color = ALARM_SCALE_GREEN, AlarmedColor = ALARM_SCALE_RED;
    uint32_t BorderColor = ALARM_SCALE_GREEN_BORDER, AlarmedBorderColor = ALARM_SCALE_RED;
    bool operator==(const TKWAreaAlarmColors&) const = default;
};

class TKWQuillonTrackerBaseDisplayDetectorSettings : public TKWQuillonDisplayDetectorSettings {
public:
    // Also "ShowMask" and "ShowFigures" (true when missing); the frame colours of the objects the
    // rule judges at an alarm level of 0 and of 100 % ("NonAlarmedObjectColor",
    // "AlarmedObjectColor"; levels between blend them); and the area's ("AreaColor",
    // "AlarmedAreaColor", "AreaBorderColor", "AlarmedAreaBorderColor"). Colours missing load as
    // the alarm scale's.
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowMask = true;
    bool ShowFigures = true;
    uint32_t NonAlarmedObjectColor = ALARM_SCALE_GREEN, AlarmedObjectColor = ALARM_SCALE_RED;
    TKWAreaAlarmColors AreaColors;

private:
    // Calls AVisit(key, colour, default) for each colour setting: saving and loading walk the same keys.
    template <class TVisit>
    void VisitColors(TVisit AVisit);
};

class IKWQuillonMotionInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{E870311A-D2A7-47D6-A282-6704DA41BF6E}");
    // The embedded drawing layer, nil without one.
    virtual IPtr<IKWQuillonOSD> GetQuillonOSDInfo() = 0;
    // The family's display options from the view's settings (nil changes nothing).
    virtual void UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) = 0;
};

class TKWQuillonMotionInfo : public TKWMotionInfo, public virtual IKWQuillonMotionInfo {
    KW_INTERFACES(TKWMotionInfo, IKWQuillonMotionInfo)
public:
    TKWQuillonMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame) : TKWQuillonMotionInfo(AData, ASourceVideoFrame, true) {}
    IPtr<IKWQuillonOSD> GetQuillonOSDInfo() override { return FQuillonOSDInfo; }
    void UpdateSettings(TKWBaseDisplayDetectorSettings*) override {}

protected:
    // Families that show no embedded layer pass AReadOSD false.
    TKWQuillonMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame, bool AReadOSD);
    IPtr<IKWQuillonOSD> FQuillonOSDInfo;
};

// Draws the embedded layer first (when the settings enable it), then the family's drawing.
class TKWQuillonDisplayDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
    // The first motion info decides whether there is a layer detector (made with its layer); later
    // ones hand it their layer only while the layer is enabled.
    void UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) override;
    bool OSDEnable() const { return FOSDEnable; }
    TKWQuillonOSDDisplayDetector* OSDDisplayDetector() const { return FOSDDisplayDetector.get(); }

private:
    bool FOSDEnable = false;
    bool FFirstUpdate = true;
    std::unique_ptr<TKWQuillonOSDDisplayDetector> FOSDDisplayDetector;
};

}  // namespace kw::visual

/*
 * Holds what the second-generation detectors share: the colour scale from green to red, the common
 * result fields, the settings and the detector that also drives a text layer. A result's alarm
 * percentage becomes its area and border colours while it is parsed. On each frame the detector
 * brings its settings up to date, paints the layer and then lets the motion info paint itself.
 */
#include "sdk/visual/analytics/KWQuillonMotionInfo.h"

#include <cmath>

#include "platform/D3DX9Math.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/render/KWDirectX.h"

namespace kw::visual {

// T is not limited here. Outside 0 to 1 the result runs past the end colours, and ColorValueToARGB
// then clamps each channel.
D3DCOLORVALUE AlarmColorValue(const D3DCOLORVALUE& A, const D3DCOLORVALUE& B, float T) {
    return {A.r + (B.r - A.r) * T, A.g + (B.g - A.g) * T, A.b + (B.b - A.b) * T, A.a + (B.a - A.a) * T};
}

uint32_t ColorValueToARGB(const D3DCOLORVALUE& AColor) {
    auto byte = [](float c) -> uint32_t {
        // NaN is caught first because it would fail both comparisons and reach the integer cast,
        // where the result is undefined. Adding 0.5 rounds to nearest: 0.5 becomes 128.
        if (std::isnan(c) || c > 1) return 255;
        if (c < 0) return 0;
        return uint32_t(std::trunc(c * 255 + 0.5f));
    };
    return byte(AColor.a) << 24 | byte(AColor.r) << 16 | byte(AColor.g) << 8 | byte(AColor.b);
}

D3DCOLORVALUE ARGBToColorValue(uint32_t AColor) {
    const D3DXCOLOR c(AColor);
    return {c.r, c.g, c.b, c.a};
}

// Returns the exact float constant when the packed colour matches one of the scale's own. Going
// through 8 bits loses precision, which could shift a mixed channel by one from the colours mixed
// directly from the constants.
D3DCOLORVALUE AlarmScaleColorValue(uint32_t AColor) {
    for (const D3DCOLORVALUE& c : {DX_ALARM_GREEN, DX_ALARM_GREEN_BORDER, DX_ALARM_RED})
        if (ColorValueToARGB(c) == AColor) return c;
    return ARGBToColorValue(AColor);
}

// Mixes in floats and packs once at the end, so rounding happens a single time.
uint32_t AlarmScaleBlend(uint32_t ANonAlarmed, uint32_t AAlarmed, double AAlarmPercent) {
    return ColorValueToARGB(
        AlarmColorValue(AlarmScaleColorValue(ANonAlarmed), AlarmScaleColorValue(AAlarmed), float(AAlarmPercent / 100)));
}

TKWQuillonMotionInfoData::TKWQuillonMotionInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    if (AData) {
        FVersion = AData->ReadInteger("Version", 0);
        FPredicted = AData->ReadBoolean("Predicted", false);
        FAlarmPercent = AData->ReadDouble("AlarmPercent", 0);
        if (const IKWDataPtr r = FindKWData(AData, "Resolution")) FResolution = {r->ReadInteger("Width", 0), r->ReadInteger("Height", 0)};
    }
    // Outside the null check on purpose: without data the percentage is zero and the colours are
    // still set, to the green end.
    const float t = float(FAlarmPercent / 100);
    FAlarmColor = AlarmColorValue(DX_ALARM_GREEN, DX_ALARM_RED, t);
    FAlarmBorderColor = AlarmColorValue(DX_ALARM_GREEN_BORDER, DX_ALARM_RED_BORDER, t);
}

IKWDataPtr TKWQuillonDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = TKWBaseDisplayDetectorSettings::SaveToKWData();
    data->WriteBoolean("OSDEnable", OSDEnable);
    data->WriteKWData("OSD", FOSDSettings->SaveToKWData());
    return data;
}

void TKWQuillonDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    TKWBaseDisplayDetectorSettings::LoadFromKWData(AData);
    OSDEnable = AData ? AData->ReadBoolean("OSDEnable", false) : false;
    // Called even when the tree has no "OSD" node, so the nested settings reset along with the
    // rest.
    FOSDSettings->LoadFromKWData(FindKWData(AData, "OSD"));
}

// The one list of key, field and default used by both saving and loading, so the two cannot drift
// apart. The keys are the stored names; renaming one makes existing settings fall back to the
// default.
template <class TVisit>
void TKWQuillonTrackerBaseDisplayDetectorSettings::VisitColors(TVisit AVisit) {
    const TKWAreaAlarmColors defaults;
    AVisit("NonAlarmedObjectColor", NonAlarmedObjectColor, ALARM_SCALE_GREEN);
    AVisit("AlarmedObjectColor", AlarmedObjectColor, ALARM_SCALE_RED);
    AVisit("AreaColor", AreaColors.Color, defaults.Color);
    AVisit("AlarmedAreaColor", AreaColors.AlarmedColor, defaults.AlarmedColor);
    AVisit("AreaBorderColor", AreaColors.BorderColor, defaults.BorderColor);
    AVisit("AlarmedAreaBorderColor", AreaColors.AlarmedBorderColor, defaults.AlarmedBorderColor);
}

IKWDataPtr TKWQuillonTrackerBaseDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = TKWQuillonDisplayDetectorSettings::SaveToKWData();
    data->WriteBoolean("ShowMask", ShowMask);
    data->WriteBoolean("ShowFigures", ShowFigures);
    VisitColors([&](const char* AKey, uint32_t& AColor, uint32_t) { WriteSettingsColor(data, AKey, AColor); });
    return data;
}

void TKWQuillonTrackerBaseDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    TKWQuillonDisplayDetectorSettings::LoadFromKWData(AData);
    // Defaults to true, unlike the flag of the same name in the cover settings.
    ShowMask = AData ? AData->ReadBoolean("ShowMask", true) : true;
    ShowFigures = AData ? AData->ReadBoolean("ShowFigures", true) : true;
    VisitColors([&](const char* AKey, uint32_t& AColor, uint32_t ADefault) {
        AColor = ReadSettingsColor(AData, AKey, ADefault);
    });
}

// With AReadOSD false, or no "OSD" node, the layer stays null and callers have to check for it.
TKWQuillonMotionInfo::TKWQuillonMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame, bool AReadOSD)
    : TKWMotionInfo(AData, ASourceVideoFrame) {
    if (!AReadOSD) return;
    const IKWDataPtr osd = FindKWData(FindKWData(AData, "Data"), "OSD");
    if (!osd) return;
    // The layer's class is built from an item with its content under "Data", so the bare node is
    // wrapped to give it that shape.
    IKWDataPtr item = CreateKWData();
    item->WriteKWData("Data", osd);
    FQuillonOSDInfo = Create<TKWQuillonOSDInfo, IKWQuillonOSD>(item, ASourceVideoFrame);
}

void TKWQuillonDisplayDetector::UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) {
    TKWBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    const IPtr<IKWQuillonMotionInfo> quillon = AMotionInfo ? AMotionInfo.Query<IKWQuillonMotionInfo>() : nullptr;
    const IPtr<IKWQuillonOSD> layer = quillon ? quillon->GetQuillonOSDInfo() : nullptr;
    auto asInfo = [](const IPtr<IKWQuillonOSD>& L) { return L ? L.Query<IKWMotionInfo>() : IKWMotionInfoPtr(); };
    // The first update decides whether there is a layer detector at all. Its constructor already
    // receives the layer, so the method returns instead of updating it a second time.
    if (FFirstUpdate) {
        FFirstUpdate = false;
        // a motion info without a layer gets no layer detector; no motion info gets an empty one
        if (layer || !AMotionInfo)
            FOSDDisplayDetector = TKWBaseDisplayDetector::New<TKWQuillonOSDDisplayDetector>(ID(), asInfo(layer), ASourceSurface, DirectX());
        return;
    }
    // FOSDEnable comes from the most recent Draw with suitable settings, so a switched-off layer
    // is not kept up to date.
    if (FOSDEnable && FOSDDisplayDetector && layer) FOSDDisplayDetector->UpDate(asInfo(layer), ASourceSurface);
}

void TKWQuillonDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                     TKWBaseDisplayDetectorSettings* ASettings) {
    auto* settings = dynamic_cast<TKWQuillonDisplayDetectorSettings*>(ASettings);
    // Null settings or another type leave the stored flag alone, but the layer is then not drawn,
    // since its own settings are needed.
    if (settings) FOSDEnable = settings->OSDEnable;
    // Painted first, so the detector's own figures lie on top of the layer.
    if (FOSDEnable && FOSDDisplayDetector && settings) FOSDDisplayDetector->Draw(ADirectX, ARenderData, &settings->QuillonOSDSettings());
    const IPtr<IKWQuillonMotionInfo> info = FMotionInfo ? FMotionInfo.Query<IKWQuillonMotionInfo>() : nullptr;
    if (!info) return;
    // Must come before Draw, as the info takes its show flags from here. It gets the original
    // pointer because each info class casts it to its own settings type.
    info->UpdateSettings(ASettings);
    info->Draw(ADirectX, ARenderData);
}

}  // namespace kw::visual

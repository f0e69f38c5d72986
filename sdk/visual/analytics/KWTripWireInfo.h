#pragma once
// The first-generation tripwire: a polyline across the scene whose crossed segments turn red,
// the crossings counted in each direction (shown beside the line, with corrections a host can
// load per frame), the forbidden direction, and the objects involved, whose boxes come from the
// first-generation tracker's record of the same frame.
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

enum class TKWTripWireForbieddenDirection : uint8_t { twfBoth, twfLeftToRight, twfRightToLeft };

constexpr uint32_t TRIPWIRE_CROSSED_COLOR = 0x80FF0000;
constexpr uint32_t TRIPWIRE_NOT_CROSSED_COLOR = 0x8000FF00;

// The colours the rule draws in (a host's display settings may give others): its objects at an
// alarm level of 0 and of 1 (levels between blend them), its line where no object crossed it and
// where one did.
struct TKWTripWireColors {
    uint32_t NonAlarmedObject = NON_ALARMED_OBJECT_COLOR, AlarmedObject = ALARMED_OBJECT_COLOR;
    uint32_t Line = TRIPWIRE_NOT_CROSSED_COLOR, CrossedLine = TRIPWIRE_CROSSED_COLOR;
};

// An object of the rule: the tracker's figure with the rule's alarm level (a fraction), coloured
// from green (0) to red (1, also when missing or not a number).
class TKWTripWireFigure : public TKWFigure {
public:
    TKWTripWireFigure(const TKWFigure& ABase, const IKWDataPtr& AData);
    void LoadFromKWData(const IKWDataPtr& AData) override;
    void SetAlarmColors(uint32_t ANonAlarmed, uint32_t AAlarmed);
    bool Detected() const { return FDetected; }
    double AlarmPercent() const { return FAlarmPercent; }

private:
    bool FDetected = false;
    double FAlarmPercent = 1.0;
};

class TKWTripWireInfoData : public TKWMotionInfoData {
public:
    // AData: the item's "Data"; the counters are looked up under the two names, else "RTL"/"LTR".
    // AReadTotals false leaves the two totals 0 (families that count otherwise).
    TKWTripWireInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame, const std::string& ARTLParamName,
                        const std::string& ALTRParamName, bool AReadTotals = true);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorTripwire"; }

    TPoints FPoints;
    std::vector<std::unique_ptr<TKWTripWireFigure>> FFigures;
    std::vector<bool> FCrossed;
    std::vector<uint32_t> FLineColors;  // one a segment; one green entry without "Crossed"
    std::string FRTLParamName, FLTRParamName;
    int32_t FTripCountLeft = 0, FTripCountRigth = 0;
    TKWTripWireForbieddenDirection FForbiddenDirection = TKWTripWireForbieddenDirection::twfBoth;
};

class IKWTripWireInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{80DC9CB2-2825-4B3B-920D-D4CEF25EF0A1}");
    virtual void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) = 0;
    virtual const std::vector<uint32_t>& GetLineColors() = 0;
    virtual void SetCorrection(int32_t AInCorrect, int32_t AOutCorrect) = 0;
    virtual void SetShowTripCounts(bool AShow) = 0;
    virtual void SetShowForbiddenDirectionState(bool AShow) = 0;
    // False below two points; else the line's bounding box in virtual units.
    virtual bool GetLineBound(TKWDXRect& ABound) = 0;
    // The objects and the line in these colours from now on.
    virtual void SetColors(const TKWTripWireColors& AColors) = 0;
};

class TKWTripWireInfo : public TKWMotionInfo, public virtual IKWTripWireInfo {
    KW_INTERFACES(TKWMotionInfo, IKWTripWireInfo)
public:
    TKWTripWireInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorTripwire"; }
    static TGUID GetInterfaceID() { return IKWTripWireInfo::IID; }
    static bool SupportIntelliZoom() { return true; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    uint32_t GetIntelliFigureCount() override { return uint32_t(FData->FFigures.size()); }
    TKWFigure* GetIntelliFigureByIndex(int32_t AIndex) override;
    // The line, each segment in its colour; the counters when shown; then the objects.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;

    void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    const std::vector<uint32_t>& GetLineColors() override { return FData->FLineColors; }
    void SetCorrection(int32_t AInCorrect, int32_t AOutCorrect) override { FInCorrect = AInCorrect, FOutCorrect = AOutCorrect; }
    void SetShowTripCounts(bool AShow) override { FShowTripCounts = AShow; }
    void SetShowForbiddenDirectionState(bool AShow) override { FShowForbidenDirections = AShow; }
    bool GetLineBound(TKWDXRect& ABound) override;
    // The two labels beside the line's first segment (screen pixels), 40 pixels off its middle.
    virtual void ShowCounters(TKWAnalyticsCanvas& ADirectX, TPoint AVecStart, TPoint AVecEnd);
    // "RTL" and "LTR", with the count when it is not 0.
    std::string CounterLabel(const std::string& AName, int32_t ACount) const;

    const TKWTripWireInfoData& Payload() const { return *FData; }
    void SetColors(const TKWTripWireColors& AColors) override;

protected:
    // For the counter families, which make their own payload.
    struct TEmpty {};
    TKWTripWireInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame, TEmpty) : TKWMotionInfo(AData, ASourceVideoFrame) {}
    // The 200 x 200 square centred beside the line's middle (screen pixels).
    static TRect LabelSquare(D3DXVECTOR2 ACentre);
    std::unique_ptr<TKWTripWireInfoData> FData;
    std::string FRTLName = "RTL", FLTRName = "LTR";
    int32_t FInCorrect = 0, FOutCorrect = 0;
    bool FShowTripCounts = false;
    bool FShowForbidenDirections = false;
    TKWTripWireColors FColors;
};

class TKWTripWireDisplayDetectorSettings : public TKWBaseDisplayDetectorSettings {
public:
    // "ShowTripCounts" and "ShowForbiddenDirections" (false), "ShowObjectType" (true); the colours
    // "NonAlarmedObjectColor", "AlarmedObjectColor", "LineColor" and "CrossedLineColor" (ARGB
    // integers; the rule's own when missing).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowTripCounts = false;
    bool ShowForbiddenDirections = false;
    bool ShowObjectType = true;
    TKWTripWireColors Colors;
};

class TKWTripWireDisplayDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
    // Per-frame corrections: lines "<frame index> <value>", indices 0..999; a missing file
    // leaves its table empty (and says so on the debug output).
    void LoadCorrectionFiles(const std::string& AIn, const std::string& AOut);
    // Adds the corrections of each frame index once, as the frames go forward.
    void UpdateCorrection(int32_t AFrameIndex);
    int32_t InCorrect() const { return FInCorrect; }
    int32_t OutCorrect() const { return FOutCorrect; }

private:
    int32_t FInCorrect = 0, FOutCorrect = 0;
    std::vector<int32_t> FCorrectIn, FCorrectOut;
    int32_t FLastCorrectIndex = 0;
};

void RegisterTripWire();

}  // namespace kw::visual

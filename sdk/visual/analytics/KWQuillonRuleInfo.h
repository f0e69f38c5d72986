#pragma once
// The second-generation rules that work on the tracker's objects: entry into an area,
// intelligent motion in an area, a forbidden direction, a tripwire and a people counter. Each
// frame's item carries the rule's geometry, its alarm level (which colours the geometry green to
// red) and the IDs of the objects it reacts to, taken from the frame's tracker record.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWQuillonTracker.h"
#include "sdk/visual/analytics/KWTripWireInfo.h"

namespace kw::visual {

class TKWZonePaper;

class TKWQuillonTrackerBaseDisplayDetector : public TKWQuillonDisplayDetector {
public:
    using TKWQuillonDisplayDetector::TKWQuillonDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
};

// ---- Areas: entry and intelligent motion

class TKWQuillonEntryInfoData : public TKWQuillonTrackerBaseMotionInfoData {
public:
    TKWQuillonEntryInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorEntry"; }
    TKWMask FMask;
    std::vector<int32_t> FCrossedLines;
};

// The shared drawing of the tracker-based rules: the geometry on a paper in the alarm colours
// while masks are shown, then the objects.
class TKWQuillonRuleInfo : public TKWQuillonTrackerBaseMotionInfo {
public:
    using TKWQuillonTrackerBaseMotionInfo::TKWQuillonTrackerBaseMotionInfo;
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    // The area's colours for the payload's alarm level, on the host's scale (the alarm scale's by
    // default).
    uint32_t FillColor();
    uint32_t BorderColor();

protected:
    TKWQuillonTrackerBaseMotionInfoData& Payload() { return GetMotionInfoPayload(); }
    virtual void AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) = 0;
};

class IKWQuillonEntryInfo : public virtual IKWQuillonTrackerBaseMotionInfo {
public:
    KW_IID("{46BD98BA-4D13-4A11-BF9A-86BA4C1F46C4}");
};

class TKWQuillonEntryInfo : public TKWQuillonRuleInfo, public virtual IKWQuillonEntryInfo {
    KW_INTERFACES(TKWQuillonRuleInfo, IKWQuillonEntryInfo)
public:
    TKWQuillonEntryInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorEntryv20"; }
    static TGUID GetInterfaceID() { return IKWQuillonEntryInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    TKWQuillonTrackerBaseMotionInfoData& GetMotionInfoPayload() override { return *FData; }
    TKWDXRect GetMaskBound() override { return CalculateMaskBound(FData->FMask); }
    const TKWQuillonEntryInfoData& Data() const { return *FData; }

protected:
    void AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    std::unique_ptr<TKWQuillonEntryInfoData> FData;
};

class IKWQuillonIMInfo : public virtual IKWQuillonTrackerBaseMotionInfo {
public:
    KW_IID("{CDFA1C9F-B7CA-4CB9-8B5F-BB51B11844F6}");
};

// Intelligent motion: the entry layout; the traffic zones built on it fill with the stripe.
class TKWQuillonIMInfo : public TKWQuillonEntryInfo, public virtual IKWQuillonIMInfo {
    KW_INTERFACES(TKWQuillonEntryInfo, IKWQuillonIMInfo)
public:
    using TKWQuillonEntryInfo::TKWQuillonEntryInfo;
    static std::string GetMotionInfoClassName() { return "AlarmDetectorIntelligentMotionv20"; }
    static TGUID GetInterfaceID() { return IKWQuillonIMInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    // Every object at or below 100 %.
    bool GetAlarmedFiguresBound(TKWDXRect& ABound) override;
    bool UseStripTexture() const { return FUseStripTexture; }

protected:
    void AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    bool FUseStripTexture = false;
};

// ---- Direction

class TKWQuillonDirectionInfoData : public TKWQuillonTrackerBaseMotionInfoData {
public:
    TKWQuillonDirectionInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorDirection"; }
    TKWMask FMask;
    TPoint FCenter{-1, -1};
    double FDeltaDeg = -1, FAlarmDirectionDeg = -1;
};

class IKWQuillonDirectionInfo : public virtual IKWQuillonTrackerBaseMotionInfo {
public:
    KW_IID("{7EF6CCCB-A553-4653-8B85-94FF65579674}");
};

class TKWQuillonDirectionInfo : public TKWQuillonRuleInfo, public virtual IKWQuillonDirectionInfo {
    KW_INTERFACES(TKWQuillonRuleInfo, IKWQuillonDirectionInfo)
public:
    TKWQuillonDirectionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorDirectionv20"; }
    static TGUID GetInterfaceID() { return IKWQuillonDirectionInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    TKWQuillonTrackerBaseMotionInfoData& GetMotionInfoPayload() override { return *FData; }
    TKWDXRect GetMaskBound() override { return CalculateMaskBound(FData->FMask); }
    const TKWQuillonDirectionInfoData& Data() const { return *FData; }

protected:
    void AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    std::unique_ptr<TKWQuillonDirectionInfoData> FData;
    bool FShowThreshold = true, FShowDirection = true;
};

// ---- Lines: tripwire and people counter

inline constexpr uint32_t QUILLON_LINE_COLOR = 0x8000FF00;
inline constexpr uint32_t QUILLON_CROSSED_LINE_COLOR = 0x80FF0000;

// One colour a polyline point, green, red at every index of ACrossed inside the line (others
// ignored); one green entry at least.
std::vector<uint32_t> QuillonLineColors(size_t APointCount, const IKWDataPtr& ACrossed);
// Each segment of a screen polyline in the colour of its first point, 2 pixels wide.
void DrawQuillonPolyline(TKWAnalyticsCanvas& ADirectX, const std::vector<TPoint>& AScreen, const std::vector<uint32_t>& AColors);

class TKWQuillonTripwireInfoData : public TKWQuillonTrackerBaseMotionInfoData {
public:
    TKWQuillonTripwireInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorTripwire"; }
    std::vector<TRect> GetRects() const { return FRects; }
    TPoints FMask;
    std::vector<TRect> FRects;
    std::vector<uint32_t> FLineColors;  // one a point
    int32_t FTripCountLeft = 0, FTripCountRight = 0;
    TKWTripWireForbieddenDirection FForbiddenDirection = TKWTripWireForbieddenDirection::twfBoth;
};

class TKWQuillonPeopleCounterInfoData : public TKWQuillonTripwireInfoData {
public:
    TKWQuillonPeopleCounterInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorPeopleCounter"; }
};

class IKWQuillonTripwireInfo : public virtual IKWQuillonTrackerBaseMotionInfo {
public:
    KW_IID("{33056B6D-3771-4CDA-9587-1AABC499375B}");
    // False below two points; else the polyline's bound in virtual units.
    virtual bool GetLineBound(TKWDXRect& ABound) = 0;
};

class TKWQuillonTripwireInfo : public TKWQuillonRuleInfo, public virtual IKWQuillonTripwireInfo {
    KW_INTERFACES(TKWQuillonRuleInfo, IKWQuillonTripwireInfo)
public:
    TKWQuillonTripwireInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorTripwirev20"; }
    static TGUID GetInterfaceID() { return IKWQuillonTripwireInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    TKWQuillonTrackerBaseMotionInfoData& GetMotionInfoPayload() override { return *FData; }
    TKWDXRect GetMaskBound() override;
    bool GetLineBound(TKWDXRect& ABound) override;
    void UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) override;
    const TKWQuillonTripwireInfoData& Data() const { return *FData; }
    bool ShowForbiddenDirections() const { return FShowForbiddenDirections; }

protected:
    struct TOwnPayload {};
    TKWQuillonTripwireInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame, TOwnPayload)
        : TKWQuillonRuleInfo(AData, ASourceVideoFrame, false) {}
    // Each segment in the colour of its first point, 2 pixels; the rectangles on the paper.
    void AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    std::unique_ptr<TKWQuillonTripwireInfoData> FData;
    bool FShowForbiddenDirections = true;
    uint32_t FLineColor = QUILLON_LINE_COLOR, FCrossedLineColor = QUILLON_CROSSED_LINE_COLOR;
};

class IKWQuillonPeopleCounterInfo : public virtual IKWQuillonTripwireInfo {
public:
    KW_IID("{B430B379-4E0C-4BE6-BF22-3ACA0BD127AB}");
};

// No embedded layer, and nothing shown until settings ask for the line and the objects.
class TKWQuillonPeopleCounterInfo : public TKWQuillonTripwireInfo, public virtual IKWQuillonPeopleCounterInfo {
    KW_INTERFACES(TKWQuillonTripwireInfo, IKWQuillonPeopleCounterInfo)
public:
    TKWQuillonPeopleCounterInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorPeopleCounterv20"; }
    static TGUID GetInterfaceID() { return IKWQuillonPeopleCounterInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
};

class TKWQuillonTripwireDisplayDetectorSettings : public TKWQuillonTrackerBaseDisplayDetectorSettings {
public:
    // Also "ShowDirs" (true), and the line's colours where no object crossed it and where one did
    // ("LineColor", "CrossedLineColor"; the green and red of the payload's colours when missing).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowForbiddenDirections = true;
    uint32_t LineColor = QUILLON_LINE_COLOR, CrossedLineColor = QUILLON_CROSSED_LINE_COLOR;
};

class TKWQuillonPeopleCounterDisplayDetectorSettings : public TKWQuillonTripwireDisplayDetectorSettings {
public:
    TKWQuillonPeopleCounterDisplayDetectorSettings() { ShowForbiddenDirections = false; }
};

void RegisterQuillonRules();

}  // namespace kw::visual

#pragma once
// The traffic analytics of the second generation: lanes, emergency lanes, forbidden zones and
// traffic flows draw as intelligent motion (lanes and zones filled with stripes), stop, white-line,
// U-turn and traffic lines as tripwires, wrong way as a direction, congestion as a stolen-object
// area, and stopped objects as their areas in the alarm colour with the tracker's objects. Each
// kind answers its own interface and name; none carries an embedded drawing layer.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <string>

#include "sdk/visual/analytics/KWQuillonAreaInfo.h"
#include "sdk/visual/analytics/KWQuillonRuleInfo.h"

namespace kw::visual {

// A traffic kind on its base: the base's payload and drawing under the kind's name.
template <class TBase, class IOwn>
class TKWVardenKind : public TBase, public virtual IOwn {
    KW_INTERFACES(TBase, IOwn)
public:
    TKWVardenKind(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame) : TBase(AData, ASourceVideoFrame) {
        this->FQuillonOSDInfo = nullptr;
    }
};

#define KW_VARDEN_KIND(TName, IName, TBase, IBase, AGuid, AClassName)                  \
    class IName : public virtual IBase {                                                 \
    public:                                                                              \
        KW_IID(AGuid);                                                                   \
    };                                                                                   \
    class TName : public TKWVardenKind<TBase, IName> {                                   \
    public:                                                                              \
        TName(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);            \
        static std::string GetMotionInfoClassName() { return AClassName; }               \
        static TGUID GetInterfaceID() { return IName::IID; }                             \
        std::string GetClassName() override { return GetMotionInfoClassName(); }        \
    };

KW_VARDEN_KIND(TKWVardenEmergencyLaneInfo, IKWVardenEmergencyLaneInfo, TKWQuillonIMInfo, IKWQuillonIMInfo,
               "{DF61BF07-8E86-468C-AEFF-7997EB12EE13}", "AlarmDetectorEmergencyLanev20")
KW_VARDEN_KIND(TKWVardenForbiddenZoneInfo, IKWVardenForbiddenZoneInfo, TKWQuillonIMInfo, IKWQuillonIMInfo,
               "{B4680B60-789B-40C5-BBDD-B574C4F92567}", "AlarmDetectorForbiddenZonev20")
KW_VARDEN_KIND(TKWVardenLaneInfo, IKWVardenLaneInfo, TKWVardenEmergencyLaneInfo, IKWVardenEmergencyLaneInfo,
               "{6E6B302F-EA57-475A-82C0-32ABCEF68255}", "AlarmDetectorLanev20")
KW_VARDEN_KIND(TKWVardenTrafficFlowInfo, IKWVardenTrafficFlowInfo, TKWVardenLaneInfo, IKWVardenLaneInfo,
               "{3E6F93F0-7F4E-47D2-A641-6DB7E3D8A463}", "AlarmDetectorTrafficFlowv20")
KW_VARDEN_KIND(TKWVardenStopPlateInfo, IKWVardenStopPlateInfo, TKWQuillonTripwireInfo, IKWQuillonTripwireInfo,
               "{646FDF0D-340A-4938-B630-976A3E168384}", "AlarmDetectorStopViolationv20")
KW_VARDEN_KIND(TKWVardenUTurnInfo, IKWVardenUTurnInfo, TKWQuillonTripwireInfo, IKWQuillonTripwireInfo,
               "{26844127-A247-43FC-ADD6-8FD6005CD211}", "AlarmDetectorUTurnv20")
KW_VARDEN_KIND(TKWVardenWhiteLineInfo, IKWVardenWhiteLineInfo, TKWQuillonTripwireInfo, IKWQuillonTripwireInfo,
               "{1E2C2648-5AC3-4918-924B-1602945F2B5C}", "AlarmDetectorWhiteLineViolationv20")
KW_VARDEN_KIND(TKWVardenTrafficLineInfo, IKWVardenTrafficLineInfo, TKWQuillonTripwireInfo, IKWQuillonTripwireInfo,
               "{9C1F6022-9D51-46F4-A00E-F63607E56F99}", "AlarmDetectorTrafficLinev20")
KW_VARDEN_KIND(TKWVardenWrongWayInfo, IKWVardenWrongWayInfo, TKWQuillonDirectionInfo, IKWQuillonDirectionInfo,
               "{51B3EC16-2394-46F1-A685-AE6AE313ABE8}", "AlarmDetectorWrongWayv20")
KW_VARDEN_KIND(TKWVardenCongestionInfo, IKWVardenCongestionInfo, TKWStolenObjectInfo, IKWStolenObjectInfo,
               "{DDD9276B-3CEC-4880-8E77-9398053F72E8}", "AlarmDetectorCongestionv20")

#undef KW_VARDEN_KIND

// Stopped objects: the areas in the alarm colour and the tracker's objects.
class IKWVardenStoppedObjectInfo : public virtual IKWQuillonTrackerBaseMotionInfo {
public:
    KW_IID("{D4CEFCEC-CE75-4EA3-89CA-34EFC6853758}");
};

class TKWVardenStoppedObjectInfo : public TKWQuillonRuleInfo, public virtual IKWVardenStoppedObjectInfo {
    KW_INTERFACES(TKWQuillonRuleInfo, IKWVardenStoppedObjectInfo)
public:
    TKWVardenStoppedObjectInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorStoppedObjectv20"; }
    static TGUID GetInterfaceID() { return IKWVardenStoppedObjectInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    TKWQuillonTrackerBaseMotionInfoData& GetMotionInfoPayload() override { return *FData; }
    TKWDXRect GetMaskBound() override { return CalculateMaskBound(FData->FMask); }
    // Every object at or below 100 %.
    bool GetAlarmedFiguresBound(TKWDXRect& ABound) override;

protected:
    void AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    std::unique_ptr<TKWQuillonEntryInfoData> FData;
};

// Several tripwires, each with its crossed segments in red and the order in which a vehicle must
// cross them (its sequence number, shown on its middle segment when the settings ask).
class TKWVardenMultiTripwireInfoData : public TKWQuillonTrackerBaseMotionInfoData {
public:
    struct TTripwire {
        TPoints FLines;
        std::vector<uint32_t> FLineColors;
        int32_t FSequenceNumber = 0;
    };
    TKWVardenMultiTripwireInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorMultiTripwirev20"; }
    std::vector<TTripwire> FLineGroup;
};

class IKWVardenMultiTripwireInfo : public virtual IKWQuillonTrackerBaseMotionInfo {
public:
    KW_IID("{1F225DC9-034A-49AC-9DD9-44BE13BD9955}");
};

class TKWVardenMultiTripwireInfo : public TKWQuillonRuleInfo, public virtual IKWVardenMultiTripwireInfo {
    KW_INTERFACES(TKWQuillonRuleInfo, IKWVardenMultiTripwireInfo)
public:
    TKWVardenMultiTripwireInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorMultiTripwirev20"; }
    static TGUID GetInterfaceID() { return IKWVardenMultiTripwireInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    TKWQuillonTrackerBaseMotionInfoData& GetMotionInfoPayload() override { return *FData; }
    void UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) override;
    const TKWVardenMultiTripwireInfoData& Data() const { return *FData; }
    // The middle segment of a polyline of APoints points (its first point's index), -1 for none.
    static int32_t SequenceSegment(size_t APoints);

protected:
    void AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    std::unique_ptr<TKWVardenMultiTripwireInfoData> FData;
    bool FShowSequenceNumbers = false;
};

class IKWVardenWrongTurnInfo : public virtual IKWVardenMultiTripwireInfo {
public:
    KW_IID("{936DA1C1-351C-44EC-BD6C-BA87BAD577E4}");
};

class TKWVardenWrongTurnInfo : public TKWVardenMultiTripwireInfo, public virtual IKWVardenWrongTurnInfo {
    KW_INTERFACES(TKWVardenMultiTripwireInfo, IKWVardenWrongTurnInfo)
public:
    using TKWVardenMultiTripwireInfo::TKWVardenMultiTripwireInfo;
    static std::string GetMotionInfoClassName() { return "AlarmDetectorWrongTurnv20"; }
    static TGUID GetInterfaceID() { return IKWVardenWrongTurnInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
};

class TKWVardenMultiTripwireDisplayDetectorSettings : public TKWQuillonTrackerBaseDisplayDetectorSettings {
public:
    // Also "ShowSequenceNumbers" (false when missing).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowSequenceNumbers = false;
};

// A lane's stop line with the segments vehicles crossed on red, the forbidden line, the traffic
// light's image areas, every lamp (larger when lit) and a corner indicator in the lit main lamp's
// colour.
enum class TLightType : uint8_t { ltMainGreen, ltMainOrange, ltMainRed, ltUnknown };

struct TLightState {
    TPoint Pos;
    bool State = false;
    uint32_t Color = 0, Border = 0;
    TLightType LightType = TLightType::ltUnknown;
};

// "maingreen", "mainorange", "mainred" in any letter case; anything else is unknown (white).
TLightType ParseLightType(const std::string& AText);
void GetLightColorByType(TLightType AType, uint32_t& AColor, uint32_t& ABorder);

class TKWVardenRedStopInfoData : public TKWQuillonTrackerBaseMotionInfoData {
public:
    TKWVardenRedStopInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorRedStopv20"; }
    int32_t GetLightCount() const { return int32_t(FLightStates.size()); }
    // A copy; raises std::out_of_range outside the list.
    TLightState GetLight(int32_t AIndex) const { return FLightStates.at(size_t(AIndex)); }
    // A lit lamp of that type.
    bool CheckLightState(TLightType AType) const;

    TPoints FStopLine;
    std::vector<TLightState> FLightStates;
    TRect FMainLightRect;
    TPoints FForbiddenLine;
    std::vector<uint32_t> FStopLineColors;
    std::vector<TRect> FAdditionalLightsRect;
};

class IKWVardenRedStopInfo : public virtual IKWQuillonTrackerBaseMotionInfo {
public:
    KW_IID("{30710F92-42D2-47FE-A025-64DB46E9788F}");
};

class TKWVardenRedStopInfo : public TKWQuillonRuleInfo, public virtual IKWVardenRedStopInfo {
    KW_INTERFACES(TKWQuillonRuleInfo, IKWVardenRedStopInfo)
public:
    TKWVardenRedStopInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorRedStopv20"; }
    static TGUID GetInterfaceID() { return IKWVardenRedStopInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    TKWQuillonTrackerBaseMotionInfoData& GetMotionInfoPayload() override { return *FData; }
    void UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) override;
    // Light boxes, their outlines, the lines, the lamps, the indicator; never the objects.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    const TKWVardenRedStopInfoData& Data() const { return *FData; }
    // The corner indicator's centre and radius for a panel, inside the panel's lower right corner.
    static void IndicatorPlace(const TKWDXRect& APanel, TPoint& ACentre, float& ARadius);

protected:
    void AddGeometry(TKWZonePaper&, TKWAnalyticsCanvas&, const TKWMotionInfoRenderingData&) override {}
    std::unique_ptr<TKWVardenRedStopInfoData> FData;
    bool FShowForbiddenLine = true, FShowMainTrafficLight = true, FShowAdditionalTrafficLights = true;
};

class TKWVardenRedStopDisplayDetectorSettings : public TKWQuillonTrackerBaseDisplayDetectorSettings {
public:
    // Also "ShowForbiddenLine", "ShowMainTrafficLight", "ShowAdditionalTrafficLights" (a tree
    // without them leaves them).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    // The menu rows 101, 102 and 103 toggle the three flags; other IDs change nothing.
    void OnOSDClick(int32_t AID);
    bool ShowForbiddenLine = true, ShowMainTrafficLight = true, ShowAdditionalTrafficLights = true;
};

void RegisterVardenFamilies();

}  // namespace kw::visual

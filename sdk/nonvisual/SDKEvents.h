#pragma once
// The COM view of one site event and of the structured results some detectors attach to their
// events: licence plates, traffic loops, input counters and face tracking. All of them read the
// client event or the event-information tree at each call, except what their constructors parse.

#include <string_view>
#include <vector>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

// The detector classes whose events carry licence-plate or face-tracker information (exact case;
// the misspelt face-tracker name is what older servers send).
bool IsLicensePlateDetectorClass(std::string_view AClassName);
bool IsFaceTrackerDetectorClass(std::string_view AClassName);
// The gender of a face tracker's "Gender" item (IFT_GENDER_MALE, IFT_GENDER_FEMALE; else unknown).
FaceTrackerGenderEnum FaceTrackerGenderOf(std::string_view AGender);

class TEvent final : public TDebugObject, public IEventEx {
    KW_DUAL_OBJECT(TDebugObject, IEventEx, IEvent)
    TEvent() = default;
    // ADetector: the alarm manager's object of the event's detector, or null.
    TEvent(IPtr<IKWEvent> AEvent, IDetectorEx* ADetector);
    ~TEvent() override;

    HRESULT get_EventTime(DATE* Value) override;
    HRESULT get_EventCode(LONG* Value) override;
    HRESULT get_EventMessage(BSTR* Value) override;
    HRESULT get_SourceID(GUID* Value) override;
    HRESULT get_SourceName(BSTR* Value) override;
    HRESULT get_EventType(LONG* Value) override;
    HRESULT get_EventState(LONG* Value) override;
    HRESULT get_EventInfo(IEventInfo** Value) override;
    HRESULT get_Detector(IDetector** Value) override;
    IKWDataPtr GetDebugData() override;

private:
    IKWEvent& Event() const;

    IPtr<IKWEvent> FEvent;
    ComPtr<IDetectorEx> FDetector;
};

// What every kind of event information shares: its kind and its tree (none when the object was
// made by its class factory, and then every member that reads the tree fails).
template <class Intf>
class TEventInfoOf : public TDebugObject, public Intf {
public:
    HRESULT get_EventInfoType(EventInfoTypeEnum* Value) override {
        return ComGet(Value, [&] { return FEventInfoType; });
    }

protected:
    TEventInfoOf() = default;
    TEventInfoOf(EventInfoTypeEnum AType, IKWDataPtr AData) : FEventInfoType(AType), FData(std::move(AData)) {}
    IKWData& Data() const { return Assigned(FData, "The event information"); }

    EventInfoTypeEnum FEventInfoType = EventInfoTypeEnum::eitUnknown;
    IKWDataPtr FData;
};

class TEventInfo final : public TEventInfoOf<IEventInfo> {
    KW_DUAL_OBJECT(TDebugObject, IEventInfo)
    TEventInfo() = default;
    explicit TEventInfo(EventInfoTypeEnum AType) : TEventInfoOf(AType, nullptr) {}
};

// The make-and-model part of a plate result, parsed once.
struct TMMRInfoData {
    bool Valid = false;
    std::string Category, Color, Make, Model;
    int32_t View = 0;
    // An absent or empty tree gives an invalid record with empty texts.
    static TMMRInfoData Parse(const IKWDataPtr& AData);
};

// One class for the three generations of the plate interface.
class TEventInfoLicensePlate final : public TEventInfoOf<IEventInfoLicensePlate3> {
    KW_DUAL_OBJECT(TDebugObject, IEventInfoLicensePlate3, IEventInfoLicensePlate2, IEventInfoLicensePlate, IEventInfo)
    TEventInfoLicensePlate() = default;
    explicit TEventInfoLicensePlate(IKWDataPtr AData);

    HRESULT get_LicensePlate(BSTR* Value) override;
    HRESULT get_FontColor(LONG* Value) override;
    HRESULT get_BackgroundColor(LONG* Value) override;
    HRESULT get_CountryCode(BSTR* Value) override;
    HRESULT get_CountrySubCode(BSTR* Value) override;
    HRESULT get_Direction(ANPRDirectionEnum* Value) override;
    HRESULT GetMMRData(MMRData* Data, VARIANT_BOOL* Valid) override;

private:
    TMMRInfoData FMMRData;
};

class TEventInfoLoop final : public TEventInfoOf<IEventInfoLoop> {
    KW_DUAL_OBJECT(TDebugObject, IEventInfoLoop, IEventInfo)
    TEventInfoLoop() = default;
    explicit TEventInfoLoop(IKWDataPtr AData);

    HRESULT get_RawData(SAFEARRAY** Value) override;
    HRESULT get_SpeedInKMPH(LONG* Value) override { return LoopInteger(Value, "SpeedInKMPH"); }
    HRESULT get_LengthInCM(LONG* Value) override { return LoopInteger(Value, "LengthInCM"); }
    HRESULT get_VehicleClass(LONG* Value) override { return LoopInteger(Value, "VehicleClass"); }
    HRESULT get_LicensePlate(IEventInfoLicensePlate** Value) override;
    HRESULT get_LogicalLaneNumber(LONG* Value) override { return LoopInteger(Value, "LogicalLaneNumber"); }
    HRESULT get_PhysicalLaneNumber(LONG* Value) override { return LoopInteger(Value, "PhysicalLaneNumber"); }
    HRESULT get_AxleSpacingsInCM(SAFEARRAY** Value) override;
    HRESULT get_AxleWeightsInKG(SAFEARRAY** Value) override;
    HRESULT get_VehicleClass2(LONG* Value) override { return LoopInteger(Value, "VehicleClass2"); }
    HRESULT get_VehicleInternalClass(LONG* Value) override { return LoopInteger(Value, "VehicleInternalClass"); }
    HRESULT get_BumperToFirstAxleInCM(LONG* Value) override {
        return LoopInteger(Value, "BumperToFirstAxleInCM", 0x7FFFFFFF);
    }
    HRESULT get_WeightInKG(LONG* Value) override {
        return ComGet(Value, [&] { return FWeightInKG; });
    }

private:
    HRESULT LoopInteger(LONG* Value, const char* AName, int32_t ADefault = 0);
    IKWData& LoopData() const;

    IKWDataPtr FLoopData, FLPRData;
    int32_t FWeightInKG = 0;
};

class TEventInfoInputCounter final : public TEventInfoOf<IEventInfoInputCounter> {
    KW_DUAL_OBJECT(TDebugObject, IEventInfoInputCounter, IEventInfo)
    TEventInfoInputCounter() = default;
    explicit TEventInfoInputCounter(IKWDataPtr AData);

    HRESULT get_Count(LONG* Value) override;
    HRESULT get_SignalTimes(SAFEARRAY** Value) override;
    HRESULT get_RestoreTimes(SAFEARRAY** Value) override;

private:
    std::vector<DATE> FSignalTimes, FRestoreTimes;
};

class TEventInfoFaceTracker final : public TEventInfoOf<IEventInfoFaceTracker> {
    KW_DUAL_OBJECT(TDebugObject, IEventInfoFaceTracker, IEventInfo)
    TEventInfoFaceTracker() = default;
    explicit TEventInfoFaceTracker(IKWDataPtr AData)
        : TEventInfoOf(EventInfoTypeEnum::eitFaceTracker, std::move(AData)) {}

    HRESULT get_TrackID(LONG* Value) override;
    HRESULT get_Age(LONG* Value) override;
    HRESULT get_Gender(FaceTrackerGenderEnum* Value) override;
    HRESULT get_FrontalTimeInMS(LONG* Value) override;
    HRESULT get_TotalTimeInMS(LONG* Value) override;
    HRESULT get_LeftViewTimeInMS(LONG* Value) override;
    HRESULT get_RightViewTimeInMS(LONG* Value) override;
};

}  // namespace kw::sdk

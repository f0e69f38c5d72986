#include "clientcommon/managers/KWAlarmCommon.h"

#include <algorithm>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/managers/KWPlateRecogCommon.h"
#include "common/KWDebugOutput.h"
#include "platform/Format.h"
#include "resources/KWResourceStrings.h"

namespace kw {

namespace {

// Reads an enumeration item: ADefault when the key is missing, unset for an unknown name.
template <class E>
E ReadEnumOrUnset(const IKWDataPtr& AData, std::string_view AName, E ADefault) {
    return EnumOrFallback(AData->ReadEnum(AName, TypeInfo<E>(), static_cast<int32_t>(ADefault)),
                          static_cast<E>(KWEnumUnset));
}

// Missing and unknown names both give ADefault: for fields that must hold a member.
template <class E>
E ReadEnumOrDefault(const IKWDataPtr& AData, std::string_view AName, E ADefault) {
    return AData->ReadEnumDef(AName, ADefault);
}

IKWDataPtr NestedTreeOrEmpty(const IKWDataPtr& AData, std::string_view AName) {
    IKWDataPtr tree = FindSubTree(AData, AName);
    return tree ? tree : CreateKWData();
}

// Item AIndex as a nested tree; an item of another type reads as an empty tree.
IKWDataPtr ItemAsTree(const IKWDataPtr& AData, int32_t AIndex) {
    if (AData->GetDataTypeByIndex(AIndex) == dtKWData)
        if (IKWDataPtr tree = AData->ReadKWData(AIndex)) return tree;
    return CreateKWData();
}

// ---------------------------------------------------------------- alarm event message

class TKWAlarmEventMessage : public TKWInterfacedObject, public IKWAlarmEventMessage {
    KW_INTERFACES(TKWInterfacedObject, IKWAlarmEventMessage)
public:
    TKWAlarmEventMessage() = default;
    TKWAlarmEventMessage(int32_t AEventCode, int32_t AMessageCode, TKWAlarmEventType AAlarmType,
                         TKWAlarmEventCategory AEventCategory, TKWAlarmDetectorEventType ADetectorEventType)
        : FEventCode(AEventCode),
          FMessageCode(AMessageCode),
          FAlarmType(AAlarmType),
          FEventCategory(AEventCategory),
          FDetectorEventType(ADetectorEventType) {}

    int32_t GetEventCode() override { return FEventCode; }
    int32_t GetMessageCode() override { return FMessageCode; }
    bool GetEnabled() override { return FEnabled; }
    void SetEnabled(bool AValue) override { FEnabled = AValue; }
    std::string GetMessageText() override { return FMessageText; }
    void SetMessageText(const std::string& AValue) override { FMessageText = AValue; }
    TKWAlarmEventType GetAlarmType() override { return FAlarmType; }
    void SetAlarmType(TKWAlarmEventType AValue) override { FAlarmType = AValue; }
    TKWAlarmEventCategory GetEventCategory() override { return FEventCategory; }
    void SetEventCategory(TKWAlarmEventCategory AValue) override { FEventCategory = AValue; }
    TKWAlarmDetectorEventType GetDetectorEventType() override { return FDetectorEventType; }
    void SetDetectorEventType(TKWAlarmDetectorEventType AValue) override { FDetectorEventType = AValue; }
    bool GetFilterOut() override { return FFilterOut; }
    void SetFilterOut(bool AValue) override { FFilterOut = AValue; }

    IKWDataPtr SaveToKWData() override {
        IKWDataPtr data = CreateKWData();
        data->WriteInteger("EventCode", FEventCode);
        data->WriteInteger("MessageCode", FMessageCode);
        data->WriteBoolean("Enabled", FEnabled);
        data->WriteText("MessageText", std::string_view(FMessageText));
        data->WriteEnum("EventType", FAlarmType);
        data->WriteEnum("EventCategory", FEventCategory);
        data->WriteEnum("DetectorEventType", FDetectorEventType);
        if (FFilterOut) data->WriteBoolean("FilterOut", true);
        return data;
    }

    // A message that has its codes keeps them; category and detector event type are taken only
    // while unset.
    void LoadFromKWData(const IKWDataPtr& AData) override {
        if (!AData) return;
        if (FEventCode <= 0) FEventCode = AData->ReadInteger("EventCode", 0);
        if (FMessageCode <= 0) FMessageCode = AData->ReadInteger("MessageCode", 0);
        FEnabled = AData->ReadBoolean("Enabled", FEnabled);
        FMessageText = AData->ReadText("MessageText", FMessageText);
        FAlarmType = ReadEnumOrUnset(AData, "EventType", FAlarmType);
        if (!IsValidEnum(FEventCategory))
            FEventCategory = ReadEnumOrUnset(AData, "EventCategory", static_cast<TKWAlarmEventCategory>(KWEnumUnset));
        if (!IsValidEnum(FDetectorEventType))
            FDetectorEventType =
                ReadEnumOrUnset(AData, "DetectorEventType", static_cast<TKWAlarmDetectorEventType>(KWEnumUnset));
        FFilterOut = AData->ReadBoolean("FilterOut", false);
    }

private:
    int32_t FEventCode = -1;
    int32_t FMessageCode = -1;
    bool FEnabled = true;
    std::string FMessageText;
    TKWAlarmEventType FAlarmType = static_cast<TKWAlarmEventType>(KWEnumUnset);
    TKWAlarmEventCategory FEventCategory = static_cast<TKWAlarmEventCategory>(KWEnumUnset);
    TKWAlarmDetectorEventType FDetectorEventType = static_cast<TKWAlarmDetectorEventType>(KWEnumUnset);
    bool FFilterOut = false;
};

// ---------------------------------------------------------------- message lists

class TKWAlarmEventMessages : public TKWInterfacedObject, public IKWAlarmEventMessages {
    KW_INTERFACES(TKWInterfacedObject, IKWAlarmEventMessages)
public:
    explicit TKWAlarmEventMessages(TKWVersion AVersion) : FVersion(AVersion) {}

    TKWVersion GetVersion() override {
        std::lock_guard lock(FLock);
        return FVersion;
    }
    void SetVersion(TKWVersion AValue) override {
        std::lock_guard lock(FLock);
        FVersion = AValue;
    }
    TKWAlarmEventMessageArray GetEventMessages() override {
        std::lock_guard lock(FLock);
        return FMessages;
    }
    IKWAlarmEventMessagePtr GetEventMessageByEC(int32_t AEventCode) override {
        return Find([&](IKWAlarmEventMessage& m) { return m.GetEventCode() == AEventCode; });
    }
    IKWAlarmEventMessagePtr GetEventMessageByECType(int32_t AEventCode, TKWAlarmDetectorEventType AType) override {
        return Find([&](IKWAlarmEventMessage& m) {
            return m.GetEventCode() == AEventCode && m.GetDetectorEventType() == AType;
        });
    }
    IKWAlarmEventMessagePtr GetEventMessageByMC(int32_t AMessageCode) override {
        return Find([&](IKWAlarmEventMessage& m) { return m.GetMessageCode() == AMessageCode; });
    }
    IKWAlarmEventMessagePtr GetEventMessageByECMC(int32_t AEventCode, int32_t AMessageCode) override {
        return Find([&](IKWAlarmEventMessage& m) {
            return m.GetEventCode() == AEventCode && m.GetMessageCode() == AMessageCode;
        });
    }

    IKWAlarmEventMessagePtr Add(int32_t AEventCode, int32_t AMessageCode, TKWAlarmDetectorEventType ADetectorEventType,
                                TKWAlarmEventType AAlarmType) override {
        return Add(AEventCode, AMessageCode, ADetectorEventType, ecNormal, AAlarmType);
    }
    IKWAlarmEventMessagePtr Add(int32_t AEventCode, int32_t AMessageCode, TKWAlarmDetectorEventType ADetectorEventType,
                                TKWAlarmEventCategory AEventCategory, TKWAlarmEventType AAlarmType) override {
        if (AEventCode < 0)
            throw EKWAlarmEventMessage(
                Format("Cannot add new event message to detector, invalid event code (%d)", {AEventCode}));
        std::lock_guard lock(FLock);
        if (FVersion == KWUndefinedVersion) throw EKWAlarmEventMessage("Invalid EventMessages version");
        for (const auto& m : FMessages)
            if (m->GetEventCode() == AEventCode &&
                (m->GetDetectorEventType() == ADetectorEventType || m->GetMessageCode() == AMessageCode))
                throw EKWAlarmEventMessage(Format(
                    "Cannot add new event message to detector, event code and type/messagecode already exists (%d): %s",
                    {AEventCode, GetMessageOrUnknownText(AMessageCode)}));
        IKWAlarmEventMessagePtr message =
            CreateAlarmEventMessage(AEventCode, AMessageCode, AAlarmType, AEventCategory, ADetectorEventType);
        FMessages.push_back(message);
        return message;
    }

    void FillFromKWData(const IKWDataPtr& AData) override {
        TKWAlarmEventMessageArray messages;
        if (AData)
            for (int32_t i = 0; i < AData->GetCount(); ++i) messages.push_back(CreateAlarmEventMessage(ItemAsTree(AData, i)));
        std::stable_sort(messages.begin(), messages.end(),
                         [](const auto& a, const auto& b) { return a->GetEventCode() < b->GetEventCode(); });
        std::lock_guard lock(FLock);
        FMessages = std::move(messages);
    }

    void SyncFromKWData(const IKWDataPtr& AData) override {
        if (!AData) return;
        std::lock_guard lock(FLock);
        for (int32_t i = 0; i < AData->GetCount(); ++i) {
            IKWDataPtr item = ItemAsTree(AData, i);
            const int32_t eventCode = item->ReadInteger("EventCode", 0);
            const int32_t messageCode = item->ReadInteger("MessageCode", 0);
            auto found = std::find_if(FMessages.begin(), FMessages.end(), [&](const auto& m) {
                return m->GetEventCode() == eventCode && m->GetMessageCode() == messageCode;
            });
            if (found != FMessages.end())
                (*found)->LoadFromKWData(item);
            else
                DebugPrintProcMsgFmt("Cannot find EventMessage (%s)", {AData->GetName(i)});
        }
    }

    IKWDataPtr SaveToKWData() override {
        IKWDataPtr data = CreateKWData();
        std::lock_guard lock(FLock);
        for (const auto& m : FMessages) data->AddKWData(m->SaveToKWData());
        return data;
    }

private:
    template <class P>
    IKWAlarmEventMessagePtr Find(P APredicate) {
        std::lock_guard lock(FLock);
        for (const auto& m : FMessages)
            if (APredicate(*m)) return m;
        return nullptr;
    }

    std::mutex FLock;
    TKWVersion FVersion;
    TKWAlarmEventMessageArray FMessages;
};

}  // namespace

std::vector<TGUID> GUIDItemsOf(const IKWDataPtr& AData) {
    std::vector<TGUID> result;
    if (!AData) return result;
    for (int32_t i = 0; i < AData->GetCount(); ++i)
        if (AData->GetDataTypeByIndex(i) == dtGUID) result.push_back(AData->ReadGUID(i));
    return result;
}

IKWAlarmEventMessagePtr CreateAlarmEventMessage() { return Create<TKWAlarmEventMessage, IKWAlarmEventMessage>(); }

IKWAlarmEventMessagePtr CreateAlarmEventMessage(int32_t AEventCode, int32_t AMessageCode, TKWAlarmEventType AAlarmType,
                                                TKWAlarmEventCategory AEventCategory,
                                                TKWAlarmDetectorEventType ADetectorEventType) {
    return Create<TKWAlarmEventMessage, IKWAlarmEventMessage>(AEventCode, AMessageCode, AAlarmType, AEventCategory,
                                                              ADetectorEventType);
}

IKWAlarmEventMessagePtr CreateAlarmEventMessage(const IKWDataPtr& AData) {
    IKWAlarmEventMessagePtr message = CreateAlarmEventMessage();
    message->LoadFromKWData(AData);
    return message;
}

IKWAlarmEventMessagesPtr CreateAlarmEventMessages(TKWVersion AVersion) {
    return Create<TKWAlarmEventMessages, IKWAlarmEventMessages>(AVersion);
}

// ---------------------------------------------------------------- events

TKWAlarmDetectorEventState EventStateOfDetectorEventType(TKWAlarmDetectorEventType AType) {
    switch (AType) {
        case detSignal: return desSignal;
        case detRestore: return desRestored;
        default: return desSimpleEvent;
    }
}

TKWQuillonDetectorState DetectorStateOfEventState(TKWAlarmDetectorEventState AState) {
    switch (AState) {
        case desInitBegin: return dsInit;
        case desInitFailed: return dsError;
        case desSignal: return dsSignal;
        case desInactive: return dsUnableToOperate;
        default: return dsNormal;  // init completed, restored, simple event, active
    }
}

TKWAlarmDetectorEventState EventStateOfDetectorState(TKWQuillonDetectorState ADetectorState,
                                                     TKWAlarmDetectorEventType AType) {
    switch (ADetectorState) {
        case dsNotConfigured:
        case dsError: return desInitFailed;
        case dsInit: return desInitBegin;
        case dsUnableToOperate:
        case dsDisabled: return desInactive;
        default: return EventStateOfDetectorEventType(AType);  // normal, signal
    }
}

TKWEvent::TKWEvent(const IKWAlarmEventMessagePtr& AEventMessage, TUTCTime AEventTime, const TGUID& ADetectorID,
                   const std::string& ADetectorName, const std::string& ADetectorClassName, TKWVersion ADetectorVersion,
                   TKWAlarmDetectorClassType ADetectorClassType, bool AHasImages,
                   TKWAlarmDetectorLocationType ALocationType, const TGUID& ASiteID, const TGUID& ASourceID,
                   const std::string& ASourceName, const IKWDataPtr& AEventInfo)
    : DetectorID(ADetectorID),
      DetectorName(ADetectorName),
      DetectorClassName(ADetectorClassName),
      DetectorClassType(ADetectorClassType),
      DetectorVersion(ADetectorVersion),
      EventTime(AEventTime),
      EventMessage(AEventMessage),
      SiteID(ASiteID),
      HasImages(AHasImages),
      LocationType(ALocationType),
      SourceID(ASourceID),
      SourceName(ASourceName),
      FEventInfo(AEventInfo) {
    if (!EventMessage) throw EKWAlarmEventMessage("Invalid event message.");
    const TKWAlarmDetectorEventType type = EventMessage->GetDetectorEventType();
    FState = EventStateOfDetectorEventType(type);
    FDetectorState = type == detSignal ? dsSignal : dsNormal;
}

TKWEvent::TKWEvent(const IKWDataPtr& AData) { LoadFromKWData(AData); }

bool TKWEvent::GetEnabled() { return EventMessage ? EventMessage->GetEnabled() : true; }
int32_t TKWEvent::GetEventCode() { return EventMessage ? EventMessage->GetEventCode() : -1; }
int32_t TKWEvent::GetMessageCode() { return EventMessage ? EventMessage->GetMessageCode() : -1; }
TKWAlarmDetectorEventType TKWEvent::GetDetectorEventType() {
    return EventMessage ? EventMessage->GetDetectorEventType() : detSimpleEvent;
}
TKWAlarmEventCategory TKWEvent::GetEventCategory() { return EventMessage ? EventMessage->GetEventCategory() : ecNormal; }
bool TKWEvent::IsAlarm() { return EventMessage && EventMessage->GetAlarmType() == etAlarm; }
bool TKWEvent::IsTechnical() { return EventMessage && EventMessage->GetEventCategory() == ecTechnical; }

std::string TKWEvent::GetEventMessageText() {
    if (!EventMessage) return {};
    std::string text = EventMessage->GetMessageText();
    if (!text.empty()) return text;
    if (EventMessage->GetMessageCode() < 0) return Format("[Unknown eventcode (%d)]", {EventMessage->GetEventCode()});
    return GetMessageOrUnknownText(EventMessage->GetMessageCode());
}

std::string TKWEvent::GetEventInfoAsText() {
    if (!FEventInfo) return {};
    std::string text;
    EventInfoToText(DetectorClassName, GetEventCode(), FEventInfo, text);
    return text;
}

std::string TKWEvent::GetEventMessageTextWithEventInfo() {
    if (!EventMessage) return {};
    if (GetEventCode() < 0) return "[Invalid eventcode]";
    std::string text = GetEventMessageText();
    std::string info = GetEventInfoAsText();
    if (!info.empty()) text += " (" + info + ")";
    return text;
}

void TKWEvent::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    EventMessage = CreateAlarmEventMessage(data);
    FEventID = data->ReadGUID("EventID", TGUID{});
    FRelatedEventID = data->ReadGUID("RelatedEventID", TGUID{});
    SiteID = data->ReadGUID("SiteID", TGUID{});
    DetectorID = data->ReadGUID("DetectorID", TGUID{});
    DetectorName = data->ReadText("DetectorName");
    DetectorClassName = data->ReadString("DetectorClassName");
    DetectorClassType = ReadEnumOrDefault(data, "DetectorClassType", ctSystem);
    DetectorVersion = TKWVersion::FromInteger(static_cast<uint32_t>(data->ReadInteger("DetectorVersion", 0)));
    EventTime = data->ReadUTCTimeOrNow("EventTime");
    FPriority = data->ReadInteger("Priority", 0);

    const bool hasDetectorState = data->Exists("DetectorState");
    FDetectorState = ReadEnumOrDefault(data, hasDetectorState ? "DetectorState" : "State", dsNormal);
    const TKWAlarmDetectorEventType type = GetDetectorEventType();
    if (DetectorVersion.Major < 2) {
        // Old detectors report the event state; the detector state follows from it.
        FState = data->Exists("State") ? ReadEnumOrDefault(data, "State", desSimpleEvent)
                                       : EventStateOfDetectorEventType(type);
        FDetectorState = DetectorStateOfEventState(FState);
    } else {
        FState = EventStateOfDetectorState(FDetectorState, type);
    }

    LocationType = ReadEnumOrDefault(data, "LocationType", ltOnBoard);
    HasImages = data->ReadBoolean("HasImages", false);
    SourceID = data->ReadGUID("SourceID", TGUID{});
    SourceName = data->ReadText("SourceName");
    FEventInfo = FindSubTree(data, "EventInfo");
    if (FEventInfo && FEventInfo->GetCount() == 0) FEventInfo = nullptr;
    FViewActionID = data->ReadGUID("ViewActionID", TGUID{});
    FViewActionSiteID = data->ReadGUID("ViewActionSiteID", TGUID{});
    FViewActionType = ReadEnumOrDefault(data, "ViewActionType", vatUndefined);
    FViewActionRestoreTime = data->ReadInteger("ViewActionRestoreTime", 0);
}

IKWDataPtr TKWEvent::SaveToKWData() {
    IKWDataPtr data = EventMessage ? EventMessage->SaveToKWData() : CreateKWData();
    if (!FEventID.IsEmpty()) data->WriteGUID("EventID", FEventID);
    if (!FRelatedEventID.IsEmpty()) data->WriteGUID("RelatedEventID", FRelatedEventID);
    data->WriteGUID("SiteID", SiteID);
    data->WriteGUID("DetectorID", DetectorID);
    data->WriteText("DetectorName", std::string_view(DetectorName));
    data->WriteString("DetectorClassName", DetectorClassName);
    data->WriteEnum("DetectorClassType", DetectorClassType);
    data->WriteInteger("DetectorVersion", static_cast<int32_t>(DetectorVersion.AsInteger()));
    data->WriteUTCTime("EventTime", EventTime);
    data->WriteInteger("Priority", FPriority);
    data->WriteEnum("State", FState);
    data->WriteEnum("DetectorState", FDetectorState);
    data->WriteEnum("LocationType", LocationType);
    data->WriteBoolean("HasImages", HasImages);
    if (!SourceID.IsEmpty()) data->WriteGUID("SourceID", SourceID);
    data->WriteText("SourceName", std::string_view(SourceName));
    data->WriteKWData("EventInfo", FEventInfo ? FEventInfo->Clone() : CreateKWData());
    data->WriteGUID("ViewActionID", FViewActionID);
    data->WriteGUID("ViewActionSiteID", FViewActionSiteID);
    data->WriteEnum("ViewActionType", FViewActionType);
    data->WriteInteger("ViewActionRestoreTime", FViewActionRestoreTime);
    return data;
}

IKWEventPtr CreateEvent(const IKWDataPtr& AData) { return Create<TKWEvent, IKWEvent>(AData); }

// ---------------------------------------------------------------- class names and versions

std::string GetVersionedDetectorClassName(const std::string& AClassName, uint32_t AVersion) {
    if (AVersion <= KWVersion10.AsInteger()) return AClassName;
    const TKWVersion version = TKWVersion::FromInteger(AVersion);
    return AClassName + "v" + std::to_string(version.Major) + std::to_string(version.Minor);
}

bool IsLPRClass(const std::string& AClassName) {
    return AClassName == "AlarmDetectorLPR" || AClassName == "AlarmDetectorLicensePlateRecognition" ||
           AClassName == "AlarmDetectorANPR";
}

bool IsFaceTrackerClass(const std::string& AClassName) {
    return AClassName == "AlaramDetectorFaceTracker" || AClassName == "AlarmDetectorFaceTracker";
}

void TKWDetectorVersionInfo::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    auto read = [&](std::string_view AName, TKWVersion& AVersion) {
        if (AData->Exists(AName)) AVersion = TKWVersion::FromInteger(static_cast<uint32_t>(AData->ReadInteger(AName, 0)));
    };
    read("YNQVersion", FirstVersion);
    read("QVXVersion", NewVersion);
    read("FirstVersion", FirstVersion);
    read("NewVersion", NewVersion);
}

IKWDataPtr TKWDetectorVersionInfo::SaveToKWData(TKWAlarmDetectorLocationType ALocation) const {
    IKWDataPtr data = CreateKWData();
    const bool onBoard = ALocation == ltOnBoard;
    data->WriteInteger(onBoard ? "YNQVersion" : "FirstVersion", static_cast<int32_t>(FirstVersion.AsInteger()));
    data->WriteInteger(onBoard ? "QVXVersion" : "NewVersion", static_cast<int32_t>(NewVersion.AsInteger()));
    return data;
}

const TKWDetectorClassAndVersionComparer& DetectorClassAndVersionComparer() {
    static const TKWDetectorClassAndVersionComparer comparer;
    return comparer;
}

// ---------------------------------------------------------------- age groups

bool TIFTAgeGroup::AgeInRange(int32_t AAge) const { return AAge >= 0 && AAge <= 255 && AAge >= Lo && AAge <= Hi; }

void TIFTAgeGroup::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    Lo = AData->ReadInteger("Lo", Lo);
    Hi = AData->ReadInteger("Hi", Hi);
}

void TIFTAgeGroup::SaveToKWData(const IKWDataPtr& AData) const {
    AData->WriteInteger("Lo", Lo);
    AData->WriteInteger("Hi", Hi);
}

const std::vector<TIFTAgeGroup>& StandardAgeGroups() {
    static const std::vector<TIFTAgeGroup> groups{{1, 7}, {8, 18}, {19, 34}, {35, 56}, {57, 100}};
    return groups;
}

bool GetAgeGroupByAge(int32_t AAge, TIFTAgeGroup& AGroup) {
    for (const auto& group : StandardAgeGroups())
        if (group.AgeInRange(AAge)) {
            AGroup = group;
            return true;
        }
    return false;
}

bool GetAgeGroupFromKWData(int32_t AAge, const IKWDataPtr& AData, TIFTAgeGroup& AGroup) {
    if (AData && AData->Exists("AgeGroup")) {
        AGroup.LoadFromKWData(NestedTreeOrEmpty(AData, "AgeGroup"));
        return true;
    }
    return GetAgeGroupByAge(AAge, AGroup);
}

// ---------------------------------------------------------------- built-in class tables

const std::vector<TKWAlarmDetectorRec>& AlarmDetectorClasses() {
    static const std::vector<TKWAlarmDetectorRec> rows{
        {"AlarmDetectorCameraAvailability", dclSystem, &rsADCameraAvailabilityName, &rsADCameraAvailabilityDescription},
        {"AlarmDetectorLicensePlateRecognition", dclSystem, &rsADLPRName, &rsADLPRDescription},
        {"AlarmDetectorLPR", dclTraffic, &rsADLPRName, &rsADLPRDescription},
        {"AlarmDetectorSiteState", dclSystem, &rsADSiteStateName, &rsADSiteStateDescription},
        {"AlarmDetectorMultiIOInput", dclIOInput, &rsADMultiIOInputName, &rsADMultiIOInputDescription},
        {"AlaramDetectorFaceTracker", dclSystem, &rsADFaceTrackerName, &rsADFaceTrackerDescription},
        {"AlarmDetectorFaceTracker", dclSystem, &rsADFaceTrackerName, &rsADFaceTrackerDescription},
        {"AlarmDetectorTCPEventReceiver", dclSystem, &rsADTCPEventReceiverName, &rsADTCPEventReceiverDescription},
        {"AlarmDetectorSystemCameraMotion", dclSystem, &rsADSystemCameraMotionName, &rsADSystemCameraMotionDescription},
        {"AlarmDetectorOnvifEvent", dclSystem, &rsADOnvifEventName, &rsADOnvifEventDescription},
        {"AlarmDetectorHiddenPTZPreset", dclSystem, &rsADHiddenPTZPresetName, &rsADHiddenPTZPresetDescription},
        {"AlarmDetectorIO", dclIOInput, &rsADIOInputName, &rsADIOInputDescription},
        {"AlarmDetectorMotion", dclMotion, &rsADMotionName, &rsADMotionDescription},
        {"AlarmDetectorEntry", dclTrackerBase, &rsADEntryName, &rsADEntryDescription},
        {"AlarmDetectorDirection", dclTrackerBase, &rsADDirectionName, &rsADDirectionDescription},
        {"AlarmDetectorCrowd", dclMotion, &rsADCrowdName, &rsADCrowdDescription},
        {"AlarmDetectorAppear", dclObjectBase, &rsADAbandonedName, &rsADAbandonedDescription},
        {"AlarmDetectorTurn", dclSabotage, &rsADRotationName, &rsADRotationDescription},
        {"AlarmDetectorRotation", dclSabotage, &rsADRotationName, &rsADRotationDescription},
        {"AlarmDetectorDisappear", dclObjectBase, &rsADStolenObjectName, &rsADStolenObjectDescription},
        {"AlarmDetectorStolenObject", dclObjectBase, &rsADStolenObjectName, &rsADStolenObjectDescription},
        {"AlarmDetectorCover", dclSabotage, &rsADCoverName, &rsADCoverDescription},
        {"AlarmDetectorParking", dclTrackerBase, &rsADParkingName, &rsADParkingDescription},
        {"AlarmDetectorSpeeding", dclTraffic, &rsADSpeedingName, &rsADSpeedingDescription},
        {"AlarmDetectorAccident", dclTrackerBase, &rsADAccidentName, &rsADAccidentDescription},
        {"AlarmDetectorSpeedAndCount", dclTraffic, &rsADSpeedAndCountName, &rsADSpeedAndCountDescription},
        {"AlarmDetectorTraffic", dclTraffic, &rsADTrafficName, &rsADTrafficDescription},
        {"AlarmDetectorTripwire", dclTrackerBase, &rsADTripWireName, &rsADTripWireDescription},
        {"AlarmDetectorPeopleCounter", dclTrackerBase, &rsADPeopleCounterName, &rsADPeopleCounterDescription},
        {"AlarmDetectorIntelligentMotion", dclTrackerBase, &rsADIntelligentMotionName, &rsADIntelligentMotionDescription},
        {"AlarmDetectorUnstopping", dclTrackerBase, &rsADUnstoppingName, &rsADUnstoppingDescription},
        {"AlarmDetectorObjectCounter", dclTrackerBase, &rsADObjectCounterName, &rsADObjectCounterDescription},
        {"AlarmDetectorAbandonedObject", dclSabotage, &rsADAbandonedObjectName, &rsADAbandonedObjectDescription},
        {"AlarmDetectorHeatPath", dclTrackerBase, &rsADHeatPathName, &rsADHeatPathDescription},
        {"AlarmDetectorSabotage", dclSabotage, &rsADSabotageName, &rsADSabotageDescription},
        {"AlarmDetectorANPR", dclTraffic, &rsADLPReaderName, &rsADLPReaderDescription},
        {"AlarmDetectorMultiTripwire", dclTrackerBase, &rsADMultiTripwireName, &rsADMultiTripwireDescription},
        {"AlarmDetectorRedStop", dclTraffic, &rsADRedStopName, &rsADRedStopDescription},
        {"AlarmDetectorEmergencyLane", dclTraffic, &rsADEmergencyLaneName, &rsADEmergencyLaneDescription},
        {"AlarmDetectorForbiddenZone", dclTraffic, &rsADForbiddenZoneName, &rsADForbiddenZoneDescription},
        {"AlarmDetectorStopViolation", dclTraffic, &rsADStopPlateName, &rsADStopPlateDescription},
        {"AlarmDetectorUTurn", dclTraffic, &rsADUTurnName, &rsADUTurnDescription},
        {"AlarmDetectorWhiteLineViolation", dclTraffic, &rsADWhiteLineName, &rsADWhiteLineDescription},
        {"AlarmDetectorWrongTurn", dclTraffic, &rsADWrongTurnName, &rsADWrongTurnDescription},
        {"AlarmDetectorWrongWay", dclTraffic, &rsADWrongWayName, &rsADWrongWayDescription},
        {"AlarmDetectorStoppedObject", dclTraffic, &rsADStoppedObjectName, &rsADStoppedObjectDescription},
        {"AlarmDetectorLane", dclTraffic, &rsADLaneName, &rsADLaneDescription},
        {"AlarmDetectorTrafficLine", dclTraffic, &rsADTrafficLineName, &rsADTrafficLineDescription},
        {"AlarmDetectorCongestion", dclTraffic, &rsADCongestionName, &rsADCongestionDescription},
        {"AlarmDetectorTrafficFlow", dclTraffic, &rsADTrafficFlowName, &rsADTrafficFlowDescription},
        {"AlarmDetectorHikvisionOEMVideoTampering", dclSabotage, &rsADHikvisionOEMVideoTamperingName,
         &rsADHikvisionOEMVideoTamperingDescription},
        {"AlarmDetectorHikvisionOEMIntrusion", dclTrackerBase, &rsADHikvisionOEMIntrusionName,
         &rsADHikvisionOEMIntrusionDescription},
        {"AlarmDetectorHikvisionOEMLineCrossing", dclTrackerBase, &rsADHikvisionOEMLineCrossingName,
         &rsADHikvisionOEMLineCrossingDescription},
    };
    return rows;
}

const std::vector<TKWAlarmActionRec>& AlarmActionClasses() {
    static const std::vector<TKWAlarmActionRec> rows{
        {"ClientNotify", acClient, &rsAAClientNotifyName, &rsAAClientNotifyDescription},
        {"LaunchProgramOnServer", acServer, &rsAALaunchProgramOnServerName, &rsAALaunchProgramOnServerDescription},
        {"LogEvents", acServer, &rsAALogEventsName, &rsAALogEventsDescription},
        {"SQL", acServer, &rsAASQLName, &rsAASQLDescription},
        {"MorlektSQL", acServer, &rsAAMorlektSQLName, &rsAAMorlektSQLDescription},
        {"ANPRSQL", acServer, &rsAAANPRSQLName, &rsAAANPRSQLDescription},
        {"GoToPreset", acCamera, &rsAAGoToPresetName, &rsAAGoToPresetDescription},
        {"BralvinoMultiIO", acServer, &rsAABralvinoMultiIOName, &rsAABralvinoMultiIODescription},
        {"PartitionControl", acServer, &rsAAPartitionControlName, &rsAAPartitionControlDescription},
        {"StorageGroupControl", acServer, &rsAAStorageGroupControlName, &rsAAStorageGroupControlDescription},
        {"CameraAlarmStateControl", acServer, &rsAACameraAlarmStateControlName,
         &rsAACameraAlarmStateControlDescription},
        {"SendEmail", acInternet, &rsAASendEmailName, &rsAASendEmailDescription},
    };
    return rows;
}

namespace {

template <class Row>
const Row* FindClassRow(const std::vector<Row>& ARows, const std::string& AClassName) {
    for (const auto& row : ARows)
        if (AClassName == row.constClassName) return &row;
    return nullptr;
}

}  // namespace

TKWAlarmDetectorClassification GetAlarmDetectorClassification(const std::string& AClassName) {
    const TKWAlarmDetectorRec* row = FindClassRow(AlarmDetectorClasses(), AClassName);
    return row ? row->Classification : dclUnclassified;
}

bool GetAlarmDetectorClassTexts(const std::string& AClassName, std::string& ADisplayName, std::string& ADescription) {
    if (const TKWAlarmDetectorRec* row = FindClassRow(AlarmDetectorClasses(), AClassName)) {
        ADisplayName = LoadResString(*row->resDisplayName);
        ADescription = LoadResString(*row->resDescription);
        return true;
    }
    ADisplayName = AClassName;
    ADescription.clear();
    return false;
}

bool GetAlarmActionClassTexts(const std::string& AClassName, std::string& ADisplayName, std::string& ADescription) {
    if (const TKWAlarmActionRec* row = FindClassRow(AlarmActionClasses(), AClassName)) {
        ADisplayName = LoadResString(*row->resDisplayName);
        ADescription = LoadResString(*row->resDescription);
        return true;
    }
    ADisplayName.clear();
    ADescription.clear();
    return false;
}

// ---------------------------------------------------------------- action settings

bool TKWActionExecuteServers::IsValid() const {
    if (FServersMode == smSpecifiedServers) return !FServersList.empty();
    return IsValidEnum(FServersMode);
}

void TKWActionExecuteServers::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    FServersMode = ReadEnumOrUnset(data, "Mode", smAllServers);
    FServersList = GUIDItemsOf(FindSubTree(data, "ServerIDs"));
}

void TKWActionExecuteServers::SaveToKWData(const IKWDataPtr& AData) const {
    AData->WriteEnum("Mode", FServersMode);
    IKWDataPtr ids = CreateKWData();
    ids->AddGUIDs(FServersList);
    AData->WriteKWData("ServerIDs", ids);
}

void TKWActionEventFilter::Init(bool AAlarmsOnly) {
    FDetectorClassesEnabled = false;
    FAlarmsOnly = AAlarmsOnly;
}

std::string TKWActionEventFilter::GetTypedEventCode(int32_t AEventCode, TKWAlarmDetectorEventType ADetectorEventType) {
    std::string code = std::to_string(AEventCode);
    if (ADetectorEventType == detRestore) code += "R";
    return code;
}

bool TKWActionEventFilter::IsEventAllowed(const IKWEventPtr& AEvent) const {
    if (!AEvent) return false;
    const int32_t eventCode = AEvent->GetEventCode();
    const TKWAlarmDetectorEventType type = AEvent->GetDetectorEventType();
    if (FDetectorsEnabled) {
        IKWDataPtr detector = FindSubTree(FDetectors, GUIDToAnsiString(AEvent->GetDetectorID()));
        IKWDataPtr settings = FindSubTree(detector, std::to_string(eventCode));
        if (!settings) return false;
        return type == detRestore ? settings->ReadBoolean("SignalRestore", false)
                                  : settings->ReadBoolean("SimpleEventOrSignal", false);
    }
    if (FDetectorClassesEnabled) {
        if (FDetectorClassesEx && FDetectorClassesEx->GetCount() > 0) {
            const std::string name =
                GetVersionedDetectorClassName(AEvent->GetDetectorClassName(), AEvent->GetDetectorVersion().AsInteger());
            IKWDataPtr codes = FindSubTree(FDetectorClassesEx, name);
            return codes && codes->StringExists(GetTypedEventCode(eventCode, type));
        }
        if (FDetectorClasses && FDetectorClasses->GetCount() > 0) {
            IKWDataPtr codes = FindSubTree(FDetectorClasses, AEvent->GetDetectorClassName());
            return codes && codes->IntegerExists(eventCode);
        }
        return false;
    }
    return !FAlarmsOnly || AEvent->IsAlarm();
}

void TKWActionEventFilter::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    FDetectorClassesEnabled = data->ReadBoolean("DetectorClassesEnabled", false);
    FDetectorsEnabled = data->ReadBoolean("DetectorsEnabled", false);
    FAlarmsOnly = data->ReadBoolean("AlarmsOnly", FAlarmsOnly);
    // The filter keeps copies: the trees it was read from belong to the caller.
    IKWDataPtr classes = NestedTreeOrEmpty(data, "DetectorClasses")->Clone();
    if (IKWDataPtr detectors = FindSubTree(data, "Detectors")) FDetectors = detectors->Clone();
    const bool hasClassesEx = data->Exists("DetectorClassesEx");
    if (hasClassesEx || !FDetectorClasses || FDetectorClasses->SaveToBytes() != classes->SaveToBytes()) {
        FDetectorClasses = classes;
        FDetectorClassesEx = NestedTreeOrEmpty(data, "DetectorClassesEx")->Clone();
    } else if (!FDetectorClassesEx) {
        FDetectorClassesEx = CreateKWData();
    }
}

IKWDataPtr TKWActionEventFilter::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("DetectorClassesEnabled", FDetectorClassesEnabled);
    data->WriteBoolean("DetectorsEnabled", FDetectorsEnabled);
    data->WriteBoolean("AlarmsOnly", FAlarmsOnly);
    if (FDetectors) data->WriteKWData("Detectors", FDetectors->Clone());
    if (FDetectorClasses) data->WriteKWData("DetectorClasses", FDetectorClasses->Clone());
    if (FDetectorClassesEx && FDetectorClassesEx->GetCount() > 0)
        data->WriteKWData("DetectorClassesEx", FDetectorClassesEx->Clone());
    return data;
}

// ---------------------------------------------------------------- on-screen actions

std::vector<TGUID> TKWCameraOnScreenActionControlListBase::GetActionIDs(const TGUID& ACameraID) {
    std::lock_guard lock(FLock);
    auto found = FCameras.find(ACameraID);
    return found == FCameras.end() ? std::vector<TGUID>{} : found->second;
}

void TKWCameraOnScreenActionControlListBase::SetActionIDs(const TGUID& ACameraID, const std::vector<TGUID>& AValue) {
    std::lock_guard lock(FLock);
    if (AValue.empty())
        FCameras.erase(ACameraID);
    else
        FCameras[ACameraID] = AValue;
}

bool TKWCameraOnScreenActionControlListBase::DeleteCamera(const TGUID& ACameraID) {
    std::lock_guard lock(FLock);
    return FCameras.erase(ACameraID) > 0;
}

bool TKWCameraOnScreenActionControlListBase::DeleteAction(const TGUID& AActionID) {
    std::lock_guard lock(FLock);
    bool deleted = false;
    for (auto it = FCameras.begin(); it != FCameras.end();) {
        auto& actions = it->second;
        auto found = std::find(actions.begin(), actions.end(), AActionID);
        if (found != actions.end()) {
            actions.erase(found);
            deleted = true;
        }
        it = actions.empty() ? FCameras.erase(it) : std::next(it);
    }
    return deleted;
}

std::vector<TGUID> TKWCameraOnScreenActionControlListBase::GetCameraIDsForAction(const TGUID& AActionID) {
    std::lock_guard lock(FLock);
    std::vector<TGUID> cameras;
    for (const auto& [camera, actions] : FCameras)
        if (std::find(actions.begin(), actions.end(), AActionID) != actions.end()) cameras.push_back(camera);
    return cameras;
}

void TKWCameraOnScreenActionControlListBase::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData || AData->GetCount() == 0) return;
    std::map<TGUID, std::vector<TGUID>> cameras;
    if (IKWDataPtr list = FindSubTree(AData, "Cameras"))
        for (int32_t i = 0; i < list->GetCount(); ++i) {
            if (list->GetDataTypeByIndex(i) != dtKWData) continue;
            TGUID camera;
            try {
                camera = AnsiStringToGUID(list->GetName(i));
            } catch (const EConvertError&) {
                // One malformed entry must not cost the list the others.
                DebugPrintProcMsgFmt("Invalid camera ID (%s)", {list->GetName(i)});
                continue;
            }
            std::vector<TGUID> actions = GUIDItemsOf(list->ReadKWData(i));
            if (!actions.empty()) cameras[camera] = std::move(actions);
        }
    std::lock_guard lock(FLock);
    FCameras = std::move(cameras);
}

IKWDataPtr TKWCameraOnScreenActionControlListBase::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    IKWDataPtr list = data->WriteKWData("Cameras");
    std::lock_guard lock(FLock);
    for (const auto& [camera, actions] : FCameras) {
        if (actions.empty()) continue;
        IKWDataPtr ids = CreateKWData();
        ids->AddGUIDs(actions);
        list->WriteKWData(GUIDToAnsiString(camera), ids);
    }
    return data;
}

}  // namespace kw

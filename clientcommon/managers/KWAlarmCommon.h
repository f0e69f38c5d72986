#pragma once
// The vocabulary every alarm-related part of the client shares: the kinds of detectors, events and
// actions; the alarm event message (one kind of event a detector class raises, with the code of its
// text) and the versioned lists of them; the event record TKWEvent as event monitoring and event
// queries deliver it; versioned detector class names; age groups; the built-in tables of detector
// and action classes; how an action runs (execute servers, event filter) and the per-camera lists of
// on-screen actions.
//
// Enumerations travel in trees as their members' names; a missing or unknown name reads as "unset"
// (the byte value 255) unless a reader states another default.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/KWClasses.h"
#include "common/KWData.h"
#include "common/KWException.h"
#include "common/KWUTCTime.h"
#include "platform/Guid.h"
#include "platform/TypInfo.h"
#include "resources/KWResourceString.h"

namespace kw {

enum TKWAlarmDetectorState : uint8_t {
    adsInitializing, adsOnline, adsSignal, adsOffline, adsError, adsInactive, adsUnavailable, adsDisabled,
    adsNotConfigured,
};
enum TKWQuillonDetectorState : uint8_t {
    dsNotConfigured, dsInit, dsError, dsUnableToOperate, dsNormal, dsSignal, dsDisabled,
};
enum TKWAlarmDetectorEventState : uint8_t {
    desInitBegin, desInitCompleted, desInitFailed, desRestored, desSignal, desSimpleEvent, desInactive, desActive,
};
enum TKWAlarmDetectorEventType : uint8_t { detSimpleEvent, detSignal, detRestore };
enum TKWAlarmEventType : uint8_t { etSignal, etAlarm };
enum TKWAlarmEventCategory : uint8_t { ecNormal, ecTechnical };
enum TKWAlarmDetectorLocationType : uint8_t { ltSystem, ltOnBoard };
enum TKWAlarmDetectorClassType : uint8_t { ctSystem, ctOnBoard, ctOnBoardCamera, ctSystemCamera };
enum TKWAlarmDetectorCategory : uint8_t { dcPeople, dcVehicle, dcObject, dcMiscellaneous, dcSystem };
enum TKWAlarmDetectorClassification : uint8_t {
    dclUnclassified, dclSabotage, dclMotion, dclObjectBase, dclTrackerBase, dclTraffic, dclIOInput, dclSystem,
};
enum TKWAlarmActionCategory : uint8_t { acClient, acServer, acCamera, acMobile, acInternet, acMiscellaneous };
enum TKWActionExecuteServersMode : uint8_t {
    smAllServers, smSpecifiedServers, smTriggeredServer, smMasterOnly, smSlaveIfNoMaster,
};
enum TKWViewActionType : uint8_t { vatNone, vatCamera, vatView, vatUndefined };

// The byte value of an enumeration field that holds no value.
constexpr uint8_t KWEnumUnset = 255;

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TKWAlarmDetectorState, "adsInitializing", "adsOnline", "adsSignal", "adsOffline", "adsError",
                 "adsInactive", "adsUnavailable", "adsDisabled", "adsNotConfigured");
KW_ENUM_TYPEINFO(kw::TKWQuillonDetectorState, "dsNotConfigured", "dsInit", "dsError", "dsUnableToOperate", "dsNormal",
                 "dsSignal", "dsDisabled");
KW_ENUM_TYPEINFO(kw::TKWAlarmDetectorEventState, "desInitBegin", "desInitCompleted", "desInitFailed", "desRestored",
                 "desSignal", "desSimpleEvent", "desInactive", "desActive");
KW_ENUM_TYPEINFO(kw::TKWAlarmDetectorEventType, "detSimpleEvent", "detSignal", "detRestore");
KW_ENUM_TYPEINFO(kw::TKWAlarmEventType, "etSignal", "etAlarm");
KW_ENUM_TYPEINFO(kw::TKWAlarmEventCategory, "ecNormal", "ecTechnical");
KW_ENUM_TYPEINFO(kw::TKWAlarmDetectorLocationType, "ltSystem", "ltOnBoard");
KW_ENUM_TYPEINFO(kw::TKWAlarmDetectorClassType, "ctSystem", "ctOnBoard", "ctOnBoardCamera", "ctSystemCamera");
KW_ENUM_TYPEINFO(kw::TKWAlarmDetectorCategory, "dcPeople", "dcVehicle", "dcObject", "dcMiscellaneous", "dcSystem");
KW_ENUM_TYPEINFO(kw::TKWAlarmDetectorClassification, "dclUnclassified", "dclSabotage", "dclMotion", "dclObjectBase",
                 "dclTrackerBase", "dclTraffic", "dclIOInput", "dclSystem");
KW_ENUM_TYPEINFO(kw::TKWAlarmActionCategory, "acClient", "acServer", "acCamera", "acMobile", "acInternet",
                 "acMiscellaneous");
KW_ENUM_TYPEINFO(kw::TKWActionExecuteServersMode, "smAllServers", "smSpecifiedServers", "smTriggeredServer",
                 "smMasterOnly", "smSlaveIfNoMaster");
KW_ENUM_TYPEINFO(kw::TKWViewActionType, "vatNone", "vatCamera", "vatView", "vatUndefined");

namespace kw {

// True when the value is one of the enumeration's members (not unset, not out of range).
template <class E>
bool IsValidEnum(E AValue) {
    return static_cast<size_t>(AValue) < TypeInfo<E>()->Names.size();
}
// The member of that ordinal, else AFallback (a stored -1 or an ordinal out of range).
template <class E>
E EnumOrFallback(int32_t AOrdinal, E AFallback) {
    return AOrdinal >= 0 && static_cast<size_t>(AOrdinal) < TypeInfo<E>()->Names.size() ? static_cast<E>(AOrdinal)
                                                                                      : AFallback;
}

// The GUID items of a tree, in order; items of other types are skipped, so that a malformed entry
// from a server cannot pose as an ID.
std::vector<TGUID> GUIDItemsOf(const IKWDataPtr& AData);

constexpr TKWVersion KWUndefinedVersion{};
constexpr TKWVersion KWVersion10 = TKWVersion::Create(1, 0);

KW_DECLARE_EXCEPTION(EKWAlarmEventMessage, KWException);

// ---------------------------------------------------------------- alarm event messages

class IKWAlarmEventMessage : public virtual IKWInterface {
public:
    KW_IID("{637A1FDB-EB0F-4E87-9DC8-E0C72D17190E}");
    virtual int32_t GetEventCode() = 0;
    virtual int32_t GetMessageCode() = 0;
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool AValue) = 0;
    virtual std::string GetMessageText() = 0;
    virtual void SetMessageText(const std::string& AValue) = 0;
    virtual TKWAlarmEventType GetAlarmType() = 0;
    virtual void SetAlarmType(TKWAlarmEventType AValue) = 0;
    virtual TKWAlarmEventCategory GetEventCategory() = 0;
    virtual void SetEventCategory(TKWAlarmEventCategory AValue) = 0;
    virtual TKWAlarmDetectorEventType GetDetectorEventType() = 0;
    virtual void SetDetectorEventType(TKWAlarmDetectorEventType AValue) = 0;
    virtual bool GetFilterOut() = 0;
    virtual void SetFilterOut(bool AValue) = 0;
    // A new tree with the message's keys.
    virtual IKWDataPtr SaveToKWData() = 0;
    virtual void LoadFromKWData(const IKWDataPtr& AData) = 0;
};
using IKWAlarmEventMessagePtr = IPtr<IKWAlarmEventMessage>;
using TKWAlarmEventMessageArray = std::vector<IKWAlarmEventMessagePtr>;

// Every field unset; enabled, empty text, not filtered out.
IKWAlarmEventMessagePtr CreateAlarmEventMessage();
IKWAlarmEventMessagePtr CreateAlarmEventMessage(int32_t AEventCode, int32_t AMessageCode, TKWAlarmEventType AAlarmType,
                                                TKWAlarmEventCategory AEventCategory,
                                                TKWAlarmDetectorEventType ADetectorEventType);
// The first form, then loaded from the tree (nil: nothing loaded).
IKWAlarmEventMessagePtr CreateAlarmEventMessage(const IKWDataPtr& AData);

// The messages of one version of a detector class.
class IKWAlarmEventMessages : public virtual IKWInterface {
public:
    KW_IID("{F2E08366-4D73-4EDF-B502-3B0FFE7D6D6B}");
    virtual TKWVersion GetVersion() = 0;
    virtual void SetVersion(TKWVersion AValue) = 0;
    // A copy of the list.
    virtual TKWAlarmEventMessageArray GetEventMessages() = 0;
    // The first message that matches, nil when none does.
    virtual IKWAlarmEventMessagePtr GetEventMessageByEC(int32_t AEventCode) = 0;
    virtual IKWAlarmEventMessagePtr GetEventMessageByECType(int32_t AEventCode, TKWAlarmDetectorEventType AType) = 0;
    virtual IKWAlarmEventMessagePtr GetEventMessageByMC(int32_t AMessageCode) = 0;
    virtual IKWAlarmEventMessagePtr GetEventMessageByECMC(int32_t AEventCode, int32_t AMessageCode) = 0;
    // Category ecNormal.
    virtual IKWAlarmEventMessagePtr Add(int32_t AEventCode, int32_t AMessageCode,
                                        TKWAlarmDetectorEventType ADetectorEventType, TKWAlarmEventType AAlarmType) = 0;
    // Raises EKWAlarmEventMessage for a negative code, an undefined list version and a message with
    // the same code and the same type or message code.
    virtual IKWAlarmEventMessagePtr Add(int32_t AEventCode, int32_t AMessageCode,
                                        TKWAlarmDetectorEventType ADetectorEventType,
                                        TKWAlarmEventCategory AEventCategory, TKWAlarmEventType AAlarmType) = 0;
    // Replaces the list with one message per item, ordered by event code.
    virtual void FillFromKWData(const IKWDataPtr& AData) = 0;
    // Reloads the known messages that the items name by event and message code.
    virtual void SyncFromKWData(const IKWDataPtr& AData) = 0;
    // A new tree with one unnamed nested tree per message.
    virtual IKWDataPtr SaveToKWData() = 0;
};
using IKWAlarmEventMessagesPtr = IPtr<IKWAlarmEventMessages>;

IKWAlarmEventMessagesPtr CreateAlarmEventMessages(TKWVersion AVersion = KWUndefinedVersion);

// ---------------------------------------------------------------- events

class IKWEvent : public virtual IKWInterface {
public:
    KW_IID("{CCB88CC4-2587-40D1-87B2-989DA6C21940}");
    virtual IKWEvent* GetSelf() = 0;
    virtual TGUID GetEventID() = 0;
    virtual TGUID GetRelatedEventID() = 0;
    virtual bool GetEnabled() = 0;
    virtual int32_t GetEventCode() = 0;
    virtual int32_t GetMessageCode() = 0;
    virtual TGUID GetSiteID() = 0;
    virtual TGUID GetDetectorID() = 0;
    virtual std::string GetDetectorName() = 0;
    virtual std::string GetDetectorClassName() = 0;
    virtual TKWAlarmDetectorClassType GetDetectorClassType() = 0;
    virtual TKWVersion GetDetectorVersion() = 0;
    virtual TUTCTime GetEventTime() = 0;
    virtual TKWAlarmDetectorEventType GetDetectorEventType() = 0;
    virtual TKWAlarmDetectorEventState GetState() = 0;
    virtual TKWQuillonDetectorState GetDetectorState() = 0;
    virtual TKWAlarmEventCategory GetEventCategory() = 0;
    virtual bool GetHasImages() = 0;
    virtual TKWAlarmDetectorLocationType GetLocationType() = 0;
    virtual TGUID GetSourceID() = 0;
    virtual std::string GetSourceName() = 0;
    virtual IKWDataPtr GetEventInfo() = 0;
    virtual bool IsAlarm() = 0;
    virtual bool IsTechnical() = 0;
    virtual int32_t GetPriority() = 0;
    virtual void SetPriority(int32_t AValue) = 0;
    virtual std::string GetEventMessageText() = 0;
    virtual std::string GetEventInfoAsText() = 0;
    virtual std::string GetEventMessageTextWithEventInfo() = 0;
    virtual TGUID GetViewActionID() = 0;
    virtual TGUID GetViewActionSiteID() = 0;
    virtual TKWViewActionType GetViewActionType() = 0;
    virtual int32_t GetViewActionRestoreTime() = 0;
    virtual void SetViewActionID(const TGUID& AValue) = 0;
    virtual void SetViewActionSiteID(const TGUID& AValue) = 0;
    virtual void SetViewActionType(TKWViewActionType AValue) = 0;
    virtual void SetViewActionRestoreTime(int32_t AValue) = 0;
    virtual void LoadFromKWData(const IKWDataPtr& AData) = 0;
    virtual IKWDataPtr SaveToKWData() = 0;
};
using IKWEventPtr = IPtr<IKWEvent>;

// One event occurrence.
class TKWEvent : public TKWInterfacedObject, public IKWEvent {
    KW_INTERFACES(TKWInterfacedObject, IKWEvent)
public:
    // Raises EKWAlarmEventMessage "Invalid event message." when AEventMessage is nil.
    TKWEvent(const IKWAlarmEventMessagePtr& AEventMessage, TUTCTime AEventTime, const TGUID& ADetectorID,
             const std::string& ADetectorName, const std::string& ADetectorClassName, TKWVersion ADetectorVersion,
             TKWAlarmDetectorClassType ADetectorClassType, bool AHasImages, TKWAlarmDetectorLocationType ALocationType,
             const TGUID& ASiteID, const TGUID& ASourceID, const std::string& ASourceName, const IKWDataPtr& AEventInfo);
    explicit TKWEvent(const IKWDataPtr& AData);

    IKWEvent* GetSelf() override { return this; }
    TGUID GetEventID() override { return FEventID; }
    TGUID GetRelatedEventID() override { return FRelatedEventID; }
    bool GetEnabled() override;
    int32_t GetEventCode() override;
    int32_t GetMessageCode() override;
    TGUID GetSiteID() override { return SiteID; }
    TGUID GetDetectorID() override { return DetectorID; }
    std::string GetDetectorName() override { return DetectorName; }
    std::string GetDetectorClassName() override { return DetectorClassName; }
    TKWAlarmDetectorClassType GetDetectorClassType() override { return DetectorClassType; }
    TKWVersion GetDetectorVersion() override { return DetectorVersion; }
    TUTCTime GetEventTime() override { return EventTime; }
    TKWAlarmDetectorEventType GetDetectorEventType() override;
    TKWAlarmDetectorEventState GetState() override { return FState; }
    TKWQuillonDetectorState GetDetectorState() override { return FDetectorState; }
    TKWAlarmEventCategory GetEventCategory() override;
    bool GetHasImages() override { return HasImages; }
    TKWAlarmDetectorLocationType GetLocationType() override { return LocationType; }
    TGUID GetSourceID() override { return SourceID; }
    std::string GetSourceName() override { return SourceName; }
    IKWDataPtr GetEventInfo() override { return FEventInfo; }
    bool IsAlarm() override;
    bool IsTechnical() override;
    int32_t GetPriority() override { return FPriority; }
    void SetPriority(int32_t AValue) override { FPriority = AValue; }
    std::string GetEventMessageText() override;
    std::string GetEventInfoAsText() override;
    std::string GetEventMessageTextWithEventInfo() override;
    TGUID GetViewActionID() override { return FViewActionID; }
    TGUID GetViewActionSiteID() override { return FViewActionSiteID; }
    TKWViewActionType GetViewActionType() override { return FViewActionType; }
    int32_t GetViewActionRestoreTime() override { return FViewActionRestoreTime; }
    void SetViewActionID(const TGUID& AValue) override { FViewActionID = AValue; }
    void SetViewActionSiteID(const TGUID& AValue) override { FViewActionSiteID = AValue; }
    void SetViewActionType(TKWViewActionType AValue) override { FViewActionType = AValue; }
    void SetViewActionRestoreTime(int32_t AValue) override { FViewActionRestoreTime = AValue; }
    void LoadFromKWData(const IKWDataPtr& AData) override;
    IKWDataPtr SaveToKWData() override;

    // The plain fields behind the getters.
    TGUID DetectorID;
    std::string DetectorName;
    std::string DetectorClassName;
    TKWAlarmDetectorClassType DetectorClassType = ctSystem;
    TKWVersion DetectorVersion;
    TUTCTime EventTime = 0;
    IKWAlarmEventMessagePtr EventMessage;
    TGUID SiteID;
    bool HasImages = false;
    TKWAlarmDetectorLocationType LocationType = ltOnBoard;
    TGUID SourceID;
    std::string SourceName;

private:
    int32_t FPriority = 0;
    TGUID FEventID;
    TGUID FRelatedEventID;
    TKWAlarmDetectorEventState FState = desSimpleEvent;
    TKWQuillonDetectorState FDetectorState = dsNormal;
    IKWDataPtr FEventInfo;
    TGUID FViewActionID;
    TGUID FViewActionSiteID;
    TKWViewActionType FViewActionType = vatUndefined;
    int32_t FViewActionRestoreTime = 0;
};

IKWEventPtr CreateEvent(const IKWDataPtr& AData);

// The event state that follows from a detector event type (what events of old detectors carry).
TKWAlarmDetectorEventState EventStateOfDetectorEventType(TKWAlarmDetectorEventType AType);
// Events of detectors below version 2.0: the detector state that an event state stands for.
TKWQuillonDetectorState DetectorStateOfEventState(TKWAlarmDetectorEventState AState);
// Events of detectors from version 2.0: the event state that a detector state and the event's
// detector event type stand for.
TKWAlarmDetectorEventState EventStateOfDetectorState(TKWQuillonDetectorState ADetectorState,
                                                     TKWAlarmDetectorEventType AType);

// ---------------------------------------------------------------- detector class names and versions

// AClassName for versions up to 1.0; otherwise AClassName + "v" + major + minor in decimal
// ("Trackerv20" for 2.0). Major and minor are not separated, so 2.10 and 21.0 give the same name.
std::string GetVersionedDetectorClassName(const std::string& AClassName, uint32_t AVersion);
bool IsLPRClass(const std::string& AClassName);
bool IsFaceTrackerClass(const std::string& AClassName);

// The first and the new version of a detector class; on-board detectors name them YNQ and QVX.
struct TKWDetectorVersionInfo {
    TKWVersion FirstVersion;
    TKWVersion NewVersion;
    TKWVersion& YNQVersion() { return FirstVersion; }
    TKWVersion& QVXVersion() { return NewVersion; }
    // Each key only when present; "FirstVersion"/"NewVersion" win over "YNQVersion"/"QVXVersion".
    void LoadFromKWData(const IKWDataPtr& AData);
    // "FirstVersion"/"NewVersion" for ltSystem, "YNQVersion"/"QVXVersion" for ltOnBoard.
    IKWDataPtr SaveToKWData(TKWAlarmDetectorLocationType ALocation) const;
    bool operator==(const TKWDetectorVersionInfo&) const = default;
};

// The key of per-class-and-version settings (alarm sounds).
struct TKWDetectorClassAndVersion {
    std::string FDetectorClassName;
    TKWVersion FDetectorVersion;
    TKWDetectorClassAndVersion() = default;
    TKWDetectorClassAndVersion(std::string AClassName, TKWVersion AVersion)
        : FDetectorClassName(std::move(AClassName)), FDetectorVersion(AVersion) {}
    TKWDetectorClassAndVersion(std::string AClassName, uint32_t AVersion)
        : FDetectorClassName(std::move(AClassName)), FDetectorVersion(TKWVersion::FromInteger(AVersion)) {}
    // Case-sensitive class names, equal versions.
    bool operator==(const TKWDetectorClassAndVersion&) const = default;
};
// The comparer keyed lists use: the equality above, hash = name length XOR the version's integer form.
struct TKWDetectorClassAndVersionComparer {
    bool Equals(const TKWDetectorClassAndVersion& A, const TKWDetectorClassAndVersion& B) const { return A == B; }
    uint32_t GetHashCode(const TKWDetectorClassAndVersion& AValue) const {
        return static_cast<uint32_t>(AValue.FDetectorClassName.size()) ^ AValue.FDetectorVersion.AsInteger();
    }
    size_t operator()(const TKWDetectorClassAndVersion& AValue) const { return GetHashCode(AValue); }
    bool operator()(const TKWDetectorClassAndVersion& A, const TKWDetectorClassAndVersion& B) const { return A == B; }
};
const TKWDetectorClassAndVersionComparer& DetectorClassAndVersionComparer();

// ---------------------------------------------------------------- age groups of face analytics

struct TIFTAgeGroup {
    int32_t Lo = 0;
    int32_t Hi = 0;
    // 0 <= AAge <= 255 and Lo <= AAge <= Hi.
    bool AgeInRange(int32_t AAge) const;
    void LoadFromKWData(const IKWDataPtr& AData);
    void SaveToKWData(const IKWDataPtr& AData) const;
    bool operator==(const TIFTAgeGroup&) const = default;
};
// 1-7, 8-18, 19-34, 35-56, 57-100.
const std::vector<TIFTAgeGroup>& StandardAgeGroups();
bool GetAgeGroupByAge(int32_t AAge, TIFTAgeGroup& AGroup);
// The tree's "AgeGroup" when it has one ("Lo" and "Hi" defaulting to AGroup's values), otherwise
// the standard group of AAge.
bool GetAgeGroupFromKWData(int32_t AAge, const IKWDataPtr& AData, TIFTAgeGroup& AGroup);

// ---------------------------------------------------------------- built-in class tables

struct TKWAlarmDetectorRec {
    const char* constClassName;
    TKWAlarmDetectorClassification Classification;
    const TResStringRec* resDisplayName;
    const TResStringRec* resDescription;
};
struct TKWAlarmActionRec {
    const char* constClassName;
    TKWAlarmActionCategory Category;
    const TResStringRec* resDisplayName;
    const TResStringRec* resDescription;
};
const std::vector<TKWAlarmDetectorRec>& AlarmDetectorClasses();
const std::vector<TKWAlarmActionRec>& AlarmActionClasses();

// Lookups compare class names exactly and take the first matching row.
TKWAlarmDetectorClassification GetAlarmDetectorClassification(const std::string& AClassName);
// Unknown class: the class name itself, an empty description, false.
bool GetAlarmDetectorClassTexts(const std::string& AClassName, std::string& ADisplayName, std::string& ADescription);
// Unknown class: both texts empty, false.
bool GetAlarmActionClassTexts(const std::string& AClassName, std::string& ADisplayName, std::string& ADescription);

// ---------------------------------------------------------------- action settings

// On which servers an action runs.
struct TKWActionExecuteServers {
    TKWActionExecuteServersMode FServersMode = smAllServers;
    std::vector<TGUID> FServersList;
    // Specified servers need a server; any other mode must be a member of the enumeration.
    bool IsValid() const;
    // "Mode" (default smAllServers, an unknown name is invalid) and the GUID items of "ServerIDs".
    void LoadFromKWData(const IKWDataPtr& AData);
    void SaveToKWData(const IKWDataPtr& AData) const;
};

// Which events may trigger an action.
struct TKWActionEventFilter {
    bool FDetectorClassesEnabled = false;
    bool FDetectorsEnabled = false;
    bool FAlarmsOnly = false;
    IKWDataPtr FDetectorClasses;
    IKWDataPtr FDetectorClassesEx;
    IKWDataPtr FDetectors;

    void Init(bool AAlarmsOnly);
    bool IsValid() const { return true; }
    // The decimal event code, with "R" for a restore.
    static std::string GetTypedEventCode(int32_t AEventCode, TKWAlarmDetectorEventType ADetectorEventType);
    // Per-detector settings decide when enabled, then the class trees (the versioned one first),
    // then the alarms-only flag.
    bool IsEventAllowed(const IKWEventPtr& AEvent) const;
    void LoadFromKWData(const IKWDataPtr& AData);
    IKWDataPtr SaveToKWData() const;
};

// ---------------------------------------------------------------- on-screen actions of cameras

// For each camera the actions a client offers as buttons over its video. Cameras without an action
// are never kept. Every operation takes the list's lock; arrays are handed out as copies.
class TKWCameraOnScreenActionControlListBase {
public:
    virtual ~TKWCameraOnScreenActionControlListBase() = default;
    std::vector<TGUID> GetActionIDs(const TGUID& ACameraID);
    // An empty AValue removes the camera.
    void SetActionIDs(const TGUID& ACameraID, const std::vector<TGUID>& AValue);
    bool DeleteCamera(const TGUID& ACameraID);
    // Removes the first occurrence from every camera's list; true when any list held it.
    bool DeleteAction(const TGUID& AActionID);
    std::vector<TGUID> GetCameraIDsForAction(const TGUID& AActionID);
    // A tree without items changes nothing; otherwise the list becomes the tree's "Cameras".
    void LoadFromKWData(const IKWDataPtr& AData);
    IKWDataPtr SaveToKWData();

private:
    std::mutex FLock;
    std::map<TGUID, std::vector<TGUID>> FCameras;
};

}  // namespace kw

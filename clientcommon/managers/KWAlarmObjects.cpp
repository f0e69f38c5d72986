/*
 * Fills alarm objects from server trees and hands them out ready loaded. The ID, names and enabled
 * state, and nearly all of a detector's values, are plain fields named once in a class's Visit,
 * which VisitValues runs for whichever visitor it gets; a derived Visit starts with its parent's,
 * so key order follows the class chain. Partitions and actions register guarded holders for their
 * own values instead. What fits neither scheme (event messages, week schedule, execute servers,
 * event filter) is read in the LoadFromKWData overrides, after the inherited load.
 */
#include "clientcommon/managers/KWAlarmObjects.h"

#include <type_traits>

#include "clientcommon/site/KWClientSiteMgr.h"

namespace kw {

namespace {

// The holder is a TKWTSGUIDItemArray behind the general array interface, so the skipping of items
// that are not GUIDs applies to all three lists of a partition.
IPtr<IKWTSGUIDArray> GUIDList(const char* AKey, TKWSynchronType ASynchronType) {
    return Create<TKWTSGUIDItemArray, IKWTSGUIDArray>(ASynchronType, std::string(AKey));
}
IPtr<IKWTSBoolean> Flag(const char* AKey, TKWSynchronType ASynchronType = stCS) {
    return Create<TKWTSBoolean, IKWTSBoolean>(ASynchronType, std::string(AKey));
}

}  // namespace

// ---------------------------------------------------------------- common part

TKWAlarmObject::TKWAlarmObject(TKWSynchronType ASynchronType) : TKWPackedValuesObject(ASynchronType) {}

// Visit is a template and cannot be virtual: a derived class hides it and calls it by qualified
// name. The order of the Value calls is the tree order, so moving one changes the saved bytes.
template <class V>
void TKWAlarmObject::Visit(V& AVisitor) {
    using K = TKWPackedValueKind;
    // A virtual call, so one walk serves all classes: "DetectorID" for both detector classes,
    // "PartitionID" for partitions, "ActionID" for actions.
    const std::string idName = GetItemIDName();  // the class's, kept in no object
    AVisitor.Value({K::GUID, idName, &FItemID});
    AVisitor.Value({K::Text, "DisplayName", &FDisplayName});
    AVisitor.Value({K::Text, "Description", &FDescription});
    AVisitor.Value({K::Boolean, "Enabled", &FEnabled});
}

// Turns the visitor's run-time alternative into a call of Visit for its type. A class that adds
// values to Visit must repeat this override, or the walk would stop at its parent's values.
void TKWAlarmObject::VisitValues(TKWPackedAnyVisitor AVisitor) {
    std::visit([this](auto* AWalk) { Visit(*AWalk); }, AVisitor);
}

// ---------------------------------------------------------------- virtual detectors and detectors

TKWVirtualDetector::TKWVirtualDetector(TKWSynchronType ASynchronType) : TKWAlarmObject(ASynchronType) {}

// The walk has three parts in fixed order: the base object's values, the class descriptor's, then
// the detector's own.
template <class V>
void TKWVirtualDetector::Visit(V& AVisitor) {
    using K = TKWPackedValueKind;
    TKWAlarmObject::Visit(AVisitor);
    AVisitor.Value({K::Boolean, "Supported", &FSupported});
    // The name is visited ahead of the class texts below, because its callback sets them from the
    // tables and the tree may fill just what is still empty.
    AVisitor.Value({K::String, "DetectorClass", &FClassName, nullptr, &ClassNameChanged, this});
    AVisitor.Value({K::Version, "DetectorVersion", &FVersion});
    AVisitor.Value({K::Enum, "Category", &FCategory, TypeInfo<TKWAlarmDetectorCategory>()});
    AVisitor.Value({K::Enum, "DetectorClassType", &FClassType, TypeInfo<TKWAlarmDetectorClassType>()});
    AVisitor.Value({K::Enum, "LocationType", &FLocationType, TypeInfo<TKWAlarmDetectorLocationType>()});
    AVisitor.Value({K::Version, "PreferredVersion", &FPreferredVersion});
    AVisitor.Value({K::Boolean, "HiddenClass", &FHiddenClass});
    // What the descriptor read and wrote of the tree beside its values, before the detector's own.
    if constexpr (std::is_same_v<V, TKWPackedLoadVisitor>) {
        // Chosen at compile time for the load visitor; a visitor that neither loads nor saves
        // passes over both branches, so the class details take no part in comparing or resetting.
        // A nil tree is read as an empty one.
        const IKWDataPtr data = AVisitor.Data ? AVisitor.Data : CreateKWData();
        // A text from the tables wins over the tree's. "AlarmDetectorTripwire" already has
        // "Tripwire detector" here, so a "ClassDisplayName" in its tree is ignored; a class whose
        // text is still empty takes the server's.
        if (FClassDisplayName.empty() && data->Exists("ClassDisplayName"))
            FClassDisplayName = data->ReadText("ClassDisplayName");
        if (FClassDescription.empty() && data->Exists("ClassDescription"))
            FClassDescription = data->ReadText("ClassDescription");
        FClassDetails = TKWDetectorClassDetails::Loaded(data, FClassDetails);
    } else if constexpr (std::is_same_v<V, TKWPackedSaveVisitor>) {
        // The details are written between the descriptor's values and "State", the place an
        // embedded descriptor would give them. The location type goes along as an enum, with the
        // unset value standing in when the stored number is no valid one.
        FClassDetails.SaveToKWData(
            AVisitor.Data, EnumOrFallback(FLocationType, static_cast<TKWAlarmDetectorLocationType>(KWEnumUnset)));
    }
    AVisitor.Value({K::Enum, "State", &FState, TypeInfo<TKWAlarmDetectorState>()});
    AVisitor.Value({K::Enum, "DetectorState", &FDetectorState, TypeInfo<TKWQuillonDetectorState>()});
    AVisitor.Value({K::GUID, "CameraID", &FCameraID});
}

void TKWVirtualDetector::VisitValues(TKWPackedAnyVisitor AVisitor) {
    std::visit([this](auto* AWalk) { Visit(*AWalk); }, AVisitor);
}

// Static, so that a plain function pointer with an owner can stand in the value's entry. It takes
// no lock and writes the fields directly, so the caller has to hold the object's lock.
void TKWVirtualDetector::ClassNameChanged(void* AOwner) {
    // The cast must name the very type whose this was passed in Visit; with virtual bases, a
    // pointer to another class of the chain may have a different address.
    auto& self = *static_cast<TKWVirtualDetector*>(AOwner);
    self.FClassification = GetAlarmDetectorClassification(self.FClassName);
    GetAlarmDetectorClassTexts(self.FClassName, self.FClassDisplayName, self.FClassDescription);
}

TKWAlarmDetectorClassification TKWVirtualDetector::GetClassification() {
    return EnumOrFallback(Read(FClassification), dclUnclassified);
}

// Enum fields are kept as int32_t and start at -1, which names no value; the getter maps such a
// number to KWEnumUnset. Callers must expect a result that matches no enumerator.
TKWAlarmDetectorClassType TKWVirtualDetector::GetDetectorClassType() {
    return EnumOrFallback(Read(FClassType), static_cast<TKWAlarmDetectorClassType>(KWEnumUnset));
}

// Unlike the other enum numbers, a missing category has a real value to fall back to,
// dcMiscellaneous.
TKWAlarmDetectorCategory TKWVirtualDetector::GetDetectorCategory() {
    return EnumOrFallback(Read(FCategory), dcMiscellaneous);
}

TKWAlarmDetectorLocationType TKWVirtualDetector::GetLocation() {
    return EnumOrFallback(Read(FLocationType), static_cast<TKWAlarmDetectorLocationType>(KWEnumUnset));
}

TKWAlarmDetectorState TKWVirtualDetector::GetState() {
    return EnumOrFallback(Read(FState), static_cast<TKWAlarmDetectorState>(KWEnumUnset));
}

TKWQuillonDetectorState TKWVirtualDetector::GetDetectorState() {
    return EnumOrFallback(Read(FDetectorState), static_cast<TKWQuillonDetectorState>(KWEnumUnset));
}

// Gives out the shared list itself. A reload puts a new list in its place, so one a caller already
// holds is not refilled under it.
IKWAlarmEventMessagesPtr TKWVirtualDetector::GetMessages() { return Read(FMessages); }

void TKWVirtualDetector::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    // The inherited load has to come first: the message list is created with the version just
    // read. A reload with "DetectorVersion" 0x30000 gives a list of version 0x30000.
    TKWAlarmObject::LoadFromKWData(data);
    IKWAlarmEventMessagesPtr messages = CreateAlarmEventMessages(GetDetectorVersion());
    // The new list is filled before the lock is taken, so readers get the old list or the complete
    // new one. Without "EventMessages" it stays empty and the earlier messages are gone.
    messages->FillFromKWData(FindSubTree(data, "EventMessages"));
    TWriteLock lock(*this);
    FMessages = messages;
}

// AData is written to directly and must not be nil, whereas loading accepts nil.
void TKWVirtualDetector::SaveToKWData(const IKWDataPtr& AData) {
    TKWAlarmObject::SaveToKWData(AData);
    IKWAlarmEventMessagesPtr messages = GetMessages();
    // A detector that was never loaded has no list yet: it writes an empty one.
    AData->WriteKWData("EventMessages", messages ? messages->SaveToKWData() : CreateKWData());
}

template <class V>
void TKWAlarmDetector::Visit(V& AVisitor) {
    using K = TKWPackedValueKind;
    // The parent's walk comes first, which puts "Partitions" and the keys after it behind
    // "CameraID".
    TKWVirtualDetector::Visit(AVisitor);
    AVisitor.Value({K::GUIDItems, "Partitions", &FPartitionIDs});
    AVisitor.Value({K::GUID, "DeviceID", &FDeviceID});
    AVisitor.Value({K::Boolean, "BuiltIn", &FBuiltIn});
    AVisitor.Value({K::Boolean, "Hidden", &FHidden});
}

void TKWAlarmDetector::VisitValues(TKWPackedAnyVisitor AVisitor) {
    std::visit([this](auto* AWalk) { Visit(*AWalk); }, AVisitor);
}

// ---------------------------------------------------------------- partitions

TKWAlarmPartition::TKWAlarmPartition(TKWSynchronType ASynchronType)
    : TKWAlarmObject(ASynchronType),
      FArmed(Flag("Armed", stNRCS)),
      FSchedulingEnabled(Flag("EnableScheduling", stNRCS)),
      FControlByActionEnabled(Flag("EnableControlByAction", stNRCS)),
      FActionIDs(GUIDList("Actions", stNRCS)),
      FNotifyUserIDs(GUIDList("NotifyUserIDs", stNRCS)),
      FNotifyRoleIDs(GUIDList("NotifyRoleIDs", stNRCS)) {
    // Registers the holders in tree order, after the four values of the base. A holder left out
    // here would still answer its getter but would not be loaded or saved.
    Add({FArmed, FSchedulingEnabled, FControlByActionEnabled, FActionIDs, FNotifyUserIDs, FNotifyRoleIDs});
}

// The schedule has a mutex of its own, apart from the lock that guards the base values.
TKWWeekScheduling TKWAlarmPartition::GetScheduling() {
    std::lock_guard lock(FSchedulingLock);
    return FScheduling;
}

void TKWAlarmPartition::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    TKWAlarmObject::LoadFromKWData(data);
    // The week is collected in a local and moved in at the end, so readers never see half of it,
    // and days the tree lacks become empty instead of keeping old intervals.
    TKWWeekScheduling scheduling;
    const IKWDataPtr schedule = FindSubTree(data, "TimeSchedule");
    // The enum runs from 0 to 6 and serves both as index into Days and, through its name, as key:
    // day 1 reads "wsdMonday" into Days[1].
    for (int32_t day = wsdSunday; day <= wsdSaturday; ++day) {
        const IKWDataPtr intervals = FindSubTree(schedule, GetEnumName(TypeInfo<TKWWeekSchedulingDay>(), day));
        // Items that are not trees are passed over. A missing time reads as 0, so an interval with
        // just a start of 1000 becomes {1000, 0, 0}; nothing checks that the end follows the
        // start.
        for (const auto& item : NestedTrees(intervals))
            scheduling.Days[static_cast<size_t>(day)].push_back(
                {item->ReadInteger("StartTimeInMS", 0), item->ReadInteger("EndTimeInMS", 0), 0});
    }
    std::lock_guard lock(FSchedulingLock);
    FScheduling = std::move(scheduling);
}

// ---------------------------------------------------------------- actions

TKWAlarmAction::TKWAlarmAction(TKWSynchronType ASynchronType)
    : TKWAlarmObject(ASynchronType),
      FClassDescriptor(Create<TKWAlarmActionClassDescriptor, IKWAlarmActionClassDescriptor>()),
      FValid(Flag("Valid")),
      FLiveReferences(Create<TKWTSInteger, IKWTSInteger>(stCS, std::string("LiveReferences"))),
      FAllReferences(Create<TKWTSInteger, IKWTSInteger>(stNRCS, std::string("AllReferences"))) {
    // The descriptor is registered as a member, so the inherited load and save reach its keys
    // ahead of "Valid".
    Add({FClassDescriptor, FValid, FLiveReferences, FAllReferences});
}

// Each of the three record getters locks for itself, so mode and list fetched one after the other
// may come from two different loads.
TKWActionExecuteServersMode TKWAlarmAction::GetServersMode() {
    std::lock_guard lock(FRecordsLock);
    return FExecuteServers.FServersMode;
}

TGUIDArray TKWAlarmAction::GetServersList() {
    std::lock_guard lock(FRecordsLock);
    return FExecuteServers.FServersList;
}

TKWActionEventFilter TKWAlarmAction::GetEventFilter() {
    std::lock_guard lock(FRecordsLock);
    return FEventFilter;
}

void TKWAlarmAction::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    TKWAlarmObject::LoadFromKWData(data);
    const IKWDataPtr servers = FindSubTree(data, "Servers");
    const IKWDataPtr filter = FindSubTree(data, "EventFilter");
    // One lock covers both records, so no getter sees a record half read; the subtrees are looked
    // up before it is taken.
    std::lock_guard lock(FRecordsLock);
    FExecuteServers.LoadFromKWData(servers);
    FEventFilter.LoadFromKWData(filter);
}

// ---------------------------------------------------------------- creation

namespace {

// Loads the object before anyone else holds a reference to it, and returns it as its interface.
// The class C needs a constructor taking the synchron type.
template <class C, class I>
IPtr<I> CreateLoaded(const IKWDataPtr& AData) {
    IPtr<I> object = Create<C, I>(stCS);
    object->LoadFromKWData(AData ? AData : CreateKWData());
    return object;
}

}  // namespace

IKWVirtualDetectorPtr CreateVirtualDetector(const IKWDataPtr& AData) {
    return CreateLoaded<TKWVirtualDetector, IKWVirtualDetector>(AData);
}
IKWAlarmDetectorPtr CreateAlarmDetector(const IKWDataPtr& AData) {
    return CreateLoaded<TKWAlarmDetector, IKWAlarmDetector>(AData);
}
IKWAlarmPartitionPtr CreateAlarmPartition(const IKWDataPtr& AData) {
    return CreateLoaded<TKWAlarmPartition, IKWAlarmPartition>(AData);
}
IKWAlarmActionPtr CreateAlarmAction(const IKWDataPtr& AData) {
    return CreateLoaded<TKWAlarmAction, IKWAlarmAction>(AData);
}

}  // namespace kw

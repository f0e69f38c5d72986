/*
 * Fills alarm detector and action class descriptors from a server's data tree and, for detectors,
 * writes their extra details back. A create function builds a blank descriptor and then loads it.
 * The packed members are read first; a changed class name calls back into ClassNameChanged, which
 * sets the texts from the built-in tables, and a text still empty afterwards is taken from the
 * tree. Detectors then read counts, version info and messages into one details struct, built
 * unlocked and swapped in under FFieldsLock. That mutex is not recursive, so the packed load and
 * the text updates run outside it.
 */
#include "clientcommon/managers/KWAlarmClassDescriptors.h"

#include <algorithm>

#include "clientcommon/site/KWClientSiteMgr.h"

namespace kw {

// ---------------------------------------------------------------- common part

TKWAlarmObjectClassDescriptor::TKWAlarmObjectClassDescriptor()
    : TKWPackedCustomKWDataObject(stCS),
      FClassDisplayName(Create<TKWTSText, IKWTSText>(stCS, std::string("ClassDisplayName"))),
      FClassDescription(Create<TKWTSText, IKWTSText>(stNRCS, std::string("ClassDescription"))) {}

// The name member is reference counted and its handler holds a bare this, so the handler is
// removed in case the member outlives the descriptor. FClassName is still null if a derived
// constructor throws before creating it.
TKWAlarmObjectClassDescriptor::~TKWAlarmObjectClassDescriptor() {
    if (FClassName) FClassName->SetOnSyncObjectChange(nullptr);
}

// The handler reads FClassName, not the local member, so the result must be stored in FClassName
// before anything sets the name. It also calls a virtual method, which is why no value is set
// during construction.
IPtr<IKWTSString> TKWAlarmObjectClassDescriptor::CreateClassNameMember(const std::string& AKey) {
    IPtr<IKWTSString> member = Create<TKWTSString, IKWTSString>(stCS, AKey);
    // Runs whenever the name really changes, also while a tree loads, so the table's texts are in
    // place before the tree's own texts are considered.
    member->SetOnSyncObjectChange([this](const IKWSynchronizedObjectPtr&) { ClassNameChanged(FClassName->GetValue()); });
    return member;
}

void TKWAlarmObjectClassDescriptor::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    TKWPackedCustomKWDataObject::LoadFromKWData(data);
    // This has to follow the packed load, whose name change may just have set or cleared the
    // texts. On a reload with the same class name the texts held stay, and the tree's are ignored
    // unless the held one is empty.
    if (FClassDisplayName->GetValue().empty() && data->Exists("ClassDisplayName"))
        FClassDisplayName->SetValue(data->ReadText("ClassDisplayName"));
    if (FClassDescription->GetValue().empty() && data->Exists("ClassDescription"))
        FClassDescription->SetValue(data->ReadText("ClassDescription"));
}

// ---------------------------------------------------------------- detector classes

TKWAlarmDetectorClassDescriptor::TKWAlarmDetectorClassDescriptor() {
    FSupported = Create<TKWTSBoolean, IKWTSBoolean>(stCS, std::string("Supported"));
    FClassName = CreateClassNameMember("DetectorClass");
    FVersion = Create<TKWTSVersion, IKWTSVersion>(stCS, std::string("DetectorVersion"));
    FCategory = Create<TKWTSEnum, IKWTSEnum>(TypeInfo<TKWAlarmDetectorCategory>(), std::string("Category"));
    FClassType = Create<TKWTSEnum, IKWTSEnum>(TypeInfo<TKWAlarmDetectorClassType>(), std::string("DetectorClassType"));
    FLocationType = Create<TKWTSEnum, IKWTSEnum>(TypeInfo<TKWAlarmDetectorLocationType>(), std::string("LocationType"));
    FPreferredVersion = Create<TKWTSVersion, IKWTSVersion>(stCS, std::string("PreferredVersion"));
    FHiddenClass = Create<TKWTSBoolean, IKWTSBoolean>(stNRCS, std::string("HiddenClass"));
    Add({FSupported, FClassName, FVersion, FCategory, FClassType, FLocationType, FPreferredVersion, FHiddenClass});
}

// Both texts are overwritten even when the table gives an empty one. That drops the previous
// class's text and lets the load that follows take the tree's.
void TKWAlarmDetectorClassDescriptor::ClassNameChanged(const std::string& AClassName) {
    std::string displayName, description;
    GetAlarmDetectorClassTexts(AClassName, displayName, description);
    {
        std::lock_guard lock(FFieldsLock);
        FClassification = GetAlarmDetectorClassification(AClassName);
    }
    // Set after the lock is released: a change handler on a text that asked for the classification
    // would otherwise block on the same mutex.
    FClassDisplayName->SetValue(displayName);
    FClassDescription->SetValue(description);
}

TKWAlarmDetectorClassification TKWAlarmDetectorClassDescriptor::GetClassification() {
    std::lock_guard lock(FFieldsLock);
    return EnumOrFallback(FClassification, dclUnclassified);
}

TKWAlarmDetectorCategory TKWAlarmDetectorClassDescriptor::GetCategory() {
    return EnumOrFallback(FCategory->GetValue(), dcMiscellaneous);
}

TKWAlarmDetectorClassType TKWAlarmDetectorClassDescriptor::GetClassType() {
    // There is no natural default here, unlike the category, so callers must be ready for
    // KWEnumUnset cast to the enum type.
    return EnumOrFallback(FClassType->GetValue(), static_cast<TKWAlarmDetectorClassType>(KWEnumUnset));
}

TKWAlarmDetectorLocationType TKWAlarmDetectorClassDescriptor::GetLocationType() {
    return EnumOrFallback(FLocationType->GetValue(), static_cast<TKWAlarmDetectorLocationType>(KWEnumUnset));
}

TKWVersion TKWAlarmDetectorClassDescriptor::GetPreferredVersion() {
    const TKWVersion version = FVersion->GetValue();
    if (version != KWUndefinedVersion) return version;
    const TKWVersion preferred = FPreferredVersion->GetValue();
    return preferred != KWUndefinedVersion ? preferred : KWVersion10;
}

TKWDetectorVersionInfo TKWAlarmDetectorClassDescriptor::GetVersionInfo() {
    std::lock_guard lock(FFieldsLock);
    return FDetails.VersionInfo;
}

// Takes a reference to the list under the lock and searches it afterwards. A load running
// meanwhile installs a new list and leaves this one untouched. If a version occurs twice, the
// first entry wins. The result is the descriptor's own messages object, so a change made through
// it shows up in later saves.
IKWAlarmEventMessagesPtr TKWAlarmDetectorClassDescriptor::GetMessages(uint32_t AVersion) {
    std::shared_ptr<const TKWDetectorClassDetails::TVersionList> list;
    {
        std::lock_guard lock(FFieldsLock);
        list = FDetails.Messages;
    }
    for (const auto& [version, messages] : *list)
        if (version == AVersion) return messages;
    return nullptr;
}

int32_t TKWAlarmDetectorClassDescriptor::GetMaxInstanceCount() {
    std::lock_guard lock(FFieldsLock);
    return FDetails.MaxInstanceCount;
}

int32_t TKWAlarmDetectorClassDescriptor::GetCurrentInstanceCount() {
    std::lock_guard lock(FFieldsLock);
    return FDetails.CurrentInstanceCount;
}

int32_t TKWAlarmDetectorClassDescriptor::GetCreatableInstanceCount() {
    std::lock_guard lock(FFieldsLock);
    // Reads the fields directly, since the two getters would lock the mutex again. With negative
    // counts gone the subtraction cannot overflow: 8 and 3 give 5, while 5 and 7 give -2, raised
    // to 0.
    if (FDetails.MaxInstanceCount < 0 || FDetails.CurrentInstanceCount < 0) return -1;
    return std::max(FDetails.MaxInstanceCount - FDetails.CurrentInstanceCount, 0);
}

void TKWAlarmDetectorClassDescriptor::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    // Must run before the lock is taken, because a changed class name enters ClassNameChanged,
    // which locks FFieldsLock itself.
    TKWAlarmObjectClassDescriptor::LoadFromKWData(data);
    TKWDetectorClassDetails held;
    {
        std::lock_guard lock(FFieldsLock);
        // Only the version info is carried over from the previous load. Counts missing from the
        // new tree fall back to -1, and missing versions to the empty list.
        held.VersionInfo = FDetails.VersionInfo;
    }
    TKWDetectorClassDetails details = TKWDetectorClassDetails::Loaded(data, held);
    std::lock_guard lock(FFieldsLock);
    FDetails = std::move(details);
}

void TKWAlarmDetectorClassDescriptor::SaveToKWData(const IKWDataPtr& AData) {
    TKWAlarmObjectClassDescriptor::SaveToKWData(AData);
    // The location is needed because the version info is written under names that depend on where
    // the detector runs. AData must not be nil here; only loading replaces a nil tree.
    const TKWAlarmDetectorLocationType location = GetLocationType();
    TKWDetectorClassDetails details;
    {
        std::lock_guard lock(FFieldsLock);
        details = FDetails;
    }
    details.SaveToKWData(AData, location);
}

// ---------------------------------------------------------------- a detector class's details

const std::shared_ptr<const TKWDetectorClassDetails::TVersionList>& TKWDetectorClassDetails::NoVersions() {
    // Being the default of Messages, this list keeps that pointer from being null, so GetMessages
    // and SaveToKWData dereference it without a check.
    static const std::shared_ptr<const TVersionList> none = std::make_shared<const TVersionList>();
    return none;
}

TKWDetectorClassDetails TKWDetectorClassDetails::Loaded(const IKWDataPtr& AData, const TKWDetectorClassDetails& AHeld) {
    TKWDetectorClassDetails details;
    details.MaxInstanceCount = AData->ReadInteger("MaxInstanceCount", -1);
    details.CurrentInstanceCount = AData->ReadInteger("CurrentInstanceCount", -1);
    details.VersionInfo = AHeld.VersionInfo;
    details.VersionInfo.LoadFromKWData(FindSubTree(AData, "VersionInfo"));
    if (IKWDataPtr list = FindSubTree(AData, "Versions")) {
        auto versions = std::make_shared<TVersionList>();
        // Entries that are not trees are passed over. A tree without "Version" is kept under
        // version 0.
        for (const auto& item : NestedTrees(list)) {
            const auto version = static_cast<uint32_t>(item->ReadInteger("Version", 0));
            IKWAlarmEventMessagesPtr messages = CreateAlarmEventMessages(TKWVersion::FromInteger(version));
            messages->FillFromKWData(FindSubTree(item, "EventMessages"));
            versions->emplace_back(version, messages);
        }
        // When no entry was usable, Messages stays on the shared empty list.
        if (!versions->empty()) details.Messages = std::move(versions);
    }
    return details;
}

void TKWDetectorClassDetails::SaveToKWData(const IKWDataPtr& AData, TKWAlarmDetectorLocationType ALocation) const {
    // Unknown counts are written as -1 too, which loads back as unknown.
    AData->WriteInteger("MaxInstanceCount", MaxInstanceCount);
    AData->WriteInteger("CurrentInstanceCount", CurrentInstanceCount);
    AData->WriteKWData("VersionInfo", VersionInfo.SaveToKWData(ALocation));
    IKWDataPtr versions = CreateKWData();
    for (const auto& [version, messages] : *Messages) {
        IKWDataPtr item = versions->AddKWData();
        // The cast mirrors the one in Loaded, so the 32 bits of the version survive a save and
        // load.
        item->WriteInteger("Version", static_cast<int32_t>(version));
        item->WriteKWData("EventMessages", messages->SaveToKWData());
    }
    AData->WriteKWData("Versions", versions);
}

// ---------------------------------------------------------------- action classes

TKWAlarmActionClassDescriptor::TKWAlarmActionClassDescriptor() {
    // Not passed to Add below: support is worked out from the class name in ClassNameChanged,
    // whereas detectors take it from the tree's "Supported".
    FSupported = Create<TKWTSBoolean, IKWTSBoolean>(stNRCS, std::string());
    FClassName = CreateClassNameMember("ActionClass");
    FVersion = Create<TKWTSVersion, IKWTSVersion>(stCS, std::string("ActionVersion"));
    FCategory = Create<TKWTSEnum, IKWTSEnum>(TypeInfo<TKWAlarmActionCategory>(), std::string("Category"));
    Add({FClassName, FVersion, FCategory});
}

void TKWAlarmActionClassDescriptor::ClassNameChanged(const std::string& AClassName) {
    std::string displayName, description;
    GetAlarmActionClassTexts(AClassName, displayName, description);
    FSupported->SetValue(IsSupportedActionClass(AClassName));
    FClassDisplayName->SetValue(displayName);
    FClassDescription->SetValue(description);
}

TKWAlarmActionCategory TKWAlarmActionClassDescriptor::GetCategory() {
    return EnumOrFallback(FCategory->GetValue(), acMiscellaneous);
}

// ---------------------------------------------------------------- creation

IKWAlarmDetectorClassDescriptorPtr CreateAlarmDetectorClassDescriptor(const IKWDataPtr& AData) {
    auto descriptor = Create<TKWAlarmDetectorClassDescriptor, IKWAlarmDetectorClassDescriptor>();
    // Loading waits until the object is complete, since the name handler calls the derived class's
    // ClassNameChanged.
    descriptor->LoadFromKWData(AData);
    return descriptor;
}

IKWAlarmActionClassDescriptorPtr CreateAlarmActionClassDescriptor(const IKWDataPtr& AData) {
    auto descriptor = Create<TKWAlarmActionClassDescriptor, IKWAlarmActionClassDescriptor>();
    // A nil tree is replaced by an empty one in the shared load, so the caller still gets a
    // descriptor, with default values.
    descriptor->LoadFromKWData(AData);
    return descriptor;
}

bool IsSupportedActionClass(const std::string& AClassName) {
    static const std::vector<std::string> supported;  // this client carries out no action class itself
    // With an empty list find returns end(), so the answer is false. Descriptors ask only when
    // their class name changes and keep the answer until then.
    return std::find(supported.begin(), supported.end(), AClassName) != supported.end();
}

}  // namespace kw

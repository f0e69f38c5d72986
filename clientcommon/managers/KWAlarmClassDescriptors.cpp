#include "clientcommon/managers/KWAlarmClassDescriptors.h"

#include <algorithm>

#include "clientcommon/site/KWClientSiteMgr.h"

namespace kw {

// ---------------------------------------------------------------- common part

TKWAlarmObjectClassDescriptor::TKWAlarmObjectClassDescriptor()
    : TKWPackedCustomKWDataObject(stCS),
      FClassDisplayName(Create<TKWTSText, IKWTSText>(stCS, std::string("ClassDisplayName"))),
      FClassDescription(Create<TKWTSText, IKWTSText>(stNRCS, std::string("ClassDescription"))) {}

TKWAlarmObjectClassDescriptor::~TKWAlarmObjectClassDescriptor() {
    if (FClassName) FClassName->SetOnSyncObjectChange(nullptr);
}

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

void TKWAlarmDetectorClassDescriptor::ClassNameChanged(const std::string& AClassName) {
    std::string displayName, description;
    GetAlarmDetectorClassTexts(AClassName, displayName, description);
    {
        std::lock_guard lock(FFieldsLock);
        FClassification = GetAlarmDetectorClassification(AClassName);
    }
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
    return FVersionInfo;
}

IKWAlarmEventMessagesPtr TKWAlarmDetectorClassDescriptor::GetMessages(uint32_t AVersion) {
    std::shared_ptr<const TVersionList> list;
    {
        std::lock_guard lock(FFieldsLock);
        list = FMessages;
    }
    for (const auto& [version, messages] : *list)
        if (version == AVersion) return messages;
    return nullptr;
}

int32_t TKWAlarmDetectorClassDescriptor::GetMaxInstanceCount() {
    std::lock_guard lock(FFieldsLock);
    return FMaxInstanceCount;
}

int32_t TKWAlarmDetectorClassDescriptor::GetCurrentInstanceCount() {
    std::lock_guard lock(FFieldsLock);
    return FCurrentInstanceCount;
}

int32_t TKWAlarmDetectorClassDescriptor::GetCreatableInstanceCount() {
    std::lock_guard lock(FFieldsLock);
    if (FMaxInstanceCount < 0 || FCurrentInstanceCount < 0) return -1;
    return std::max(FMaxInstanceCount - FCurrentInstanceCount, 0);
}

void TKWAlarmDetectorClassDescriptor::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    TKWAlarmObjectClassDescriptor::LoadFromKWData(data);
    const int32_t maxCount = data->ReadInteger("MaxInstanceCount", -1);
    const int32_t currentCount = data->ReadInteger("CurrentInstanceCount", -1);
    TKWDetectorVersionInfo versionInfo = GetVersionInfo();
    versionInfo.LoadFromKWData(FindSubTree(data, "VersionInfo"));

    auto versions = std::make_shared<TVersionList>();
    if (IKWDataPtr list = FindSubTree(data, "Versions"))
        for (const auto& item : NestedTrees(list)) {
            const auto version = static_cast<uint32_t>(item->ReadInteger("Version", 0));
            IKWAlarmEventMessagesPtr messages = CreateAlarmEventMessages(TKWVersion::FromInteger(version));
            messages->FillFromKWData(FindSubTree(item, "EventMessages"));
            versions->emplace_back(version, messages);
        }

    std::lock_guard lock(FFieldsLock);
    FMaxInstanceCount = maxCount;
    FCurrentInstanceCount = currentCount;
    FVersionInfo = versionInfo;
    FMessages = std::move(versions);
}

void TKWAlarmDetectorClassDescriptor::SaveToKWData(const IKWDataPtr& AData) {
    TKWAlarmObjectClassDescriptor::SaveToKWData(AData);
    std::shared_ptr<const TVersionList> list;
    {
        std::lock_guard lock(FFieldsLock);
        AData->WriteInteger("MaxInstanceCount", FMaxInstanceCount);
        AData->WriteInteger("CurrentInstanceCount", FCurrentInstanceCount);
        AData->WriteKWData("VersionInfo", FVersionInfo.SaveToKWData(GetLocationType()));
        list = FMessages;
    }
    IKWDataPtr versions = CreateKWData();
    for (const auto& [version, messages] : *list) {
        IKWDataPtr item = versions->AddKWData();
        item->WriteInteger("Version", static_cast<int32_t>(version));
        item->WriteKWData("EventMessages", messages->SaveToKWData());
    }
    AData->WriteKWData("Versions", versions);
}

// ---------------------------------------------------------------- action classes

TKWAlarmActionClassDescriptor::TKWAlarmActionClassDescriptor() {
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
    descriptor->LoadFromKWData(AData);
    return descriptor;
}

IKWAlarmActionClassDescriptorPtr CreateAlarmActionClassDescriptor(const IKWDataPtr& AData) {
    auto descriptor = Create<TKWAlarmActionClassDescriptor, IKWAlarmActionClassDescriptor>();
    descriptor->LoadFromKWData(AData);
    return descriptor;
}

bool IsSupportedActionClass(const std::string& AClassName) {
    static const std::vector<std::string> supported;  // this client carries out no action class itself
    return std::find(supported.begin(), supported.end(), AClassName) != supported.end();
}

}  // namespace kw

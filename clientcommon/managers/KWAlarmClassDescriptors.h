#pragma once
// Class descriptors of alarm objects: the client's copy of what a server says about a detector or
// action class (name and version, display texts, category and type, where a detector runs, how many
// instances the site allows and has, and the event messages of each class version). A descriptor
// is a packed object read from the same flat tree as the detector or action that embeds it; the
// built-in class tables give it its classification and, for known classes, its display texts,
// which win over the tree's.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "common/KWSynchronizedObjects.h"

namespace kw {

class IKWAlarmObjectClassDescriptor : public virtual IKWPackedCustomKWDataObject {
public:
    KW_IID("{383C083A-B7A3-419E-833C-5FDE5B17EA0D}");
    virtual bool GetSupported() = 0;
    virtual std::string GetAlarmObjectClassName() = 0;
    virtual TKWVersion GetVersion() = 0;
    virtual std::string GetClassDisplayName() = 0;
    virtual std::string GetClassDescription() = 0;
    // The class display name.
    virtual std::string GetText() = 0;
};

class IKWAlarmDetectorClassDescriptor : public virtual IKWAlarmObjectClassDescriptor {
public:
    KW_IID("{AD85C5E8-1F45-45AD-B13E-5F0A6D0098E2}");
    virtual TKWAlarmDetectorClassification GetClassification() = 0;
    // dcMiscellaneous when the server sent no known category.
    virtual TKWAlarmDetectorCategory GetCategory() = 0;
    virtual TKWAlarmDetectorClassType GetClassType() = 0;
    virtual TKWAlarmDetectorLocationType GetLocationType() = 0;
    // The class version, else "PreferredVersion", else 1.0.
    virtual TKWVersion GetPreferredVersion() = 0;
    virtual TKWDetectorVersionInfo GetVersionInfo() = 0;
    // The messages of that class version (integer form), nil when the class has none.
    virtual IKWAlarmEventMessagesPtr GetMessages(uint32_t AVersion) = 0;
    virtual bool IsHiddenClass() = 0;
    // -1 when the server did not say.
    virtual int32_t GetMaxInstanceCount() = 0;
    virtual int32_t GetCurrentInstanceCount() = 0;
    // -1 when either count is unknown, else max(maximum - current, 0).
    virtual int32_t GetCreatableInstanceCount() = 0;
    std::string DetectorClassName() { return GetAlarmObjectClassName(); }
};
using IKWAlarmDetectorClassDescriptorPtr = IPtr<IKWAlarmDetectorClassDescriptor>;
using TKWAlarmDetectorClassDescriptorArray = std::vector<IKWAlarmDetectorClassDescriptorPtr>;

class IKWAlarmActionClassDescriptor : public virtual IKWAlarmObjectClassDescriptor {
public:
    KW_IID("{CF19F225-A868-4F38-883E-09738686E42C}");
    // acMiscellaneous when the server sent no known category.
    virtual TKWAlarmActionCategory GetCategory() = 0;
    std::string ActionClassName() { return GetAlarmObjectClassName(); }
};
using IKWAlarmActionClassDescriptorPtr = IPtr<IKWAlarmActionClassDescriptor>;
using TKWAlarmActionClassDescriptorArray = std::vector<IKWAlarmActionClassDescriptorPtr>;

// What a detector class's descriptor keeps beside its packed values, read and written after them:
// the instance counts, the version info and the event messages of each class version.
struct TKWDetectorClassDetails {
    using TVersionList = std::vector<std::pair<uint32_t, IKWAlarmEventMessagesPtr>>;

    int32_t MaxInstanceCount = -1;
    int32_t CurrentInstanceCount = -1;
    TKWDetectorVersionInfo VersionInfo;
    // Replaced as a whole on every load: readers keep the list they took. A class without versions
    // shares one empty list.
    std::shared_ptr<const TVersionList> Messages = NoVersions();

    static const std::shared_ptr<const TVersionList>& NoVersions();
    // Details read from AData over AHeld: the version info keeps what AData does not give.
    static TKWDetectorClassDetails Loaded(const IKWDataPtr& AData, const TKWDetectorClassDetails& AHeld);
    void SaveToKWData(const IKWDataPtr& AData, TKWAlarmDetectorLocationType ALocation) const;
};

// What detector and action descriptors share. The two texts are filled from the class tables when
// the class name changes and read from a tree only while still empty.
class TKWAlarmObjectClassDescriptor : public TKWPackedCustomKWDataObject, public virtual IKWAlarmObjectClassDescriptor {
    KW_INTERFACES(TKWPackedCustomKWDataObject, IKWAlarmObjectClassDescriptor)
public:
    ~TKWAlarmObjectClassDescriptor() override;

    bool GetSupported() override { return FSupported->GetValue(); }
    std::string GetAlarmObjectClassName() override { return FClassName->GetValue(); }
    TKWVersion GetVersion() override { return FVersion->GetValue(); }
    std::string GetClassDisplayName() override { return FClassDisplayName->GetValue(); }
    std::string GetClassDescription() override { return FClassDescription->GetValue(); }
    std::string GetText() override { return GetClassDisplayName(); }
    using TKWPackedCustomKWDataObject::LoadFromKWData;
    void LoadFromKWData(const IKWDataPtr& AData) override;

protected:
    TKWAlarmObjectClassDescriptor();
    // Creates the class-name member under its key and hooks the class tables to its changes.
    IPtr<IKWTSString> CreateClassNameMember(const std::string& AKey);
    // The class name changed: classification, support and texts follow.
    virtual void ClassNameChanged(const std::string& AClassName) = 0;

    IPtr<IKWTSBoolean> FSupported;
    IPtr<IKWTSString> FClassName;
    IPtr<IKWTSVersion> FVersion;
    IPtr<IKWTSText> FClassDisplayName;
    IPtr<IKWTSText> FClassDescription;
};

class TKWAlarmDetectorClassDescriptor : public TKWAlarmObjectClassDescriptor, public virtual IKWAlarmDetectorClassDescriptor {
    KW_INTERFACES(TKWAlarmObjectClassDescriptor, IKWAlarmDetectorClassDescriptor)
public:
    TKWAlarmDetectorClassDescriptor();

    TKWAlarmDetectorClassification GetClassification() override;
    TKWAlarmDetectorCategory GetCategory() override;
    TKWAlarmDetectorClassType GetClassType() override;
    TKWAlarmDetectorLocationType GetLocationType() override;
    TKWVersion GetPreferredVersion() override;
    TKWDetectorVersionInfo GetVersionInfo() override;
    IKWAlarmEventMessagesPtr GetMessages(uint32_t AVersion) override;
    bool IsHiddenClass() override { return FHiddenClass->GetValue(); }
    int32_t GetMaxInstanceCount() override;
    int32_t GetCurrentInstanceCount() override;
    int32_t GetCreatableInstanceCount() override;

    using TKWAlarmObjectClassDescriptor::LoadFromKWData;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    using TKWAlarmObjectClassDescriptor::SaveToKWData;
    void SaveToKWData(const IKWDataPtr& AData) override;

protected:
    void ClassNameChanged(const std::string& AClassName) override;

private:
    IPtr<IKWTSEnum> FCategory;
    IPtr<IKWTSEnum> FClassType;
    IPtr<IKWTSEnum> FLocationType;
    IPtr<IKWTSVersion> FPreferredVersion;
    IPtr<IKWTSBoolean> FHiddenClass;

    std::mutex FFieldsLock;  // the fields below
    TKWAlarmDetectorClassification FClassification = dclUnclassified;
    TKWDetectorClassDetails FDetails;
};

class TKWAlarmActionClassDescriptor : public TKWAlarmObjectClassDescriptor, public virtual IKWAlarmActionClassDescriptor {
    KW_INTERFACES(TKWAlarmObjectClassDescriptor, IKWAlarmActionClassDescriptor)
public:
    TKWAlarmActionClassDescriptor();
    TKWAlarmActionCategory GetCategory() override;

protected:
    void ClassNameChanged(const std::string& AClassName) override;

private:
    IPtr<IKWTSEnum> FCategory;
};

// New descriptors read from a server tree (nil: an empty tree).
IKWAlarmDetectorClassDescriptorPtr CreateAlarmDetectorClassDescriptor(const IKWDataPtr& AData);
IKWAlarmActionClassDescriptorPtr CreateAlarmActionClassDescriptor(const IKWDataPtr& AData);

// The action classes this client can carry out itself. Nothing registers any, so every action
// class descriptor reports itself unsupported.
bool IsSupportedActionClass(const std::string& AClassName);

}  // namespace kw

#pragma once
// The alarm objects of a site as the client mirrors them: virtual detectors (event receivers fed
// from outside), detectors, partitions (groups of detectors armed together, on a week schedule or
// by actions) and actions. Each is a packed object read from one flat tree of a server reply; an
// action embeds the descriptor of its class, which reads its own keys from the same tree, and a
// detector keeps its class descriptor's values in itself under the same keys. A reload of the same
// object keeps callers' references valid.

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/managers/KWAlarmClassDescriptors.h"
#include "clientcommon/managers/KWPackedValues.h"

namespace kw {

enum TKWWeekSchedulingDay : uint8_t { wsdSunday, wsdMonday, wsdTuesday, wsdWednesday, wsdThursday, wsdFriday, wsdSaturday };

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TKWWeekSchedulingDay, "wsdSunday", "wsdMonday", "wsdTuesday", "wsdWednesday", "wsdThursday",
                 "wsdFriday", "wsdSaturday");

namespace kw {

// Times are milliseconds from the start of the day, as the server sent them.
struct TKWWeekSchedulerInterval {
    int32_t StartTime = 0;
    int32_t EndTime = 0;
    int32_t Data = 0;
    bool operator==(const TKWWeekSchedulerInterval&) const = default;
};
using TKWWeekSchedulerIntervalArray = std::vector<TKWWeekSchedulerInterval>;
struct TKWWeekScheduling {
    std::array<TKWWeekSchedulerIntervalArray, 7> Days;  // by TKWWeekSchedulingDay
};

// A GUID list read from a server: items that are not GUIDs are skipped rather than read as the
// null GUID, so a malformed entry cannot pose as an object ID.
class TKWTSGUIDItemArray : public TKWTSGUIDArray {
public:
    using TKWTSGUIDArray::TKWTSGUIDArray;

protected:
    TGUIDArray ReadItem(const IKWDataPtr& AData, int32_t AIndex) override {
        if (AData->GetDataTypeByIndex(AIndex) != dtKWData) return {};
        return GUIDItemsOf(AData->ReadKWData(AIndex));
    }
};

class IKWAlarmObject : public virtual IKWPackedCustomKWDataObject {
public:
    KW_IID("{D183E74E-81C8-4CB9-AFFA-CEC78E0AFA9F}");
    virtual TGUID GetItemID() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetDescription() = 0;
    virtual bool GetEnabled() = 0;
};

class IKWVirtualDetector : public virtual IKWAlarmObject {
public:
    KW_IID("{5E44405E-E8D2-47A4-B59D-7BB995877073}");
    virtual std::string GetDetectorClass() = 0;
    virtual TKWVersion GetDetectorVersion() = 0;
    virtual std::string GetDetectorClassDisplayName() = 0;
    virtual std::string GetDetectorClassDescription() = 0;
    virtual TKWAlarmDetectorClassification GetClassification() = 0;
    virtual TKWAlarmDetectorClassType GetDetectorClassType() = 0;
    virtual TKWAlarmDetectorCategory GetDetectorCategory() = 0;
    virtual TKWAlarmDetectorLocationType GetLocation() = 0;
    virtual TKWAlarmDetectorState GetState() = 0;
    virtual TKWQuillonDetectorState GetDetectorState() = 0;
    virtual TGUID GetCameraID() = 0;
    // Nil before the first load.
    virtual IKWAlarmEventMessagesPtr GetMessages() = 0;
};
using IKWVirtualDetectorPtr = IPtr<IKWVirtualDetector>;
using TKWVirtualDetectorArray = std::vector<IKWVirtualDetectorPtr>;

class IKWAlarmDetector : public virtual IKWVirtualDetector {
public:
    KW_IID("{7FFECBFC-689B-41A1-80AD-8943E18404EB}");
    virtual TGUIDArray GetPartitionIDs() = 0;
    virtual TGUID GetDeviceID() = 0;
    virtual bool GetBuiltIn() = 0;
    virtual bool GetHidden() = 0;
};
using IKWAlarmDetectorPtr = IPtr<IKWAlarmDetector>;
using TKWAlarmDetectorArray = std::vector<IKWAlarmDetectorPtr>;

class IKWAlarmPartition : public virtual IKWAlarmObject {
public:
    KW_IID("{9225C00D-5443-47D0-986D-8A96CE4116D8}");
    virtual bool GetArmed() = 0;
    virtual bool GetSchedulingEnabled() = 0;
    virtual bool GetControlByActionEnabled() = 0;
    virtual TGUIDArray GetActionIDs() = 0;
    virtual TGUIDArray GetUserIDs() = 0;
    virtual TGUIDArray GetRoleIDs() = 0;
    // A copy of the week schedule.
    virtual TKWWeekScheduling GetScheduling() = 0;
};
using IKWAlarmPartitionPtr = IPtr<IKWAlarmPartition>;
using TKWAlarmPartitionArray = std::vector<IKWAlarmPartitionPtr>;

class IKWAlarmAction : public virtual IKWAlarmObject {
public:
    KW_IID("{5CDA3364-3F49-4378-A83C-DB5BFBD346F2}");
    virtual std::string GetActionClass() = 0;
    virtual std::string GetActionClassDisplayName() = 0;
    virtual std::string GetActionClassDescription() = 0;
    virtual TKWVersion GetActionVersion() = 0;
    virtual bool GetValid() = 0;
    virtual TKWAlarmActionCategory GetActionCategory() = 0;
    virtual TKWActionExecuteServersMode GetServersMode() = 0;
    virtual TGUIDArray GetServersList() = 0;
    // A copy of the filter.
    virtual TKWActionEventFilter GetEventFilter() = 0;
    virtual int32_t GetLiveReferences() = 0;
    virtual int32_t GetAllReferences() = 0;
};
using IKWAlarmActionPtr = IPtr<IKWAlarmAction>;

// The ID, names and enabled state every alarm object has. The key of the ID is the class's.
// These four values lie in the object itself, under its one lock: a site of 10,000 cameras holds a
// detector each, and a guarded holder per value made each of them some hundreds of bytes and an
// allocation. They load, save, compare and reset as those holders did, under the same keys and
// before the members a derived class adds.
class TKWAlarmObject : public TKWPackedValuesObject, public virtual IKWAlarmObject {
    KW_INTERFACES(TKWPackedCustomKWDataObject, IKWAlarmObject)
public:
    TGUID GetItemID() override { return Read(FItemID); }
    std::string GetDisplayName() override { return Read(FDisplayName); }
    std::string GetDescription() override { return Read(FDescription); }
    bool GetEnabled() override { return Read(FEnabled); }
    // The key of the object's ID in trees.
    virtual std::string GetItemIDName() const = 0;

protected:
    explicit TKWAlarmObject(TKWSynchronType ASynchronType);

    void VisitValues(TKWPackedAnyVisitor AVisitor) override;
    // Calls AVisitor for each value in tree order.
    template <class V>
    void Visit(V& AVisitor);

private:
    TGUID FItemID;
    std::string FDisplayName;
    std::string FDescription;
    bool FEnabled = false;
};

// A detector keeps its values, and those of its class descriptor, in itself under its one lock: a
// site holds a detector for each camera, and a descriptor of guarded holders made each of them some
// kilobytes and a score of allocations. The descriptor's values lie between the object's and the
// detector's own, as the embedded descriptor's keys did, and load, save, compare and reset as it
// did: the class texts and classification follow the class name, a tree's texts fill them only
// while empty, and the counts, version info and versions load and save after the descriptor's
// values (never compared, reset or tested for emptiness).
class TKWVirtualDetector : public TKWAlarmObject, public virtual IKWVirtualDetector {
    KW_INTERFACES(TKWAlarmObject, IKWVirtualDetector)
public:
    static std::string ItemIDName() { return "DetectorID"; }
    explicit TKWVirtualDetector(TKWSynchronType ASynchronType = stCS);
    std::string GetItemIDName() const override { return ItemIDName(); }

    std::string GetDetectorClass() override { return Read(FClassName); }
    TKWVersion GetDetectorVersion() override { return Read(FVersion); }
    std::string GetDetectorClassDisplayName() override { return Read(FClassDisplayName); }
    std::string GetDetectorClassDescription() override { return Read(FClassDescription); }
    TKWAlarmDetectorClassification GetClassification() override;
    TKWAlarmDetectorClassType GetDetectorClassType() override;
    TKWAlarmDetectorCategory GetDetectorCategory() override;
    TKWAlarmDetectorLocationType GetLocation() override;
    TKWAlarmDetectorState GetState() override;
    TKWQuillonDetectorState GetDetectorState() override;
    TGUID GetCameraID() override { return Read(FCameraID); }
    IKWAlarmEventMessagesPtr GetMessages() override;

    using TKWAlarmObject::LoadFromKWData;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    using TKWAlarmObject::SaveToKWData;
    void SaveToKWData(const IKWDataPtr& AData) override;

protected:
    void VisitValues(TKWPackedAnyVisitor AVisitor) override;
    template <class V>
    void Visit(V& AVisitor);

private:
    // The class name took another value: the tables give the classification and the texts.
    static void ClassNameChanged(void* AOwner);

    // The class descriptor's values.
    bool FSupported = false;
    std::string FClassName;
    TKWVersion FVersion;
    int32_t FCategory = -1;
    int32_t FClassType = -1;
    int32_t FLocationType = -1;
    TKWVersion FPreferredVersion;
    bool FHiddenClass = false;
    TKWAlarmDetectorClassification FClassification = dclUnclassified;
    std::string FClassDisplayName;
    std::string FClassDescription;
    TKWDetectorClassDetails FClassDetails;
    // The detector's own.
    int32_t FState = -1;
    int32_t FDetectorState = -1;
    TGUID FCameraID;

    IKWAlarmEventMessagesPtr FMessages;
};

class TKWAlarmDetector : public TKWVirtualDetector, public virtual IKWAlarmDetector {
    KW_INTERFACES(TKWVirtualDetector, IKWAlarmDetector)
public:
    explicit TKWAlarmDetector(TKWSynchronType ASynchronType = stCS) : TKWVirtualDetector(ASynchronType) {}
    TGUIDArray GetPartitionIDs() override { return Read(FPartitionIDs); }
    TGUID GetDeviceID() override { return Read(FDeviceID); }
    bool GetBuiltIn() override { return Read(FBuiltIn); }
    bool GetHidden() override { return Read(FHidden); }

protected:
    void VisitValues(TKWPackedAnyVisitor AVisitor) override;
    template <class V>
    void Visit(V& AVisitor);

private:
    TGUIDArray FPartitionIDs;
    TGUID FDeviceID;
    bool FBuiltIn = false;
    bool FHidden = false;
};

class TKWAlarmPartition : public TKWAlarmObject, public virtual IKWAlarmPartition {
    KW_INTERFACES(TKWAlarmObject, IKWAlarmPartition)
public:
    static std::string ItemIDName() { return "PartitionID"; }
    explicit TKWAlarmPartition(TKWSynchronType ASynchronType = stCS);
    std::string GetItemIDName() const override { return ItemIDName(); }

    bool GetArmed() override { return FArmed->GetValue(); }
    bool GetSchedulingEnabled() override { return FSchedulingEnabled->GetValue(); }
    bool GetControlByActionEnabled() override { return FControlByActionEnabled->GetValue(); }
    TGUIDArray GetActionIDs() override { return FActionIDs->GetValue(); }
    TGUIDArray GetUserIDs() override { return FNotifyUserIDs->GetValue(); }
    TGUIDArray GetRoleIDs() override { return FNotifyRoleIDs->GetValue(); }
    TKWWeekScheduling GetScheduling() override;

    using TKWAlarmObject::LoadFromKWData;
    void LoadFromKWData(const IKWDataPtr& AData) override;

private:
    IPtr<IKWTSBoolean> FArmed;
    IPtr<IKWTSBoolean> FSchedulingEnabled;
    IPtr<IKWTSBoolean> FControlByActionEnabled;
    IPtr<IKWTSGUIDArray> FActionIDs;
    IPtr<IKWTSGUIDArray> FNotifyUserIDs;
    IPtr<IKWTSGUIDArray> FNotifyRoleIDs;
    std::mutex FSchedulingLock;
    TKWWeekScheduling FScheduling;
};

class TKWAlarmAction : public TKWAlarmObject, public virtual IKWAlarmAction {
    KW_INTERFACES(TKWAlarmObject, IKWAlarmAction)
public:
    static std::string ItemIDName() { return "ActionID"; }
    explicit TKWAlarmAction(TKWSynchronType ASynchronType = stCS);
    std::string GetItemIDName() const override { return ItemIDName(); }

    std::string GetActionClass() override { return FClassDescriptor->GetAlarmObjectClassName(); }
    std::string GetActionClassDisplayName() override { return FClassDescriptor->GetClassDisplayName(); }
    std::string GetActionClassDescription() override { return FClassDescriptor->GetClassDescription(); }
    TKWVersion GetActionVersion() override { return FClassDescriptor->GetVersion(); }
    bool GetValid() override { return FValid->GetValue(); }
    TKWAlarmActionCategory GetActionCategory() override { return FClassDescriptor->GetCategory(); }
    TKWActionExecuteServersMode GetServersMode() override;
    TGUIDArray GetServersList() override;
    TKWActionEventFilter GetEventFilter() override;
    int32_t GetLiveReferences() override { return FLiveReferences->GetValue(); }
    int32_t GetAllReferences() override { return FAllReferences->GetValue(); }

    // Saving writes the packed members only, not the execute servers and the event filter.
    using TKWAlarmObject::LoadFromKWData;
    void LoadFromKWData(const IKWDataPtr& AData) override;

private:
    IKWAlarmActionClassDescriptorPtr FClassDescriptor;
    IPtr<IKWTSBoolean> FValid;
    IPtr<IKWTSInteger> FLiveReferences;
    IPtr<IKWTSInteger> FAllReferences;
    std::mutex FRecordsLock;  // the two records
    TKWActionExecuteServers FExecuteServers;
    TKWActionEventFilter FEventFilter;
};

// New objects read from a server tree (nil: an empty tree).
IKWVirtualDetectorPtr CreateVirtualDetector(const IKWDataPtr& AData);
IKWAlarmDetectorPtr CreateAlarmDetector(const IKWDataPtr& AData);
IKWAlarmPartitionPtr CreateAlarmPartition(const IKWDataPtr& AData);
IKWAlarmActionPtr CreateAlarmAction(const IKWDataPtr& AData);

}  // namespace kw

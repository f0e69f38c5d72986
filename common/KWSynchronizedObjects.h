#pragma once
// Synchronized objects and thread-safe values: small holders (TKWTS*) that each guard one value
// with a lock, compare before they store, tell a listener when the value really changed (on the
// setting thread, after the lock is released) and read and write themselves as one named item of
// a data tree. Packed objects group such holders and load, save, compare and reset them as one.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/KWClasses.h"
#include "common/KWData.h"
#include "common/KWGUIDs.h"
#include "common/KWSyncObjs.h"
#include "common/KWUTCTime.h"
#include "platform/Guid.h"
#include "platform/SysUtils.h"
#include "platform/TypInfo.h"
#include "platform/WinCom.h"

namespace kw {


// The lock a synchronized object creates for itself.
enum TKWSynchronType : uint8_t { stNoSynch, stNRCS, stUREW, stCS, stMREW };

// A new synchronizer over a new lock of that kind; Exception "Invalid SynchronType" otherwise.
IKWUniversalSynchronizerPtr CreateSynchronizer(TKWSynchronType ASynchronType);

class IKWSynchronizedObject;
using IKWSynchronizedObjectPtr = IPtr<IKWSynchronizedObject>;
using TKWOnSyncObjectChange = std::function<void(const IKWSynchronizedObjectPtr& ASender)>;

class IKWSynchronizedObject : public virtual IKWInterface {
public:
    KW_IID("{103E7108-7657-4FBB-91B5-C0F53A43A9C0}");
    virtual std::string ToString() = 0;
    virtual bool IsEmpty() = 0;
    virtual void SetToDefault() = 0;
    virtual IKWUniversalSynchronizerPtr GetSynchronizer() = 0;
    virtual void GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchProc& ABeginWrite,
                                 TKWSynchProc& AEndWrite) = 0;
    virtual TKWOnSyncObjectChange GetOnSyncObjectChange() = 0;
    virtual void SetOnSyncObjectChange(TKWOnSyncObjectChange AEvent) = 0;
};

class IKWSynchronizedCustomKWDataObject : public virtual IKWSynchronizedObject {
public:
    KW_IID("{6ED8903E-D022-40BD-A0B1-C8DC85004BE4}");
    // True when the tree holds the object's item(s); loads them.
    virtual bool LoadFromKWDataIfGiven(const IKWDataPtr& AData) = 0;
    // Loads, or sets the default when the item is missing.
    virtual void LoadFromKWData(const IKWDataPtr& AData) = 0;
    virtual IKWDataPtr SaveToKWData() = 0;
    virtual void SaveToKWData(const IKWDataPtr& AData) = 0;
    virtual bool IsEqualWithKWData(const IKWDataPtr& AData) = 0;
};
using IKWSynchronizedCustomKWDataObjectPtr = IPtr<IKWSynchronizedCustomKWDataObject>;

class IKWSynchronizedKWDataObject : public virtual IKWSynchronizedCustomKWDataObject {
public:
    KW_IID("{82CDC7F0-BDB7-4399-B88F-C42731062691}");
    virtual std::string GetKWDataName() = 0;
    virtual void SetKWDataName(const std::string& AName) = 0;
};

class IKWPackedCustomKWDataObject : public virtual IKWSynchronizedCustomKWDataObject {
public:
    KW_IID("{BD7305DA-4A2F-49F6-821F-9CD2C8E35443}");
    virtual void Add(const IKWSynchronizedCustomKWDataObjectPtr& AObj1,
                     const IKWSynchronizedCustomKWDataObjectPtr& AObj2 = nullptr) = 0;
    virtual void Add(const std::vector<IKWSynchronizedCustomKWDataObjectPtr>& AArray) = 0;
};
using IKWPackedCustomKWDataObjectPtr = IPtr<IKWPackedCustomKWDataObject>;

class IKWPackedKWDataObject : public virtual IKWPackedCustomKWDataObject {
public:
    KW_IID("{FF10AD33-32C9-425E-A018-A4AE80A3691F}");
    virtual std::string GetKWDataName() = 0;
    virtual void SetKWDataName(const std::string& AName) = 0;
};
using IKWPackedKWDataObjectPtr = IPtr<IKWPackedKWDataObject>;

// ---------------------------------------------------------------- base classes

class TKWSynchronizedObject : public TKWInterfacedObject, public virtual IKWSynchronizedObject {
    KW_INTERFACES(TKWInterfacedObject, IKWSynchronizedObject)
public:
    explicit TKWSynchronizedObject(TKWSynchronType ASynchronType = stCS);
    // Shares an existing lock (several holders guarded by one lock).
    template <class L>
    explicit TKWSynchronizedObject(const IPtr<L>& ALock) {
        SetSynchronizer(TKWUniversalSynchronizer::Create(ALock));
    }
    ~TKWSynchronizedObject() override;

    std::string ToString() override { return {}; }
    bool IsEmpty() override { return SafeIsEmpty(); }
    // The lock's synchronizer; for a lock that lies in the object, a new one that holds the object.
    IKWUniversalSynchronizerPtr GetSynchronizer() override;
    void GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchProc& ABeginWrite,
                         TKWSynchProc& AEndWrite) override;
    TKWOnSyncObjectChange GetOnSyncObjectChange() override;
    void SetOnSyncObjectChange(TKWOnSyncObjectChange AEvent) override;

protected:
    // The stored value without any lock.
    virtual bool SimpleIsEmpty() = 0;
    virtual bool SimpleIsEqual(const void* AValue) = 0;
    virtual void SimpleGetValue(void* ADestination) = 0;
    virtual void SimpleSetValue(const void* AValue) = 0;

    bool SafeIsEqual(const void* AValue);
    void SafeGetValue(void* ADestination);
    // Stores only a different value, then tells the listener after the lock is released.
    void SafeSetValue(const void* AValue);
    bool SafeIsEmpty();
    // Tells the listener, if any, with this object as sender.
    void NotifyChange();

    // Holds the read or write lock for a scope.
    class TReadLock {
    public:
        explicit TReadLock(TKWSynchronizedObject& AOwner) : FOwner(AOwner) { FOwner.FSynch.BeginRead(); }
        ~TReadLock() { FOwner.FSynch.EndRead(); }

    private:
        TKWSynchronizedObject& FOwner;
    };
    class TWriteLock {
    public:
        explicit TWriteLock(TKWSynchronizedObject& AOwner) : FOwner(AOwner) { FOwner.FSynch.BeginWrite(); }
        ~TWriteLock() { FOwner.FSynch.EndWrite(); }

    private:
        TKWSynchronizedObject& FOwner;
    };

private:
    void SetSynchronizer(const IKWUniversalSynchronizerPtr& ASynchronizer);
    // The two single-owner kinds a holder makes for itself lie in the holder: a device or camera
    // makes dozens of holders, and a lock of their own would be one more allocation each.
    union TOwnLock {
        TOwnLock() {}
        ~TOwnLock() {}
        std::atomic<int32_t> Spin;  // stNRCS: as TKWNonRecursiveCriticalSection
        pthread_mutex_t Mutex;      // stCS: recursive, as TCriticalSection
    };
    static void EnterSpin(void* ALock);
    static void LeaveSpin(void* ALock);
    static void EnterMutex(void* ALock);
    static void LeaveMutex(void* ALock);

    TKWDirectSynchronizer FSynch;  // its synchronizer is nil while FOwnLockKind is not stNoSynch
    TOwnLock FOwnLock;
    TKWSynchronType FOwnLockKind = stNoSynch;
    TKWSpinLock FEventLock;  // the listener may be replaced while another thread fires it
    std::atomic<bool> FHasEvent{false};
    TKWOnSyncObjectChange FOnSyncObjectChange;
};

class TKWSynchronizedCustomKWDataObject : public TKWSynchronizedObject, public virtual IKWSynchronizedCustomKWDataObject {
    KW_INTERFACES(TKWSynchronizedObject, IKWSynchronizedCustomKWDataObject)
public:
    using TKWSynchronizedObject::TKWSynchronizedObject;
    using IKWSynchronizedCustomKWDataObject::SaveToKWData;
    IKWDataPtr SaveToKWData() override;
    // The inherited tree plus "SaveToKWData" with what SaveToKWData returns.
    IKWDataPtr GetDebugData() override;
};

class TKWSynchronizedKWDataObject : public TKWSynchronizedCustomKWDataObject, public virtual IKWSynchronizedKWDataObject {
    KW_INTERFACES(TKWSynchronizedCustomKWDataObject, IKWSynchronizedKWDataObject)
public:
    explicit TKWSynchronizedKWDataObject(TKWSynchronType ASynchronType = stCS, std::string AKWDataName = {})
        : TKWSynchronizedCustomKWDataObject(ASynchronType), FKWDataName(std::move(AKWDataName)) {}
    template <class L>
    TKWSynchronizedKWDataObject(const IPtr<L>& ALock, std::string AKWDataName)
        : TKWSynchronizedCustomKWDataObject(ALock), FKWDataName(std::move(AKWDataName)) {}

    std::string GetKWDataName() override { return FKWDataName; }
    void SetKWDataName(const std::string& AName) override { FKWDataName = AName; }

    bool LoadFromKWDataIfGiven(const IKWDataPtr& AData) override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    using TKWSynchronizedCustomKWDataObject::SaveToKWData;
    void SaveToKWData(const IKWDataPtr& AData) override { SaveThis(AData, FKWDataName); }
    bool IsEqualWithKWData(const IKWDataPtr& AData) override { return IsEqualWithKWData(AData, FKWDataName); }

protected:
    // Reads item AIndex with the typed read and stores it through SetValue.
    virtual void LoadThis(const IKWDataPtr& AData, int32_t AIndex) = 0;
    // Writes the current value under AName, replacing an item of that name.
    virtual void SaveThis(const IKWDataPtr& AData, const std::string& AName) = 0;
    // Compares with the item AName, a missing item reading as the type's empty value.
    virtual bool IsEqualWithKWData(const IKWDataPtr& AData, const std::string& AName) = 0;

    std::string FKWDataName;
};

// ---------------------------------------------------------------- the typed holders

// The operations every value interface closes with.
template <class T>
class IKWTSTyped : public virtual IKWSynchronizedKWDataObject {
public:
    virtual bool IsEqual(const T& AValue) = 0;
    virtual T GetValue() = 0;
    virtual void SetValue(const T& AValue) = 0;
};

// One guarded value of type T, kept in the object or, for the Ref variants, in an outside variable.
template <class T, class Intf>
class TKWTSValue : public TKWSynchronizedKWDataObject, public virtual Intf {
    KW_INTERFACES(TKWSynchronizedKWDataObject, Intf)
public:
    explicit TKWTSValue(TKWSynchronType ASynchronType = stCS, std::string AKWDataName = {})
        : TKWSynchronizedKWDataObject(ASynchronType, std::move(AKWDataName)) {}
    // The first value is stored without lock and without notification.
    TKWTSValue(const T& AValue, std::string AKWDataName, TKWSynchronType ASynchronType = stCS)
        : TKWSynchronizedKWDataObject(ASynchronType, std::move(AKWDataName)) {
        FValue = AValue;
    }
    template <class L>
    TKWTSValue(const IPtr<L>& ALock, std::string AKWDataName) : TKWSynchronizedKWDataObject(ALock, std::move(AKWDataName)) {}

    bool IsEqual(const T& AValue) override { return SafeIsEqual(&AValue); }
    T GetValue() override {
        T value{};
        SafeGetValue(&value);
        return value;
    }
    void SetValue(const T& AValue) override { SafeSetValue(&AValue); }
    void SetToDefault() override { SetValue(DefaultValue()); }
    std::string ToString() override { return ValueText(GetValue()); }
    // LoadFromKWData, but a missing item sets ADefault.
    void LoadFromKWData(const IKWDataPtr& AData, const T& ADefault) {
        if (!LoadFromKWDataIfGiven(AData)) SetValue(ADefault);
    }
    using TKWSynchronizedKWDataObject::LoadFromKWData;
    using TKWSynchronizedKWDataObject::IsEqualWithKWData;

protected:
    // Ref variants: every operation works on the outside variable, which stays untouched here.
    TKWTSValue(T* AValueRef, std::string AKWDataName, TKWSynchronType ASynchronType)
        : TKWSynchronizedKWDataObject(ASynchronType, std::move(AKWDataName)), FValuePtr(AValueRef) {}

    // The type's own rules.
    virtual T DefaultValue() { return T{}; }
    virtual bool ValueIsEmpty(const T& AValue) { return AValue == T{}; }
    virtual bool ValuesEqual(const T& A, const T& B) { return A == B; }
    virtual std::string ValueText(const T& AValue) = 0;
    virtual T ReadItem(const IKWDataPtr& AData, int32_t AIndex) = 0;
    virtual T ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) = 0;
    virtual void WriteItem(const IKWDataPtr& AData, const std::string& AName, const T& AValue) = 0;

    bool SimpleIsEmpty() override { return ValueIsEmpty(*FValuePtr); }
    bool SimpleIsEqual(const void* AValue) override { return ValuesEqual(*FValuePtr, *static_cast<const T*>(AValue)); }
    void SimpleGetValue(void* ADestination) override { *static_cast<T*>(ADestination) = *FValuePtr; }
    void SimpleSetValue(const void* AValue) override { *FValuePtr = *static_cast<const T*>(AValue); }
    void LoadThis(const IKWDataPtr& AData, int32_t AIndex) override { SetValue(ReadItem(AData, AIndex)); }
    void SaveThis(const IKWDataPtr& AData, const std::string& AName) override { WriteItem(AData, AName, GetValue()); }
    bool IsEqualWithKWData(const IKWDataPtr& AData, const std::string& AName) override {
        return IsEqual(ReadItemOrEmpty(AData, AName));
    }

    T FValue{};
    T* FValuePtr = &FValue;
};

class IKWTSGUID : public virtual IKWTSTyped<TGUID> {
public:
    KW_IID("{4DA0C9F8-D25D-4AF4-9561-53AFA00D0FB1}");
    virtual void CreateNewGUID() = 0;
};
class TKWTSGUID : public TKWTSValue<TGUID, IKWTSGUID> {
public:
    using TKWTSValue::TKWTSValue;
    void CreateNewGUID() override { SetValue(TGUID::NewGuid()); }

protected:
    std::string ValueText(const TGUID& AValue) override { return AValue.ToString(); }
    TGUID ReadItem(const IKWDataPtr& AData, int32_t AIndex) override { return AData->ReadGUID(AIndex); }
    TGUID ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override { return AData->ReadGUID(AName, TGUID{}); }
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const TGUID& AValue) override {
        AData->WriteGUID(AName, AValue);
    }
};

// The two string holders: TKWTSString is an 8-bit string item (S), TKWTSText a text item (W).
// Inside the code both hold UTF-8; the tree converts at its edge.
template <class Intf, bool AText>
class TKWTSStringOf : public TKWTSValue<std::string, Intf> {
    using TBase = TKWTSValue<std::string, Intf>;

public:
    using TBase::TBase;
    int32_t Length() override { return static_cast<int32_t>(this->GetValue().size()); }
    // Changes the stored length directly: no notification.
    void SetLength(int32_t ALength) override {
        typename TBase::TWriteLock lock(*this);
        this->FValuePtr->resize(static_cast<size_t>(std::max(ALength, 0)));
    }

protected:
    std::string ValueText(const std::string& AValue) override { return AValue; }
    std::string ReadItem(const IKWDataPtr& AData, int32_t AIndex) override {
        return AText ? AData->ReadText(AIndex) : AData->ReadString(AIndex);
    }
    std::string ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override {
        return AText ? AData->ReadText(AName) : AData->ReadString(AName);
    }
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const std::string& AValue) override {
        if (AText)
            AData->WriteText(AName, std::string_view(AValue));
        else
            AData->WriteString(AName, AValue);
    }
};

class IKWTSString : public virtual IKWTSTyped<std::string> {
public:
    KW_IID("{2419941B-92FD-4F21-8B96-95A6A2E2B4D0}");
    virtual int32_t Length() = 0;
    virtual void SetLength(int32_t ALength) = 0;
};
class IKWTSText : public virtual IKWTSTyped<std::string> {
public:
    KW_IID("{4830D68D-1C58-48FB-ACDE-06BE2A690AE8}");
    virtual int32_t Length() = 0;
    virtual void SetLength(int32_t ALength) = 0;
};
class TKWTSString : public TKWTSStringOf<IKWTSString, false> {
public:
    using TKWTSStringOf::TKWTSStringOf;
};
class TKWTSText : public TKWTSStringOf<IKWTSText, true> {
public:
    using TKWTSStringOf::TKWTSStringOf;
};

// Range checks of the integer holders.
template <class T, class Intf>
class TKWTSNumber : public TKWTSValue<T, Intf> {
    using TBase = TKWTSValue<T, Intf>;

public:
    using TBase::TBase;
    // AMax below AMin is an assertion failure.
    void EnsureRange(T AMin, T AMax) override {
        if (AMax < AMin) throw EAssertionFailed("Assertion failure (KWClasses): EnsureRange with AMax below AMin");
        const T value = this->GetValue();
        if (value < AMin)
            this->SetValue(AMin);
        else if (value > AMax)
            this->SetValue(AMax);
    }
    bool InRange(T AMin, T AMax) override {
        const T value = this->GetValue();
        return AMin <= value && value <= AMax;
    }

protected:
    std::string ValueText(const T& AValue) override { return IntToStr(AValue); }
};

class IKWTSInteger : public virtual IKWTSTyped<int32_t> {
public:
    KW_IID("{0A6655BA-4BE9-4C7D-A52A-D83389EECCC4}");
    // Atomic, bypassing the lock and the listener: for callers that keep other writers away.
    virtual int32_t InterlockedExchange(int32_t AValue) = 0;
    virtual int32_t InterlockedIncrement() = 0;
    virtual int32_t InterlockedDecrement() = 0;
    virtual void EnsureRange(int32_t AMin, int32_t AMax) = 0;
    virtual bool InRange(int32_t AMin, int32_t AMax) = 0;
};
class TKWTSInteger : public TKWTSNumber<int32_t, IKWTSInteger> {
public:
    using TKWTSNumber::TKWTSNumber;
    int32_t InterlockedExchange(int32_t AValue) override { return std::atomic_ref<int32_t>(*FValuePtr).exchange(AValue); }
    int32_t InterlockedIncrement() override { return std::atomic_ref<int32_t>(*FValuePtr).fetch_add(1) + 1; }
    int32_t InterlockedDecrement() override { return std::atomic_ref<int32_t>(*FValuePtr).fetch_sub(1) - 1; }

protected:
    int32_t ReadItem(const IKWDataPtr& AData, int32_t AIndex) override { return AData->ReadInteger(AIndex); }
    int32_t ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override { return AData->ReadInteger(AName, 0); }
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const int32_t& AValue) override {
        AData->WriteInteger(AName, AValue);
    }
};

class IKWTSInt64 : public virtual IKWTSTyped<int64_t> {
public:
    KW_IID("{30DCB10D-0263-4F30-9CDB-83545D739242}");
    virtual void EnsureRange(int64_t AMin, int64_t AMax) = 0;
    virtual bool InRange(int64_t AMin, int64_t AMax) = 0;
};
class TKWTSInt64 : public TKWTSNumber<int64_t, IKWTSInt64> {
public:
    using TKWTSNumber::TKWTSNumber;

protected:
    int64_t ReadItem(const IKWDataPtr& AData, int32_t AIndex) override { return AData->ReadInt64(AIndex); }
    int64_t ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override { return AData->ReadInt64(AName, 0); }
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const int64_t& AValue) override {
        AData->WriteInt64(AName, AValue);
    }
};

class IKWTSUTCTime : public virtual IKWTSTyped<TUTCTime> {
public:
    KW_IID("{EDA9A6EC-A9E0-4101-B868-B1AFDA8FAAA0}");
    virtual void SetToNow() = 0;
    // When the item is missing: the current time.
    virtual void LoadFromKWDataOrNow(const IKWDataPtr& AData) = 0;
    virtual double GetAsDateTime() = 0;
    virtual void SetAsDateTime(double AValue) = 0;
};
class TKWTSUTCTime : public TKWTSValue<TUTCTime, IKWTSUTCTime> {
public:
    using TKWTSValue::TKWTSValue;
    void SetToNow() override { SetValue(GetUTCTime()); }
    void LoadFromKWDataOrNow(const IKWDataPtr& AData) override {
        if (!LoadFromKWDataIfGiven(AData)) SetToNow();
    }
    double GetAsDateTime() override { return UTCTimeToDateTime(GetValue()); }
    void SetAsDateTime(double AValue) override { SetValue(LocalDateTimeToUTCTime(AValue)); }

protected:
    std::string ValueText(const TUTCTime& AValue) override { return UTCTimeToString(AValue); }
    TUTCTime ReadItem(const IKWDataPtr& AData, int32_t AIndex) override { return AData->ReadUTCTime(AIndex); }
    TUTCTime ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override { return AData->ReadUTCTime(AName, 0); }
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const TUTCTime& AValue) override {
        AData->WriteUTCTime(AName, AValue);
    }
};

class IKWTSBoolean : public virtual IKWTSTyped<bool> {
public:
    KW_IID("{48F024AD-43EC-476B-BE05-7EC11180B46F}");
};
class TKWTSBoolean : public TKWTSValue<bool, IKWTSBoolean> {
public:
    using TKWTSValue::TKWTSValue;

protected:
    std::string ValueText(const bool& AValue) override { return AValue ? "True" : "False"; }
    bool ReadItem(const IKWDataPtr& AData, int32_t AIndex) override { return AData->ReadBoolean(AIndex); }
    bool ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override { return AData->ReadBoolean(AName, false); }
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const bool& AValue) override {
        AData->WriteBoolean(AName, AValue);
    }
};

class IKWTSVersion : public virtual IKWTSTyped<TKWVersion> {
public:
    KW_IID("{9BE6F277-7573-4AF2-B8AF-5E609C239435}");
};
// Stored in the tree as its 32-bit value.
class TKWTSVersion : public TKWTSValue<TKWVersion, IKWTSVersion> {
public:
    using TKWTSValue::TKWTSValue;

protected:
    std::string ValueText(const TKWVersion& AValue) override { return AValue.ToString(); }
    TKWVersion ReadItem(const IKWDataPtr& AData, int32_t AIndex) override {
        return TKWVersion::FromInteger(static_cast<uint32_t>(AData->ReadInteger(AIndex)));
    }
    TKWVersion ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override {
        return TKWVersion::FromInteger(static_cast<uint32_t>(AData->ReadInteger(AName, 0)));
    }
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const TKWVersion& AValue) override {
        AData->WriteInteger(AName, static_cast<int32_t>(AValue.AsInteger()));
    }
};

class IKWTSEnum : public virtual IKWTSTyped<int32_t> {
public:
    KW_IID("{B5E7BF5D-B5E0-420F-B5E6-7B04EA9BD0DA}");
    virtual PTypeInfo GetTypeInfo() = 0;
    virtual void SetTypeInfo(PTypeInfo ATypeInfo) = 0;
};
// The ordinal of an enumeration, travelling as the member's name. Empty below 0; an unknown name
// reads as -1.
class TKWTSEnum : public TKWTSValue<int32_t, IKWTSEnum> {
public:
    TKWTSEnum(PTypeInfo ATypeInfo, std::string AKWDataName, TKWSynchronType ASynchronType = stCS);
    PTypeInfo GetTypeInfo() override { return FTypeInfo.load(); }
    void SetTypeInfo(PTypeInfo ATypeInfo) override { FTypeInfo = ATypeInfo; }
    using TKWTSValue::SetValue;
    // A value of the enumeration type itself.
    template <class E>
        requires std::is_enum_v<E>
    void SetValue(E AValue) {
        SetValue(static_cast<int32_t>(AValue));
    }

protected:
    int32_t DefaultValue() override { return -1; }
    bool ValueIsEmpty(const int32_t& AValue) override { return AValue < 0; }
    std::string ValueText(const int32_t& AValue) override { return GetEnumName(GetTypeInfo(), AValue); }
    int32_t ReadItem(const IKWDataPtr& AData, int32_t AIndex) override { return AData->ReadEnum(AIndex, GetTypeInfo()); }
    int32_t ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override {
        return AData->ReadEnum(AName, GetTypeInfo(), -1);
    }
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const int32_t& AValue) override {
        AData->WriteEnum(AName, GetTypeInfo(), AValue);
    }

private:
    std::atomic<PTypeInfo> FTypeInfo;
};

class IKWTSKWData : public virtual IKWTSTyped<IKWDataPtr> {
public:
    KW_IID("{C68931E5-E71B-4B2D-AD02-DB73FAEE3B81}");
    // These act on the held tree itself, outside the lock: for callers that keep writers away.
    virtual void Clear() = 0;
    virtual bool Contains(const std::string& AName) = 0;
    virtual int32_t Count() = 0;
    virtual int64_t Size() = 0;
};
// A sub-tree. Every SetValue stores and notifies, as trees are never compared.
class TKWTSKWData : public TKWTSValue<IKWDataPtr, IKWTSKWData> {
public:
    explicit TKWTSKWData(TKWSynchronType ASynchronType = stCS, std::string AKWDataName = {});
    TKWTSKWData(const IKWDataPtr& AValue, std::string AKWDataName, TKWSynchronType ASynchronType = stCS)
        : TKWTSValue(AValue, std::move(AKWDataName), ASynchronType) {}
    void Clear() override;
    bool Contains(const std::string& AName) override;
    int32_t Count() override;
    int64_t Size() override;

protected:
    IKWDataPtr DefaultValue() override { return CreateKWData(); }
    bool ValueIsEmpty(const IKWDataPtr& AValue) override { return !AValue || AValue->GetCount() == 0; }
    bool ValuesEqual(const IKWDataPtr&, const IKWDataPtr&) override { return false; }
    std::string ValueText(const IKWDataPtr&) override { return {}; }
    IKWDataPtr ReadItem(const IKWDataPtr& AData, int32_t AIndex) override;
    IKWDataPtr ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override;
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const IKWDataPtr& AValue) override;
};

using TGUIDArray = TGUIDDynArray;

class IKWTSGUIDArray : public virtual IKWTSTyped<TGUIDArray> {
public:
    KW_IID("{FAACF461-97F6-402A-8C41-F40F2F2CC58B}");
    virtual void Clear() = 0;
    virtual int32_t Count() = 0;
    virtual bool Contains(const TGUID& AGUID) = 0;
    // The edits below change the stored array under the write lock but tell no listener.
    virtual void Add(const TGUID& AGUID) = 0;
    virtual void AddDistinct(const TGUID& AGUID) = 0;
    virtual void AddDistinct(const TGUIDArray& AArray) = 0;
    virtual void Remove(const TGUID& AGUID) = 0;
    virtual void Remove(const TGUIDArray& AArray) = 0;
};
// Stored as a sub-tree holding one unnamed GUID item per member, in array order.
class TKWTSGUIDArray : public TKWTSValue<TGUIDArray, IKWTSGUIDArray> {
public:
    using TKWTSValue::TKWTSValue;
    void Clear() override { SetValue({}); }
    int32_t Count() override { return static_cast<int32_t>(GetValue().size()); }
    bool Contains(const TGUID& AGUID) override;
    void Add(const TGUID& AGUID) override;
    void AddDistinct(const TGUID& AGUID) override;
    void AddDistinct(const TGUIDArray& AArray) override;
    void Remove(const TGUID& AGUID) override;
    void Remove(const TGUIDArray& AArray) override;

protected:
    bool ValueIsEmpty(const TGUIDArray& AValue) override { return AValue.empty(); }
    // Same length and every member of the new value occurs in the stored one (order free).
    bool ValuesEqual(const TGUIDArray& AStored, const TGUIDArray& AValue) override { return IsEqualGUIDArray(AValue, AStored); }
    std::string ValueText(const TGUIDArray&) override { return {}; }
    TGUIDArray ReadItem(const IKWDataPtr& AData, int32_t AIndex) override;
    TGUIDArray ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override;
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const TGUIDArray& AValue) override;
};

// The Ref variants keep the value in an outside variable whose address they get at creation.
template <class Plain, class T>
class TKWTSRef : public Plain {
public:
    TKWTSRef(T* AValueRef, std::string AKWDataName, TKWSynchronType ASynchronType = stCS)
        : Plain(AValueRef, std::move(AKWDataName), ASynchronType) {}
};
using TKWTSGUIDRef = TKWTSRef<TKWTSGUID, TGUID>;
using TKWTSStringRef = TKWTSRef<TKWTSString, std::string>;
using TKWTSTextRef = TKWTSRef<TKWTSText, std::string>;
using TKWTSIntegerRef = TKWTSRef<TKWTSInteger, int32_t>;
using TKWTSBooleanRef = TKWTSRef<TKWTSBoolean, bool>;

// One interface reference, never persisted. Equal when it is the same reference.
class IKWTSInterface : public virtual IKWSynchronizedObject {
public:
    KW_IID("{0B1F3F8F-69B3-4026-9950-398E1A45264B}");
    virtual bool IsEqual(const IPtr<IInterface>& AValue) = 0;
    virtual IPtr<IInterface> GetValue() = 0;
    virtual void SetValue(const IPtr<IInterface>& AValue) = 0;
};
class TKWTSInterface final : public TKWSynchronizedObject, public IKWTSInterface {
    KW_INTERFACES(TKWSynchronizedObject, IKWTSInterface)
public:
    using TKWSynchronizedObject::TKWSynchronizedObject;
    bool IsEqual(const IPtr<IInterface>& AValue) override { return SafeIsEqual(&AValue); }
    IPtr<IInterface> GetValue() override;
    void SetValue(const IPtr<IInterface>& AValue) override { SafeSetValue(&AValue); }
    void SetToDefault() override { SetValue(nullptr); }
    // The reference as 8 hexadecimal digits.
    std::string ToString() override;

protected:
    bool SimpleIsEmpty() override { return !FValue; }
    bool SimpleIsEqual(const void* AValue) override { return FValue == *static_cast<const IPtr<IInterface>*>(AValue); }
    void SimpleGetValue(void* ADestination) override { *static_cast<IPtr<IInterface>*>(ADestination) = FValue; }
    void SimpleSetValue(const void* AValue) override { FValue = *static_cast<const IPtr<IInterface>*>(AValue); }

private:
    IPtr<IInterface> FValue;
};

// ---------------------------------------------------------------- packed objects

class TKWPackedCustomKWDataObject : public TKWSynchronizedCustomKWDataObject, public virtual IKWPackedCustomKWDataObject {
    KW_INTERFACES(TKWSynchronizedCustomKWDataObject, IKWPackedCustomKWDataObject)
public:
    using TKWSynchronizedCustomKWDataObject::TKWSynchronizedCustomKWDataObject;
    ~TKWPackedCustomKWDataObject() override;

    void Add(const IKWSynchronizedCustomKWDataObjectPtr& AObj1, const IKWSynchronizedCustomKWDataObjectPtr& AObj2 = nullptr) override;
    void Add(const std::vector<IKWSynchronizedCustomKWDataObjectPtr>& AArray) override;
    // As the above, taking over the array (a list written in place at construction).
    void Add(std::vector<IKWSynchronizedCustomKWDataObjectPtr>&& AArray);

    void SetToDefault() override;
    bool LoadFromKWDataIfGiven(const IKWDataPtr& AData) override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    using TKWSynchronizedCustomKWDataObject::SaveToKWData;
    void SaveToKWData(const IKWDataPtr& AData) override;
    bool IsEqualWithKWData(const IKWDataPtr& AData) override;
    std::string ToString() override { return {}; }

protected:
    // A member changed: the packed object tells its own listener.
    virtual void OnInternalChange(const IKWSynchronizedObjectPtr& ASender);

    bool SimpleIsEmpty() override;
    bool SimpleIsEqual(const void*) override;
    void SimpleGetValue(void*) override;
    void SimpleSetValue(const void*) override;

    std::vector<IKWSynchronizedCustomKWDataObjectPtr> FMembers;

private:
    void AddMember(const IKWSynchronizedCustomKWDataObjectPtr& AObject);
    // Runs AWork over the members under the write lock; member changes it causes reach the
    // packed object's listener only after the lock is released, once per change.
    template <class F>
    auto WriteWalk(F AWork);

    std::vector<IKWSynchronizedCustomKWDataObjectPtr> FHooked;  // members whose listener is ours
    std::atomic<uint32_t> FWalkingThread{0};
    int32_t FWalkDepth = 0;       // changed by the walking thread under the write lock
    int32_t FPendingChanges = 0;  // likewise
};

// A packed object whose members live in a sub-tree of its own name.
class TKWPackedKWDataObject : public TKWPackedCustomKWDataObject, public virtual IKWPackedKWDataObject {
    KW_INTERFACES(TKWPackedCustomKWDataObject, IKWPackedKWDataObject)
public:
    explicit TKWPackedKWDataObject(TKWSynchronType ASynchronType = stCS, std::string AKWDataName = {})
        : TKWPackedCustomKWDataObject(ASynchronType), FKWDataName(std::move(AKWDataName)) {}

    std::string GetKWDataName() override { return FKWDataName; }
    void SetKWDataName(const std::string& AName) override { FKWDataName = AName; }
    bool LoadFromKWDataIfGiven(const IKWDataPtr& AData) override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    using TKWPackedCustomKWDataObject::SaveToKWData;
    void SaveToKWData(const IKWDataPtr& AData) override;
    bool IsEqualWithKWData(const IKWDataPtr& AData) override;

private:
    // The sub-tree of this name, or an empty tree when missing (the argument stays unchanged).
    IKWDataPtr SubTreeOf(const IKWDataPtr& AData);

    std::string FKWDataName;
};

}  // namespace kw

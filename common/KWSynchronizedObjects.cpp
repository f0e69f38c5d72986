/*
 * Creates locks, carries out the locked steps that the value holders build on, and groups holders
 * into packed objects. A store goes through SafeSetValue, which compares and writes under the
 * write lock, releases it and then calls the listener. Loading a holder looks its item up by name
 * in the data tree and ends in that same store, so it can notify too. A packed object makes itself
 * the listener of members that have none and passes their changes to its own listener. While it
 * loads or resets its members itself, it counts those changes and reports them after unlocking.
 */
#include "common/KWSynchronizedObjects.h"

#include <algorithm>
#include <new>

#include "platform/Format.h"
#include "platform/WinThreads.h"

namespace kw {

namespace {

// A synchronizer that holds its single-owner lock in place, reading and writing alike through it.
// Every member of a device or camera makes one, so one allocation here instead of a lock, its
// bookkeeping and a separate synchronizer counts on large sites.
template <class TLock>
class TKWInPlaceSynchronizer final : public TInterfacedObject, public IKWUniversalSynchronizer {
    KW_INTERFACES(TInterfacedObject, IKWUniversalSynchronizer)
public:
    TKWInPlaceSynchronizer() { FLock.GetSynchMethods(FEnter, FLeave); }

    void BeginRead() override { FEnter(); }
    void EndRead() override { FLeave(); }
    void BeginWrite() override { FEnter(); }
    void EndWrite() override { FLeave(); }
    void GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchProc& ABeginWrite,
                         TKWSynchProc& AEndWrite) override {
        // Reading and writing share one pair, so readers exclude each other as well.
        ABeginRead = ABeginWrite = FEnter;
        AEndRead = AEndWrite = FLeave;
    }

private:
    TLock FLock;  // a plain member: its own reference count is never used
    TKWSynchProc FEnter, FLeave;
};

}  // namespace

IKWUniversalSynchronizerPtr CreateSynchronizer(TKWSynchronType ASynchronType) {
    switch (ASynchronType) {
        case stNoSynch:
            return TKWUniversalSynchronizer::CreateUnlocked();
        case stNRCS:
            return Create<TKWInPlaceSynchronizer<TKWNonRecursiveCriticalSection>, IKWUniversalSynchronizer>();
        case stUREW:
            return TKWUniversalSynchronizer::Create(TKWUnlimitedReadExclusiveWriteSynchronizer::Create());
        case stCS:
            // The same recursive system lock an uninstrumented TKWCriticalSection enters.
            return Create<TKWInPlaceSynchronizer<TCriticalSection>, IKWUniversalSynchronizer>();
        case stMREW:
            return TKWUniversalSynchronizer::Create(TKWMREWSynchronizer::Create());
    }
    // Reached by a value outside the enumeration, such as a number cast to the type.
    throw Exception("Invalid SynchronType");
}

// ---------------------------------------------------------------- TKWSynchronizedObject

TKWSynchronizedObject::TKWSynchronizedObject(TKWSynchronType ASynchronType) {
    if (ASynchronType == stNRCS) {
        // The union's constructor starts no member, so the atomic has to be constructed in place
        // before its address is handed out.
        new (&FOwnLock.Spin) std::atomic<int32_t>(0);
        FSynch.FBeginRead = FSynch.FBeginWrite = {&EnterSpin, &FOwnLock.Spin};
        FSynch.FEndRead = FSynch.FEndWrite = {&LeaveSpin, &FOwnLock.Spin};
    } else if (ASynchronType == stCS) {
        FOwnLock.Mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;  // as pthread_mutex_init of a recursive one
        FSynch.FBeginRead = FSynch.FBeginWrite = {&EnterMutex, &FOwnLock.Mutex};
        FSynch.FEndRead = FSynch.FEndWrite = {&LeaveMutex, &FOwnLock.Mutex};
    } else {
        // FOwnLockKind stays stNoSynch on this path, for stUREW and stMREW too. It tells whether
        // the lock lies inside the object, not which kind the caller asked for.
        SetSynchronizer(CreateSynchronizer(ASynchronType));
        return;
    }
    FOwnLockKind = ASynchronType;
}

TKWSynchronizedObject::~TKWSynchronizedObject() {
    // Only the mutex needs an explicit end: the atomic is trivial, and a separate synchronizer is
    // released through FSynch.
    if (FOwnLockKind == stCS) pthread_mutex_destroy(&FOwnLock.Mutex);
}

void TKWSynchronizedObject::EnterSpin(void* ALock) { EnterSpinWord(*static_cast<std::atomic<int32_t>*>(ALock)); }
void TKWSynchronizedObject::LeaveSpin(void* ALock) { LeaveSpinWord(*static_cast<std::atomic<int32_t>*>(ALock)); }
void TKWSynchronizedObject::EnterMutex(void* ALock) { pthread_mutex_lock(static_cast<pthread_mutex_t*>(ALock)); }
void TKWSynchronizedObject::LeaveMutex(void* ALock) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(ALock)); }

// The new synchronizer holds a reference to this object because the procs carry the bare address
// of FOwnLock, which must outlive them. The write pair is enough, since both in-place kinds use
// the same procs for reading.
IKWUniversalSynchronizerPtr TKWSynchronizedObject::GetSynchronizer() {
    if (FOwnLockKind == stNoSynch) return FSynch.FSynchronizer;
    return Create<TKWUniversalSynchronizer, IKWUniversalSynchronizer>(
        IPtr<IInterface>(static_cast<IKWSynchronizedObject*>(this)), FSynch.FBeginWrite, FSynch.FEndWrite);
}

void TKWSynchronizedObject::SetSynchronizer(const IKWUniversalSynchronizerPtr& ASynchronizer) {
    FSynch = TKWDirectSynchronizer::Create(ASynchronizer);
}

// With an in-place lock these procs point into this object and hold no reference to it, so the
// caller must keep the object alive while using them.
void TKWSynchronizedObject::GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchProc& ABeginWrite,
                                            TKWSynchProc& AEndWrite) {
    ABeginRead = FSynch.FBeginRead;
    AEndRead = FSynch.FEndRead;
    ABeginWrite = FSynch.FBeginWrite;
    AEndWrite = FSynch.FEndWrite;
}

// Copies the listener under the spin lock, so the caller can run the copy with no lock held while
// another thread replaces the original.
TKWOnSyncObjectChange TKWSynchronizedObject::GetOnSyncObjectChange() {
    FEventLock.Enter();
    TKWOnSyncObjectChange event = FOnSyncObjectChange;
    FEventLock.Exit();
    return event;
}

void TKWSynchronizedObject::SetOnSyncObjectChange(TKWOnSyncObjectChange AEvent) {
    // Must be read before the swap, after which AEvent holds the previous listener.
    const bool assigned = static_cast<bool>(AEvent);
    FEventLock.Enter();
    std::swap(FOnSyncObjectChange, AEvent);
    FHasEvent = assigned;
    FEventLock.Exit();
    // the previous listener is released here, outside the spin lock
}

bool TKWSynchronizedObject::SafeIsEqual(const void* AValue) {
    TReadLock lock(*this);
    return SimpleIsEqual(AValue);
}

// ADestination must point to a constructed object of the holder's value type, because
// SimpleGetValue assigns to it.
void TKWSynchronizedObject::SafeGetValue(void* ADestination) {
    TReadLock lock(*this);
    SimpleGetValue(ADestination);
}

// Comparing and storing under one write lock keeps another writer from getting in between. A
// holder at 5 that is set to 5 returns without notifying; set to 7, it stores and notifies once.
// The inner block ends the lock first, so the listener may use this holder even when the lock is
// not recursive. By then another thread may have stored a newer value.
void TKWSynchronizedObject::SafeSetValue(const void* AValue) {
    {
        TWriteLock lock(*this);
        if (SimpleIsEqual(AValue)) return;
        SimpleSetValue(AValue);
    }
    NotifyChange();
}

bool TKWSynchronizedObject::SafeIsEmpty() {
    TReadLock lock(*this);
    return SimpleIsEmpty();
}

void TKWSynchronizedObject::NotifyChange() {
    // Without a listener a change costs one atomic load and leaves the spin lock alone.
    if (!FHasEvent.load(std::memory_order_acquire)) return;
    TKWOnSyncObjectChange event = GetOnSyncObjectChange();
    // Tested again, as the listener may have been removed since the flag was read.
    if (event) event(IKWSynchronizedObjectPtr(this));
}

// ---------------------------------------------------------------- data-tree objects

IKWDataPtr TKWSynchronizedCustomKWDataObject::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    SaveToKWData(data);
    return data;
}

IKWDataPtr TKWSynchronizedCustomKWDataObject::GetDebugData() {
    IKWDataPtr data = TKWSynchronizedObject::GetDebugData();
    data->WriteKWData("SaveToKWData", SaveToKWData());
    return data;
}

bool TKWSynchronizedKWDataObject::LoadFromKWDataIfGiven(const IKWDataPtr& AData) {
    const int32_t index = AData->IndexOf(std::string_view(FKWDataName));
    // Index 0 is a valid hit, so only a negative index means missing. The stored value is then
    // left as it was.
    if (index < 0) return false;
    LoadThis(AData, index);
    return true;
}

void TKWSynchronizedKWDataObject::LoadFromKWData(const IKWDataPtr& AData) {
    if (!LoadFromKWDataIfGiven(AData)) SetToDefault();
}

// Starts at -1, the empty value. The base's plain T{} would be 0, which is an ordinal and does not
// count as empty.
TKWTSEnum::TKWTSEnum(PTypeInfo ATypeInfo, std::string AKWDataName, TKWSynchronType ASynchronType)
    : TKWTSValue(-1, std::move(AKWDataName), ASynchronType), FTypeInfo(ATypeInfo) {}

// ---------------------------------------------------------------- TKWTSKWData

TKWTSKWData::TKWTSKWData(TKWSynchronType ASynchronType, std::string AKWDataName)
    : TKWTSValue(CreateKWData(), std::move(AKWDataName), ASynchronType) {}

// GetValue takes the lock only to copy the reference. Clearing therefore affects everyone who
// shares this tree, and no listener is told. A holder set to null is skipped.
void TKWTSKWData::Clear() {
    if (IKWDataPtr tree = GetValue()) tree->Clear();
}

bool TKWTSKWData::Contains(const std::string& AName) {
    IKWDataPtr tree = GetValue();
    return tree && tree->Exists(std::string_view(AName));
}

int32_t TKWTSKWData::Count() {
    IKWDataPtr tree = GetValue();
    return tree ? tree->GetCount() : 0;
}

int64_t TKWTSKWData::Size() {
    IKWDataPtr tree = GetValue();
    return tree ? tree->GetSize() : 0;
}

IKWDataPtr TKWTSKWData::ReadItem(const IKWDataPtr& AData, int32_t AIndex) { return AData->ReadKWData(AIndex); }

// Serves IsEqualWithKWData, which is false here whatever this returns, since ValuesEqual always
// answers false.
IKWDataPtr TKWTSKWData::ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) {
    return AData->Exists(std::string_view(AName)) ? AData->ReadKWData(std::string_view(AName)) : CreateKWData();
}

void TKWTSKWData::WriteItem(const IKWDataPtr& AData, const std::string& AName, const IKWDataPtr& AValue) {
    // A copy: the saved tree must not change when the holder's tree is edited later.
    AData->WriteKWData(std::string_view(AName), AValue ? AValue->Clone() : CreateKWData());
}

// ---------------------------------------------------------------- TKWTSGUIDArray

bool TKWTSGUIDArray::Contains(const TGUID& AGUID) {
    // Searches in place under the lock, which spares the copy of the array that GetValue would
    // make.
    TReadLock lock(*this);
    return std::find(FValuePtr->begin(), FValuePtr->end(), AGUID) != FValuePtr->end();
}

void TKWTSGUIDArray::Add(const TGUID& AGUID) {
    TWriteLock lock(*this);
    FValuePtr->push_back(AGUID);
}

// Search and append share one lock, so two threads adding the same GUID cannot both miss it.
void TKWTSGUIDArray::AddDistinct(const TGUID& AGUID) {
    TWriteLock lock(*this);
    if (std::find(FValuePtr->begin(), FValuePtr->end(), AGUID) == FValuePtr->end()) FValuePtr->push_back(AGUID);
}

// The outer lock makes the whole batch one step for other threads. The single-GUID overload enters
// the write lock again, so the holder's lock must let its owner re-enter, as the default stCS
// does. Duplicates inside AArray collapse too: adding [a, a] to [b] gives [b, a].
void TKWTSGUIDArray::AddDistinct(const TGUIDArray& AArray) {
    TWriteLock lock(*this);
    for (const TGUID& g : AArray) AddDistinct(g);
}

// Removes the first occurrence only and keeps the order of the rest: taking a from [a, b, a]
// leaves [b, a].
void TKWTSGUIDArray::Remove(const TGUID& AGUID) {
    TWriteLock lock(*this);
    auto it = std::find(FValuePtr->begin(), FValuePtr->end(), AGUID);
    if (it != FValuePtr->end()) FValuePtr->erase(it);
}

// Each entry of AArray takes out one occurrence, so [a, a] removed from [a, b, a] leaves [b]. The
// write lock is entered twice here as well and must be recursive.
void TKWTSGUIDArray::Remove(const TGUIDArray& AArray) {
    TWriteLock lock(*this);
    for (const TGUID& g : AArray) Remove(g);
}

TGUIDArray TKWTSGUIDArray::ReadItem(const IKWDataPtr& AData, int32_t AIndex) {
    IKWDataPtr sub = AData->ReadKWData(AIndex);
    return sub ? sub->ReadGUIDs() : TGUIDArray{};
}

TGUIDArray TKWTSGUIDArray::ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) {
    const int32_t index = AData->IndexOf(std::string_view(AName));
    return index < 0 ? TGUIDArray{} : ReadItem(AData, index);
}

void TKWTSGUIDArray::WriteItem(const IKWDataPtr& AData, const std::string& AName, const TGUIDArray& AValue) {
    AData->WriteKWData(std::string_view(AName))->AddGUIDs(AValue);
}

// ---------------------------------------------------------------- TKWTSInterface

IPtr<IInterface> TKWTSInterface::GetValue() {
    IPtr<IInterface> value;
    SafeGetValue(&value);
    return value;
}

// The cast keeps the low 32 bits: an address of 0x7F12A0B0C0D0 gives "A0B0C0D0", so different
// references can share a text. An empty holder gives eight zeros.
std::string TKWTSInterface::ToString() {
    return IntToHex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetValue().Get())), 8);
}

// ---------------------------------------------------------------- packed objects

TKWPackedCustomKWDataObject::~TKWPackedCustomKWDataObject() {
    // Members may outlive the packed object: they must not call back into it.
    for (auto& member : FHooked) member->SetOnSyncObjectChange(nullptr);
}

// A member that already has a listener keeps it, and its changes do not reach this object. The
// hook captures a bare this, because a counted reference would form a cycle with FMembers. Every
// hooked member must therefore be recorded in FHooked, from which the destructor unhooks it. No
// lock is taken, so members have to be added before other threads use the object.
void TKWPackedCustomKWDataObject::AddMember(const IKWSynchronizedCustomKWDataObjectPtr& AObject) {
    FMembers.push_back(AObject);
    if (!AObject->GetOnSyncObjectChange()) {
        AObject->SetOnSyncObjectChange([this](const IKWSynchronizedObjectPtr& ASender) { OnInternalChange(ASender); });
        FHooked.push_back(AObject);
    }
}

void TKWPackedCustomKWDataObject::Add(const IKWSynchronizedCustomKWDataObjectPtr& AObj1,
                                      const IKWSynchronizedCustomKWDataObjectPtr& AObj2) {
    if (!AObj1) throw EAssertionFailed("Assertion failure (KWClasses): Add without a first object");
    // The lists grow as vectors do: a holder that adds its members a pair at a time moves them
    // only now and then.
    const size_t count = AObj2 ? 2 : 1;
    // With size and capacity both 4, adding a pair reserves max(6, 8) = 8, so the next pair fits
    // without a move. Making room first also means that AddMember needs no new block between
    // setting a hook and recording it.
    for (auto* list : {&FMembers, &FHooked})
        if (list->capacity() < list->size() + count)
            list->reserve(std::max(list->size() + count, 2 * list->capacity()));
    AddMember(AObj1);
    if (AObj2) AddMember(AObj2);
}

void TKWPackedCustomKWDataObject::Add(const std::vector<IKWSynchronizedCustomKWDataObjectPtr>& AArray) {
    // The order of calls matters: an array given first is adopted unhooked, while the same array
    // added after another member goes through AddMember.
    if (FMembers.empty()) {
        FMembers = AArray;  // taken as it is: its members are not hooked
        return;
    }
    // Room for all at once: added one by one, each would move the lists into a block one larger.
    FMembers.reserve(FMembers.size() + AArray.size());
    // Sized for the case that every new member gets hooked.
    FHooked.reserve(FHooked.size() + AArray.size());
    for (const auto& member : AArray) {
        if (!member) throw EAssertionFailed("Assertion failure (KWClasses): Add without a first object");
        AddMember(member);
    }
}

void TKWPackedCustomKWDataObject::Add(std::vector<IKWSynchronizedCustomKWDataObjectPtr>&& AArray) {
    if (FMembers.empty()) {
        FMembers = std::move(AArray);
        return;
    }
    // FMembers is not empty here, so the other overload appends and hooks the members one by one.
    Add(static_cast<const std::vector<IKWSynchronizedCustomKWDataObjectPtr>&>(AArray));
}

void TKWPackedCustomKWDataObject::OnInternalChange(const IKWSynchronizedObjectPtr& ASender) {
    (void)ASender;
    // Members call their listener on the thread that changed them, so a matching id means that the
    // change comes from this object's own walk, which still holds the write lock. Changes made by
    // other threads are passed on at once.
    if (FWalkingThread.load() == GetCurrentThreadId())
        ++FPendingChanges;  // told once the walk has released the lock
    else
        NotifyChange();
}

// The walk lambda returns before tell runs, which is what puts the notifications outside the lock.
// Walks on one object may nest on the same thread: an inner one leaves its pending count at 0, and
// the outermost reports for all of them.
template <class F>
auto TKWPackedCustomKWDataObject::WriteWalk(F AWork) {
    int32_t pending = 0;
    auto tell = [&] {
        for (; pending > 0; --pending) NotifyChange();
    };
    auto walk = [&] {
        TWriteLock lock(*this);
        if (FWalkDepth++ == 0) FWalkingThread = GetCurrentThreadId();
        // Declared after the lock and so destroyed before it: the walk state is reset while the
        // lock is still held, also when AWork throws.
        struct TLeave {
            TKWPackedCustomKWDataObject& Self;
            int32_t& Pending;
            ~TLeave() {
                if (--Self.FWalkDepth == 0) {
                    Self.FWalkingThread = 0;
                    // Moves the count into the caller's local variable, so a walk that another
                    // thread starts after the unlock counts from 0.
                    Pending = std::exchange(Self.FPendingChanges, 0);
                }
            }
        } leave{*this, pending};
        return AWork();
    };
    // A void result cannot be kept in a variable while tell runs, hence the two branches.
    if constexpr (std::is_void_v<decltype(AWork())>) {
        walk();
        tell();
    } else {
        auto result = walk();
        tell();
        return result;
    }
}

void TKWPackedCustomKWDataObject::SetToDefault() {
    WriteWalk([&] {
        for (auto& member : FMembers) member->SetToDefault();
    });
}

bool TKWPackedCustomKWDataObject::LoadFromKWDataIfGiven(const IKWDataPtr& AData) {
    return WriteWalk([&] {
        bool found = false;
        // The call stands left of the || because found on that side would skip the remaining
        // members after the first hit.
        for (auto& member : FMembers) found = member->LoadFromKWDataIfGiven(AData) || found;  // every member loads
        return found;
    });
}

void TKWPackedCustomKWDataObject::LoadFromKWData(const IKWDataPtr& AData) {
    WriteWalk([&] {
        for (auto& member : FMembers) member->LoadFromKWData(AData);
    });
}

// The read lock keeps a load or reset of the whole group from running between two members. A
// member set directly can still change midway, unless it shares this lock.
void TKWPackedCustomKWDataObject::SaveToKWData(const IKWDataPtr& AData) {
    TReadLock lock(*this);
    for (auto& member : FMembers) member->SaveToKWData(AData);
}

// Stops at the first member that differs; without members the answer is true for any tree.
bool TKWPackedCustomKWDataObject::IsEqualWithKWData(const IKWDataPtr& AData) {
    TReadLock lock(*this);
    return std::all_of(FMembers.begin(), FMembers.end(), [&](auto& member) { return member->IsEqualWithKWData(AData); });
}

bool TKWPackedCustomKWDataObject::SimpleIsEmpty() {
    return std::all_of(FMembers.begin(), FMembers.end(), [](auto& member) { return member->IsEmpty(); });
}

// A packed object has no single value, so the locked compare, read and store of the base class end
// in these exceptions. SafeIsEmpty still works, through SimpleIsEmpty.
bool TKWPackedCustomKWDataObject::SimpleIsEqual(const void*) { throw Exception("Forbidden"); }
void TKWPackedCustomKWDataObject::SimpleGetValue(void*) { throw Exception("Forbidden"); }
void TKWPackedCustomKWDataObject::SimpleSetValue(const void*) { throw Exception("Forbidden"); }

namespace {
// The sub-tree at AIndex of AData, or an empty tree when there is none there.
IKWDataPtr SubTreeAt(const IKWDataPtr& AData, int32_t AIndex) {
    IKWDataPtr sub = AIndex < 0 ? nullptr : AData->ReadKWData(AIndex);
    return sub ? sub : CreateKWData();
}
}  // namespace

// For a missing sub-tree the members get an empty tree, so loading sets them to their defaults and
// comparing sees missing items.
IKWDataPtr TKWPackedKWDataObject::SubTreeOf(const IKWDataPtr& AData) {
    return SubTreeAt(AData, AData->IndexOf(std::string_view(FKWDataName)));
}

// A missing sub-tree leaves the members untouched. One that is present but holds none of their
// items also returns false.
bool TKWPackedKWDataObject::LoadFromKWDataIfGiven(const IKWDataPtr& AData) {
    const int32_t index = AData->IndexOf(std::string_view(FKWDataName));
    if (index < 0) return false;
    // The qualified name calls the base version directly; a plain virtual call would come back
    // here.
    return TKWPackedCustomKWDataObject::LoadFromKWDataIfGiven(SubTreeAt(AData, index));
}

void TKWPackedKWDataObject::LoadFromKWData(const IKWDataPtr& AData) { TKWPackedCustomKWDataObject::LoadFromKWData(SubTreeOf(AData)); }

// Each member writes into the sub-tree that WriteKWData returns, so member names need to be
// distinct only within this object.
void TKWPackedKWDataObject::SaveToKWData(const IKWDataPtr& AData) {
    TKWPackedCustomKWDataObject::SaveToKWData(AData->WriteKWData(std::string_view(FKWDataName)));
}

bool TKWPackedKWDataObject::IsEqualWithKWData(const IKWDataPtr& AData) {
    return TKWPackedCustomKWDataObject::IsEqualWithKWData(SubTreeOf(AData));
}

}  // namespace kw

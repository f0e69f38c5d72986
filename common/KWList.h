/*
 * Keeps entries in a vector whose length is the capacity, with a separate count of the leading
 * slots in use. Adding, extracting and deleting funnel into a few protected steps that shift the
 * slots, settle the count and then call the virtual Notify, which is where the owning lists free
 * objects. Each concrete list supplies its own Find, linear or binary, and the shared searches,
 * removals and key lookups are built on it. The interfaces mirror this layering: a keyed list is
 * also a base list of its keys. Methods that lock call one another freely because the lock is
 * recursive.
 */
#pragma once
// The kit's generic, thread-safe, reference-counted lists, handed around through interfaces.
//
// Two shapes: simple lists of items T (TKWList<T>, TKWStringList, TKWTextList) and keyed lists of
// pairs (item K, object V) (TKWList<K,V>, TKWSortedList<K,V>), small dictionaries kept in
// insertion or key order. TKWObjectList owns the objects it holds and frees them when they are
// removed (not when they are extracted).
//
// Locking: every list has its own recursive lock. Operations on the whole list or that search it
// take the lock; operations by index do not: callers that combine them bracket them with
// Lock/Unlock.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/KWSyncObjs.h"
#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "platform/WinCom.h"

namespace kw {


// The collection notifications passed to Notify.
enum TCollectionNotification : uint8_t { cnAdded = 1, cnExtracted = 3, cnRemoved = 5 };
enum TKWListOwnsObjectsType : uint8_t { otNotOwner, otOwner };

// The largest count and capacity a list accepts.
constexpr int32_t KWMaxListSize = 0x7FFFFFF;

// A comparison answers < 0, 0 or > 0.
template <class T>
using TKWComparison = std::function<int(const T& ALeft, const T& ARight)>;
template <class T>
using TKWEqualityComparison = std::function<bool(const T& ALeft, const T& ARight)>;

// The default ordering: interface references and pointers by address, everything else by <.
template <class T>
int KWDefaultCompare(const T& ALeft, const T& ARight) {
    // A type with a Get method, such as IPtr, is ordered by what Get returns, so two references to
    // the same object compare equal.
    if constexpr (requires { ALeft.Get(); }) {
        return KWDefaultCompare(ALeft.Get(), ARight.Get());
    } else if constexpr (std::is_pointer_v<T>) {
        // The built-in < gives no dependable order for pointers into unrelated objects; std::less
        // does.
        return std::less<T>()(ALeft, ARight) ? -1 : std::less<T>()(ARight, ALeft) ? 1 : 0;
    } else {
        // Only < is needed of T: 3 against 7 gives -1, 7 against 3 gives 1, and two values neither
        // of which is less give 0.
        return ALeft < ARight ? -1 : ARight < ALeft ? 1 : 0;
    }
}

// One entry of a keyed list. The braces give both members default values, so an unused slot holds
// a zero or null object rather than an indeterminate one; SetCount and the owning lists depend on
// that.
template <class K, class V>
struct TKWListItem {
    K FItem{};
    V FObject{};
    friend bool operator==(const TKWListItem&, const TKWListItem&) = default;
};

// ---------------------------------------------------------------- interfaces

template <class K, class V = void>
class IKWBaseList;
// With one type argument V is void and the specialisation for simple lists is chosen; with two the
// keyed template is. Both kinds therefore share one name.
template <class K, class V = void>
class IKWList;

// Walks a list by index, reading the count (under the list's lock) at every step; it does not hold
// the lock itself.
template <class L, class E>
struct TKWListEnumerator {
    // Holds a reference, so the list stays alive for as long as the walk does.
    IPtr<L> FList;
    // Stands before the first entry, so MoveNext has to succeed once before GetCurrent is called.
    int32_t FIndex = -1;

    bool MoveNext() {
        // With 3 entries the step succeeds from -1, 0 and 1 and fails from 2. On an empty list -1
        // >= -1 ends the walk at once.
        if (FIndex >= FList->GetCount() - 1) return false;
        ++FIndex;
        return true;
    }
    E GetCurrent() const {
        // Lists with objects are recognised by their GetObject method. Key and object are then
        // read by two separate calls, so a caller that shares the list holds Lock around the walk
        // to get matching pairs.
        if constexpr (requires { FList->GetObject(FIndex); })
            return E{FList->GetItem(FIndex), FList->GetObject(FIndex)};
        else
            return FList->GetItem(FIndex);
    }
};

// The keyed interface derives from this one with its key as T, so code that needs only the keys
// can take either kind of list.
template <class T>
class IKWBaseList<T, void> : public virtual IInterface {
public:
    KW_IID("{F011EA4C-7152-457D-A4F3-AF80DF59556D}");
    virtual int32_t Add(const T& AItem) = 0;
    // The former index of the first equal item, -1 when absent.
    virtual int32_t Remove(const T& AItem) = 0;
    virtual void Clear() = 0;
    virtual void Delete(int32_t AIndex) = 0;
    // The range must lie wholly inside the list, otherwise EListError is raised and nothing is
    // deleted. An ACount of 0 is accepted for an index from 0 up to and including the count.
    virtual void Delete(int32_t AIndex, int32_t ACount) = 0;
    virtual void AddRange(const std::vector<T>& AItems) = 0;
    // On a hit AIndex is the item's index; otherwise the count (or the sorted insertion point).
    virtual bool Find(const T& AItem, int32_t& AIndex) = 0;
    virtual int32_t IndexOf(const T& AItem) = 0;
    virtual bool Contains(const T& AItem) = 0;
    // Hands the item over to the caller: it is reported as cnExtracted, so an owning list does not
    // free it.
    virtual T Extract(int32_t AIndex) = 0;
    virtual T ExtractFirst() = 0;
    virtual T ExtractLast() = 0;
    virtual std::vector<T> ExtractItems() = 0;
    // The four Try methods answer false on an empty list, where First, Last, ExtractFirst and
    // ExtractLast raise EListError.
    virtual bool TryGetFirst(T& AItem) = 0;
    virtual bool TryGetLast(T& AItem) = 0;
    virtual bool TryExtractFirst(T& AItem) = 0;
    virtual bool TryExtractLast(T& AItem) = 0;
    virtual T First() = 0;
    virtual T Last() = 0;
    virtual T GetItem(int32_t AIndex) = 0;
    virtual std::vector<T> GetItems() = 0;
    virtual int32_t GetCount() = 0;
    virtual bool GetIsEmpty() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

template <class T>
class IKWBaseSimpleList : public virtual IKWBaseList<T> {
public:
    KW_IID("{1A76106E-2B16-485B-B625-DD7A18357724}");
    // The new index, or -1 when an equal item is there already.
    virtual int32_t AddIfNotExists(const T& AItem) = 0;
    // The enumerator refers to the live list, not to a copy, so changes made during the walk are
    // seen by it.
    virtual TKWListEnumerator<IKWBaseList<T>, T> GetEnumerator() = 0;
    // A copy of the whole storage (its length is the capacity).
    virtual std::vector<T> GetList() = 0;
};

template <class T>
class IKWList<T, void> : public virtual IKWBaseSimpleList<T> {
public:
    KW_IID("{39650076-680C-498E-8649-0895D5C793BF}");
    // ANewIndex is the position the entry has after the move, not the gap it is dropped into
    // before the move.
    virtual void Move(int32_t ACurIndex, int32_t ANewIndex) = 0;
    virtual void Insert(int32_t AIndex, const T& AItem) = 0;
    virtual void SetItem(int32_t AIndex, const T& AItem) = 0;
    virtual void SetItems(const std::vector<T>& AItems) = 0;
    // No comparison: the default ordering of T.
    virtual void Sort(const TKWComparison<T>& AComparison = {}) = 0;
};

template <class K, class V>
class IKWBaseList : public virtual IKWBaseList<K> {
public:
    KW_IID("{FC130DE5-5584-4C06-B728-BED34008B213}");
    using TEntry = TKWListItem<K, V>;
    virtual int32_t AddObject(const K& AItem, const V& AObject) = 0;
    virtual int32_t RemoveObject(const V& AObject) = 0;
    virtual int32_t IndexOfObject(const V& AObject) = 0;
    virtual bool ContainsObject(const V& AObject) = 0;
    virtual V ExtractObject(int32_t AIndex) = 0;
    virtual V ExtractObjectByItem(const K& AItem) = 0;
    virtual std::vector<V> ExtractObjects() = 0;
    // A count of 0 or less gives an empty result without looking at AIndex; otherwise the range
    // must lie inside the list.
    virtual std::vector<V> ExtractObjects(int32_t AIndex, int32_t ACount) = 0;
    virtual std::vector<TEntry> ExtractList() = 0;
    virtual bool TryGetFirstObject(V& AObject) = 0;
    virtual bool TryGetLastObject(V& AObject) = 0;
    virtual bool TryExtractFirstObject(V& AObject) = 0;
    virtual bool TryExtractLastObject(V& AObject) = 0;
    virtual V FirstObject() = 0;
    virtual V LastObject() = 0;
    virtual V GetObject(int32_t AIndex) = 0;
    virtual std::vector<V> GetObjects() = 0;
    // The object of the first entry with that key; nothing when absent.
    virtual V GetObjectByItem(const K& AItem) = 0;
    virtual void SetObject(int32_t AIndex, const V& AObject) = 0;
    // Replaces the object of that key, or adds an entry.
    virtual void SetObjectByItem(const K& AItem, const V& AObject) = 0;
    // Unlike GetObjectByItem, the result tells an absent key from a key that is stored with an
    // empty object.
    virtual bool TryGetObject(const K& AItem, V& AObject) = 0;
    virtual bool TryExtractObject(const K& AItem, V& AObject) = 0;
};

template <class K, class V>
class IKWBaseKeyedList : public virtual IKWBaseList<K, V> {
public:
    KW_IID("{848B8921-A9CA-4D30-A9ED-31691D5AB881}");
    using TEntry = TKWListItem<K, V>;
    virtual std::vector<TEntry> GetList() = 0;
    virtual TKWListEnumerator<IKWBaseList<K, V>, TEntry> GetEnumerator() = 0;
};

template <class K, class V>
class IKWSortedList : public virtual IKWBaseKeyedList<K, V> {
public:
    KW_IID("{B973DC72-D44C-47DE-837B-A48ADDCF8352}");
    // The last index whose key is less than AItem (-1 when none); the index before an equal key met.
    virtual int32_t IndexOfPrev(const K& AItem) = 0;
    // The first index whose key is greater than AItem (-1 when none); the index after an equal key met.
    virtual int32_t IndexOfNext(const K& AItem) = 0;
};

template <class K, class V>
class IKWList : public virtual IKWBaseKeyedList<K, V> {
public:
    KW_IID("{3E569C11-F138-478F-8C41-D9ACCE91F3BC}");
    using TEntry = TKWListItem<K, V>;
    virtual void Move(int32_t ACurIndex, int32_t ANewIndex) = 0;
    virtual void Insert(int32_t AIndex, const K& AItem) = 0;
    virtual void InsertObject(int32_t AIndex, const K& AItem, const V& AObject) = 0;
    // Replaces the key only; the object at that index stays with the entry.
    virtual void SetItem(int32_t AIndex, const K& AItem) = 0;
    virtual void SetItems(const std::vector<K>& AItems) = 0;
    // By key (default ordering of K without a comparison).
    virtual void Sort(const TKWComparison<K>& AComparison = {}) = 0;
    // By whole entries; without a comparison by key, then by object.
    virtual void Sort(const TKWComparison<TEntry>& AComparison) = 0;
    virtual void SortObjects(const TKWComparison<V>& AComparison = {}) = 0;
};

class IKWStringList : public virtual IKWList<std::string> {
public:
    KW_IID("{0B2FDFA5-0562-48B2-9C36-549ADA115EAF}");
    using IKWList<std::string>::SetItems;
    // A declaration here would hide the inherited overload of the same name, so the using line
    // above brings the UTF-8 one back into view.
    virtual void SetItems(const std::vector<std::u16string>& AItems) = 0;
};

// Has the same members as IKWStringList but its own type and identity, so the two kinds of list
// cannot be mixed up in a signature.
class IKWTextList : public virtual IKWList<std::string> {
public:
    KW_IID("{E2514E4D-290F-43A8-8289-896440227D29}");
    using IKWList<std::string>::SetItems;
    virtual void SetItems(const std::vector<std::u16string>& AItems) = 0;
};

template <class T>
using IKWListPtr = IPtr<IKWList<T>>;
template <class K, class V>
using IKWKeyedListPtr = IPtr<IKWList<K, V>>;
template <class K, class V>
using IKWSortedListPtr = IPtr<IKWSortedList<K, V>>;
using IKWStringListPtr = IPtr<IKWStringList>;
using IKWTextListPtr = IPtr<IKWTextList>;

// ---------------------------------------------------------------- implementation

namespace detail {

// This and the two helpers below never return, so callers simply carry on after a failed check
// without an else branch.
[[noreturn]] inline void ListIndexError(int64_t AIndex) { throw EListError(Format("List index out of bounds (%d)", {AIndex})); }
[[noreturn]] inline void ListCountError(int64_t ACount) { throw EListError(Format("List count out of bounds (%d)", {ACount})); }
[[noreturn]] inline void ListCapacityError(int64_t ACapacity) {
    throw EListError(Format("List capacity out of bounds (%d)", {ACapacity}));
}

// Sorts [L, R] in place: quicksort with the middle entry as pivot (not stable). The scans stay in
// range even when a comparison is inconsistent.
template <class E, class Less>
void QuickSort(std::vector<E>& AValues, const Less& ACompare, int32_t L, int32_t R) {
    if (R - L <= 0) return;
    int32_t I;
    // Recursion handles the left part only; the loop goes on with the right part by moving L up,
    // which saves a second recursive call.
    do {
        I = L;
        int32_t J = R;
        // The pivot is a copy because the swaps below may move the middle entry elsewhere. For 5,
        // 1, 4, 2 the pivot is 1: the first pass swaps 5 and 1, giving 1, 5, 4, 2, and the loop
        // goes on with L = 1, where pivot 4 swaps 5 and 2 to finish with 1, 2, 4, 5.
        const E pivot = AValues[L + ((R - L) >> 1)];
        do {
            while (I < R && ACompare(AValues[I], pivot) < 0) ++I;
            while (J > L && ACompare(AValues[J], pivot) > 0) --J;
            if (I <= J) {
                // Skips moving an entry onto itself when both scans meet on it.
                if (I != J) std::swap(AValues[I], AValues[J]);
                ++I;
                --J;
            }
        } while (I <= J);
        if (L < J) QuickSort(AValues, ACompare, L, J);
        L = I;
    } while (I < R);
}

// Storage, growth, notifications and the simple-list operations over the key of each entry.
template <class Entry, class Key>
class TKWListBase : public TInterfacedObject, public virtual IKWBaseList<Key> {
    KW_INTERFACES(TInterfacedObject, IKWBaseList<Key>)
public:
    int32_t Remove(const Key& AItem) override {
        TKWLockGuard g(FLock);
        // IndexOf ends in the Find of the concrete class, so the sorted list searches by halves
        // here while the others walk. The lock keeps the index valid until the deletion.
        const int32_t index = this->IndexOf(AItem);
        if (index >= 0) DoDelete(index, 1);
        return index;
    }
    void Clear() override {
        TKWLockGuard g(FLock);
        // On an empty list this is a deletion of 0 entries at index 0, which returns quietly.
        DoDelete(0, FCount);
        // Gives the storage back after all notifications have run. A notification that adds an
        // entry would make this raise, because the capacity may not go below the count.
        SetCapacity(0);
    }
    void Delete(int32_t AIndex) override { Delete(AIndex, 1); }
    void Delete(int32_t AIndex, int32_t ACount) override {
        TKWLockGuard g(FLock);
        DoDelete(AIndex, ACount);
    }
    void AddRange(const std::vector<Key>& AItems) override {
        TKWLockGuard g(FLock);
        // Goes through the virtual Add, so a sorted list puts each item in its place and a
        // duplicate check applies to each one. If one is refused, the items before it stay in the
        // list.
        for (const Key& item : AItems) this->Add(item);
    }
    int32_t IndexOf(const Key& AItem) override {
        int32_t index;
        // After a miss Find leaves the count or an insertion point in index, which must not be
        // mistaken for a hit; hence the -1.
        return this->Find(AItem, index) ? index : -1;
    }
    bool Contains(const Key& AItem) override {
        TKWLockGuard g(FLock);
        return IndexOf(AItem) >= 0;
    }
    Key Extract(int32_t AIndex) override { return KeyOf(DoExtract(AIndex)); }
    Key ExtractFirst() override { return Extract(0); }
    // On an empty list the index is -1, which the index check turns into EListError.
    Key ExtractLast() override { return Extract(FCount - 1); }
    std::vector<Key> ExtractItems() override {
        TKWLockGuard g(FLock);
        // The keys are copied before ExtractAll, which moves the entries out and empties the
        // storage.
        std::vector<Key> items = KeysOf(0, FCount);
        ExtractAll();
        return items;
    }
    bool TryGetFirst(Key& AItem) override { return TryGet(AItem, true, false); }
    bool TryGetLast(Key& AItem) override { return TryGet(AItem, false, false); }
    bool TryExtractFirst(Key& AItem) override { return TryGet(AItem, true, true); }
    bool TryExtractLast(Key& AItem) override { return TryGet(AItem, false, true); }
    Key First() override { return GetItem(0); }
    Key Last() override { return GetItem(FCount - 1); }
    Key GetItem(int32_t AIndex) override {
        // Checks against the count and not the vector's length, which also includes the spare
        // slots.
        CheckIndex(AIndex);
        return KeyOf(FList[AIndex]);
    }
    std::vector<Key> GetItems() override {
        TKWLockGuard g(FLock);
        return KeysOf(0, FCount);
    }
    int32_t GetCount() override {
        TKWLockGuard g(FLock);
        return FCount;
    }
    bool GetIsEmpty() override { return GetCount() == 0; }
    // The lock is recursive, so a thread that holds it may still call the locking methods. Each
    // Lock needs its own Unlock.
    void Lock() override { FLock.Enter(); }
    void Unlock() override { FLock.Leave(); }

    int32_t GetCapacity() {
        TKWLockGuard g(FLock);
        return FCapacity;
    }
    // Raises the capacity to exactly ACapacity or lowers it (never below the count).
    void SetCapacity(int32_t ACapacity) {
        TKWLockGuard g(FLock);
        // The count is never negative, so the first test also refuses a negative capacity.
        if (ACapacity < FCount || ACapacity > KWMaxListSize) ListCapacityError(ACapacity);
        // Keeps the vector's length equal to FCapacity, on which DoInsert relies when it writes to
        // slot FCount. The new slots hold default entries.
        FList.resize(static_cast<size_t>(ACapacity));
        // Shrinking a vector by resize alone keeps its memory.
        FList.shrink_to_fit();
        FCapacity = ACapacity;
    }
    // A larger count adds default entries (raising the capacity to exactly that count); a smaller
    // one deletes the tail.
    void SetCount(int32_t ACount) {
        TKWLockGuard g(FLock);
        if (ACount < 0 || ACount > KWMaxListSize) ListCountError(ACount);
        // With count 3 and capacity 4, SetCount(6) raises both to 6, and SetCount(2) after it
        // deletes the 4 entries from index 2 on. Asking for the present count ends as a deletion
        // of 0 entries.
        if (ACount > FCapacity) SetCapacity(ACount);
        if (ACount > FCount)
            FCount = ACount;  // the vacated slots hold default entries already
        else
            DoDelete(ACount, FCount - ACount);
    }

protected:
    TKWListBase() = default;

    // In a simple list the entry is itself the key; in a keyed list the key is FItem. The shared
    // code uses this pair of overloads to serve both.
    static const Key& KeyOf(const Entry& AEntry) {
        if constexpr (std::is_same_v<Entry, Key>)
            return AEntry;
        else
            return AEntry.FItem;
    }
    // The result refers into the given entry, so it must be moved from before that entry goes
    // away, as Extract does within its return statement.
    static Key&& KeyOf(Entry&& AEntry) {
        if constexpr (std::is_same_v<Entry, Key>)
            return std::move(AEntry);
        else
            return std::move(AEntry.FItem);
    }

    // The hook for derived lists; the base does nothing. Slots and count are settled before it is
    // called, so an override finds a consistent list.
    virtual void Notify(const Entry& AEntry, TCollectionNotification AAction) {
        (void)AEntry;
        (void)AAction;
    }

    void CheckIndex(int32_t AIndex) const {
        if (AIndex < 0 || AIndex >= FCount) ListIndexError(AIndex);
    }
    void Grow() {
        // Adding to an empty list takes the capacity through 4, 8, 12, 28, 44, 60, 76 and 95:
        // steps of 4, then of 16, then of a quarter. Growing in proportion keeps long runs of
        // additions from copying the storage too often.
        const int32_t delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
        int64_t wanted = int64_t(FCapacity) + delta;
        // Near the limit the last step stops there; a full list at the limit makes SetCapacity raise.
        if (wanted > KWMaxListSize) wanted = FCapacity < KWMaxListSize ? KWMaxListSize : int64_t(KWMaxListSize) + 1;
        SetCapacity(static_cast<int32_t>(wanted));
    }
    // AEntry is taken by value because a caller may pass a reference to an item of this same list,
    // which growing or shifting the storage would disturb.
    int32_t DoInsert(int32_t AIndex, Entry AEntry) {
        // An index equal to the count is allowed and appends.
        if (AIndex < 0 || AIndex > FCount) ListIndexError(AIndex);
        if (FCount == FCapacity) Grow();
        // Moves from the back because source and target overlap: inserting X at 1 into A, B, C
        // moves C to 3 and B to 2, then X takes slot 1. Slot FCount exists because Grow ran first.
        std::move_backward(FList.begin() + AIndex, FList.begin() + FCount, FList.begin() + FCount + 1);
        FList[AIndex] = std::move(AEntry);
        ++FCount;
        // The notification receives a reference into the storage, so an override must not use it
        // after adding or removing entries.
        Notify(FList[AIndex], cnAdded);
        return AIndex;
    }
    Entry DoExtract(int32_t AIndex) {
        CheckIndex(AIndex);
        Entry entry = std::move(FList[AIndex]);
        std::move(FList.begin() + AIndex + 1, FList.begin() + FCount, FList.begin() + AIndex);
        // Resets the vacated last slot, so that it keeps no string or reference alive and SetCount
        // can later take it into use as a default entry.
        FList[--FCount] = Entry{};
        Notify(entry, cnExtracted);
        return entry;
    }
    // Closes the gap first, then tells each removed entry, so that a notification sees a sound list.
    void DoDelete(int32_t AIndex, int32_t ACount) {
        // Lets Clear work on an empty list and SetCount accept the present count: both pass an
        // index that may equal the count, which the next check would refuse.
        if (ACount == 0 && AIndex >= 0 && AIndex <= FCount) return;
        if (AIndex < 0 || AIndex >= FCount) ListIndexError(AIndex);
        // Compares with the number of entries left instead of adding AIndex and ACount, a sum that
        // could overflow.
        if (ACount < 0 || ACount > FCount - AIndex) ListCountError(ACount);
        // The entries leave the storage before anything is told or freed, so their destructors and
        // notifications run only once the gap is closed.
        std::vector<Entry> removed(std::make_move_iterator(FList.begin() + AIndex),
                                   std::make_move_iterator(FList.begin() + AIndex + ACount));
        // Deleting 2 entries at index 1 from A, B, C, D, E moves D and E to slots 1 and 2, resets
        // slots 3 and 4 and leaves a count of 3.
        std::move(FList.begin() + AIndex + ACount, FList.begin() + FCount, FList.begin() + AIndex);
        std::fill(FList.begin() + FCount - ACount, FList.begin() + FCount, Entry{});
        FCount -= ACount;
        for (const Entry& e : removed) Notify(e, cnRemoved);
    }
    // Every entry leaves as extracted; the capacity drops to 0.
    void ExtractAll() {
        // Only the used slots are taken; spare ones would otherwise be reported as extracted
        // entries.
        std::vector<Entry> extracted(std::make_move_iterator(FList.begin()), std::make_move_iterator(FList.begin() + FCount));
        FList.clear();
        FList.shrink_to_fit();
        // The capacity has to follow the emptied vector, or the next DoInsert would skip Grow and
        // write to a slot that no longer exists.
        FCount = FCapacity = 0;
        for (const Entry& e : extracted) Notify(e, cnExtracted);
    }
    // Copies without checking the range, so callers pass one that lies within the count and hold
    // the lock if the list is shared.
    std::vector<Key> KeysOf(int32_t AIndex, int32_t ACount) const {
        std::vector<Key> keys;
        keys.reserve(static_cast<size_t>(ACount));
        for (int32_t i = AIndex; i < AIndex + ACount; ++i) keys.push_back(KeyOf(FList[i]));
        return keys;
    }
    // Managed values (strings, interfaces) are cleared first; plain ones stay untouched when empty.
    template <class T>
    static void ClearOut(T& AOut) {
        // After a call that finds nothing a string is therefore empty, while an int32_t or a raw
        // pointer keeps the value the caller had in it.
        if constexpr (!std::is_trivially_copyable_v<T>) AOut = T{};
    }
    // Serves all four Try methods for items. The emptiness test and the access share one lock, so
    // no other locking call can empty the list in between.
    bool TryGet(Key& AItem, bool AFirst, bool AExtract) {
        TKWLockGuard g(FLock);
        ClearOut(AItem);
        if (FCount == 0) return false;
        const int32_t index = AFirst ? 0 : FCount - 1;
        AItem = AExtract ? Extract(index) : GetItem(index);
        return true;
    }
    void SortEntries(const TKWComparison<Entry>& AComparison) {
        TKWLockGuard g(FLock);
        // Sorts only the used slots; the default entries behind them would otherwise be sorted in
        // among the real ones. The comparison runs with the lock held.
        if (FCount >= 2) QuickSort(FList, AComparison, 0, FCount - 1);
    }

    std::vector<Entry> FList;  // the storage; only the first FCount entries are used
    int32_t FCount = 0;
    // Equals FList.size() between operations.
    int32_t FCapacity = 0;
    // Recursive, since locked methods call other locked ones, such as SetCount calling
    // SetCapacity.
    TCriticalSection FLock;
};

}  // namespace detail

// ---------------------------------------------------------------- simple lists

template <class K, class V = void>
class TKWBaseList;
template <class K, class V = void>
class TKWList;
template <class K, class V = void>
class TKWObjectList;

template <class T>
class TKWBaseList<T, void> : public detail::TKWListBase<T, T> {
public:
    int32_t Add(const T& AItem) override {
        TKWLockGuard g(this->FLock);
        // The former count is the new item's index and is returned.
        return this->DoInsert(this->FCount, AItem);
    }
};

template <class T>
class TKWList<T, void> : public TKWBaseList<T>, public virtual IKWList<T> {
    using TInherited = TKWBaseList<T>;
    KW_INTERFACES(TInherited, IKWBaseSimpleList<T>, IKWList<T>)
public:
    // An empty comparer stands for ==. A given one receives the stored item first and the sought
    // item second.
    explicit TKWList(TKWEqualityComparison<T> AEqualityComparer = {})
        : FEqualityComparer(AEqualityComparer ? std::move(AEqualityComparer) : [](const T& a, const T& b) { return a == b; }) {}
    // A list whose first AInitialCount entries exist with default values.
    static IKWListPtr<T> CreateAndSetCount(int32_t AInitialCount) {
        IKWListPtr<T> list = Create<TKWList<T>, IKWList<T>>();
        // The list interface is a virtual base of the class, and a static_cast cannot go down from
        // a virtual base.
        dynamic_cast<TKWList<T>&>(*list).SetCount(AInitialCount);
        return list;
    }

    // Walks from the front, so the first of several equal items is found.
    bool Find(const T& AItem, int32_t& AIndex) override {
        for (int32_t i = 0; i < this->FCount; ++i)
            if (FEqualityComparer(this->FList[i], AItem)) {
                AIndex = i;
                return true;
            }
        AIndex = this->FCount;
        return false;
    }
    int32_t AddIfNotExists(const T& AItem) override {
        TKWLockGuard g(this->FLock);
        // Test and addition share one lock; otherwise two threads could both find the item absent
        // and both add it.
        return this->Contains(AItem) ? -1 : this->Add(AItem);
    }
    TKWListEnumerator<IKWBaseList<T>, T> GetEnumerator() override { return {IPtr<IKWBaseList<T>>(this), -1}; }
    std::vector<T> GetList() override {
        TKWLockGuard g(this->FLock);
        return this->FList;
    }
    void Move(int32_t ACurIndex, int32_t ANewIndex) override {
        if (ACurIndex == ANewIndex) return;
        // Refuses a bad target before the item has left its place; DoExtract checks the source
        // index itself.
        this->CheckIndex(ANewIndex);
        // Move(0, 2) on A, B, C, D first leaves B, C, D and then inserts A at 2, giving B, C, A,
        // D. The item is reported as extracted and added, never as removed, so an owning list does
        // not free it.
        this->DoInsert(ANewIndex, this->DoExtract(ACurIndex));
    }
    void Insert(int32_t AIndex, const T& AItem) override { this->DoInsert(AIndex, AItem); }
    // Tells the old value as removed (an owning list frees it).
    void SetItem(int32_t AIndex, const T& AItem) override {
        this->CheckIndex(AIndex);
        // The new value is in the slot before the old one is reported, so an owning list never has
        // a freed pointer in its storage.
        T old = std::exchange(this->FList[AIndex], AItem);
        this->Notify(old, cnRemoved);
    }
    void SetItems(const std::vector<T>& AItems) override {
        TKWLockGuard g(this->FLock);
        // Sets the count first so that the copy below has a slot for each item; surplus entries at
        // the end are deleted and reported as removed.
        this->SetCount(static_cast<int32_t>(AItems.size()));
        std::copy(AItems.begin(), AItems.end(), this->FList.begin());
    }
    void Sort(const TKWComparison<T>& AComparison = {}) override {
        // Without a comparison, strings and numbers sort by < and pointers by address.
        this->SortEntries(AComparison ? AComparison : TKWComparison<T>(KWDefaultCompare<T>));
    }

protected:
    TKWEqualityComparison<T> FEqualityComparer;
};

// Simple lists of objects; an owner frees an object when it is deleted, removed, replaced or the
// list is cleared or destroyed, not when it is extracted.
template <class T>
class TKWObjectList<T, void> final : public TKWList<T*> {
public:
    explicit TKWObjectList(TKWListOwnsObjectsType AOwnsObjects = otOwner) : FOwnsObjects(AOwnsObjects == otOwner) {}
    // Clearing has to happen here: once the base destructors run, calls to Notify no longer reach
    // this class and the objects would not be freed.
    ~TKWObjectList() override { this->Clear(); }

    void SetItem(int32_t AIndex, T* const& AItem) override {
        // Has to come before the slot is read for the comparison below.
        this->CheckIndex(AIndex);
        if (this->FList[AIndex] == AItem) return;  // storing the same object again must not free it
        TKWList<T*>::SetItem(AIndex, AItem);
    }
    bool GetOwnsObjects() const { return FOwnsObjects; }

protected:
    void Notify(T* const& AItem, TCollectionNotification AAction) override {
        TKWList<T*>::Notify(AItem, AAction);
        // Extracted objects pass to the caller and are left alone. Slots that hold null are
        // harmless, since deleting a null pointer does nothing.
        if (FOwnsObjects && AAction == cnRemoved) delete AItem;
    }

private:
    bool FOwnsObjects;
};

namespace detail {
// The string lists hold UTF-8 text; UTF-16 arrays convert on the way in.
template <class Intf>
class TKWStringListOf final : public TKWList<std::string>, public virtual Intf {
    using TInherited = TKWList<std::string>;
    KW_INTERFACES(TInherited, Intf)
public:
    using TKWList<std::string>::SetItems;
    void SetItems(const std::vector<std::u16string>& AItems) override {
        // Converts everything before the list is locked or changed, so an exception during
        // conversion leaves the list as it was.
        std::vector<std::string> items;
        items.reserve(AItems.size());
        for (const auto& s : AItems) items.push_back(Utf16ToUtf8(s));
        // Picks the overload for UTF-8 strings, made visible by the using line above.
        SetItems(items);
    }
};
}  // namespace detail

using TKWStringList = detail::TKWStringListOf<IKWStringList>;
using TKWTextList = detail::TKWStringListOf<IKWTextList>;

// ---------------------------------------------------------------- keyed lists

template <class K, class V>
class TKWBaseList : public detail::TKWListBase<TKWListItem<K, V>, K>, public virtual IKWBaseList<K, V> {
    using TInherited = detail::TKWListBase<TKWListItem<K, V>, K>;
    KW_INTERFACES(TInherited, IKWBaseList<K, V>)
public:
    using TEntry = TKWListItem<K, V>;
    using TInherited::Delete;

    // AddObject is virtual, so this one method also serves the sorted list, which finds its own
    // position there.
    int32_t Add(const K& AItem) override { return AddObject(AItem, V{}); }
    // Raises "List does not allow duplicates" for a known key when duplicates are not allowed.
    int32_t AddObject(const K& AItem, const V& AObject) override {
        TKWLockGuard g(this->FLock);
        int32_t index;
        if (this->Find(AItem, index) && !FAllowDuplicates) throw Exception("List does not allow duplicates");
        return this->DoInsert(this->FCount, TEntry{AItem, AObject});
    }
    int32_t RemoveObject(const V& AObject) override {
        TKWLockGuard g(this->FLock);
        const int32_t index = IndexOfObject(AObject);
        if (index >= 0) this->DoDelete(index, 1);
        return index;
    }
    // Walks all entries in a sorted list too, because that list is ordered by key and not by
    // object.
    int32_t IndexOfObject(const V& AObject) override {
        for (int32_t i = 0; i < this->FCount; ++i)
            if (this->FList[i].FObject == AObject) return i;
        return -1;
    }
    bool ContainsObject(const V& AObject) override {
        TKWLockGuard g(this->FLock);
        return IndexOfObject(AObject) >= 0;
    }
    V ExtractObject(int32_t AIndex) override { return this->DoExtract(AIndex).FObject; }
    V ExtractObjectByItem(const K& AItem) override {
        TKWLockGuard g(this->FLock);
        int32_t index;
        // An absent key gives a default object; TryExtractObject is the form that tells the two
        // cases apart.
        return this->Find(AItem, index) ? ExtractObject(index) : V{};
    }
    std::vector<V> ExtractObjects() override {
        TKWLockGuard g(this->FLock);
        std::vector<V> objects = ObjectsOf(0, this->FCount);
        this->ExtractAll();
        return objects;
    }
    std::vector<V> ExtractObjects(int32_t AIndex, int32_t ACount) override {
        if (ACount <= 0) return {};
        this->CheckIndex(AIndex);
        if (ACount > this->FCount - AIndex) detail::ListCountError(ACount);
        // The copies are made first because the loop below drops what DoExtract returns.
        std::vector<V> objects = ObjectsOf(AIndex, ACount);
        // Extracts at the same index each time, since the following entries close up: for index 1
        // and count 2 in A, B, C, D it takes B, then C, and leaves A, D.
        for (int32_t i = 0; i < ACount; ++i) this->DoExtract(AIndex);
        return objects;
    }
    std::vector<TEntry> ExtractList() override {
        TKWLockGuard g(this->FLock);
        // Takes just the used entries, whereas GetList also copies the spare slots.
        std::vector<TEntry> entries(this->FList.begin(), this->FList.begin() + this->FCount);
        this->ExtractAll();
        return entries;
    }
    bool TryGetFirstObject(V& AObject) override { return TryGetObjectAt(AObject, true, false); }
    bool TryGetLastObject(V& AObject) override { return TryGetObjectAt(AObject, false, false); }
    bool TryExtractFirstObject(V& AObject) override { return TryGetObjectAt(AObject, true, true); }
    bool TryExtractLastObject(V& AObject) override { return TryGetObjectAt(AObject, false, true); }
    V FirstObject() override { return GetObject(0); }
    V LastObject() override { return GetObject(this->FCount - 1); }
    V GetObject(int32_t AIndex) override {
        this->CheckIndex(AIndex);
        return this->FList[AIndex].FObject;
    }
    std::vector<V> GetObjects() override {
        TKWLockGuard g(this->FLock);
        return ObjectsOf(0, this->FCount);
    }
    V GetObjectByItem(const K& AItem) override {
        TKWLockGuard g(this->FLock);
        int32_t index;
        return this->Find(AItem, index) ? this->FList[index].FObject : V{};
    }
    // Tells the old entry as removed (an owning list frees its object).
    void SetObject(int32_t AIndex, const V& AObject) override {
        this->CheckIndex(AIndex);
        // Keeps a copy of the whole entry because Notify expects the key along with the old
        // object. The new object is stored before the old one is reported.
        TEntry old = this->FList[AIndex];
        this->FList[AIndex].FObject = AObject;
        this->Notify(old, cnRemoved);
    }
    void SetObjectByItem(const K& AItem, const V& AObject) override {
        TKWLockGuard g(this->FLock);
        int32_t index;
        // With several equal keys only the first entry found is changed. SetObject is virtual, so
        // an owning list still applies its test for the same object.
        if (this->Find(AItem, index))
            SetObject(index, AObject);
        else
            AddObject(AItem, AObject);
    }
    bool TryGetObject(const K& AItem, V& AObject) override { return TryObjectByItem(AItem, AObject, false); }
    bool TryExtractObject(const K& AItem, V& AObject) override { return TryObjectByItem(AItem, AObject, true); }

    bool GetAllowDuplicates() const { return FAllowDuplicates; }
    // Read only by AddObject of this class, at the moment of adding; equal keys already in the
    // list stay.
    void SetAllowDuplicates(bool AValue) { FAllowDuplicates = AValue; }

protected:
    void DoInsertObject(int32_t AIndex, const K& AItem, const V& AObject) { this->DoInsert(AIndex, TEntry{AItem, AObject}); }
    std::vector<V> ObjectsOf(int32_t AIndex, int32_t ACount) const {
        std::vector<V> objects;
        objects.reserve(static_cast<size_t>(ACount));
        for (int32_t i = AIndex; i < AIndex + ACount; ++i) objects.push_back(this->FList[i].FObject);
        return objects;
    }
    bool TryGetObjectAt(V& AObject, bool AFirst, bool AExtract) {
        TKWLockGuard g(this->FLock);
        this->ClearOut(AObject);
        if (this->FCount == 0) return false;
        const int32_t index = AFirst ? 0 : this->FCount - 1;
        AObject = AExtract ? ExtractObject(index) : GetObject(index);
        return true;
    }
    // Counterpart of TryGetObjectAt for lookups by key. One lock covers search and access, so the
    // index found still belongs to that key.
    bool TryObjectByItem(const K& AItem, V& AObject, bool AExtract) {
        TKWLockGuard g(this->FLock);
        this->ClearOut(AObject);
        int32_t index;
        if (!this->Find(AItem, index)) return false;
        AObject = AExtract ? ExtractObject(index) : this->FList[index].FObject;
        return true;
    }
    // The keyed enumerator and storage copy shared by the keyed list classes.
    TKWListEnumerator<IKWBaseList<K, V>, TEntry> MakeEnumerator() { return {IPtr<IKWBaseList<K, V>>(this), -1}; }
    std::vector<TEntry> CopyStorage() {
        TKWLockGuard g(this->FLock);
        return this->FList;
    }

    bool FAllowDuplicates = true;
};

template <class K, class V>
class TKWList : public TKWBaseList<K, V>, public virtual IKWList<K, V> {
    using TInherited = TKWBaseList<K, V>;
    KW_INTERFACES(TInherited, IKWBaseKeyedList<K, V>, IKWList<K, V>)
public:
    using TEntry = TKWListItem<K, V>;

    // Compares keys only and defaults to ==. A case-insensitive comparer, for example, makes
    // lookups and the duplicate check case-insensitive alike.
    explicit TKWList(TKWEqualityComparison<K> AKeyEqualityComparer = {})
        : FKeyEqualityComparer(AKeyEqualityComparer ? std::move(AKeyEqualityComparer)
                                                    : [](const K& a, const K& b) { return a == b; }) {}

    bool Find(const K& AItem, int32_t& AIndex) override {
        for (int32_t i = 0; i < this->FCount; ++i)
            if (FKeyEqualityComparer(this->FList[i].FItem, AItem)) {
                AIndex = i;
                return true;
            }
        // A miss answers the count, which is where AddObject appends.
        AIndex = this->FCount;
        return false;
    }
    std::vector<TEntry> GetList() override { return this->CopyStorage(); }
    TKWListEnumerator<IKWBaseList<K, V>, TEntry> GetEnumerator() override { return this->MakeEnumerator(); }
    void Move(int32_t ACurIndex, int32_t ANewIndex) override {
        if (ACurIndex == ANewIndex) return;
        // Both indexes are checked before the entry is taken out, so a bad one raises with the
        // list unchanged.
        this->CheckIndex(ACurIndex);
        this->CheckIndex(ANewIndex);
        this->DoInsert(ANewIndex, this->DoExtract(ACurIndex));
    }
    void Insert(int32_t AIndex, const K& AItem) override { this->DoInsertObject(AIndex, AItem, V{}); }
    void InsertObject(int32_t AIndex, const K& AItem, const V& AObject) override {
        this->DoInsertObject(AIndex, AItem, AObject);
    }
    void SetItem(int32_t AIndex, const K& AItem) override {
        this->CheckIndex(AIndex);
        // The object stays in its entry, so nothing is reported as removed.
        this->FList[AIndex].FItem = AItem;
    }
    void SetItems(const std::vector<K>& AItems) override {
        TKWLockGuard g(this->FLock);
        this->SetCount(static_cast<int32_t>(AItems.size()));
        // Writes keys only, so entries that remain keep their objects by position: setting x, y on
        // a:1, b:2, c:3 gives x:1, y:2 and deletes c. Entries added by a longer array have default
        // objects.
        for (size_t i = 0; i < AItems.size(); ++i) this->FList[i].FItem = AItems[i];
    }
    void Sort(const TKWComparison<K>& AComparison = {}) override {
        TKWComparison<K> byKey = AComparison ? AComparison : TKWComparison<K>(KWDefaultCompare<K>);
        // Capturing byKey by reference is sound because the sort is finished before this method
        // returns.
        this->SortEntries([&](const TEntry& a, const TEntry& b) { return byKey(a.FItem, b.FItem); });
    }
    void Sort(const TKWComparison<TEntry>& AComparison) override {
        if (AComparison) return this->SortEntries(AComparison);
        this->SortEntries([](const TEntry& a, const TEntry& b) {
            const int byKey = KWDefaultCompare(a.FItem, b.FItem);
            // The object decides only between equal keys: (a, 2) comes after (a, 1) but before (b,
            // 0).
            return byKey != 0 ? byKey : KWDefaultCompare(a.FObject, b.FObject);
        });
    }
    void SortObjects(const TKWComparison<V>& AComparison = {}) override {
        TKWComparison<V> byObject = AComparison ? AComparison : TKWComparison<V>(KWDefaultCompare<V>);
        this->SortEntries([&](const TEntry& a, const TEntry& b) { return byObject(a.FObject, b.FObject); });
    }

protected:
    TKWEqualityComparison<K> FKeyEqualityComparer;
};

// Keyed list of owned objects (V is the object class).
template <class K, class V>
class TKWObjectList final : public TKWList<K, V*> {
public:
    explicit TKWObjectList(TKWListOwnsObjectsType AOwnsObjects = otOwner) : FOwnsObjects(AOwnsObjects == otOwner) {}
    // Must run while this class's Notify is still in force, as in the simple owning list.
    ~TKWObjectList() override { this->Clear(); }

    void SetObject(int32_t AIndex, V* const& AObject) override {
        this->CheckIndex(AIndex);
        if (this->FList[AIndex].FObject == AObject) return;  // the same object again must not be freed
        TKWList<K, V*>::SetObject(AIndex, AObject);
    }
    bool GetOwnsObjects() const { return FOwnsObjects; }

protected:
    void Notify(const TKWListItem<K, V*>& AEntry, TCollectionNotification AAction) override {
        TKWList<K, V*>::Notify(AEntry, AAction);
        // Frees the object only; the key is an ordinary value held by the entry. Add stores a null
        // object, which delete accepts.
        if (FOwnsObjects && AAction == cnRemoved) delete AEntry.FObject;
    }

private:
    bool FOwnsObjects;
};

// Keyed list in ascending key order (binary search). An equal key goes before the equal ones.
template <class K, class V>
class TKWSortedList final : public TKWBaseList<K, V>, public virtual IKWSortedList<K, V> {
    using TInherited = TKWBaseList<K, V>;
    KW_INTERFACES(TInherited, IKWBaseKeyedList<K, V>, IKWSortedList<K, V>)
public:
    using TEntry = TKWListItem<K, V>;

    // The comparer fixes the order for the list's whole life. It must be consistent, because each
    // search by halves trusts that the entries are already in its order.
    explicit TKWSortedList(TKWComparison<K> AKeyComparer = {})
        : FKeyComparer(AKeyComparer ? std::move(AKeyComparer) : TKWComparison<K>(KWDefaultCompare<K>)) {}

    // On a hit the first index with an equal key, else the insertion point.
    bool Find(const K& AItem, int32_t& AIndex) override {
        // Ends at the count, not at the end of the vector, because the default keys in the spare
        // slots would break the ascending order.
        auto begin = this->FList.begin(), end = this->FList.begin() + this->FCount;
        // Finds the first key not less than AItem. In 10, 20, 20, 30 the key 20 gives index 1 and
        // a hit, 25 gives 3 and a miss, and 40 gives 4, the count, and a miss.
        auto it = std::lower_bound(begin, end, AItem, [&](const TEntry& e, const K& k) { return FKeyComparer(e.FItem, k) < 0; });
        AIndex = static_cast<int32_t>(it - begin);
        // The test against end must come first, since there is no used entry to read when all keys
        // are less.
        return it != end && FKeyComparer(it->FItem, AItem) == 0;
    }
    int32_t AddObject(const K& AItem, const V& AObject) override {
        TKWLockGuard g(this->FLock);
        int32_t index;
        // The answer is ignored, because hit or miss the index is where the entry belongs: a
        // second 20 added to 10, 20, 30 goes in at 1, before the older one.
        Find(AItem, index);
        return this->DoInsert(index, TEntry{AItem, AObject});
    }
    std::vector<TEntry> GetList() override { return this->CopyStorage(); }
    TKWListEnumerator<IKWBaseList<K, V>, TEntry> GetEnumerator() override { return this->MakeEnumerator(); }
    int32_t IndexOfPrev(const K& AItem) override {
        TKWLockGuard g(this->FLock);
        int32_t lo = 0, hi = this->FCount - 1;
        // Keys below hi's final place are less than AItem. In 10, 20, 30 the key 25 moves lo to 2
        // and then hi to 1, so the answer is 1; for 10 hi ends at -1.
        while (lo <= hi) {
            const int32_t mid = (lo + hi) / 2;
            const int c = FKeyComparer(this->FList[mid].FItem, AItem);
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
                // hi already points just before the equal key, so the search can stop.
                if (c == 0) break;
            }
        }
        return hi;
    }
    int32_t IndexOfNext(const K& AItem) override {
        TKWLockGuard g(this->FLock);
        // Handles the cases with no greater key first, the empty list included, so the search
        // below ends on a valid index.
        if (this->FCount == 0 || FKeyComparer(this->FList[this->FCount - 1].FItem, AItem) <= 0) return -1;
        int32_t lo = 0, hi = this->FCount - 1;
        while (lo <= hi) {
            const int32_t mid = (lo + hi) / 2;
            const int c = FKeyComparer(this->FList[mid].FItem, AItem);
            if (c <= 0) {
                lo = mid + 1;
                // lo already points just after the equal key. In 10, 20, 20, 30 the key 20 is met
                // at index 1, so the answer is 2.
                if (c == 0) break;
            } else {
                hi = mid - 1;
            }
        }
        // In 10, 20, 30 the key 25 moves lo to 2, then hi to 1, and the answer is 2.
        return lo;
    }

private:
    TKWComparison<K> FKeyComparer;
};

template <class T>
IKWListPtr<T> CreateKWList() {
    return Create<TKWList<T>, IKWList<T>>();
}
template <class K, class V>
IKWKeyedListPtr<K, V> CreateKWKeyedList(bool AAllowDuplicates = true) {
    // Built step by step instead of through Create, because the duplicates flag is set on the
    // class and the interface offers no method for it.
    auto* list = new TKWList<K, V>();
    list->SetAllowDuplicates(AAllowDuplicates);
    list->AfterConstruction();
    return IKWKeyedListPtr<K, V>(list);
}
template <class K, class V>
IKWSortedListPtr<K, V> CreateKWSortedList(TKWComparison<K> AKeyComparer = {}) {
    // An empty comparer is passed on as it is, and the constructor replaces it with the default
    // ordering of K.
    return Create<TKWSortedList<K, V>, IKWSortedList<K, V>>(std::move(AKeyComparer));
}

}  // namespace kw

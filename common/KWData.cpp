/*
 * Implements an ordered list of named, typed items whose values may be further trees. Readers and
 * writers call Need() before they touch the list, then go by index through CheckIndex or by name
 * through Find; a write by name overwrites the item found or appends one. Find scans small trees
 * and asks a hash index for large ones, which a rename, deletion, sort or clearing throws away.
 * Long names may lie in chunks the tree owns, so items end before the chunks. A tree given back to
 * its pool can keep nested trees as spares.
 */
#include "common/KWData.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <type_traits>
#include <utility>

#include "common/KWDataInternals.h"
#include "common/KWDataStream.h"
#include "common/KWDebugOutput.h"
#include "common/KWFiles.h"
#include "platform/CodePage.h"
#include "platform/WinClock.h"

namespace kw {

using namespace datastream;

// The overloads that take a GUID as a name use this text as the item's name, so an item written
// under a GUID is also found under the same text.
std::string GUIDToName(const TGUID& AGUID) { return AGUID.ToString(); }
std::string GUIDToAnsiString(const TGUID& AGUID) { return AGUID.ToString(); }
TGUID AnsiStringToGUID(std::string_view AText) { return TGUID::Parse(AText); }

// ---------------------------------------------------------------------------------------------
// The tree: storage

void TKWData::TReentrantLock::lock() {
    // A relaxed read is enough: a thread can see its own id here only if it stored it itself and
    // still holds the lock. Whatever else it sees, even a stale id, sends it to the mutex.
    // FCounter is touched by the holder alone and needs no atomic.
    std::thread::id me = std::this_thread::get_id();
    if (FOwner.load(std::memory_order_relaxed) == me) {
        ++FCounter;
        return;
    }
    FMutex.lock();
    FOwner.store(me, std::memory_order_relaxed);
    FCounter = 1;
}

// To be called by the holder, once per lock(): after two locks the first unlock leaves FCounter at
// 1 and keeps the mutex. The owner is cleared while the mutex is still held; done later, it could
// wipe out the id the next holder has just stored.
void TKWData::TReentrantLock::unlock() {
    if (--FCounter == 0) {
        FOwner.store(std::thread::id(), std::memory_order_relaxed);
        FMutex.unlock();
    }
}

TKWData::TKWData(IKWInterfacePoolPtr APool) : TKWInterfacedPoolObject(std::move(APool)) {}

// The items end first, as their long names may point into the chunks. ClearItems may keep a small
// item block and the first name chunk for another fill, so both are freed here explicitly.
TKWData::~TKWData() {
    ClearItems(nullptr);
    FreeItems();
    FreeNameChunks(false);
    FByteStream.FreeMem();
}

// Ends the items without going through the variant where it can: the string or tree inside is
// destroyed directly, though the payload's index still names it. Such a slot must not be destroyed
// a second time, which setting FCount to 0 after the loop ensures. With a keeper, fitting strings
// and nested trees move into its spare lists instead of being released.
void TKWData::ClearItems(TKWData* AKeeper) {
    for (int32_t i = 0; i < FCount; ++i) {
        if (AKeeper) PrefetchNested(FList, i, FCount, [](const TKWData* ATree) -> TKWDataItem* const& { return ATree->FList; });
        TKWDataItem& item = FList[i];
        const size_t index = item.Value.Payload.index();
        // Items of an inline name and a plain value (up to a GUID) own nothing: their destructors
        // would do nothing, and are not run.
        if (item.Name.IsInline() && index <= kPlainIndex) continue;
        // The item's only other part is its name, which owns nothing: strings and trees are
        // ended as what they are, without a visit of the payload.
        if (item.Name.IsInline()) {
            if (index == kStringIndex) {
                // A moved-from string is still destroyed: the standard leaves its state open.
                std::string& text = *std::get_if<kStringIndex>(&item.Value.Payload);
                if (AKeeper && text.capacity() > kShortStringCapacity && text.capacity() <= kMaxSpareStringCapacity &&
                    SpareRoom(AKeeper->FSpareStrings, kMaxSpareStrings))
                    AKeeper->FSpareStrings.push_back(std::move(text));
                std::destroy_at(&text);
                continue;
            }
            if (index == kTreeIndex) {
                // A tree reference taken as a spare is left null, which owns nothing.
                IKWDataPtr& tree = *std::get_if<kTreeIndex>(&item.Value.Payload);
                if (!AKeeper || !AKeeper->KeepTree(tree)) std::destroy_at(&tree);
                continue;
            }
        }
        // Reached by items with a long name and by payloads such as arrays and raw blocks. A
        // string or tree under a long name therefore ends here too and is not kept as a spare.
        item.~TKWDataItem();
    }
    // The capacity goes to 0 even when the block stays: FAllocated still holds its real size, and
    // Grow and SetCapacity hand the block out again without a new allocation.
    FCount = 0;
    FCapacity = 0;
    DropIndex();
    // A small block stays with the tree (and with it in its pool) for the next fill; larger ones
    // go back to the heap. So do the name chunks.
    if (FAllocated > cKeptItemCapacity) FreeItems();
    if (FNameChunks) FreeNameChunks(true);
}

namespace {
// Name chunks: the first of a tree holds a typical level's long names; each next one twice the
// last, up to 64 KiB (or the name itself). A cleared tree keeps a first-sized one.
constexpr size_t kFirstNameChunk = 1024;
constexpr size_t kMaxNameChunk = 65536;
}  // namespace

// Header and text room are one malloc block, and ASize counts the text room only. The new chunk
// becomes the head of the list, and FNameUsed is the fill level of the head alone: what was left
// in the chunk before it stays unused until the chunks are freed.
void TKWData::NewNameChunk(size_t ASize) {
    auto* chunk = static_cast<TNameChunk*>(std::malloc(sizeof(TNameChunk) + ASize));
    if (!chunk) throw std::bad_alloc();
    chunk->Next = FNameChunks;
    chunk->Size = ASize;
    FNameChunks = chunk;
    FNameUsed = 0;
}

// Takes room for many names at once; ASize must include a terminating zero for each of them. The
// calls of NameRoom that follow then fit into this one chunk.
void TKWData::ReserveNames(size_t ASize) {
    if (ASize && !HasNameRoom(ASize)) NewNameChunk(ASize);
}

// Hands out the next ASize bytes of the head chunk. The room is never given back singly, only with
// its chunk. After a first chunk of 1024 bytes come 2048, 4096 and so on up to 65536; a longer
// request sets the size itself. After a chunk of 300 bytes made by ReserveNames the next one has
// 600.
char* TKWData::NameRoom(size_t ASize) {
    if (!HasNameRoom(ASize))
        NewNameChunk(std::max(ASize, FNameChunks ? std::min(2 * FNameChunks->Size, kMaxNameChunk) : kFirstNameChunk));
    char* room = reinterpret_cast<char*>(FNameChunks + 1) + FNameUsed;
    FNameUsed += ASize;
    return room;
}

// Short names go into the item itself, longer ones with a terminating zero into a chunk of this
// tree. That text belongs to the chunk, not to the item, so it must not outlive the tree's next
// clearing. It is copied before Release, so AName may be the item's own old text.
void TKWData::SetChunkedName(TKWDataItemName& AItemName, const char* AName, size_t ALength) {
    if (ALength <= TKWDataItemName::InlineCapacity) return AItemName.Assign(std::string_view(AName, ALength));
    char* text = NameRoom(ALength + 1);
    std::memcpy(text, AName, ALength);
    text[ALength] = 0;
    AItemName.Release();
    AItemName.SetLong(text, ALength, false);
}

// No item may still use a chunked name when this runs. Only a lone chunk of exactly the first size
// is kept; with FNameUsed back at 0 it is filled from its start again. A chain, or a chunk of
// another size, is freed as a whole.
void TKWData::FreeNameChunks(bool AKeepSmall) {
    TNameChunk* chunk = FNameChunks;
    FNameUsed = 0;
    if (chunk && AKeepSmall && !chunk->Next && chunk->Size == kFirstNameChunk) return;
    while (chunk) {
        TNameChunk* next = chunk->Next;
        std::free(chunk);
        chunk = next;
    }
    FNameChunks = nullptr;
}

// FHeap is forgotten with the block: a block has to go back to the heap it came from, and the next
// SetCapacity asks the pool the tree then belongs to.
void TKWData::FreeItems() {
    if (FList) FHeap->FreeMem(FList);
    FList = nullptr;
    FAllocated = 0;
    FHeap = nullptr;
}

// Does not call Need(): bytes still packed are dropped, as unpacking them just to clear the result
// would be wasted work.
void TKWData::Clear() {
    FreePackedBytes(FPacked, FPacking, FByteStream, FLock);
    ClearItems();
}

// Never goes below FCount, so a change of capacity cannot lose items. A request outside FCount to
// KWDataMaxCount raises before anything has changed.
void TKWData::SetCapacity(int32_t ANewCapacity) {
    if (ANewCapacity < FCount || ANewCapacity > KWDataMaxCount)
        RaiseData("TKWData.SetCapacity: List capacity out of bounds (" + IntToStr(ANewCapacity) + ")");
    if (ANewCapacity == FCapacity) return;
    // Within a kept block the capacity is only a number: the items stay where they are.
    if (ANewCapacity <= FAllocated && FAllocated <= cKeptItemCapacity) {
        FCapacity = ANewCapacity;
        return;
    }
    if (!FHeap) FHeap = HeapOf(InterfacePool());
    auto* list = static_cast<TKWDataItem*>(FHeap->AllocMem(static_cast<size_t>(ANewCapacity) * sizeof(TKWDataItem)));
    for (int32_t i = 0; i < FCount; ++i) {
        // Each item is moved into raw memory and its emptied old record ended at once. All items
        // change their address here, so value pointers and views of inline names handed out
        // earlier are no longer valid.
        new (&list[i]) TKWDataItem(std::move(FList[i]));
        FList[i].~TKWDataItem();
    }
    if (FList) FHeap->FreeMem(FList);
    FList = list;
    FCapacity = ANewCapacity;
    FAllocated = ANewCapacity;
}

// Without a kept block the capacity runs 0, 4, 8, 12, 28, 44, 60, 76, 95: small steps for the many
// small trees, then a quarter more each time, which keeps the moves per appended item bounded on
// average.
void TKWData::Grow() {
    if (FCount >= KWDataMaxCount) RaiseData("TKWData.SetCount: List count out of bounds (" + IntToStr(FCount + 1) + ")");
    int32_t delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
    const int32_t capacity = std::min(FCapacity + delta, KWDataMaxCount);
    // Within a kept block the capacity is only a number, and the whole block is used before a
    // larger one is taken.
    if (FCapacity < FAllocated) {
        FCapacity = std::min(capacity, FAllocated);
        return;
    }
    SetCapacity(capacity);
}

// The reference holds until the list next grows or loses an item, so callers fill the item before
// they add another.
TKWDataItem& TKWData::NewItem() {
    if (FCount == FCapacity) Grow();
    TKWDataItem* item = new (&FList[FCount]) TKWDataItem;  // default-initialised: no zeroing of the whole record first
    ++FCount;
    return *item;
}

namespace {

// 0: the names differ even ignoring ASCII case; 1: they are equal but for case; 2: equal. The
// names have the same length. Most names of a large tree (IDs) differ in their first bytes.
int MatchName(const char* A, const char* B, size_t ALength) {
    bool exact = true;
    for (size_t i = 0; i < ALength; ++i) {
        unsigned char x = static_cast<unsigned char>(A[i]), y = static_cast<unsigned char>(B[i]);
        if (x == y) continue;
        exact = false;
        // Only a to z are folded; bytes from 0x80 up are compared as they are. So "Name" and
        // "NAME" give 1, while accented letters in two cases count as different names.
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return 0;
    }
    return exact ? 2 : 1;
}

// Trees of fewer items are scanned: there a scan costs no more than a look-up.
constexpr int32_t kIndexFrom = 64;

// Has to fold just as MatchName does: names that differ only in case must get the same hash, or
// the index would miss them.
unsigned char FoldCase(char AChar) {
    const auto c = static_cast<unsigned char>(AChar);
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

// A hash of a name that ignores ASCII case, keyed per process so that names a peer sends cannot
// be chosen to fall together.
uint32_t NameHash(std::string_view AName) {
    // Drawn once, at the first use, and safely so when several threads arrive together. Hashes
    // differ from one process to the next and must not be stored or sent.
    static const uint64_t seed = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }();
    uint64_t h = 0xCBF29CE484222325ull ^ seed;
    for (char c : AName) h = (h ^ FoldCase(c)) * 0x100000001B3ull;
    // The slot is chosen by the low bits of the hash, so the high bits are mixed down into them
    // before the value is cut to 32 bits.
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

// Open addressing over the names, each held once: a slot refers to the first item of a name
// (ignoring case). The order of the items is theirs alone; the index only points into it.
struct TKWData::TNameIndex {
    // The hash is kept beside the reference so that most slots of other names are passed over
    // without a look at the item, and so that Grow can move slots without reading names. Item 0 is
    // held as 1; item 4, when its name occurs in several cases, as 0x80000005.
    struct TSlot {
        uint32_t Hash;
        uint32_t Ref;  // 0: empty; else the item's index + 1, with kMixed when the name is held in several cases
    };
    static constexpr uint32_t kMixed = 0x80000000u;
    // Lookup's answer when the scan must decide.
    static constexpr int32_t kAsk = -2;

    std::vector<TSlot> Slots;  // a power of two, at most half used
    int32_t Used = 0;
    int32_t FirstUnnamed = -1;

    // The slots start zeroed, which means empty. For 64 items 64 * 2 + 2 = 130 is rounded up to
    // 256 slots; a power of two lets a mask take the place of a division.
    explicit TNameIndex(int32_t AItems) : Slots(std::bit_ceil(static_cast<size_t>(AItems) * 2 + 2)) {}

    static int32_t Item(uint32_t ARef) { return static_cast<int32_t>((ARef & ~kMixed) - 1); }

    // Items must be added in ascending order, because the first one of a name takes the slot and
    // later ones leave it alone. With "ID" at 3 and "id" at 7 the slot stays at 3 and gains
    // kMixed, since it can no longer tell which of the two a caller means.
    void Add(const TKWDataItem* AList, int32_t AIndex) {
        const TKWDataItemName& name = AList[AIndex].Name;
        if (name.Length() == 0) {
            if (FirstUnnamed < 0) FirstUnnamed = AIndex;
            return;
        }
        // Checked before the search for a slot: as at least half of the slots stay empty, the
        // probing here and in Lookup always comes to an empty one and ends.
        if (static_cast<size_t>(Used + 1) * 2 > Slots.size()) Grow();
        const uint32_t hash = NameHash(name.View());
        const size_t mask = Slots.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            TSlot& slot = Slots[at];
            if (slot.Ref == 0) {
                slot = {hash, static_cast<uint32_t>(AIndex) + 1};
                ++Used;
                return;
            }
            if (slot.Hash != hash) continue;
            const TKWDataItemName& first = AList[Item(slot.Ref)].Name;
            if (first.Length() != name.Length()) continue;
            const int match = MatchName(first.CStr(), name.CStr(), name.Length());
            if (match == 2) return;  // a later item of a name already held: the first one is found
            if (match == 1) {
                slot.Ref |= kMixed;
                return;
            }
        }
    }

    // The item Find answers, -1 for none, or kAsk.
    int32_t Lookup(const TKWDataItem* AList, std::string_view AName) const {
        // Unnamed items have no slot. The first of them is what a scan for an empty name would
        // find, and -1 stands here when there is none.
        if (AName.empty()) return FirstUnnamed;
        const uint32_t hash = NameHash(AName);
        const size_t mask = Slots.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const TSlot& slot = Slots[at];
            if (slot.Ref == 0) return -1;
            if (slot.Hash != hash) continue;
            const TKWDataItemName& first = AList[Item(slot.Ref)].Name;
            if (first.Length() != AName.size() || MatchName(first.CStr(), AName.data(), AName.size()) == 0) continue;
            // Held in one case only: its first item is the first exact match, or the first match
            // in another case when there is no exact one.
            return slot.Ref & kMixed ? kAsk : Item(slot.Ref);
        }
    }

    // The swap leaves the larger, empty table in Slots and the filled one in old. The names held
    // are all different, so each slot just moves to the next empty place, with its hash and its
    // kMixed bit, and nothing is compared.
    void Grow() {
        std::vector<TSlot> old(Slots.size() * 2);
        old.swap(Slots);
        const size_t mask = Slots.size() - 1;
        for (const TSlot& slot : old) {
            if (slot.Ref == 0) continue;
            size_t at = slot.Hash & mask;
            while (Slots[at].Ref != 0) at = (at + 1) & mask;
            Slots[at] = slot;
        }
    }
};

// False means undecided, and the caller scans; true means AIndex is the final answer, with -1 for
// a name that is not there. The first search of a tree without an index still scans, as a single
// search does not repay the building; the second one builds it. Several threads may search the
// same tree at once, so building takes the lock.
bool TKWData::FindIndexed(std::string_view AName, int32_t& AIndex) const {
    if (FCount < kIndexFrom) return false;
    TNameIndex* index = FIndex.load(std::memory_order_acquire);
    if (!index || FIndexed.load(std::memory_order_acquire) != FCount) {
        if (!index && FUnindexedSearches.fetch_add(1, std::memory_order_relaxed) == 0) return false;
        std::lock_guard<TReentrantLock> guard(FLock);
        // Read again under the lock: another thread may have built the index while this one
        // waited, and a second one would leak the first.
        index = FIndex.load(std::memory_order_relaxed);
        if (!index) {
            index = new TNameIndex(FCount);
            FIndex.store(index, std::memory_order_release);
        }
        // Only the items behind FIndexed are added, so an index that fell behind is completed
        // rather than rebuilt. The new count is stored last and with release order: a thread that
        // reads FIndexed equal to FCount without the lock then also sees the finished slots.
        for (int32_t i = FIndexed.load(std::memory_order_relaxed); i < FCount; ++i) index->Add(FList, i);
        FIndexed.store(FCount, std::memory_order_release);
    }
    const int32_t found = index->Lookup(FList, AName);
    if (found == TNameIndex::kAsk) return false;
    AIndex = found;
    return true;
}

// Needed after any change to the names or places of items already indexed, as the slots hold item
// numbers. It deletes the index without taking the lock, so no other thread may be searching the
// tree. The search counter starts again too: the next search scans, the one after it builds anew.
void TKWData::DropIndex() {
    FUnindexedSearches.store(0, std::memory_order_relaxed);
    if (!FIndex.load(std::memory_order_relaxed)) return;
    FIndexed.store(0, std::memory_order_relaxed);
    delete FIndex.exchange(nullptr, std::memory_order_acq_rel);
}

// Adds the item at the end without looking for one of the same name; callers that need unique
// names search first. The length is checked before the list grows, so a refused name leaves no
// empty item behind. AName must not view a name in this same list, which NewItem may move before
// the name is copied.
TKWDataItem& TKWData::Append(std::string_view AName) {
    if (AName.size() > 255) RaiseData("TKWData: Name too long (" + IntToStr(static_cast<int64_t>(AName.size())) + ")");
    TKWDataItem& item = NewItem();
    item.Name.Assign(AName);
    // Only the writer uses a tree that grows: an index that covered every other item takes the
    // new one at once, so that the next search needs no lock.
    if (TNameIndex* index = FIndex.load(std::memory_order_relaxed);
        index && FIndexed.load(std::memory_order_relaxed) == FCount - 1) {
        index->Add(FList, FCount - 1);
        FIndexed.store(FCount, std::memory_order_release);
    }
    return item;
}

// The first item of exactly that name, else the first of that name in another case: through the
// index of a large tree, else in one pass.
int32_t TKWData::Find(std::string_view AName) const {
    if (int32_t found; FindIndexed(AName, found)) return found;
    const size_t n = AName.size();
    const bool isLong = n > TKWDataItemName::InlineCapacity;
    // A long name's text may lie outside the item, so the case-folded prefixes are compared first;
    // most other names of the same length drop out without a look at that text.
    char prefix[TKWDataItemName::kPrefixLength];
    if (isLong) TKWDataItemName::FoldPrefix(AName.data(), prefix);
    // The first match in another case is only remembered, since an exact one may follow. With "id"
    // at 0 and "ID" at 1, a search for "ID" gives 1 and one for "Id" gives 0.
    int32_t caseless = -1;
    for (int32_t i = 0; i < FCount; ++i) {
        const TKWDataItemName& name = FList[i].Name;
        if (name.Length() != n) continue;
        if (isLong && std::memcmp(name.FoldedPrefix(), prefix, sizeof prefix) != 0) continue;
        const int match = MatchName(name.CStr(), AName.data(), n);
        if (match == 2) return i;
        if (match == 1 && caseless < 0) caseless = i;
    }
    return caseless;
}

// A name that differs only in case counts as the same item: writing "NAME" where "Name" exists
// replaces the value and keeps the spelling "Name".
TKWDataItem& TKWData::ItemForWrite(std::string_view AName) {
    int32_t i = Find(AName);
    return i >= 0 ? FList[i] : Append(AName);
}

void TKWData::CheckIndex(int32_t AIndex, const char* ARoutine) const {
    if (AIndex < 0 || AIndex >= FCount) RaiseIndex(ARoutine, AIndex);
}

// An index out of range raises, while a wrong type is handed to ReportTypeMismatch. If that
// returns, the null result makes the reading methods answer with an empty or zero value.
const TKWDataValue* TKWData::Typed(int32_t AIndex, TKWDataType AType, const char* ARoutine) {
    Need();
    CheckIndex(AIndex, ARoutine);
    const TKWDataValue& v = FList[AIndex].Value;
    if (v.DataType == AType) return &v;
    ReportTypeMismatch(ARoutine, v.DataType, AType);
    return nullptr;
}

// Nested trees come from the pool of this tree where it has one. KeepTree depends on that: it
// keeps only children of the same pool.
IKWDataPtr TKWData::NewTree() {
    IKWDataPoolPtr pool = GetPool();
    return pool ? pool->GetKWData() : GetDefaultKWDataPool()->GetKWData();
}

IKWMemPtr TKWData::NewMem(int64_t ASize) { return KWMemPoolOf(InterfacePool())->GetKWMem(ASize); }

// ---------------------------------------------------------------------------------------------
// The tree: properties

TKWData* TKWData::GetThisKWData() { return this; }
IKWDataPoolPtr TKWData::GetPool() { return InterfacePool().Query<IKWDataPool>(); }

int32_t TKWData::GetCount() {
    Need();
    return FCount;
}

std::string TKWData::GetName(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.GetName");
    return std::string(FList[AIndex].Name.View());
}

// Spares the copy GetName makes. The view points into the tree and holds only until the items or
// their names change.
std::string_view TKWData::NameView(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.NameView");
    return FList[AIndex].Name.View();
}

std::vector<std::string> TKWData::GetNames() {
    Need();
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(FCount));
    for (int32_t i = 0; i < FCount; ++i) names.emplace_back(FList[i].Name.View());
    return names;
}

// Null when there is no such item. The pointer leads into the list itself and is lost when the
// list grows, shrinks or is sorted.
const TKWDataValue* TKWData::GetValueByName(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? nullptr : &FList[i].Value;
}

const TKWDataValue* TKWData::GetValueByIndex(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.GetValueByIndex");
    return &FList[AIndex].Value;
}

TKWDataType TKWData::GetDataTypeByName(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    if (i < 0) RaiseData("TKWData.GetDataTypeByName: No value (" + std::string(AName) + ")");
    return FList[i].Value.DataType;
}

TKWDataType TKWData::GetDataTypeByIndex(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.GetDataTypeByIndex");
    return FList[AIndex].Value.DataType;
}

int64_t TKWData::GetRawDataSizeByName(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? 0 : GetRawDataSizeByIndex(i);
}

// An item of another type counts as size 0 and is not reported as a mismatch, unlike in
// ReadRawData.
int64_t TKWData::GetRawDataSizeByIndex(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.GetRawDataSizeByIndex");
    const IKWMemPtr* mem = As<IKWMemPtr>(FList[AIndex].Value);
    return FList[AIndex].Value.DataType == dtRawData && mem && *mem ? (*mem)->GetSize() : 0;
}

TKWDataType TKWData::GetArrayDataTypeByName(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    if (i < 0) RaiseData("TKWData.GetArrayDataTypeByName: No value (" + std::string(AName) + ")");
    return GetArrayDataTypeByIndex(i);
}

TKWDataType TKWData::GetArrayDataTypeByIndex(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtArray, "TKWData.GetArrayDataTypeByIndex");
    // A TKWDataValue keeps the element type of an array in Extra; DataType says no more than
    // dtArray.
    return v ? static_cast<TKWDataType>(v->Extra) : dtUnknown;
}

// ---------------------------------------------------------------------------------------------
// Typed access of the fixed-size types

#define KW_FIXED_TYPE(Name, T, Stored, DT)                                                             \
    T TKWData::Read##Name(int32_t AIndex) {                                                            \
        const TKWDataValue* v = Typed(AIndex, DT, "TKWData.Read" #Name);                               \
        const Stored* p = v ? As<Stored>(*v) : nullptr;                                                \
        return p ? static_cast<T>(*p) : T{};                                                           \
    }                                                                                                  \
    T TKWData::Read##Name(std::string_view AName, T ADefault) {                                        \
        Need();                                                                                        \
        int32_t i = Find(AName);                                                                       \
        return i < 0 ? ADefault : Read##Name(i);                                                       \
    }                                                                                                  \
    void TKWData::Set##Name##ByIndex(int32_t AIndex, T AValue) {                                       \
        Need();                                                                                        \
        CheckIndex(AIndex, "TKWData.Set" #Name "ByIndex");                                             \
        Store(FList[AIndex], DT, static_cast<Stored>(AValue));                                         \
    }                                                                                                  \
    void TKWData::Add##Name(T AValue) {                                                                \
        Need();                                                                                        \
        Store(Append({}), DT, static_cast<Stored>(AValue));                                            \
    }                                                                                                  \
    void TKWData::Write##Name(std::string_view AName, T AValue) {                                      \
        Need();                                                                                        \
        Store(ItemForWrite(AName), DT, static_cast<Stored>(AValue));                                   \
    }

// Each line makes the read, set, add and write methods of one type. The default of a read by name
// serves a missing item only: one of another type goes on to the read by index, is reported there
// and gives zero. Nothing is converted, so an Integer item read as Int64 is a mismatch, and so is
// a Double read as DateTime, though both are stored as a double.
KW_FIXED_TYPE(Int8, int8_t, int8_t, dtInt8)
KW_FIXED_TYPE(Int16, int16_t, int16_t, dtInt16)
KW_FIXED_TYPE(Integer, int32_t, int32_t, dtInteger)
KW_FIXED_TYPE(Int64, int64_t, int64_t, dtInt64)
KW_FIXED_TYPE(Double, double, double, dtDouble)
KW_FIXED_TYPE(DateTime, double, double, dtDateTime)
KW_FIXED_TYPE(UTCTime, int64_t, int64_t, dtUTCTime)
#undef KW_FIXED_TYPE

bool TKWData::ReadBoolean(int32_t AIndex) {
    // Written as 0xFF or 0x00, but any byte other than 0 reads as true.
    const TKWDataValue* v = Typed(AIndex, dtBoolean, "TKWData.ReadBoolean");
    const uint8_t* p = v ? As<uint8_t>(*v) : nullptr;
    return p && *p != 0;
}

bool TKWData::ReadBoolean(std::string_view AName, bool ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? ADefault : ReadBoolean(i);
}

void TKWData::SetBooleanByIndex(int32_t AIndex, bool AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetBooleanByIndex");
    Store(FList[AIndex], dtBoolean, static_cast<uint8_t>(AValue ? 0xFF : 0x00));
}

void TKWData::AddBoolean(bool AValue) {
    Need();
    Store(Append({}), dtBoolean, static_cast<uint8_t>(AValue ? 0xFF : 0x00));
}

void TKWData::WriteBoolean(std::string_view AName, bool AValue) {
    Need();
    Store(ItemForWrite(AName), dtBoolean, static_cast<uint8_t>(AValue ? 0xFF : 0x00));
}

// Now stands in for a missing item only; an item of another type is reported as a mismatch and
// gives 0. The clock counts in units of 100 ns, and 10,000 of them make a millisecond.
int64_t TKWData::ReadUTCTimeOrNow(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    // The process clock: milliseconds since 1601-01-01 UTC.
    return i < 0 ? static_cast<int64_t>(GetSystemTimeAsFileTime64() / 10000) : ReadUTCTime(i);
}

TGUID TKWData::ReadGUID(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtGUID, "TKWData.ReadGUID");
    const TGUID* p = v ? As<TGUID>(*v) : nullptr;
    return p ? *p : TGUID{};
}

TGUID TKWData::ReadGUID(std::string_view AName) { return ReadGUID(AName, TGUID{}); }

TGUID TKWData::ReadGUID(std::string_view AName, const TGUID& ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? ADefault : ReadGUID(i);
}

void TKWData::SetGUIDByIndex(int32_t AIndex, const TGUID& AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetGUIDByIndex");
    Store(FList[AIndex], dtGUID, AValue);
}

void TKWData::AddGUID(const TGUID& AValue) {
    Need();
    Store(Append({}), dtGUID, AValue);
}

void TKWData::WriteGUID(std::string_view AName, const TGUID& AValue) {
    Need();
    Store(ItemForWrite(AName), dtGUID, AValue);
}

// Lists: one item per element / one element per item.
void TKWData::AddBooleans(const std::vector<bool>& AValues) {
    for (bool v : AValues) AddBoolean(v);
}
void TKWData::AddIntegers(const std::vector<int32_t>& AValues) {
    for (int32_t v : AValues) AddInteger(v);
}
void TKWData::AddInt64s(const std::vector<int64_t>& AValues) {
    for (int64_t v : AValues) AddInt64(v);
}
void TKWData::AddDoubles(const std::vector<double>& AValues) {
    for (double v : AValues) AddDouble(v);
}
void TKWData::AddUTCTimes(const std::vector<int64_t>& AValues) {
    for (int64_t v : AValues) AddUTCTime(v);
}
void TKWData::AddGUIDs(const std::vector<TGUID>& AValues) {
    for (const TGUID& v : AValues) AddGUID(v);
}

#define KW_PLURAL_READ(Name, Single, T)                                \
    std::vector<T> TKWData::Read##Name() {                             \
        Need();                                                        \
        std::vector<T> out;                                            \
        out.reserve(static_cast<size_t>(FCount));                      \
        for (int32_t i = 0; i < FCount; ++i) out.push_back(Single(i)); \
        return out;                                                    \
    }
// These read the whole tree as a list and ignore the names. An item of another type takes the path
// of the single read: if its report returns, the type's empty value fills the place, so element i
// still belongs to item i.
KW_PLURAL_READ(Booleans, ReadBoolean, bool)
KW_PLURAL_READ(Integers, ReadInteger, int32_t)
KW_PLURAL_READ(Int64s, ReadInt64, int64_t)
KW_PLURAL_READ(Doubles, ReadDouble, double)
KW_PLURAL_READ(Strings, ReadString, std::string)
KW_PLURAL_READ(Texts, ReadText, std::string)
KW_PLURAL_READ(GUIDs, ReadGUID, TGUID)
KW_PLURAL_READ(KWDatas, ReadKWData, IKWDataPtr)
#undef KW_PLURAL_READ

// ---------------------------------------------------------------------------------------------
// Arrays

namespace {
// The vector is held by a shared pointer to const, so copies of an item share one array. That
// works because an array is never changed in place: the setters below put a new one into their own
// item.
template <class E>
TKWDataValue::TPayload ArrayPayload(std::vector<E> AValue) {
    return std::make_shared<const std::vector<E>>(std::move(AValue));
}
}  // namespace

std::vector<int8_t> TKWData::ReadInt8Array(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtArray, "TKWData.ReadInt8Array");
    if (!v) return {};
    // The type dtArray does not tell the width of the elements, only the payload held does. A
    // 16-bit array read here passes Typed and fails this test; it is then reported with dtArray on
    // both sides, as the two types really are the same.
    if (auto* p = As<TKWDataValue::TInt8Array>(*v); p && *p) return **p;
    ReportTypeMismatch("TKWData.ReadInt8Array", dtArray, dtArray);
    return {};
}

std::vector<int16_t> TKWData::ReadInt16Array(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtArray, "TKWData.ReadInt16Array");
    if (!v) return {};
    if (auto* p = As<TKWDataValue::TInt16Array>(*v); p && *p) return **p;
    ReportTypeMismatch("TKWData.ReadInt16Array", dtArray, dtArray);
    return {};
}

std::vector<int8_t> TKWData::ReadInt8Array(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? std::vector<int8_t>{} : ReadInt8Array(i);
}

std::vector<int16_t> TKWData::ReadInt16Array(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? std::vector<int16_t>{} : ReadInt16Array(i);
}

void TKWData::SetInt8ArrayByIndex(int32_t AIndex, std::vector<int8_t> AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetInt8ArrayByIndex");
    Store(FList[AIndex], dtArray, ArrayPayload(std::move(AValue)), dtInt8);
}

void TKWData::SetInt16ArrayByIndex(int32_t AIndex, std::vector<int16_t> AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetInt16ArrayByIndex");
    Store(FList[AIndex], dtArray, ArrayPayload(std::move(AValue)), dtInt16);
}

void TKWData::AddInt8Array(std::vector<int8_t> AValue) {
    Need();
    Store(Append({}), dtArray, ArrayPayload(std::move(AValue)), dtInt8);
}

void TKWData::AddInt16Array(std::vector<int16_t> AValue) {
    Need();
    Store(Append({}), dtArray, ArrayPayload(std::move(AValue)), dtInt16);
}

void TKWData::WriteInt8Array(std::string_view AName, std::vector<int8_t> AValue) {
    Need();
    Store(ItemForWrite(AName), dtArray, ArrayPayload(std::move(AValue)), dtInt8);
}

void TKWData::WriteInt16Array(std::string_view AName, std::vector<int16_t> AValue) {
    Need();
    Store(ItemForWrite(AName), dtArray, ArrayPayload(std::move(AValue)), dtInt16);
}

// ---------------------------------------------------------------------------------------------
// Strings and texts: S items hold system code page bytes, W items UTF-16.

std::string TKWData::ReadString(int32_t AIndex) {
    // Either kind of string item is accepted. A text item takes the detour through the system code
    // page, so characters that page lacks do not survive here; ReadText returns them intact.
    Need();
    CheckIndex(AIndex, "TKWData.ReadString");
    const TKWDataValue& v = FList[AIndex].Value;
    if (v.DataType == dtString)
        if (auto* p = As<std::string>(v)) return AnsiToUtf8(*p);
    if (v.DataType == dtText)
        if (auto* p = As<std::u16string>(v)) return AnsiToUtf8(Utf16ToAnsi(*p));
    ReportTypeMismatch("TKWData.ReadString", v.DataType, dtString);
    return {};
}

// Returns a text item without any conversion, where ReadText would turn it into UTF-8.
std::u16string TKWData::ReadTextUtf16(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.ReadText");
    const TKWDataValue& v = FList[AIndex].Value;
    if (v.DataType == dtText)
        if (auto* p = As<std::u16string>(v)) return *p;
    if (v.DataType == dtString)
        if (auto* p = As<std::string>(v)) return AnsiToUtf16(*p);
    ReportTypeMismatch("TKWData.ReadText", v.DataType, dtText);
    return {};
}

std::string TKWData::ReadText(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.ReadText");
    const TKWDataValue& v = FList[AIndex].Value;
    if (v.DataType == dtText)
        if (auto* p = As<std::u16string>(v)) return Utf16ToUtf8(*p);
    if (v.DataType == dtString)
        if (auto* p = As<std::string>(v)) return AnsiToUtf8(*p);
    ReportTypeMismatch("TKWData.ReadText", v.DataType, dtText);
    return {};
}

std::string TKWData::ReadString(std::string_view AName, std::string_view ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? std::string(ADefault) : ReadString(i);
}

std::string TKWData::ReadText(std::string_view AName, std::string_view ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? std::string(ADefault) : ReadText(i);
}

void TKWData::SetStringByIndex(int32_t AIndex, std::string_view AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetStringByIndex");
    Store(FList[AIndex], dtString, Utf8ToAnsi(AValue));
}

void TKWData::SetTextByIndex(int32_t AIndex, std::string_view AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetTextByIndex");
    Store(FList[AIndex], dtText, Utf8ToUtf16(AValue));
}

void TKWData::AddString(std::string_view AValue) {
    Need();
    Store(Append({}), dtString, Utf8ToAnsi(AValue));
}

void TKWData::AddStrings(const std::vector<std::string>& AValues) {
    for (const std::string& v : AValues) AddString(v);
}

void TKWData::AddStrings(const std::vector<std::u16string>& AValues) {
    Need();
    for (const std::u16string& v : AValues) Store(Append({}), dtString, Utf16ToAnsi(v));
}

void TKWData::AddText(std::string_view AValue) {
    Need();
    Store(Append({}), dtText, Utf8ToUtf16(AValue));
}

void TKWData::AddText(std::u16string_view AValue) {
    Need();
    Store(Append({}), dtText, std::u16string(AValue));
}

void TKWData::AddTexts(const std::vector<std::string>& AValues) {
    for (const std::string& v : AValues) AddText(std::string_view(v));
}

void TKWData::AddTexts(const std::vector<std::u16string>& AValues) {
    for (const std::u16string& v : AValues) AddText(std::u16string_view(v));
}

void TKWData::WriteString(std::string_view AName, std::string_view AValue) {
    Need();
    Store(ItemForWrite(AName), dtString, Utf8ToAnsi(AValue));
}

void TKWData::WriteText(std::string_view AName, std::string_view AValue) {
    Need();
    Store(ItemForWrite(AName), dtText, Utf8ToUtf16(AValue));
}

void TKWData::WriteText(std::string_view AName, std::u16string_view AValue) {
    Need();
    Store(ItemForWrite(AName), dtText, std::u16string(AValue));
}

// ---------------------------------------------------------------------------------------------
// Enumerations: stored as the member's name in an S item.

int32_t TKWData::ReadEnum(int32_t AIndex, PTypeInfo ATypeInfo) {
    // Both string kinds are accepted, as ReadString converts a text item. The type is checked here
    // first so that a mismatch is reported under this method's name and answered with -1 instead
    // of a look-up of an empty name.
    Need();
    CheckIndex(AIndex, "TKWData.ReadEnum");
    const TKWDataValue& v = FList[AIndex].Value;
    if (v.DataType != dtString && v.DataType != dtText) {
        ReportTypeMismatch("TKWData.ReadEnum", v.DataType, dtString);
        return -1;
    }
    return GetEnumValue(ATypeInfo, ReadString(AIndex));
}

int32_t TKWData::ReadEnumDef(int32_t AIndex, PTypeInfo ATypeInfo, int32_t ADefault) {
    int32_t value = ReadEnum(AIndex, ATypeInfo);
    return value < 0 ? ADefault : value;
}

int32_t TKWData::ReadEnum(std::string_view AName, PTypeInfo ATypeInfo) { return ReadEnum(AName, ATypeInfo, -1); }

// ADefault serves a missing item only. If the item exists but its name cannot be resolved, the
// negative result is passed on; ReadEnumDef is the one that replaces that by the default as well.
int32_t TKWData::ReadEnum(std::string_view AName, PTypeInfo ATypeInfo, int32_t ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? ADefault : ReadEnum(i, ATypeInfo);
}

int32_t TKWData::ReadEnumDef(std::string_view AName, PTypeInfo ATypeInfo, int32_t ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? ADefault : ReadEnumDef(i, ATypeInfo, ADefault);
}

void TKWData::SetEnumByIndex(int32_t AIndex, PTypeInfo ATypeInfo, int32_t AOrdinal) {
    Need();
    CheckIndex(AIndex, "TKWData.SetEnumByIndex");
    Store(FList[AIndex], dtString, GetEnumName(ATypeInfo, AOrdinal));
}

void TKWData::AddEnum(PTypeInfo ATypeInfo, int32_t AOrdinal) {
    Need();
    Store(Append({}), dtString, GetEnumName(ATypeInfo, AOrdinal));
}

void TKWData::WriteEnum(std::string_view AName, PTypeInfo ATypeInfo, int32_t AOrdinal) {
    Need();
    Store(ItemForWrite(AName), dtString, GetEnumName(ATypeInfo, AOrdinal));
}

// ---------------------------------------------------------------------------------------------
// Variant arrays

namespace {
// Keeps null out of the tree and away from callers: a variant array that is missing, of the wrong
// type or passed as null becomes an empty one.
TKWVarArrayPtr OrEmpty(TKWVarArrayPtr AValue) { return AValue ? std::move(AValue) : std::make_shared<const TKWVarArray>(); }
}  // namespace

TKWVarArrayPtr TKWData::ReadVarArray(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtVarArray, "TKWData.ReadVarArray");
    const TKWVarArrayPtr* p = v ? As<TKWVarArrayPtr>(*v) : nullptr;
    return OrEmpty(p ? *p : nullptr);
}

TKWVarArrayPtr TKWData::ReadVarArray(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? OrEmpty(nullptr) : ReadVarArray(i);
}

void TKWData::SetVarArrayByIndex(int32_t AIndex, TKWVarArrayPtr AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetVarArrayByIndex");
    Store(FList[AIndex], dtVarArray, OrEmpty(std::move(AValue)));
}

void TKWData::AddVarArray(TKWVarArrayPtr AValue) {
    Need();
    Store(Append({}), dtVarArray, OrEmpty(std::move(AValue)));
}

void TKWData::WriteVarArray(std::string_view AName, TKWVarArrayPtr AValue) {
    Need();
    Store(ItemForWrite(AName), dtVarArray, OrEmpty(std::move(AValue)));
}

// ---------------------------------------------------------------------------------------------
// Raw data: blocks are shared, never copied by the tree.

IKWMemPtr TKWData::ReadKWMem(int32_t AIndex) {
    // Returns the block the item holds, not a copy, so writes to it show in the tree. The empty
    // block given for a mismatch is not attached to anything.
    const TKWDataValue* v = Typed(AIndex, dtRawData, "TKWData.ReadKWMem");
    const IKWMemPtr* p = v ? As<IKWMemPtr>(*v) : nullptr;
    return p && *p ? *p : NewMem(0);
}

int64_t TKWData::ReadRawData(int32_t AIndex, TStream& AStream) {
    const TKWDataValue* v = Typed(AIndex, dtRawData, "TKWData.ReadRawData");
    const IKWMemPtr* p = v ? As<IKWMemPtr>(*v) : nullptr;
    if (!p || !*p) return 0;
    int64_t n = (*p)->GetSize();
    AStream.WriteBuffer((*p)->GetPtr(), n);
    return n;
}

// Copies at most ACount bytes and returns how many: from a block of 10 bytes a buffer of 4 gets
// the first 4 and the result is 4. An empty block skips memcpy, whose pointers must be valid even
// for a length of zero.
int64_t TKWData::ReadRawData(int32_t AIndex, void* ABuffer, int64_t ACount) {
    const TKWDataValue* v = Typed(AIndex, dtRawData, "TKWData.ReadRawData");
    const IKWMemPtr* p = v ? As<IKWMemPtr>(*v) : nullptr;
    if (!p || !*p || ACount <= 0) return 0;
    int64_t n = std::min(ACount, (*p)->GetSize());
    if (n > 0) std::memcpy(ABuffer, (*p)->GetPtr(), static_cast<size_t>(n));
    return n;
}

std::vector<uint8_t> TKWData::ReadRawData(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtRawData, "TKWData.ReadRawData");
    const IKWMemPtr* p = v ? As<IKWMemPtr>(*v) : nullptr;
    if (!p || !*p) return {};
    const uint8_t* bytes = (*p)->GetBytePtr();
    return std::vector<uint8_t>(bytes, bytes + (*p)->GetSize());
}

int64_t TKWData::ReadRawData(std::string_view AName, TStream& AStream) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? 0 : ReadRawData(i, AStream);
}

int64_t TKWData::ReadRawData(std::string_view AName, void* ABuffer, int64_t ACount) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? 0 : ReadRawData(i, ABuffer, ACount);
}

std::vector<uint8_t> TKWData::ReadRawData(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? std::vector<uint8_t>{} : ReadRawData(i);
}

// Unlike the other reads of raw data this one writes: when the name is missing, an empty block is
// appended and returned, ready to be filled. It can therefore move the list, and needs the same
// exclusive use of the tree as a write.
IKWMemPtr TKWData::ReadKWMem(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    if (i >= 0) return ReadKWMem(i);
    IKWMemPtr mem = NewMem(0);
    Store(Append(AName), dtRawData, mem);
    return mem;
}

void TKWData::SetKWMemByIndex(int32_t AIndex, IKWMemPtr AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetKWMemByIndex");
    Store(FList[AIndex], dtRawData, AValue ? std::move(AValue) : NewMem(0));
}

void TKWData::AddKWMem(IKWMemPtr AMem) {
    Need();
    Store(Append({}), dtRawData, AMem ? std::move(AMem) : NewMem(0));
}

void TKWData::AddRawData(const void* ABuffer, int64_t ACount) {
    // A negative count is taken as 0 and stores an empty block.
    IKWMemPtr mem = NewMem(std::max<int64_t>(ACount, 0));
    if (ACount > 0) std::memcpy(mem->GetPtr(), ABuffer, static_cast<size_t>(ACount));
    AddKWMem(std::move(mem));
}

void TKWData::WriteRawData(std::string_view AName, const void* ABuffer, int64_t ACount) {
    IKWMemPtr mem = NewMem(std::max<int64_t>(ACount, 0));
    if (ACount > 0) std::memcpy(mem->GetPtr(), ABuffer, static_cast<size_t>(ACount));
    WriteKWMem(AName, std::move(mem));
}

void TKWData::WriteRawData(std::string_view AName, const std::vector<uint8_t>& ABytes) {
    WriteRawData(AName, ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

void TKWData::WriteRawData(std::string_view AName, TStream& AStream) {
    WriteRawData(AName, AStream, AStream.GetSize() - AStream.GetPosition());
}

// Reads from the stream's current position. The block is filled completely before the tree is
// touched, so an exception from the stream leaves the item as it was.
void TKWData::WriteRawData(std::string_view AName, TStream& AStream, int64_t ACount) {
    // Never more than the stream holds, whatever the caller asks for.
    int64_t count = std::clamp<int64_t>(ACount, 0, std::max<int64_t>(AStream.GetSize() - AStream.GetPosition(), 0));
    IKWMemPtr mem = NewMem(count);
    int64_t done = 0;
    while (done < count) {
        // A stream may deliver less than it is asked for, so reading goes on until the count is
        // reached or nothing more comes. If 100 bytes were announced and 60 arrived, SetSize below
        // trims the block to 60 and no unread bytes are stored.
        int64_t n = AStream.Read(mem->GetBytePtr() + done, count - done);
        if (n <= 0) break;
        done += n;
    }
    mem->SetSize(done);
    WriteKWMem(AName, std::move(mem));
}

// A null block removes the item of that name. AddKWMem and SetKWMemByIndex store an empty block
// instead, as they cannot leave their item out.
void TKWData::WriteKWMem(std::string_view AName, IKWMemPtr AMem) {
    Need();
    if (!AMem) {
        Remove(AName);
        return;
    }
    Store(ItemForWrite(AName), dtRawData, std::move(AMem));
}

// The tree already holds the returned block, so the caller can fill it afterwards without writing
// it again.
IKWMemPtr TKWData::WriteKWMem(std::string_view AName) {
    IKWMemPtr mem = NewMem(0);
    WriteKWMem(AName, mem);
    return mem;
}

// ---------------------------------------------------------------------------------------------
// Nested trees

IKWDataPtr TKWData::ReadKWData(int32_t AIndex) {
    // A null reference or an item of another type gives a new tree that is not attached: what is
    // written into it does not reach this one.
    const TKWDataValue* v = Typed(AIndex, dtKWData, "TKWData.ReadKWData");
    const IKWDataPtr* p = v ? As<IKWDataPtr>(*v) : nullptr;
    return p && *p ? *p : NewTree();
}

// Creates and attaches a missing tree, so a chain of calls builds a whole path. It is thus a write
// whenever the name is new. An item of another type under that name is not replaced.
IKWDataPtr TKWData::ReadKWData(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    if (i >= 0) return ReadKWData(i);
    IKWDataPtr tree = NewTree();
    Store(Append(AName), dtKWData, tree);
    return tree;
}

IKWDataPtr TKWData::ReadKWData(const TGUID& AName) { return ReadKWData(GUIDToName(AName)); }

void TKWData::SetKWDataByIndex(int32_t AIndex, IKWDataPtr AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetKWDataByIndex");
    Store(FList[AIndex], dtKWData, AValue ? std::move(AValue) : NewTree());
}

// Returns the tree that was really stored, which is a new one when null was passed. The tree is
// shared with the caller, not copied.
IKWDataPtr TKWData::AddKWData(IKWDataPtr AValue) {
    Need();
    if (!AValue) AValue = NewTree();
    Store(Append({}), dtKWData, AValue);
    return AValue;
}

IKWDataPtr TKWData::AddKWData() { return AddKWData(nullptr); }

void TKWData::AddKWDatas(const std::vector<IKWDataPtr>& AList) {
    for (const IKWDataPtr& tree : AList) AddKWData(tree);
}

// As with raw blocks, null means removal; the tree given is stored by reference, so later changes
// to it show here too.
void TKWData::WriteKWData(std::string_view AName, IKWDataPtr AValue) {
    Need();
    if (!AValue) {
        Remove(AName);
        return;
    }
    Store(ItemForWrite(AName), dtKWData, std::move(AValue));
}

IKWDataPtr TKWData::WriteKWData(std::string_view AName) {
    IKWDataPtr tree = NewTree();
    WriteKWData(AName, tree);
    return tree;
}

void TKWData::WriteKWData(const TGUID& AName, IKWDataPtr AValue) { WriteKWData(GUIDToName(AName), std::move(AValue)); }
IKWDataPtr TKWData::WriteKWData(const TGUID& AName) { return WriteKWData(GUIDToName(AName)); }

// ---------------------------------------------------------------------------------------------
// Search by value

namespace {
// The type must agree as well as the value: an Int64 item holding 5 is not found by
// IndexOfInteger(5). Returns the first match or -1.
template <class T>
int32_t IndexOfValue(TKWDataItem* AList, int32_t ACount, TKWDataType AType, const T& AValue) {
    for (int32_t i = 0; i < ACount; ++i) {
        const TKWDataValue& v = AList[i].Value;
        if (v.DataType == AType)
            if (const T* p = As<T>(v); p && *p == AValue) return i;
    }
    return -1;
}
}  // namespace

int32_t TKWData::IndexOfGUID(const TGUID& AValue) {
    Need();
    return IndexOfValue(FList, FCount, dtGUID, AValue);
}
int32_t TKWData::IndexOfInt8(int8_t AValue) {
    Need();
    return IndexOfValue(FList, FCount, dtInt8, AValue);
}
int32_t TKWData::IndexOfInt16(int16_t AValue) {
    Need();
    return IndexOfValue(FList, FCount, dtInt16, AValue);
}
int32_t TKWData::IndexOfInteger(int32_t AValue) {
    Need();
    return IndexOfValue(FList, FCount, dtInteger, AValue);
}
int32_t TKWData::IndexOfInt64(int64_t AValue) {
    Need();
    return IndexOfValue(FList, FCount, dtInt64, AValue);
}

// The value sought is first cut down to the system code page and then widened again, and text
// items are compared with that result. A text item with characters the page lacks is therefore not
// found here, but is by IndexOfText.
int32_t TKWData::IndexOfString(std::string_view AValue) {
    Need();
    std::string ansi = Utf8ToAnsi(AValue);
    std::u16string wide = AnsiToUtf16(ansi);
    for (int32_t i = 0; i < FCount; ++i) {
        const TKWDataValue& v = FList[i].Value;
        if (v.DataType == dtString)
            if (auto* p = As<std::string>(v); p && *p == ansi) return i;
        if (v.DataType == dtText)
            if (auto* p = As<std::u16string>(v); p && *p == wide) return i;
    }
    return -1;
}

// Text items are compared with the full UTF-16 value, string items with its form in the code page.
// That form may have lost characters, so a string item can match a value it could not hold
// exactly.
int32_t TKWData::IndexOfText(std::string_view AValue) {
    Need();
    std::u16string wide = Utf8ToUtf16(AValue);
    std::string ansi = Utf16ToAnsi(wide);
    for (int32_t i = 0; i < FCount; ++i) {
        const TKWDataValue& v = FList[i].Value;
        if (v.DataType == dtText)
            if (auto* p = As<std::u16string>(v); p && *p == wide) return i;
        if (v.DataType == dtString)
            if (auto* p = As<std::string>(v); p && *p == ansi) return i;
    }
    return -1;
}

bool TKWData::GUIDExists(const TGUID& AValue) { return IndexOfGUID(AValue) >= 0; }
bool TKWData::Int8Exists(int8_t AValue) { return IndexOfInt8(AValue) >= 0; }
bool TKWData::Int16Exists(int16_t AValue) { return IndexOfInt16(AValue) >= 0; }
bool TKWData::IntegerExists(int32_t AValue) { return IndexOfInteger(AValue) >= 0; }
bool TKWData::Int64Exists(int64_t AValue) { return IndexOfInt64(AValue) >= 0; }
bool TKWData::StringExists(std::string_view AValue) { return IndexOfString(AValue) >= 0; }
bool TKWData::TextExists(std::string_view AValue) { return IndexOfText(AValue) >= 0; }

// ---------------------------------------------------------------------------------------------
// Structure

bool TKWData::ContainsTextItems() {
    // Does not stop at the first find: each text item is to be logged, those in nested trees
    // included, so the recursive call runs even when found is already true.
    Need();
    bool found = false;
    for (int32_t i = 0; i < FCount; ++i) {
        const TKWDataValue& v = FList[i].Value;
        if (v.DataType == dtText) {
            DebugPrint("KWData contains text item (" + std::string(FList[i].Name.View()) + ")");
            found = true;
        } else if (v.DataType == dtKWData) {
            if (auto* p = As<IKWDataPtr>(v); p && *p && (*p)->ContainsTextItems()) found = true;
        }
    }
    return found;
}

bool TKWData::Exists(std::string_view AName) { return IndexOf(AName) >= 0; }
bool TKWData::Exists(const TGUID& AName) { return IndexOf(AName) >= 0; }

int32_t TKWData::IndexOf(std::string_view AName) {
    Need();
    return Find(AName);
}

int32_t TKWData::IndexOf(const TGUID& AName) { return IndexOf(GUIDToName(AName)); }

// Changing only the case of an item's own name is allowed, since Find then gives AIndex itself. A
// clash raises before the name is touched.
void TKWData::Rename(int32_t AIndex, std::string_view ANewName) {
    Need();
    CheckIndex(AIndex, "TKWData.Rename");
    // Unnamed items may repeat; only a name proper must stay unique.
    if (!ANewName.empty()) {
        int32_t other = Find(ANewName);
        if (other >= 0 && other != AIndex)
            RaiseData("TKWData.Rename: An entry named " + std::string(ANewName) + " already exists");
    }
    FList[AIndex].Name.Assign(ANewName);
    DropIndex();
}

// An item that already has the new name gives way to the renamed one. It is looked up before the
// renaming, when it cannot be confused with the renamed item, and deleted last, because Delete
// moves later items down. With A at 0 and B at 1, renaming B to A leaves one item A at 0 with the
// value of B.
bool TKWData::Rename(std::string_view AOldName, std::string_view ANewName) {
    Need();
    if (AOldName == ANewName) return false;
    int32_t index = Find(AOldName);
    if (index < 0) return false;
    int32_t other = Find(ANewName);
    FList[index].Name.Assign(ANewName);
    DropIndex();
    if (other >= 0 && other != index) Delete(other);
    return true;
}

namespace {
// Gives access to the fields of another tree; ATree must not be null.
TKWData& Impl(const IKWDataPtr& ATree) {
    TKWData* tree = ATree->GetThisKWData();
    if (!tree) RaiseData("TKWData: Not a data tree of this implementation");
    return *tree;
}
}  // namespace

// Makes this tree a copy of the source: nested trees are copied through all levels, while raw
// blocks and arrays stay shared with it. A null source just clears this tree.
void TKWData::Assign(const IKWDataPtr& ASource) {
    if (ASource && ASource->GetThisKWData() == this) return;  // assigning a tree to itself changes nothing
    Clear();
    if (!ASource) return;
    TKWData& source = Impl(ASource);
    source.Need();
    SetCapacity(source.FCount);
    // Adds up the room of the long names first, so that one chunk takes them all: long names of
    // 100 and 120 characters need 101 + 121 = 222 bytes. Short names lie in the items and do not
    // count.
    size_t names = 0;
    for (int32_t i = 0; i < source.FCount; ++i)
        if (const size_t length = source.FList[i].Name.Length(); length > TKWDataItemName::InlineCapacity)
            names += length + 1;
    ReserveNames(names);
    for (int32_t i = 0; i < source.FCount; ++i) {
        const TKWDataItem& from = source.FList[i];
        TKWDataItem& to = NewItem();
        // Cleared above: its long names go into its own chunks.
        SetChunkedName(to.Name, from.Name.CStr(), from.Name.Length());
        if (from.Value.DataType == dtKWData) {
            // Copying the reference instead would let a change in one tree show in the other. A
            // nested reference that is null becomes an empty tree.
            IKWDataPtr copy = NewTree();
            if (auto* p = As<IKWDataPtr>(from.Value); p && *p) copy->Assign(*p);
            Store(to, dtKWData, copy);
        } else {
            to.Value = from.Value;
        }
    }
}

// The tree passes itself on as a counted reference, so it must already be held by one; otherwise
// the release of this temporary would be the last.
IKWDataPtr TKWData::Clone() {
    IKWDataPtr copy = NewTree();
    copy->Assign(IKWDataPtr(this));
    return copy;
}

// Merges the source into this tree: a named item replaces the one of that name, an unnamed one is
// always appended. From {A = 1} and a source of {A = 2, unnamed 5} comes {A = 2, unnamed 5}. A
// nested tree replaces the old one as a whole; the two are not merged.
void TKWData::AppendDataFrom(const IKWDataPtr& ASource) {
    if (!ASource) return;
    TKWData& source = Impl(ASource);
    source.Need();
    Need();
    // Walk a snapshot when the source is this tree, whose list the writes may move.
    IKWDataPtr snapshot = &source == this ? Clone() : ASource;
    TKWData& from = Impl(snapshot);
    for (int32_t i = 0; i < from.FCount; ++i) {
        const TKWDataItem& item = from.FList[i];
        std::string_view name = item.Name.View();
        if (item.Value.DataType == dtKWData) {
            IKWDataPtr copy = NewTree();
            if (auto* p = As<IKWDataPtr>(item.Value); p && *p) copy->Assign(*p);
            if (name.empty())
                AddKWData(copy);
            else
                WriteKWData(name, copy);
        } else {
            TKWDataItem& to = name.empty() ? Append({}) : ItemForWrite(name);
            to.Value = item.Value;
        }
    }
}

IKWDataPtr TKWData::ExtractData(std::string_view AName) { return ExtractData(std::vector<std::string>{std::string(AName)}); }

// Names that are not found are left out, and the result follows the order of ANames with the
// spelling stored here. The values are copied one level deep only: a nested tree in the result is
// the same tree as in this one, unlike after Assign.
IKWDataPtr TKWData::ExtractData(const std::vector<std::string>& ANames) {
    Need();
    IKWDataPtr result = NewTree();
    TKWData& out = Impl(result);
    for (const std::string& name : ANames) {
        int32_t i = Find(name);
        if (i < 0) continue;
        TKWDataItem& to = out.Append(FList[i].Name.View());
        to.Value = FList[i].Value;
    }
    return result;
}

// Returns the index the item had, or -1 when there was none; the items behind it have moved down
// by one.
int32_t TKWData::Remove(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    if (i >= 0) Delete(i);
    return i;
}

int32_t TKWData::Remove(const TGUID& AName) { return Remove(GUIDToName(AName)); }

void TKWData::Delete(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.Delete");
    // The released value may hold the last reference to something big: move it out first so that
    // the list is consistent whatever its release does.
    TKWDataValue released = std::move(FList[AIndex].Value);
    // Keeps the order of the rest. Deleting item 1 of 4 moves 2 to 1 and 3 to 2; slot 3 then holds
    // an emptied record, which is ended before the count drops. The block keeps its size.
    for (int32_t i = AIndex; i + 1 < FCount; ++i) FList[i] = std::move(FList[i + 1]);
    FList[FCount - 1].~TKWDataItem();
    --FCount;
    DropIndex();
}

void TKWData::Sort() {
    Need();
    // Compares bytes, so upper case comes before lower case: "Zoo" sorts before "apple", although
    // Find ignores case. The sort is not stable, so items of equal name, unnamed ones above all,
    // may change places among themselves.
    std::sort(FList, FList + FCount,
              [](const TKWDataItem& a, const TKWDataItem& b) { return std::strcmp(a.Name.CStr(), b.Name.CStr()) < 0; });
    DropIndex();
}

// The order of the two lists does not matter: the counts must agree and each GUID asked for must
// be among the items. Every one costs a scan, so the time grows with the square of the length.
bool TKWData::CompareGUIDList(const std::vector<TGUID>& AGUIDs) {
    Need();
    if (static_cast<size_t>(FCount) != AGUIDs.size()) return false;
    for (const TGUID& g : AGUIDs)
        if (IndexOfGUID(g) < 0) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The file form: the stream, then the Adler-32 of its bytes.

namespace {
// The read returns 0 at the end of the file and on an error alike; ferror tells them apart and has
// to be asked before the file is closed. An empty file gives an empty vector, which LoadFromFile
// refuses.
std::vector<uint8_t> ReadWholeFile(const std::string& AFileName) {
    FILE* f = std::fopen(AFileName.c_str(), "rb");
    if (!f) throw EFOpenError("Cannot open file \"" + AFileName + "\". " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw EReadError("Stream read error");
    return bytes;
}

// The call with a null buffer yields the starting value 1, which is also the result for no data.
uint32_t Adler32(const uint8_t* AData, size_t ASize) {
    uLong sum = adler32(1L, nullptr, 0);
    // zlib takes at most 4 GiB per call.
    while (ASize > 0) {
        // Pieces of 1 GiB fit the 32-bit count, and as each call goes on from the sum so far, the
        // result is the same as in one pass.
        uInt n = static_cast<uInt>(std::min<size_t>(ASize, 1u << 30));
        sum = adler32(sum, AData, n);
        AData += n;
        ASize -= n;
    }
    return static_cast<uint32_t>(sum);
}
}  // namespace

// The size is taken first and the tree written into exactly that room, so nothing may change the
// tree between the two calls. The 4 bytes more hold the checksum, which covers the stream but not
// itself.
void TKWData::SaveToFile(const std::string& AFileName, bool AUseWriteThroughMode) {
    size_t size = static_cast<size_t>(GetSize());
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size + 4]);
    WriteTreeTo(*this, buffer.get(), size);
    Put(buffer.get() + size, Adler32(buffer.get(), size));
    // Written beside the old file and renamed over it, and always flushed to disk first, so a
    // failed write leaves the old file whole; write-through needs nothing more.
    (void)AUseWriteThroughMode;
    // Mode 0600: only the file's owner may read and write it.
    ReplaceFileContents(AFileName, buffer.get(), size + 4, 0600);
}

// Clears the tree before the file is even opened, so it is empty after a missing file or a wrong
// checksum.
void TKWData::LoadFromFile(const std::string& AFileName) {
    Clear();
    std::vector<uint8_t> bytes = ReadWholeFile(AFileName);
    if (bytes.size() < 4) RaiseData("TKWData.LoadFromFile: Invalid stream format");
    // In a file of 100 bytes the stream is the first 96 and the checksum starts at offset 96. It
    // is compared before any of the content is parsed.
    size_t size = bytes.size() - 4;
    if (Get<uint32_t>(bytes.data() + size) != Adler32(bytes.data(), size)) RaiseData("TKWData.LoadFromFile: CRC error");
    LoadFromBuffer(bytes.data(), static_cast<int64_t>(size));
}

std::string TKWData::Dump(const std::string& AFileName) {
    std::string name = AFileName;
    if (name.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "KWDXXXXXX.kwd").string();
        // Creates the file and so claims the name, which it writes into pattern in place of the
        // X's; 4 is the length of the ending ".kwd" that must stay. The handle is closed at once,
        // as SaveToFile replaces the file by name.
        int fd = ::mkstemps(pattern.data(), 4);
        if (fd < 0) throw EFCreateError("Cannot create file \"" + pattern + "\". " + std::strerror(errno));
        ::close(fd);
        name = pattern;
    }
    SaveToFile(name, false);
    return name;
}

// This platform has no shell that opens a file with its associated program: the dump is written and
// its name logged for whoever wants to look at it.
std::string TKWData::Show(const std::string& ADumpFileName) {
    std::string name = Dump(ADumpFileName);
    DebugPrint("TKWData.Show: " + name);
    return name;
}

// ---------------------------------------------------------------------------------------------
// Creation

IKWDataPtr CreateKWData() { return GetKWDataOfDefaultPool(); }

// A null pool means the default pool. If the load raises, the new tree is released with its
// reference and the caller gets nothing half read.
IKWDataPtr CreateKWDataFromStream(TStream& AStream, const IKWDataPoolPtr& APool, bool ALeavePacked,
                                  const TKWPackedFilter& APackedFilter) {
    IKWDataPtr tree = CreateKWDataFromPool(APool);
    tree->LoadFromStream(AStream, ALeavePacked, 0, APackedFilter);
    return tree;
}

IKWDataPtr CreateKWDataFromBytes(const std::vector<uint8_t>& ABytes) {
    IKWDataPtr tree = CreateKWData();
    tree->LoadFromBytes(ABytes);
    return tree;
}

IKWDataPtr CreateKWDataFromFile(const std::string& AFileName) {
    IKWDataPtr tree = CreateKWData();
    tree->LoadFromFile(AFileName);
    return tree;
}

// ---------------------------------------------------------------------------------------------
// The trees of a data pool

// A pool's trees are made here, where the tree is known: the pool stays below it.
IKWDataPtr TKWDataPool::GetKWData() { return GetPooled<TKWData, IKWData>(); }

// Every thread that makes trees takes them from this pool: a reference taken and dropped for each
// would be two more atomic steps on the pool's count, a line all those threads share.
IKWDataPtr GetKWDataOfDefaultPool() {
    // The pool is used through a plain pointer here; a counted reference is taken only when the
    // peek finds none.
    if (IKWDataPool* pool = PeekDefaultKWDataPool()) return pool->GetKWData();
    return GetDefaultKWDataPool()->GetKWData();
}

// ---------------------------------------------------------------------------------------------
// A tree's life in its pool: taken, given back (with the spares it keeps for its next read) and
// destroyed.

void TKWData::Initialize() { FHomePool = InterfacePool().Get(); }

// Destroyed: an idle tree keeps its small item block only.
void TKWData::Finalize() {
    FreePackedBytes(FPacked, FPacking, FByteStream, FLock);
    ClearItems(nullptr);
    DropSpares();
    FSizeHint.store(0, std::memory_order_relaxed);
}

// Back to the pool: as Finalize, but the nested trees the tree alone held stay with it as spares
// for its next read when the pool has room for them (they count as its idle trees): a message
// read into a tree fresh from the pool then takes none of them from the pool's list.
void TKWData::FinalizeIdle(TKWInterfacePool& APool) {
    // A full pool destroys the tree once it is back (the records of a large list, released
    // together): no spares are gathered for it, and its nested trees go the same way.
    if (!APool.ReserveIdle(0)) return Finalize();
    FreePackedBytes(FPacked, FPacking, FByteStream, FLock);
    // With the tree itself as keeper, children that nobody else holds land in FSpareTrees instead
    // of going back to the pool one by one.
    ClearItems(this);
    const size_t spares = FSpareTrees.size();
    // The spares count against the pool's limit of idle objects. If there is no room for all of
    // them none is kept, and DropSpares releases them.
    if (spares == 0 || !APool.ReserveIdle(static_cast<int32_t>(spares))) {
        DropSpares();
    } else {
        // An idle tree holds no pool reference, nor do the spares it keeps: it never keeps its
        // pool alive.
        for (IKWDataPtr& spare : FSpareTrees) static_cast<TKWData*>(spare.Get())->SetInterfacePool(nullptr);
        // Records how many spares, from the front of the list, have lost their pool, so that
        // DropSpares can give it back to them.
        FDetachedSpares = static_cast<int32_t>(spares);
        // Spare strings do not stay with an idle tree; the other branch frees them through
        // DropSpares.
        if (FSpareStrings.capacity()) std::vector<std::string>().swap(FSpareStrings);
    }
    FSizeHint.store(0, std::memory_order_relaxed);
}

// While the tree is idle its detached spares are exactly those it keeps.
int32_t TKWData::IdleObjectsHeld() const { return FDetachedSpares; }

// Takes ATree over as a spare if it is of the same pool, held by nobody else and there is room.
// Any other holder would find its tree emptied, hence the count of exactly 1. On true ATree is
// left null; on false it is untouched, and the caller has to release it.
bool TKWData::KeepTree(IKWDataPtr& ATree) {
    // This build has one implementation of the interface.
    auto* child = static_cast<TKWData*>(ATree.Get());
    if (!child || child == this || child->InterfacePool().Get() != FHomePool || child->RefCount() != 1 ||
        !SpareRoom(FSpareTrees, kMaxSpareTrees))
        return false;
    // Held here alone. Another thread may have let go of it just before: its release of the count
    // is made to happen before the reuse here. The thread sanitizer does not follow fences, so
    // under it the count is passed through once more in acquire-release order instead.
#if defined(__SANITIZE_THREAD__)
    child->_AddRef();
    // After the extra reference is taken and dropped again the count must be back at 1, or someone
    // else holds the tree.
    if (child->_Release() != 1) return false;
#else
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    // Packed bytes go without being unpacked. Relaxed access is enough, as no other thread can
    // reach the child any more.
    if (child->FPacked.load(std::memory_order_relaxed)) {
        child->FByteStream.FreeMem();
        child->FPacked.store(false, std::memory_order_relaxed);
    }
    // Passes this tree on as the keeper, so grandchildren land in the same flat list and ahead of
    // their parent: with B holding C, the list gets C and then B.
    child->ClearItems(this);
    // Spares the child had gathered for itself are released, so that a spare never holds spares of
    // its own.
    if (child->FSpareTrees.capacity() || child->FSpareStrings.capacity()) child->DropSpares();
    child->FSizeHint.store(0, std::memory_order_relaxed);
    FSpareTrees.push_back(std::move(ATree));
    return true;
}

// The detached spares are the first in the list; those added since still have their pool. Giving
// the pool back comes before the release, because it is the release that returns a tree to its
// pool. The swap with an empty vector also frees the list's own memory, which clear() would keep.
void TKWData::DropSpares() {
    // Those kept while idle go back to the pool too when the tree has one now.
    if (const IKWInterfacePoolPtr& pool = InterfacePool())
        for (int32_t i = 0; i < FDetachedSpares; ++i) static_cast<TKWData*>(FSpareTrees[static_cast<size_t>(i)].Get())->SetInterfacePool(pool);
    FDetachedSpares = 0;
    if (FSpareTrees.capacity()) std::vector<IKWDataPtr>().swap(FSpareTrees);
    if (FSpareStrings.capacity()) std::vector<std::string>().swap(FSpareStrings);
}

IKWDataPtr CreateKWDataFromPool(const IKWDataPoolPtr& APool) {
    return APool ? APool->GetKWData() : CreateKWData();
}

}  // namespace kw

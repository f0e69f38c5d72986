/*
 * Builds the process's locks in layers: plain locks on pthread objects, a multi-reader lock with
 * per-thread read depths, and instrumented locks that log and count around them. An instrumented
 * lock chooses its enter and leave calls once, in its constructor, so without log or statistics
 * flags callers go straight to the plain lock underneath. The instrumented calls capture the call
 * stack, take the real lock and then record the thread; leaving records first and releases last.
 * The universal and direct synchronizers put the same four calls over different kinds of lock.
 */
#include "common/KWSyncObjs.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include "common/KWCallStack.h"
#include "common/KWData.h"
#include "common/KWDebugOutput.h"
#include "platform/Format.h"
#include "platform/WinThreads.h"

namespace kw {

// ---------------------------------------------------------------- plain locks

TCriticalSection::TCriticalSection() {
    // A recursive mutex lets its owner enter again, where a default one could block it forever;
    // others get in only after as many leaves as enters. The attributes matter only to the init
    // call and can be destroyed right after it.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&FSection, &attr);
    pthread_mutexattr_destroy(&attr);
}

// The count is only stored here. The mutex comes from the default constructor, so it is recursive
// too.
TCriticalSection::TCriticalSection(uint32_t ASpinCount) : TCriticalSection() { FSpinCount = ASpinCount; }

TCriticalSection::~TCriticalSection() { pthread_mutex_destroy(&FSection); }

// The bound calls are made for this very object, so whoever keeps them must keep the lock alive as
// well.
void TCriticalSection::GetSynchMethods(TKWSynchProc& AEnter, TKWSynchProc& ALeave) {
    AEnter = BindSynchProc<TCriticalSection, &TCriticalSection::Enter>(this);
    ALeave = BindSynchProc<TCriticalSection, &TCriticalSection::Leave>(this);
}

// Swaps in 1 until the old value was something else, and yields the processor between tries. The
// word records no owner, so a thread that already holds it and calls again waits for itself
// forever. Acquire order keeps the accesses of the protected section from moving ahead of the
// moment the word is taken.
void EnterSpinWord(std::atomic<int32_t>& AWord) {
    while (AWord.exchange(1, std::memory_order_acquire) == 1) sched_yield();
}

void TKWNonRecursiveCriticalSection::GetSynchMethods(TKWSynchProc& AEnter, TKWSynchProc& ALeave) {
    AEnter = BindSynchProc<TKWNonRecursiveCriticalSection, &TKWNonRecursiveCriticalSection::Enter>(this);
    ALeave = BindSynchProc<TKWNonRecursiveCriticalSection, &TKWNonRecursiveCriticalSection::Leave>(this);
}

void TKWUnlimitedReadExclusiveWriteSynchronizer::GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead,
                                                                 TKWSynchProc& ABeginWrite, TKWSynchProc& AEndWrite) {
    using C = TKWUnlimitedReadExclusiveWriteSynchronizer;
    ABeginRead = BindSynchProc<C, &C::BeginRead>(this);
    AEndRead = BindSynchProc<C, &C::EndRead>(this);
    ABeginWrite = BindSynchProc<C, &C::BeginWrite>(this);
    AEndWrite = BindSynchProc<C, &C::EndWrite>(this);
}

// ---------------------------------------------------------------- multi-reader synchronizer

namespace {

// A thread's reads of one multi-reader lock.
struct TMREWThreadState {
    // The lock's address is the key. The entry lives from the thread's outermost BeginRead to the
    // matching EndRead.
    const void* Lock;
    // Nested reads of this thread; at most the outermost one touches the system lock.
    int32_t ReadDepth;
    // False while the same thread writes: its write lock then covers the reads.
    bool HoldsShared;  // the system lock is held for reading
};
// Each thread has its own list, so it is used without a lock. It holds entries only for locks the
// thread is reading now, which keeps it short enough for a linear search.
thread_local std::vector<TMREWThreadState> GMREWStates;

// The result points into the vector and is good only until the next push_back or erase on this
// thread's list.
TMREWThreadState* FindMREWState(const void* ALock) {
    for (auto& st : GMREWStates)
        if (st.Lock == ALock) return &st;
    return nullptr;
}

void DropMREWState(const void* ALock) {
    std::erase_if(GMREWStates, [&](const TMREWThreadState& st) { return st.Lock == ALock; });
}

}  // namespace

// With this kind of lock a waiting writer holds back new readers, so a stream of reads cannot
// starve it. The price is that a second system read by a thread that already reads could wait
// behind a writer that is itself waiting for that thread. BeginRead rules this out by counting
// nested reads in GMREWStates.
TMultiReadExclusiveWriteSynchronizer::TMultiReadExclusiveWriteSynchronizer() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // Writers first; safe because no thread takes the system lock twice.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&FLock, &attr);
    pthread_rwlockattr_destroy(&attr);
}

// No thread may hold the lock or wait for it now. A read left open would also leave an entry in
// its thread's list, under an address that a later lock may get.
TMultiReadExclusiveWriteSynchronizer::~TMultiReadExclusiveWriteSynchronizer() { pthread_rwlock_destroy(&FLock); }

// Takes the system lock only for an outermost read outside the thread's own write. The depth test
// has to come before the writer test: a thread that was reading before it began to write already
// has an entry, and a second one for the same lock would split its count.
void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    if (TMREWThreadState* st = FindMREWState(this); st && st->ReadDepth > 0) {
        ++st->ReadDepth;  // re-entrant read, even while a writer waits
        return;
    }
    // A relaxed load is enough, since a thread finds its own id here only if it stored it itself.
    // Taking the read lock in this case would make the writer wait for itself.
    if (FWriter.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        GMREWStates.push_back({this, 1, false});  // the writer reads its own data
        return;
    }
    pthread_rwlock_rdlock(&FLock);
    GMREWStates.push_back({this, 1, true});
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    TMREWThreadState* st = FindMREWState(this);
    if (!st || st->ReadDepth == 0) return;  // unbalanced call: nothing to release
    if (--st->ReadDepth > 0) return;
    // HoldsShared is false when the read began inside this thread's write or was given up for it;
    // an unlock would then release the write lock instead.
    if (st->HoldsShared) pthread_rwlock_unlock(&FLock);
    DropMREWState(this);
}

// Returns true when no other writer got in between the call and the lock, so that data read before
// is still current; after false the caller has to read it again. With the revision at 5 on the
// call, another writer that goes first makes it 6; fetch_add then returns 6 and the result is
// false. A nested write only deepens FWriteDepth and returns true.
bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    const uint32_t me = GetCurrentThreadId();
    if (FWriter.load(std::memory_order_relaxed) == me) {
        ++FWriteDepth;
        return true;
    }
    // Loaded before the shared lock is given up: from then on another writer may get in, and a
    // later load would miss its change.
    const uint32_t startRevision = FRevisionLevel.load(std::memory_order_relaxed);
    if (TMREWThreadState* st = FindMREWState(this); st && st->HoldsShared) {
        // A reader asking to write gives up its read while it waits, so two such readers cannot
        // wait for each other.
        pthread_rwlock_unlock(&FLock);
        // ReadDepth is left as it is, which tells EndWrite to take the read back.
        st->HoldsShared = false;
    }
    pthread_rwlock_wrlock(&FLock);
    FWriter.store(me, std::memory_order_relaxed);
    // FWriteDepth is touched only by the thread whose id is in FWriter, so it needs no protection
    // of its own.
    FWriteDepth = 1;
    return FRevisionLevel.fetch_add(1, std::memory_order_relaxed) == startRevision;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    if (FWriter.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;  // not the writer
    if (--FWriteDepth > 0) return;
    // Must come before the unlock: afterwards the next writer may have stored its id already, and
    // a late 0 would wipe it out.
    FWriter.store(0, std::memory_order_relaxed);
    pthread_rwlock_unlock(&FLock);
    // Reads begun before or during the write are still open, so the thread returns to one shared
    // hold, which its last EndRead releases. The write lock has been let go by now, so this step
    // may have to wait for another writer.
    if (TMREWThreadState* st = FindMREWState(this); st && st->ReadDepth > 0) {
        pthread_rwlock_rdlock(&FLock);
        st->HoldsShared = true;
    }
}

// ---------------------------------------------------------------- call stacks and thread items

namespace {

// The lock machinery itself is not what a debug line wants to name.
bool IsLockFrame(const std::string& AName) {
    // Names are matched as substrings, so an entry that ends in "::" covers every method of its
    // class. A further lock class needs an entry here to be dropped from the top of the stacks.
    static const char* const kOwn[] = {"kw::GetCallStackInfoArray", "kw::GetLockCallStack", "kw::TKWCriticalSection::", "kw::TKWMREWSynchronizer::",
                                       "kw::TKWUniversalSynchronizer::", "kw::TKWDirectSynchronizer::",
                                       "kw::BindSynch", "kw::TKWLockGuard"};
    for (const char* own : kOwn)
        if (AName.find(own) != std::string::npos) return true;
    return false;
}

// "kw::TFoo::Bar(int)" gives "Bar".
std::string ShortName(const std::string& ALongName) {
    // Cut at "(" before looking for "::", because argument types may contain it too:
    // "kw::Run(kw::TItem)" gives "Run", not "TItem)".
    std::string name = ALongName.substr(0, ALongName.find('('));
    size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Flag i is named by ANames[i], so the name tables have to keep the order of the flags, and ACount
// must not exceed the table's length.
std::string FlagNames(uint32_t ASet, const char* const* ANames, int ACount) {
    std::string text;
    for (int i = 0; i < ACount; ++i)
        if (InFlags(ASet, i)) text += (text.empty() ? "" : ", ") + std::string(ANames[i]);
    return text;
}

const char* const kCSFlagNames[] = {"csDontRegister", "csGenerateStats", "csLogEnter",  "csLogLeave",
                                    "csLogCollision", "csLogCreate",     "csLogDestroy"};
const char* const kMREWFlagNames[] = {"rwDontRegister",
                                      "rwGenerateStats",
                                      "rwLogBeginRead",
                                      "rwLogEndRead",
                                      "rwLogBeginWrite",
                                      "rwLogEndWrite",
                                      "rwLogSimultanReads",
                                      "rwLogCollidedReadWithWrite",
                                      "rwLogCollidedWriteWithRead",
                                      "rwLogCollidedWriteWithWrite",
                                      "rwLogCreate",
                                      "rwLogDestroy"};

IKWDataPtr FlagNamesTree(uint32_t ASet, const char* const* ANames, int ACount) {
    IKWDataPtr tree = CreateKWData();
    for (int i = 0; i < ACount; ++i)
        if (InFlags(ASet, i)) tree->AddString(ANames[i]);
    return tree;
}

// The procedure (entry 0) and its caller's short name (entry 1) for debug lines.
struct TProcAndCaller {
    TKWCallStack Stack;
    std::string Proc, Caller;
};
// Proc keeps the long name, while Caller is shortened. A stack that is too short leaves the text
// empty. The stack itself is returned as well, so that the lock can move it into the thread's item
// without walking it again.
TProcAndCaller CaptureProcAndCaller() {
    TProcAndCaller r{GetLockCallStack(3), {}, {}};
    if (!r.Stack.empty()) r.Proc = r.Stack[0].ProcName;
    if (r.Stack.size() >= 2) r.Caller = ShortName(r.Stack[1].ProcName);
    return r;
}

// Registered instrumented locks (diagnosis only; nothing else reads them).
struct TRegistry {
    std::mutex Lock;
    // The addresses are counted but not followed and keep no lock alive, so each lock has to take
    // itself out when it is destroyed.
    std::set<const void*> Items;
    void Add(const void* p) {
        std::lock_guard g(Lock);
        Items.insert(p);
    }
    void Remove(const void* p) {
        std::lock_guard g(Lock);
        Items.erase(p);
    }
    int32_t Count() {
        std::lock_guard g(Lock);
        return static_cast<int32_t>(Items.size());
    }
};
TRegistry& RegisteredCSList() {
    static TRegistry* list = new TRegistry;  // outlives locks destroyed at exit
    return *list;
}
TRegistry& RegisteredMREWList() {
    static TRegistry* list = new TRegistry;
    return *list;
}

const double kFrequency = static_cast<double>(QueryPerformanceFrequency());

// Adds an item's tree to AList under the thread's name, newest entry first.
template <class Item>
void SaveItemList(const IKWDataPtr& AData, const char* ACountKey, const char* AListKey,
                  const std::vector<IPtr<Item>>& AItems) {
    // The count is written even when it is 0; the list key is left out in that case. The caller
    // must hold the lock that guards AItems.
    AData->WriteInteger(ACountKey, static_cast<int32_t>(AItems.size()));
    if (AItems.empty()) return;
    IKWDataPtr list = AData->WriteKWData(AListKey);
    for (auto it = AItems.rbegin(); it != AItems.rend(); ++it) {
        list->AddKWData((*it)->SaveToKWData());
        // Relies on the tree just added being the last one, at GetCount() - 1.
        list->Rename(list->GetCount() - 1, GetThreadNameById((*it)->GetThreadID()));
    }
}

// Queues a wait item and raises the queue maximum when it became longer.
template <class Item>
IPtr<Item> Enqueue(std::mutex& ALock, std::vector<IPtr<Item>>& AQueue, std::atomic<int32_t>& AMax, TKWCallStack AStack) {
    // Made before the list is locked, so that looking up the thread's name does not hold up other
    // threads.
    IPtr<Item> item = Create<Item>(std::move(AStack));
    int32_t index;
    {
        std::lock_guard g(ALock);
        index = static_cast<int32_t>(AQueue.size());
        AQueue.push_back(item);
    }
    int32_t max = AMax.load();
    while (index >= max && !AMax.compare_exchange_weak(max, max + 1)) {
    }
    return item;
}

// Removes by identity, not by position: waiting threads get the lock in an order this queue does
// not decide, so the item may stand anywhere in it.
template <class Item>
void Dequeue(std::mutex& ALock, std::vector<IPtr<Item>>& AQueue, const IPtr<Item>& AItem) {
    std::lock_guard g(ALock);
    AQueue.erase(std::remove(AQueue.begin(), AQueue.end(), AItem), AQueue.end());
}

// Takes ALock itself, as Enqueue and Dequeue do. A std::mutex is not recursive, so the caller must
// not hold it already.
template <class Item>
int32_t QueueLength(std::mutex& ALock, const std::vector<IPtr<Item>>& AQueue) {
    std::lock_guard g(ALock);
    return static_cast<int32_t>(AQueue.size());
}

}  // namespace

// Drops lock frames only at the top of the stack: once one frame has been kept, later ones stay
// even if their names match. A frame without a name gets a fixed text, which also ends the
// skipping. The result has at most ADepth entries, fewer on a short stack and none for an ADepth
// of 0 or less.
TKWCallStack GetLockCallStack(int32_t ADepth) {
    TKWCallStack stack;
    bool skipping = true;
    for (TKWLocationInfo& frame : GetCallStackInfoArray(0)) {
        if (static_cast<int32_t>(stack.size()) >= ADepth) break;
        std::string name = frame.ProcedureName.empty() ? "Unknown proc location" : std::move(frame.ProcedureName);
        if (skipping && IsLockFrame(name)) continue;
        skipping = false;
        stack.push_back({std::move(name), frame.LineNumber});
    }
    return stack;
}

// One tick is a nanosecond of the steady clock, which never goes back, so a later reading minus an
// earlier one is not negative. Divided by the frequency below, 2500000000 ticks are 2.5 seconds.
int64_t QueryPerformanceCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
int64_t QueryPerformanceFrequency() { return 1000000000; }

// Takes the id and name of the thread that runs the constructor, so an item has to be created by
// the thread it is to describe.
TKWThreadItem::TKWThreadItem(TKWCallStack ACallStack)
    : FThreadID(GetCurrentThreadId()), FThreadName(GetCurrentThreadName()), FCallStack(std::move(ACallStack)) {}

// Level 0 is the first entry of the stack. A level outside it gives an empty text, so log lines
// can ask for levels without checking the depth. The name is returned as a copy because
// ReplaceStack may change the stack at any time.
std::string TKWThreadItem::LongProcName(int32_t ALevel) {
    std::lock_guard g(FItemLock);
    return ALevel >= 0 && ALevel < static_cast<int32_t>(FCallStack.size()) ? FCallStack[ALevel].ProcName : std::string();
}

std::string TKWThreadItem::ShortProcName(int32_t ALevel) { return ShortName(LongProcName(ALevel)); }

// For thread 12 named Worker, with kw::TFoo::Bar(int) at level 0 and kw::TApp::Run() at level 1,
// the text is "{12|Worker}Run -> kw::TFoo::Bar(int)".
std::string TKWThreadItem::GetDebugText() {
    std::string name;
    {
        // Held only for the copy of the name: ShortProcName and LongProcName take FItemLock
        // themselves.
        std::lock_guard g(FItemLock);
        name = FThreadName;
    }
    return Format("{%d|%s}%s -> %s", {static_cast<int64_t>(FThreadID), name, ShortProcName(1), LongProcName(0)});
}

// Called by the thread the item describes, so its current name is the right one; it is read again
// because a thread can be renamed while its statistics entry lives on.
void TKWThreadItem::ReplaceStack(TKWCallStack ACallStack) {
    std::string name = GetCurrentThreadName();
    std::lock_guard g(FItemLock);
    FCallStack = std::move(ACallStack);
    FThreadName = std::move(name);
}

void TKWThreadItem::SaveItems(const IKWDataPtr& AData) {
    std::lock_guard g(FItemLock);
    AData->WriteInteger("ThreadID", static_cast<int32_t>(FThreadID));
    AData->WriteText("ThreadName", FThreadName);
    IKWDataPtr stack = AData->WriteKWData("CallStack");
    // The keys start at "1", so level 0 is found under "1" and level 1 under "2".
    for (size_t i = 0; i < FCallStack.size(); ++i)
        stack->WriteText(std::to_string(i + 1), Format("%s (ln=%d)", {FCallStack[i].ProcName, FCallStack[i].LineNumber}));
}

IKWDataPtr TKWThreadItem::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    SaveItems(data);
    return data;
}

// Enqueue creates the item just before the thread asks for the lock, so FWaitSince marks the start
// of the wait.
TKWWaitQueueThreadItem::TKWWaitQueueThreadItem(TKWCallStack ACallStack)
    : TKWThreadItem(std::move(ACallStack)), FWaitSince(QueryPerformanceCounter()) {}

IKWDataPtr TKWWaitQueueThreadItem::SaveToKWData() {
    IKWDataPtr data = TKWThreadItem::SaveToKWData();
    data->WriteInt64("WaitSince", FWaitSince);
    // Seconds, although the key says milliseconds: readers of these trees expect it so.
    data->WriteDouble("ElapsedMiliSec", (QueryPerformanceCounter() - FWaitSince) / kFrequency);
    return data;
}

// Used for a thread's first enter, in place of Entered, so the entering time is set here for the
// first Leaved to measure from.
TKWCSThreadStat::TKWCSThreadStat(TKWCallStack ACallStack)
    : TKWThreadItem(std::move(ACallStack)), FLastEnteringTime(QueryPerformanceCounter()) {}

// Reuses the thread's entry for its next enter: the collisions of the session start again from 0,
// while the totals run on.
void TKWCSThreadStat::Entered(TKWCallStack ACallStack) {
    FSessionCollisions = 0;
    ++FEnters;
    ReplaceStack(std::move(ACallStack));
    FLastEnteringTime = QueryPerformanceCounter();
}

namespace {
// A failed exchange loads the current maximum into max and the test runs again. With a maximum of
// 3 and a value of 5, another thread that stores 4 first causes one more try; one that stores 6
// ends the loop, so the maximum never falls.
void RaiseMax(std::atomic<int32_t>& AMax, int32_t AValue) {
    int32_t max = AMax.load();
    while (AValue > max && !AMax.compare_exchange_weak(max, AValue)) {
    }
}
}  // namespace

// Runs in the thread that wants the lock, on the entry of the thread that holds it. Several
// waiting threads may call it at once, hence the atomic RaiseMax.
void TKWCSThreadStat::Collided() {
    ++FCollisions;
    RaiseMax(FMaxSessionCollisions, ++FSessionCollisions);
}

void TKWCSThreadStat::Leaved() {
    ++FLeaves;
    FTotalOwnedTime += QueryPerformanceCounter() - FLastEnteringTime;
}

IKWDataPtr TKWCSThreadStat::SaveToKWData() {
    IKWDataPtr data = TKWThreadItem::SaveToKWData();
    data->WriteInteger("Enters", FEnters);
    data->WriteInteger("Leaves", FLeaves);
    data->WriteInteger("Collisions", FCollisions);
    data->WriteInteger("SessionCollisions", FSessionCollisions);
    data->WriteInteger("MaxSessionCollisions", FMaxSessionCollisions);
    data->WriteInt64("TotalOwnedTime", FTotalOwnedTime);
    data->WriteInt64("LastEnteringTime", FLastEnteringTime);
    data->WriteDouble("TotalOwnedSec", FTotalOwnedTime / kFrequency);
    // Left out until the first leave, which avoids a division by 0. A total of 3000000000 ticks
    // over 2 leaves gives 1.5 seconds.
    if (FLeaves > 0) data->WriteDouble("AvgOwnedSec", FTotalOwnedTime / static_cast<double>(FLeaves) / kFrequency);
    return data;
}

// Sets no entering time, unlike TKWCSThreadStat: FindOrAdd creates the entry with an empty stack,
// and the BeginRead or BeginWrite that follows fills in both.
TKWMREWThreadStat::TKWMREWThreadStat(TKWCallStack ACallStack) : TKWThreadItem(std::move(ACallStack)) {}

// Reads and writes have counters and times of their own, because a thread may have both open at
// once. They share one stack, which shows whichever began last.
void TKWMREWThreadStat::BeginRead(TKWCallStack ACallStack) {
    FSessionReadCollisions = 0;
    ++FBeginReads;
    ReplaceStack(std::move(ACallStack));
    FLastReadEnteringTime = QueryPerformanceCounter();
}
void TKWMREWThreadStat::EndRead() {
    ++FEndReads;
    FTotalOwnedReadTime += QueryPerformanceCounter() - FLastReadEnteringTime;
}
// Counts a read of another thread that met this thread's write, not a read of its own.
void TKWMREWThreadStat::CollidedWithRead() {
    ++FReadCollisions;
    RaiseMax(FMaxSessionReadCollisions, ++FSessionReadCollisions);
}
void TKWMREWThreadStat::BeginWrite(TKWCallStack ACallStack) {
    FSessionWriteCollisions = 0;
    ++FBeginWrites;
    ReplaceStack(std::move(ACallStack));
    FLastWriteEnteringTime = QueryPerformanceCounter();
}
void TKWMREWThreadStat::EndWrite() {
    ++FEndWrites;
    FTotalOwnedWriteTime += QueryPerformanceCounter() - FLastWriteEnteringTime;
}
// The same for another thread's write that met this thread's write.
void TKWMREWThreadStat::CollidedWithWrite() {
    ++FWriteCollisions;
    RaiseMax(FMaxSessionWriteCollisions, ++FSessionWriteCollisions);
}

IKWDataPtr TKWMREWThreadStat::SaveToKWData() {
    IKWDataPtr data = TKWThreadItem::SaveToKWData();
    const std::pair<const char*, const std::atomic<int32_t>*> counters[] = {
        {"BeginReads", &FBeginReads},
        {"EndReads", &FEndReads},
        {"BeginWrites", &FBeginWrites},
        {"EndWrites", &FEndWrites},
        {"ReadCollisions", &FReadCollisions},
        {"WriteCollisions", &FWriteCollisions},
        {"SessionReadCollisions", &FSessionReadCollisions},
        {"MaxSessionReadCollisions", &FMaxSessionReadCollisions},
        {"SessionWriteCollisions", &FSessionWriteCollisions},
        {"MaxSessionWriteCollisions", &FMaxSessionWriteCollisions}};
    // The counters are loaded one after another, so a tree saved while the lock is in use may mix
    // values of slightly different moments.
    for (auto& [key, value] : counters) data->WriteInteger(key, value->load());
    data->WriteInt64("TotalOwnedReadTime", FTotalOwnedReadTime);
    data->WriteInt64("TotalOwnedWriteTime", FTotalOwnedWriteTime);
    data->WriteInt64("LastReadEnteringTime", FLastReadEnteringTime);
    data->WriteInt64("LastWriteEnteringTime", FLastWriteEnteringTime);
    data->WriteDouble("TotalOwnedReadSec", FTotalOwnedReadTime / kFrequency);
    data->WriteDouble("TotalOwnedWriteSec", FTotalOwnedWriteTime / kFrequency);
    if (FEndReads > 0) data->WriteDouble("AvgOwnedReadSec", FTotalOwnedReadTime / static_cast<double>(FEndReads) / kFrequency);
    if (FEndWrites > 0)
        data->WriteDouble("AvgOwnedWriteSec", FTotalOwnedWriteTime / static_cast<double>(FEndWrites) / kFrequency);
    return data;
}

// Free time runs from the creation, so the first BeginBlocked stores the time since then.
TKWFreeTimeMgr::TKWFreeTimeMgr() : FCreateTime(QueryPerformanceCounter()), FFreeSince(FCreateTime.load()) {}

// Only the step from 0 to 1 ends a free period, so overlapping or nested holds do not count it
// twice. Created at 0, blocked from 40 to 70 and blocked again at 100, the manager has collected
// 40 + 30 = 70 ticks.
void TKWFreeTimeMgr::BeginBlocked() {
    if (FBlockCount.Increment() == 1) {
        FLockedSince = QueryPerformanceCounter();
        FCollectedFreeTime += FLockedSince - FFreeSince;
    }
}

// Only the end that brings the count back to 0 starts a free period, so each BeginBlocked needs
// exactly one EndBlocked.
void TKWFreeTimeMgr::EndBlocked() {
    if (FBlockCount.Decrement() == 0) FFreeSince = QueryPerformanceCounter();
}

// Measures from the last change to blocked, so it has a meaning only while something is blocked;
// the LockTimeInSec methods test their counters first.
double TKWFreeTimeMgr::BlockedTimeInSec() { return (QueryPerformanceCounter() - FLockedSince) / kFrequency; }

IKWDataPtr TKWFreeTimeMgr::SaveToKWData() {
    const int64_t now = QueryPerformanceCounter();
    IKWDataPtr data = CreateKWData();
    const int32_t blockCount = FBlockCount.GetValue();
    data->WriteInteger("BlockCount", blockCount);
    data->WriteInt64("CreateTime", FCreateTime);
    const int64_t elapsed = now - FCreateTime;
    data->WriteInt64("ElapsedTime", elapsed);
    data->WriteInt64("FreeSince", FFreeSince);
    data->WriteInt64("LockedSince", FLockedSince);
    const int64_t stored = FCollectedFreeTime;
    // A free period that is still running is added to the output but not stored, since
    // BeginBlocked will store it when it ends. With 40 stored, free since 70 and now at 100, the
    // tree shows 70.
    data->WriteInt64("CollectedFreeTime", blockCount == 0 ? stored + (now - FFreeSince) : stored);
    data->WriteDouble("FreeTimeRatio", elapsed > 0 ? static_cast<double>(stored) / static_cast<double>(elapsed) : 0.0);
    return data;
}

// A null item belongs to no thread and gives false.
bool IsCurrentThread(const IKWThreadItemPtr& AThreadItem) {
    return AThreadItem && AThreadItem->GetThreadID() == GetCurrentThreadId();
}

std::string GetThreadStatDebugText(const IKWThreadItemPtr& AThreadItem) {
    return AThreadItem ? AThreadItem->GetDebugText() : std::string();
}

// ---------------------------------------------------------------- TKWSynchronObject

TKWSynchronObject::TKWSynchronObject(bool ARecordCreateLine) {
    // Walking the stack is slow, so only locks created with statistics record this line.
    if (ARecordCreateLine) {
        TKWCallStack stack = GetLockCallStack(1);
        if (!stack.empty()) FCreateLine = Format("%s (ln=%d)", {stack[0].ProcName, stack[0].LineNumber});
    }
}

// The base keeps no times; TKWCriticalSection and TKWMREWSynchronizer each bring their own method.
double TKWSynchronObject::LockTimeInSec() { throw EAbstractError("Abstract Error"); }

IKWDataPtr TKWSynchronObject::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteText("CreateLine", FCreateLine);
    return data;
}

// ---------------------------------------------------------------- TKWCriticalSection

struct TKWCriticalSection::TStats {
    IKWFreeTimeMgrPtr FreeTime = kw::Create<TKWFreeTimeMgr, IKWFreeTimeMgr>();
    // Guards ThreadStats and WaitQueue. No thread may hold it while it waits for the critical
    // section: the owner needs it to finish entering, and the two would block each other.
    std::mutex ListLock;
    // Entries are never removed while the lock lives, so the holder pointer below stays valid for
    // waiters that read it.
    std::vector<IPtr<TKWCSThreadStat>> ThreadStats;
    std::vector<IPtr<TKWWaitQueueThreadItem>> WaitQueue;
    // Set on each enter and not reset on leave, so after a release it still names the last holder.
    // FLockCounter tells whether the lock is held.
    std::atomic<TKWCSThreadStat*> LockingThreadStat{nullptr};
};

TKWCriticalSection::TKWCriticalSection(TKWCriticalSectionLogFlagsSet ALogOptions)
    : TKWSynchronObject(InFlags(ALogOptions, csGenerateStats)), FLogFlags(ALogOptions) {
    // Only these flags need every call to be watched. Registration and the create and destroy
    // lines work without it.
    constexpr auto kInstrumented = KWFlags(csGenerateStats, csLogEnter, csLogLeave, csLogCollision);
    if (FLogFlags & kInstrumented) {
        // Statistics take precedence when logging is asked for too, because the statistics calls
        // also write the log lines.
        if (InFlags(FLogFlags, csGenerateStats)) {
            FAcquireProc = BindSynchProc<TKWCriticalSection, &TKWCriticalSection::AcquireWithStat>(this);
            FReleaseProc = BindSynchProc<TKWCriticalSection, &TKWCriticalSection::ReleaseWithStat>(this);
            FStats = std::make_unique<TStats>();
        } else {
            FAcquireProc = BindSynchProc<TKWCriticalSection, &TKWCriticalSection::AcquireWithLog>(this);
            FReleaseProc = BindSynchProc<TKWCriticalSection, &TKWCriticalSection::ReleaseWithLog>(this);
        }
        if (!InFlags(FLogFlags, csDontRegister)) RegisteredCSList().Add(this);
    } else {
        // Callers get the calls of FSection itself. No counter is kept for such a lock, and
        // LockTimeInSec gives -1.
        FSection.GetSynchMethods(FAcquireProc, FReleaseProc);
    }
    if (InFlags(FLogFlags, csLogCreate)) DebugPrint("TKWCriticalSection.Create(" + FlagNames(FLogFlags, kCSFlagNames, 7) + ")");
}

TKWCriticalSection::~TKWCriticalSection() {
    if (InFlags(FLogFlags, csLogDestroy)) DebugPrint("TKWCriticalSection.Destroy(" + std::to_string(FLockCounter.load()) + ")");
    // Also reached by a lock that was not registered because it is not instrumented; erasing an
    // address that is not in the set does nothing.
    if (!InFlags(FLogFlags, csDontRegister)) RegisteredCSList().Remove(this);
}

void TKWCriticalSection::GetSynchMethods(TKWSynchProc& AEnter, TKWSynchProc& ALeave) {
    AEnter = FAcquireProc;
    ALeave = FReleaseProc;
}

// A lock that only logs answers with the item of its last enter, one with statistics with the
// entry of its last holder. Neither is cleared on release, so the result may name a thread that
// has already left. It is null for a lock without instrumentation and before the first enter.
IKWThreadItemPtr TKWCriticalSection::Holder() {
    if (IKWThreadItemPtr item = FLogCollisionThread->GetValue()) return item;
    if (FStats) return IKWThreadItemPtr(FStats->LockingThreadStat.load());
    return nullptr;
}

void TKWCriticalSection::AcquireWithLog() {
    // Captured before the lock is tried, so that this slow step does not lengthen the time the
    // lock is held.
    TProcAndCaller where = CaptureProcAndCaller();
    if (InFlags(FLogFlags, csLogEnter)) DebugPrint(Format("CS-ENTER: %s (from %s)", {where.Proc, where.Caller}));
    // Trying first is what tells a collision from a free lock. The holder named in the line is a
    // snapshot and may have changed before the line is printed.
    if (!FSection.TryEnter()) {
        if (InFlags(FLogFlags, csLogCollision))
            DebugPrint(Format("%s (from %s) CS-COLLIDED with %s",
                              {where.Proc, where.Caller, GetThreadStatDebugText(FLogCollisionThread->GetValue())}));
        FSection.Enter();
    }
    // The lock is held from here on, so one thread at a time changes the counter and the item.
    ++FLockCounter;
    FLogCollisionThread->SetValue(kw::Create<TKWThreadItem, IKWThreadItem>(std::move(where.Stack)));
}

void TKWCriticalSection::ReleaseWithLog() {
    if (InFlags(FLogFlags, csLogLeave)) {
        // AcquireWithLog stored the item, so the line names the place that entered, not the one
        // that leaves. It has to be read before Leave, after which the next thread may replace it.
        IKWThreadItemPtr item = FLogCollisionThread->GetValue();
        DebugPrint(Format("CS-LEAVE: %s (from %s)", {item ? item->LongProcName(0) : "", item ? item->ShortProcName(1) : ""}));
    }
    --FLockCounter;
    FSection.Leave();
}

void TKWCriticalSection::AcquireWithStat() {
    TProcAndCaller where = CaptureProcAndCaller();
    if (InFlags(FLogFlags, csLogEnter)) DebugPrint(Format("CS-ENTER: %s (from %s)", {where.Proc, where.Caller}));
    if (!FSection.TryEnter()) {
        // Null until some thread has recorded itself, for instance when the first holder has the
        // lock but has not reached the end of this method. The pointer stays usable during the
        // wait because entries are not removed.
        TKWCSThreadStat* holder = FStats->LockingThreadStat.load();
        if (InFlags(FLogFlags, csLogCollision))
            DebugPrint(Format("%s (from %s) CS-COLLIDED with %s",
                              {where.Proc, where.Caller, holder ? holder->GetDebugText() : std::string()}));
        // The item is queued before the blocking Enter and removed after it, so that a saved tree
        // shows who waits and since when. The stack is copied here because it is still needed for
        // the thread's own entry below.
        auto waiting = Enqueue(FStats->ListLock, FStats->WaitQueue, FMaxQueueLength, where.Stack);
        ++FCollisions;
        // The collision is charged to the thread that holds the lock, not to the one that waits.
        if (holder) holder->Collided();
        FSection.Enter();
        Dequeue(FStats->ListLock, FStats->WaitQueue, waiting);
    }
    ++FLockCounter;
    FStats->FreeTime->BeginBlocked();
    ++FEnters;
    const uint32_t me = GetCurrentThreadId();
    // Needed although the critical section is held: waiting threads and SaveToKWData use the lists
    // without holding it. It is taken after Dequeue, which locks the same mutex.
    std::lock_guard g(FStats->ListLock);
    auto it = std::find_if(FStats->ThreadStats.begin(), FStats->ThreadStats.end(),
                           [&](const IPtr<TKWCSThreadStat>& s) { return s->GetThreadID() == me; });
    if (it != FStats->ThreadStats.end()) {
        (*it)->Entered(std::move(where.Stack));
        FStats->LockingThreadStat = it->Get();
    } else {
        // The thread's first enter of this lock. Its entry then stays until the lock is destroyed,
        // so the list grows with the number of different threads.
        FStats->ThreadStats.push_back(kw::Create<TKWCSThreadStat>(std::move(where.Stack)));
        FStats->LockingThreadStat = FStats->ThreadStats.back().Get();
    }
}

// Everything is recorded while the lock is still held. After Leave the next thread may set
// LockingThreadStat, and the figures of this hold would go to the wrong entry.
void TKWCriticalSection::ReleaseWithStat() {
    TKWCSThreadStat* holder = FStats->LockingThreadStat.load();
    if (InFlags(FLogFlags, csLogLeave))
        DebugPrint(Format("CS-LEAVE: %s (from %s); %d threads wait",
                          {holder ? holder->LongProcName(0) : "", holder ? holder->ShortProcName(1) : "",
                           QueueLength(FStats->ListLock, FStats->WaitQueue)}));
    ++FLeaves;
    if (holder) holder->Leaved();
    FStats->FreeTime->EndBlocked();
    --FLockCounter;
    FSection.Leave();
}

// Takes the lock for a moment to find out, past the counters and the log. The answer is a
// snapshot: another thread may enter or leave before the caller looks at it.
bool TKWCriticalSection::IsLocked() {
    if (!FSection.TryEnter()) return true;
    FSection.Leave();
    return false;
}

// Gives 0 when no enter was recorded. It comes from Holder, so it may be the id of a thread that
// has already left.
uint32_t TKWCriticalSection::LockingThreadID() {
    IKWThreadItemPtr item = Holder();
    return item ? item->GetThreadID() : 0;
}

std::string TKWCriticalSection::GetLockerDebugText() { return GetThreadStatDebugText(Holder()); }

// Three kinds of result: -1 without statistics, since no times are kept; 0 for a free lock;
// otherwise the seconds since the lock last went from free to held.
double TKWCriticalSection::LockTimeInSec() {
    if (!FStats) return -1;
    if (FLockCounter.load() > 0) return FStats->FreeTime->BlockedTimeInSec();
    return 0;
}

// Does not take the critical section itself, so it can also describe a lock that some thread never
// releases. Values are read one after another and need not belong to the same moment.
IKWDataPtr TKWCriticalSection::SaveToKWData() {
    IKWDataPtr data = TKWSynchronObject::SaveToKWData();
    data->WriteInteger("LockCounter", FLockCounter);
    data->WriteInteger("Enters", FEnters);
    data->WriteInteger("Leaves", FLeaves);
    data->WriteInteger("Collisions", FCollisions);
    if (FLogFlags) data->WriteKWData("LogFlags", FlagNamesTree(FLogFlags, kCSFlagNames, 7));
    if (FStats)
        if (TKWCSThreadStat* holder = FStats->LockingThreadStat.load())
            data->WriteKWData("LockingThreadStat", holder->SaveToKWData());
    if (IKWThreadItemPtr item = FLogCollisionThread->GetValue()) data->WriteKWData("LogCollisionThread", item->SaveToKWData());
    // The system lock keeps no readable state here; the keys stay for readers of these trees.
    IKWDataPtr section = data->WriteKWData("CriticalSection");
    // Follows the form of a Windows critical section, where a LockCount of -1 stands for a free
    // one. The owner is written as 0 when the lock is free, because LockingThreadID would still
    // give the last holder.
    const bool locked = FLockCounter.load() > 0;
    section->WriteInteger("LockCount", locked ? 0 : -1);
    section->WriteInteger("RecursionCount", FLockCounter);
    section->WriteInteger("OwningThread", static_cast<int32_t>(locked ? LockingThreadID() : 0));
    section->WriteInteger("LockSemaphore", 0);
    IKWDataPtr debugInfo = section->WriteKWData("DebugInfo");
    for (const char* key : {"Type_18", "CreatorBackTraceIndex", "EntryCount", "ContentionCount"}) debugInfo->WriteInteger(key, 0);
    if (FStats) data->WriteKWData("FreeTime", FStats->FreeTime->SaveToKWData());
    data->WriteDouble("LockTimeInSec", LockTimeInSec());
    if (FStats) {
        // One hold covers both lists, so each count matches its list and no waiting thread changes
        // them halfway.
        std::lock_guard g(FStats->ListLock);
        SaveItemList(data, "ThreadStatsCount", "ThreadStats", FStats->ThreadStats);
        SaveItemList(data, "WaitQueueLength", "WaitQueue", FStats->WaitQueue);
    }
    data->WriteInteger("MaxQueueLength", FMaxQueueLength);
    return data;
}

int32_t RegisteredCSCount() { return RegisteredCSList().Count(); }
int32_t RegisteredMREWCount() { return RegisteredMREWList().Count(); }

// ---------------------------------------------------------------- TKWMREWSynchronizer

struct TKWMREWSynchronizer::TStats {
    // Reads and writes have a manager each, since their blocked periods differ and may overlap
    // when the writer also reads.
    IKWFreeTimeMgrPtr ReadFreeTime = kw::Create<TKWFreeTimeMgr, IKWFreeTimeMgr>();
    IKWFreeTimeMgrPtr WriteFreeTime = kw::Create<TKWFreeTimeMgr, IKWFreeTimeMgr>();
    std::mutex ListLock;
    std::vector<IPtr<TKWMREWThreadStat>> ThreadStats;  // never shrinks while the lock lives
    std::vector<IPtr<TKWWaitQueueThreadItem>> ReadWaitQueue, WriteWaitQueue;
    // The last thread that got the write lock; ending the write does not reset it.
    std::atomic<TKWMREWThreadStat*> WritingThreadStat{nullptr};

    // Call it with ListLock held, as another thread may be adding an entry at the same time.
    TKWMREWThreadStat* Find(uint32_t AThreadID) {
        for (auto& s : ThreadStats)
            if (s->GetThreadID() == AThreadID) return s.Get();
        return nullptr;
    }
    // Use it only with the calling thread's id: a new entry takes its id from the thread that runs
    // its constructor, not from AThreadID, and would not be found again under another one.
    // ListLock must be held here too.
    TKWMREWThreadStat* FindOrAdd(uint32_t AThreadID) {
        if (TKWMREWThreadStat* s = Find(AThreadID)) return s;
        ThreadStats.push_back(kw::Create<TKWMREWThreadStat>(TKWCallStack{}));
        return ThreadStats.back().Get();
    }
};

TKWMREWSynchronizer::TKWMREWSynchronizer(TKWMREWLogFlagsSet ALogOptions)
    : TKWSynchronObject(InFlags(ALogOptions, rwGenerateStats)), FLogFlags(ALogOptions) {
    using C = TKWMREWSynchronizer;
    // The mask lists the flags that work without watched calls; any other flag switches to the
    // instrumented ones.
    constexpr auto kNotInstrumenting = KWFlags(rwDontRegister, rwLogCreate, rwLogDestroy);
    if (FLogFlags & ~kNotInstrumenting) {
        if (InFlags(FLogFlags, rwGenerateStats)) {
            FBeginReadProc = BindSynchProc<C, &C::BeginReadWithStat>(this);
            FEndReadProc = BindSynchProc<C, &C::EndReadWithStat>(this);
            FBeginWriteFunc = BindSynchFunc<C, &C::BeginWriteWithStat>(this);
            FEndWriteProc = BindSynchProc<C, &C::EndWriteWithStat>(this);
            FStats = std::make_unique<TStats>();
        } else {
            FBeginReadProc = BindSynchProc<C, &C::BeginReadWithLog>(this);
            FEndReadProc = BindSynchProc<C, &C::EndReadWithLog>(this);
            FBeginWriteFunc = BindSynchFunc<C, &C::BeginWriteWithLog>(this);
            FEndWriteProc = BindSynchProc<C, &C::EndWriteWithLog>(this);
        }
        if (!InFlags(FLogFlags, rwDontRegister)) RegisteredMREWList().Add(this);
    } else {
        using S = TMultiReadExclusiveWriteSynchronizer;
        // These calls go straight to FSync, so the read and write counters of this object are not
        // kept.
        FBeginReadProc = BindSynchProc<S, &S::BeginRead>(&FSync);
        FEndReadProc = BindSynchProc<S, &S::EndRead>(&FSync);
        FBeginWriteFunc = BindSynchFunc<S, &S::BeginWrite>(&FSync);
        FEndWriteProc = BindSynchProc<S, &S::EndWrite>(&FSync);
    }
    if (InFlags(FLogFlags, rwLogCreate))
        DebugPrint("TKWMREWSynchronizer.Create(" + FlagNames(FLogFlags, kMREWFlagNames, 12) + ")");
}

TKWMREWSynchronizer::~TKWMREWSynchronizer() {
    if (InFlags(FLogFlags, rwLogDestroy))
        DebugPrint("TKWMREWSynchronizer.Destroy(" + std::to_string(FReadCounter.load()) + ", " +
                   std::to_string(FWriteCounter.load()) + ")");
    if (!InFlags(FLogFlags, rwDontRegister)) RegisteredMREWList().Remove(this);
}

void TKWMREWSynchronizer::GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchFunc& ABeginWrite,
                                          TKWSynchProc& AEndWrite) {
    ABeginRead = FBeginReadProc;
    AEndRead = FEndReadProc;
    ABeginWrite = FBeginWriteFunc;
    AEndWrite = FEndWriteProc;
}

// Only writers are recorded in either mode, so a thread that merely reads does not appear here. As
// with TKWCriticalSection, the result stays after the write has ended and is null before the first
// one.
IKWThreadItemPtr TKWMREWSynchronizer::Writer() {
    if (IKWThreadItemPtr item = FLogCollisionThread->GetValue()) return item;
    if (FStats) return IKWThreadItemPtr(FStats->WritingThreadStat.load());
    return nullptr;
}

uint32_t TKWMREWSynchronizer::WritingThreadID() {
    IKWThreadItemPtr item = Writer();
    return item ? item->GetThreadID() : 0;
}

std::string TKWMREWSynchronizer::GetWriterDebugText() { return GetThreadStatDebugText(Writer()); }

void TKWMREWSynchronizer::BeginReadWithLog() {
    TProcAndCaller where = CaptureProcAndCaller();
    if (InFlags(FLogFlags, rwLogBeginRead)) DebugPrint(Format("MREW-BEGINREAD: %s (from %s)", {where.Proc, where.Caller}));
    // Looked at before BeginRead, because after the wait the writer is gone. A writer that reads
    // its own data does not wait, so it is not reported.
    if (InFlags(FLogFlags, rwLogCollidedReadWithWrite) && FWriteCounter > 0) {
        IKWThreadItemPtr writer = FLogCollisionThread->GetValue();
        if (!IsCurrentThread(writer))
            DebugPrint(Format("%s (from %s) MREW-CollidedREADwithWRITE: %s",
                              {where.Proc, where.Caller, GetThreadStatDebugText(writer)}));
    }
    FSync.BeginRead();
    // FReadCounter counts open reads, not threads, so a nested read of one thread is counted as
    // simultaneous here as well.
    if (++FReadCounter > 1) {
        ++FSimultaneousReads;
        if (InFlags(FLogFlags, rwLogSimultanReads))
            DebugPrint(Format("MREW-SIMULTANREAD: %s (from %s)", {where.Proc, where.Caller}));
    }
}

void TKWMREWSynchronizer::EndReadWithLog() {
    if (InFlags(FLogFlags, rwLogEndRead)) {
        // The stack is captured anew, since a read leaves no item behind. The line therefore names
        // the place that ends the read, unlike the line of EndWriteWithLog.
        TProcAndCaller where = CaptureProcAndCaller();
        DebugPrint(Format("MREW-ENDREAD: %s (from %s)", {where.Proc, where.Caller}));
    }
    --FReadCounter;
    FSync.EndRead();
}

bool TKWMREWSynchronizer::BeginWriteWithLog() {
    TProcAndCaller where = CaptureProcAndCaller();
    if (InFlags(FLogFlags, rwLogBeginWrite)) DebugPrint(Format("MREW-BEGINWRITE: %s (from %s)", {where.Proc, where.Caller}));
    if (InFlags(FLogFlags, rwLogCollidedWriteWithWrite) && FWriteCounter > 0) {
        IKWThreadItemPtr writer = FLogCollisionThread->GetValue();
        if (!IsCurrentThread(writer))
            DebugPrint(Format("%s (from %s) MREW-CollidedWRITEwithWRITE: %s",
                              {where.Proc, where.Caller, GetThreadStatDebugText(writer)}));
    }
    const bool result = FSync.BeginWrite();
    ++FWriteCounter;
    // Stored only once the write lock is held, so the item describes a thread that got in, and
    // EndWriteWithLog can name its place.
    FLogCollisionThread->SetValue(kw::Create<TKWThreadItem, IKWThreadItem>(std::move(where.Stack)));
    return result;
}

void TKWMREWSynchronizer::EndWriteWithLog() {
    if (InFlags(FLogFlags, rwLogEndWrite)) {
        IKWThreadItemPtr item = FLogCollisionThread->GetValue();
        DebugPrint(Format("MREW-ENDWRITE: %s (from %s)", {item ? item->LongProcName(0) : "", item ? item->ShortProcName(1) : ""}));
    }
    --FWriteCounter;
    FSync.EndWrite();
}

// Compares the thread's own open calls with the totals. With FReadCounter at 3 and 1 read of its
// own, others are reading; with 3 of its own, nobody else is. A thread without an entry has
// nothing open, so any count above 0 belongs to others. It works only with statistics, and it
// takes ListLock, so the caller must not hold it.
void TKWMREWSynchronizer::OtherThreadsReadingOrWriting(bool& AReading, bool& AWriting) {
    std::lock_guard g(FStats->ListLock);
    if (TKWMREWThreadStat* own = FStats->Find(GetCurrentThreadId())) {
        AReading = own->CurrentReads() < FReadCounter;
        AWriting = own->CurrentWrites() < FWriteCounter;
    } else {
        AReading = FReadCounter > 0;
        AWriting = FWriteCounter > 0;
    }
}

void TKWMREWSynchronizer::BeginReadWithStat() {
    TProcAndCaller where = CaptureProcAndCaller();
    if (InFlags(FLogFlags, rwLogBeginRead)) DebugPrint(Format("MREW-BEGINREAD: %s (from %s)", {where.Proc, where.Caller}));
    bool othersRead = false, othersWrite = false;
    // A snapshot: a writer may come or go before BeginRead is reached. It feeds the counters, the
    // log and the queue, while FSync alone decides whether the thread waits.
    OtherThreadsReadingOrWriting(othersRead, othersWrite);
    // Stays null when no other thread writes; then there is nothing to take out of the queue
    // later.
    IPtr<TKWWaitQueueThreadItem> waiting;
    if (othersWrite) {
        ++FReadCollisionWithWrite;
        TKWMREWThreadStat* writer = FStats->WritingThreadStat.load();
        if (writer) writer->CollidedWithRead();
        if (InFlags(FLogFlags, rwLogCollidedReadWithWrite))
            DebugPrint(Format("%s (from %s) MREW-CollidedREADwithWRITE: %s",
                              {where.Proc, where.Caller, writer ? writer->GetDebugText() : std::string()}));
        waiting = Enqueue(FStats->ListLock, FStats->ReadWaitQueue, FMaxReadQueueLength, where.Stack);
    }
    FSync.BeginRead();
    ++FReadCounter;
    if (waiting) Dequeue(FStats->ListLock, FStats->ReadWaitQueue, waiting);
    if (othersRead) {
        ++FSimultaneousReads;
        if (InFlags(FLogFlags, rwLogSimultanReads))
            DebugPrint(Format("MREW-SIMULTANREAD: %s (from %s)", {where.Proc, where.Caller}));
    }
    // Several readers may be in at once: the first opens the blocked period and the last one
    // closes it.
    FStats->ReadFreeTime->BeginBlocked();
    ++FBeginReads;
    std::lock_guard g(FStats->ListLock);
    FStats->FindOrAdd(GetCurrentThreadId())->BeginRead(std::move(where.Stack));
}

void TKWMREWSynchronizer::EndReadWithStat() {
    ++FEndReads;
    TKWMREWThreadStat* own;
    {
        std::lock_guard g(FStats->ListLock);
        // The entry can be used after ListLock is released: the vector holds pointers, so growing
        // it does not move the entry, and entries are not removed while the lock lives.
        own = FStats->Find(GetCurrentThreadId());
    }
    if (own) own->EndRead();
    if (InFlags(FLogFlags, rwLogEndRead))
        DebugPrint(Format("MREW-ENDREAD: %s (from %s); %d threads wait for write",
                          {own ? own->LongProcName(0) : "", own ? own->ShortProcName(1) : "",
                           QueueLength(FStats->ListLock, FStats->WriteWaitQueue)}));
    // The figures and the counter are settled before FSync lets the thread's read go and a waiting
    // writer can get in.
    FStats->ReadFreeTime->EndBlocked();
    --FReadCounter;
    FSync.EndRead();
}

bool TKWMREWSynchronizer::BeginWriteWithStat() {
    TProcAndCaller where = CaptureProcAndCaller();
    if (InFlags(FLogFlags, rwLogBeginWrite)) DebugPrint(Format("MREW-BEGINWRITE: %s (from %s)", {where.Proc, where.Caller}));
    bool othersRead = false, othersWrite = false;
    OtherThreadsReadingOrWriting(othersRead, othersWrite);
    if (othersRead) {
        // Collisions with readers are only counted here. Several threads may be reading, so there
        // is no single one to charge, and the log line gives their number instead of a name.
        ++FWriteCollisionsWithRead;
        if (InFlags(FLogFlags, rwLogCollidedWriteWithRead))
            DebugPrint(Format("%s (from %s) MREW-CollidedWRITEwithREAD: %d", {where.Proc, where.Caller, FReadCounter.load()}));
    }
    if (othersWrite) {
        ++FWriteCollisionsWithWrite;
        TKWMREWThreadStat* writer = FStats->WritingThreadStat.load();
        if (writer) writer->CollidedWithWrite();
        if (InFlags(FLogFlags, rwLogCollidedWriteWithWrite))
            DebugPrint(Format("%s (from %s) MREW-CollidedWRITEwithWRITE: %s",
                              {where.Proc, where.Caller, writer ? writer->GetDebugText() : std::string()}));
    }
    IPtr<TKWWaitQueueThreadItem> waiting;
    // Readers and a writer can both make this thread wait, but it gets a single queue item either
    // way.
    if (othersRead || othersWrite) waiting = Enqueue(FStats->ListLock, FStats->WriteWaitQueue, FMaxWriteQueueLength, where.Stack);
    // The result of FSync is passed on unchanged, so callers learn here too whether another writer
    // got in before them.
    const bool result = FSync.BeginWrite();
    ++FWriteCounter;
    if (waiting) Dequeue(FStats->ListLock, FStats->WriteWaitQueue, waiting);
    FStats->WriteFreeTime->BeginBlocked();
    ++FBeginWrites;
    std::lock_guard g(FStats->ListLock);
    TKWMREWThreadStat* own = FStats->FindOrAdd(GetCurrentThreadId());
    // Set while the write lock is held, so two writers cannot replace each other's entry halfway
    // through a write.
    FStats->WritingThreadStat = own;
    own->BeginWrite(std::move(where.Stack));
    return result;
}

void TKWMREWSynchronizer::EndWriteWithStat() {
    // Read while this thread still holds the write lock; after FSync.EndWrite it could already be
    // the next writer's entry.
    TKWMREWThreadStat* writer = FStats->WritingThreadStat.load();
    if (InFlags(FLogFlags, rwLogEndWrite))
        DebugPrint(Format("MREW-ENDWRITE: %s (from %s); %d read-threads wait; %d write-threads wait",
                          {writer ? writer->LongProcName(0) : "", writer ? writer->ShortProcName(1) : "",
                           QueueLength(FStats->ListLock, FStats->ReadWaitQueue),
                           QueueLength(FStats->ListLock, FStats->WriteWaitQueue)}));
    ++FEndWrites;
    if (writer) writer->EndWrite();
    FStats->WriteFreeTime->EndBlocked();
    --FWriteCounter;
    FSync.EndWrite();
}

// Gives -1 without statistics and 0 when nothing is open. When reads and a write are open
// together, as when the writer also reads, the longer time counts: 2 seconds of writing and 0.5 of
// reading give 2.
double TKWMREWSynchronizer::LockTimeInSec() {
    if (!FStats) return -1;
    const bool reading = FReadCounter > 0, writing = FWriteCounter > 0;
    if (!reading && !writing) return 0;
    if (writing && !reading) return FStats->WriteFreeTime->BlockedTimeInSec();
    if (reading && !writing) return FStats->ReadFreeTime->BlockedTimeInSec();
    return std::max(FStats->WriteFreeTime->BlockedTimeInSec(), FStats->ReadFreeTime->BlockedTimeInSec());
}

// Reads the state without taking FSync, so a tree can be saved while the lock is held or stuck.
IKWDataPtr TKWMREWSynchronizer::SaveToKWData() {
    IKWDataPtr data = TKWSynchronObject::SaveToKWData();
    const std::pair<const char*, const std::atomic<int32_t>*> counters[] = {
        {"ReadCounter", &FReadCounter},
        {"WriteCounter", &FWriteCounter},
        {"BeginReads", &FBeginReads},
        {"EndReads", &FEndReads},
        {"BeginWrites", &FBeginWrites},
        {"EndWrites", &FEndWrites},
        {"SimultaneousReads", &FSimultaneousReads},
        {"WriteCollisionsWithRead", &FWriteCollisionsWithRead},
        {"WriteCollisionsWithWrite", &FWriteCollisionsWithWrite}};
    for (auto& [key, value] : counters) data->WriteInteger(key, value->load());
    if (FStats)
        if (TKWMREWThreadStat* writer = FStats->WritingThreadStat.load())
            data->WriteKWData("WritingThreadStat", writer->SaveToKWData());
    if (IKWThreadItemPtr item = FLogCollisionThread->GetValue()) data->WriteKWData("LogCollisionThread", item->SaveToKWData());
    if (FStats) {
        data->WriteKWData("ReadFreeTime", FStats->ReadFreeTime->SaveToKWData());
        data->WriteKWData("WriteFreeTime", FStats->WriteFreeTime->SaveToKWData());
    }
    data->WriteDouble("LockTimeInSec", LockTimeInSec());
    // FSync itself raises the revision on each outermost write, so it moves on even for a lock
    // without instrumentation.
    data->WriteKWData("MREW")->WriteInteger("RevisionLevel", static_cast<int32_t>(FSync.RevisionLevel()));
    if (FLogFlags) data->WriteKWData("LogFlags", FlagNamesTree(FLogFlags, kMREWFlagNames, 12));
    if (FStats) {
        // Held for the three lists together; SaveItemList does not lock them itself.
        std::lock_guard g(FStats->ListLock);
        SaveItemList(data, "ThreadStatsCount", "ThreadStats", FStats->ThreadStats);
        SaveItemList(data, "ReadWaitQueueLength", "ReadWaitQueue", FStats->ReadWaitQueue);
        data->WriteInteger("MaxReadQueueLength", FMaxReadQueueLength);
        SaveItemList(data, "WriteWaitQueueLength", "WriteWaitQueue", FStats->WriteWaitQueue);
        data->WriteInteger("MaxWriteQueueLength", FMaxWriteQueueLength);
    }
    return data;
}

// ---------------------------------------------------------------- universal synchronizer

TKWUniversalSynchronizer::TKWUniversalSynchronizer() {
    // All four calls lead to Nothing, so code written for a synchronizer can run without a lock
    // and needs no test for one.
    FBeginRead = FEndRead = FBeginWrite = FEndWrite = BindSynchProc<TKWUniversalSynchronizer, &TKWUniversalSynchronizer::Nothing>(this);
}

// A plain lock has one pair of calls, so reads exclude each other just as writes do. FLock keeps
// the lock alive, on which the bound calls depend; ALock must not be null.
TKWUniversalSynchronizer::TKWUniversalSynchronizer(const IKWNonRecursiveCriticalSectionPtr& ALock) : FLock(ALock) {
    ALock->GetSynchMethods(FBeginRead, FEndRead);
    FBeginWrite = FBeginRead;
    FEndWrite = FEndRead;
}

// The same single pair for reads and writes. With a TCriticalSection behind it, a thread may nest
// them, since its mutex is recursive.
TKWUniversalSynchronizer::TKWUniversalSynchronizer(const ICriticalSectionPtr& ALock) : FLock(ALock) {
    ALock->GetSynchMethods(FBeginRead, FEndRead);
    FBeginWrite = FBeginRead;
    FEndWrite = FEndRead;
}

// Takes over the pair the lock chose in its constructor, so its logging and statistics keep
// working through this object.
TKWUniversalSynchronizer::TKWUniversalSynchronizer(const IKWCriticalSectionPtr& ALock) : FLock(ALock) {
    ALock->GetSynchMethods(FBeginRead, FEndRead);
    FBeginWrite = FBeginRead;
    FEndWrite = FEndRead;
}

TKWUniversalSynchronizer::TKWUniversalSynchronizer(const IKWUnlimitedReadExclusiveWriteSynchronizerPtr& ALock)
    : FLock(ALock) {
    // This lock tells readers from writers, so all four calls are its own and reads can run side
    // by side.
    ALock->GetSynchMethods(FBeginRead, FEndRead, FBeginWrite, FEndWrite);
}

TKWUniversalSynchronizer::TKWUniversalSynchronizer(const IKWMREWSynchronizerPtr& ALock) : FLock(ALock) {
    ALock->GetSynchMethods(FBeginRead, FEndRead, FMREWBeginWrite, FEndWrite);
    // This lock's BeginWrite is bound as a function with a result, which does not fit the
    // procedure FBeginWrite. MREWBeginWrite is bound in its place, with the function kept in
    // FMREWBeginWrite.
    FBeginWrite = BindSynchProc<TKWUniversalSynchronizer, &TKWUniversalSynchronizer::MREWBeginWrite>(this);
}

// For a lock known only by its two calls: AOwner is held just to keep the object behind them
// alive, and reads and writes share the pair.
TKWUniversalSynchronizer::TKWUniversalSynchronizer(IPtr<IInterface> AOwner, TKWSynchProc AEnter, TKWSynchProc ALeave)
    : FLock(std::move(AOwner)), FBeginRead(AEnter), FEndRead(ALeave), FBeginWrite(AEnter), FEndWrite(ALeave) {}

// Hands out the stored calls themselves, so later use goes past this object. The receiver must
// still hold a reference to it, as FLock is released with it.
void TKWUniversalSynchronizer::GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead,
                                               TKWSynchProc& ABeginWrite, TKWSynchProc& AEndWrite) {
    ABeginRead = FBeginRead;
    AEndRead = FEndRead;
    ABeginWrite = FBeginWrite;
    AEndWrite = FEndWrite;
}

TKWDirectSynchronizer TKWDirectSynchronizer::CreateUnlocked() { return Create(TKWUniversalSynchronizer::CreateUnlocked()); }

// Copies the four calls once, so that each use goes to the lock without a detour through the
// universal synchronizer. FSynchronizer is kept for its lifetime only. ASynchronizer must not be
// null; CreateUnlocked serves the case without a lock.
TKWDirectSynchronizer TKWDirectSynchronizer::Create(const IKWUniversalSynchronizerPtr& ASynchronizer) {
    TKWDirectSynchronizer r;
    r.FSynchronizer = ASynchronizer;
    ASynchronizer->GetSynchMethods(r.FBeginRead, r.FEndRead, r.FBeginWrite, r.FEndWrite);
    return r;
}

}  // namespace kw

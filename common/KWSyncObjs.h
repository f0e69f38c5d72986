#pragma once
// The locks of the kit: a recursive critical section, a spinning non-recursive lock, a lock that
// only serialises writers, an instrumented recursive critical section and an instrumented
// multi-reader/exclusive-writer lock, and a universal synchronizer that hides which of them stands
// behind a begin-read/end-read/begin-write/end-write surface.
//
// Every lock hands out its operations as bound operations (code pointer plus object) so that a hot
// path calls them without interface dispatch. The instrumented locks with an empty option set are
// bound straight to their primitive; their options (logging, statistics) exist for diagnosis.
//
// Which lock to use: code of the kit (common/, clientcommon/, sdk/) takes std::mutex or
// std::recursive_mutex for a plain lock and these classes only where a caller needs the bound
// operations, the instrumented locks or the universal synchronizer. TCriticalSection and
// TMultiReadExclusiveWriteSynchronizer do what kwlib::CMutex and kwlib::CRWMutex
// (main/lib/base/synchron_pthread) do: those belong to the support library, whose errors they
// raise as its own exceptions, and are not used above it. The Win32-style events of
// platform/WinSync are for code that waits in the Win32 shape (several events, time-outs in ms).

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/KWClasses.h"
#include "common/KWInterlocked.h"
#include "platform/SysUtils.h"
#include "platform/WinCom.h"

namespace kw {


// A bound operation without arguments: calling it runs the operation on Object.
struct TKWSynchProc {
    using TCode = void (*)(void*);
    TCode Code = nullptr;
    void* Object = nullptr;
    void operator()() const { Code(Object); }
    explicit operator bool() const { return Code != nullptr; }
};

// A bound operation that answers a Boolean (the begin-write of the multi-reader lock).
struct TKWSynchFunc {
    using TCode = bool (*)(void*);
    TCode Code = nullptr;
    void* Object = nullptr;
    bool operator()() const { return Code(Object); }
    explicit operator bool() const { return Code != nullptr; }
};

template <class C, void (C::*Method)()>
TKWSynchProc BindSynchProc(C* AObject) {
    return {[](void* o) { (static_cast<C*>(o)->*Method)(); }, AObject};
}
template <class C, bool (C::*Method)()>
TKWSynchFunc BindSynchFunc(C* AObject) {
    return {[](void* o) { return (static_cast<C*>(o)->*Method)(); }, AObject};
}

// ---------------------------------------------------------------- option sets

enum TKWCriticalSectionLogFlag : uint8_t {
    csDontRegister = 0,
    csGenerateStats = 1,
    csLogEnter = 2,
    csLogLeave = 3,
    csLogCollision = 4,
    csLogCreate = 5,
    csLogDestroy = 6,
};
// A set of TKWCriticalSectionLogFlag, one bit per flag.
using TKWCriticalSectionLogFlagsSet = uint8_t;

enum TKWMREWLogFlag : uint8_t {
    rwDontRegister = 0,
    rwGenerateStats = 1,
    rwLogBeginRead = 2,
    rwLogEndRead = 3,
    rwLogBeginWrite = 4,
    rwLogEndWrite = 5,
    rwLogSimultanReads = 6,
    rwLogCollidedReadWithWrite = 7,
    rwLogCollidedWriteWithRead = 8,
    rwLogCollidedWriteWithWrite = 9,
    rwLogCreate = 10,
    rwLogDestroy = 11,
};
using TKWMREWLogFlagsSet = uint16_t;

// Builds a set: KWFlags(csGenerateStats, csLogEnter).
template <class... F>
constexpr uint16_t KWFlags(F... AFlags) {
    return static_cast<uint16_t>((0u | ... | (1u << AFlags)));
}
constexpr bool InFlags(uint32_t ASet, uint32_t AFlag) { return (ASet >> AFlag & 1u) != 0; }

// ---------------------------------------------------------------- plain locks

class ICriticalSection : public virtual IInterface {
public:
    KW_IID("{BDDF578F-A3CF-49F9-BCF3-02E59480382F}");
    virtual void Enter() = 0;
    virtual void Leave() = 0;
    virtual bool TryEnter() = 0;
    virtual void SetSpinCount(uint32_t ASpinCount) = 0;
    virtual void GetSynchMethods(TKWSynchProc& AEnter, TKWSynchProc& ALeave) = 0;
};
using ICriticalSectionPtr = IPtr<ICriticalSection>;

// A recursive operating-system lock. It may also be a plain member of an object (the lists keep
// one that way); then its reference count is never used.
class TCriticalSection final : public TInterfacedObject, public ICriticalSection {
    KW_INTERFACES(TInterfacedObject, ICriticalSection)
public:
    TCriticalSection();
    explicit TCriticalSection(uint32_t ASpinCount);  // CreateAndSetSpinCount
    ~TCriticalSection() override;

    void Enter() override { pthread_mutex_lock(&FSection); }
    void Leave() override { pthread_mutex_unlock(&FSection); }
    bool TryEnter() override { return pthread_mutex_trylock(&FSection) == 0; }
    // Kept for callers that tune it; the system lock spins by itself.
    void SetSpinCount(uint32_t ASpinCount) override { FSpinCount = ASpinCount; }
    void GetSynchMethods(TKWSynchProc& AEnter, TKWSynchProc& ALeave) override;

    static ICriticalSectionPtr Create() { return kw::Create<TCriticalSection, ICriticalSection>(); }
    static ICriticalSectionPtr CreateAndSetSpinCount(uint32_t ASpinCount) {
        return kw::Create<TCriticalSection, ICriticalSection>(ASpinCount);
    }

private:
    pthread_mutex_t FSection;
    uint32_t FSpinCount = 0;
};

class IKWNonRecursiveCriticalSection : public virtual IInterface {
public:
    KW_IID("{CBDD11C9-696C-408F-A090-413732244370}");
    virtual bool TryEnter() = 0;
    virtual void Enter() = 0;
    virtual void Leave() = 0;
    virtual void GetSynchMethods(TKWSynchProc& AEnter, TKWSynchProc& ALeave) = 0;
};
using IKWNonRecursiveCriticalSectionPtr = IPtr<IKWNonRecursiveCriticalSection>;

// The spinning lock's word: 1 while held. Enter yields until it takes it.
void EnterSpinWord(std::atomic<int32_t>& AWord);
inline void LeaveSpinWord(std::atomic<int32_t>& AWord) { AWord.store(0, std::memory_order_release); }

// A spinning lock without owner: not re-entrant, and any thread's Leave frees it.
class TKWNonRecursiveCriticalSection final : public TInterfacedObject, public IKWNonRecursiveCriticalSection {
    KW_INTERFACES(TInterfacedObject, IKWNonRecursiveCriticalSection)
public:
    bool TryEnter() override { return FLocking.exchange(1, std::memory_order_acquire) == 0; }
    void Enter() override { EnterSpinWord(FLocking); }
    void Leave() override { LeaveSpinWord(FLocking); }
    void GetSynchMethods(TKWSynchProc& AEnter, TKWSynchProc& ALeave) override;

    static IKWNonRecursiveCriticalSectionPtr Create() {
        return kw::Create<TKWNonRecursiveCriticalSection, IKWNonRecursiveCriticalSection>();
    }

private:
    std::atomic<int32_t> FLocking{0};
};

class IKWUnlimitedReadExclusiveWriteSynchronizer : public virtual IInterface {
public:
    KW_IID("{C7036672-4B29-4900-B17F-C160D81F4746}");
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual void BeginWrite() = 0;
    virtual void EndWrite() = 0;
    virtual bool TryBeginWrite() = 0;
    virtual void GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchProc& ABeginWrite,
                                 TKWSynchProc& AEndWrite) = 0;
};
using IKWUnlimitedReadExclusiveWriteSynchronizerPtr = IPtr<IKWUnlimitedReadExclusiveWriteSynchronizer>;

// Readers are never blocked, not even by a writer; writers exclude each other (recursively for
// one thread). Only for data whose readers tolerate a concurrent writer (never strings or trees).
class TKWUnlimitedReadExclusiveWriteSynchronizer final : public TInterfacedObject,
                                                         public IKWUnlimitedReadExclusiveWriteSynchronizer {
    KW_INTERFACES(TInterfacedObject, IKWUnlimitedReadExclusiveWriteSynchronizer)
public:
    void BeginRead() override {}
    void EndRead() override {}
    void BeginWrite() override { FLock.Enter(); }
    void EndWrite() override { FLock.Leave(); }
    bool TryBeginWrite() override { return FLock.TryEnter(); }
    void GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchProc& ABeginWrite,
                         TKWSynchProc& AEndWrite) override;

    static IKWUnlimitedReadExclusiveWriteSynchronizerPtr Create() {
        return kw::Create<TKWUnlimitedReadExclusiveWriteSynchronizer, IKWUnlimitedReadExclusiveWriteSynchronizer>();
    }

private:
    TCriticalSection FLock;
};

// The platform's multi-reader/exclusive-writer synchronizer. Unlike std::shared_mutex it is
// re-entrant: a reader may read again, the writer may write and read again, and a reader may ask
// to write (it gives up its read while it waits; BeginWrite then answers false when another writer
// got in first; after its last EndWrite a writer that still reads takes its read again). Waiting
// writers hold back new readers, but never a thread that already reads.
class TMultiReadExclusiveWriteSynchronizer {
public:
    TMultiReadExclusiveWriteSynchronizer();
    ~TMultiReadExclusiveWriteSynchronizer();
    TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
    TMultiReadExclusiveWriteSynchronizer& operator=(const TMultiReadExclusiveWriteSynchronizer&) = delete;

    void BeginRead();
    void EndRead();
    // True when no other writer wrote between the call and the moment this thread got the lock.
    bool BeginWrite();
    void EndWrite();
    // Counts the granted outermost writes.
    uint32_t RevisionLevel() const { return FRevisionLevel.load(std::memory_order_relaxed); }

private:
    // Each thread takes the system lock at most once (its outermost read or write); the nesting is
    // counted per thread.
    pthread_rwlock_t FLock;
    std::atomic<uint32_t> FWriter{0};
    int32_t FWriteDepth = 0;  // changed by the writer only
    std::atomic<uint32_t> FRevisionLevel{0};
};

// ---------------------------------------------------------------- statistics

struct TKWCallStackEntry {
    std::string ProcName;
    int32_t LineNumber = 0;
};
using TKWCallStack = std::vector<TKWCallStackEntry>;

// The calling thread's stack: entry 0 is the routine that called the lock operation, at most
// ADepth entries (names as the symbol table gives them, lines 0 where unknown).
TKWCallStack GetLockCallStack(int32_t ADepth);

class IKWThreadItem : public virtual IInterface {
public:
    KW_IID("{3E806165-2B33-442C-8C66-9EEDD6EA3868}");
    virtual std::string LongProcName(int32_t ALevel) = 0;
    virtual std::string ShortProcName(int32_t ALevel) = 0;
    virtual uint32_t GetThreadID() = 0;
    virtual std::string GetDebugText() = 0;
    virtual IKWDataPtr SaveToKWData() = 0;
};
using IKWThreadItemPtr = IPtr<IKWThreadItem>;

// A thread and the call stack with which it reached a lock.
class TKWThreadItem : public TInterfacedObject, public IKWThreadItem {
    KW_INTERFACES(TInterfacedObject, IKWThreadItem)
public:
    explicit TKWThreadItem(TKWCallStack ACallStack);
    std::string LongProcName(int32_t ALevel) override;
    std::string ShortProcName(int32_t ALevel) override;
    uint32_t GetThreadID() override { return FThreadID; }
    // "{id|name}short(1) -> long(0)".
    std::string GetDebugText() override;
    IKWDataPtr SaveToKWData() override;

protected:
    void ReplaceStack(TKWCallStack ACallStack);
    void SaveItems(const IKWDataPtr& AData);

    uint32_t FThreadID;
    std::mutex FItemLock;  // the stack and name change while waiters read them for their lines
    std::string FThreadName;
    TKWCallStack FCallStack;
};

class TKWWaitQueueThreadItem final : public TKWThreadItem {
public:
    explicit TKWWaitQueueThreadItem(TKWCallStack ACallStack);
    IKWDataPtr SaveToKWData() override;
    int64_t FWaitSince;
};

class TKWCSThreadStat final : public TKWThreadItem {
public:
    explicit TKWCSThreadStat(TKWCallStack ACallStack);
    void Entered(TKWCallStack ACallStack);
    void Collided();
    void Leaved();
    IKWDataPtr SaveToKWData() override;

    // Waiting threads count collisions on the holder's entry while it works, hence atomics.
    std::atomic<int32_t> FEnters{1}, FLeaves{0}, FCollisions{0}, FSessionCollisions{0}, FMaxSessionCollisions{0};
    std::atomic<int64_t> FTotalOwnedTime{0}, FLastEnteringTime;
};

class TKWMREWThreadStat final : public TKWThreadItem {
public:
    explicit TKWMREWThreadStat(TKWCallStack ACallStack);
    void BeginRead(TKWCallStack ACallStack);
    void EndRead();
    void CollidedWithRead();
    void BeginWrite(TKWCallStack ACallStack);
    void EndWrite();
    void CollidedWithWrite();
    int32_t CurrentReads() const { return FBeginReads - FEndReads; }
    int32_t CurrentWrites() const { return FBeginWrites - FEndWrites; }
    IKWDataPtr SaveToKWData() override;

    std::atomic<int32_t> FBeginReads{0}, FEndReads{0}, FBeginWrites{0}, FEndWrites{0}, FReadCollisions{0},
        FWriteCollisions{0}, FSessionReadCollisions{0}, FMaxSessionReadCollisions{0}, FSessionWriteCollisions{0},
        FMaxSessionWriteCollisions{0};
    std::atomic<int64_t> FTotalOwnedReadTime{0}, FTotalOwnedWriteTime{0}, FLastReadEnteringTime{0},
        FLastWriteEnteringTime{0};
};

class IKWFreeTimeMgr : public virtual IInterface {
public:
    KW_IID("{4BE3DDCD-8E35-4EB1-8C6A-7489BFE03C4D}");
    virtual void BeginBlocked() = 0;
    virtual void EndBlocked() = 0;
    virtual double BlockedTimeInSec() = 0;
    virtual IKWDataPtr SaveToKWData() = 0;
};
using IKWFreeTimeMgrPtr = IPtr<IKWFreeTimeMgr>;

// Collects how long a lock was free. Nests: only the first BeginBlocked and the last EndBlocked
// take a time stamp.
class TKWFreeTimeMgr final : public TInterfacedObject, public IKWFreeTimeMgr {
    KW_INTERFACES(TInterfacedObject, IKWFreeTimeMgr)
public:
    TKWFreeTimeMgr();
    void BeginBlocked() override;
    void EndBlocked() override;
    double BlockedTimeInSec() override;
    IKWDataPtr SaveToKWData() override;

private:
    TKWInterlockedInteger FBlockCount;
    std::atomic<int64_t> FCreateTime, FLockedSince{0}, FFreeSince, FCollectedFreeTime{0};
};

// The performance counter: ticks and ticks per second.
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();

// True when the item is set and names the calling thread.
bool IsCurrentThread(const IKWThreadItemPtr& AThreadItem);
// The item's debug text, empty when not set.
std::string GetThreadStatDebugText(const IKWThreadItemPtr& AThreadItem);

// ---------------------------------------------------------------- instrumented locks

class IKWSynchronObject : public virtual IInterface {
public:
    KW_IID("{10FF2AC1-2E60-43AF-989F-A357934D4D64}");
    virtual double LockTimeInSec() = 0;
    virtual IKWDataPtr SaveToKWData() = 0;
};

class TKWSynchronObject : public TInterfacedObject, public virtual IKWSynchronObject {
    KW_INTERFACES(TInterfacedObject, IKWSynchronObject)
public:
    // ARecordCreateLine: remember the creating routine (with statistics only).
    explicit TKWSynchronObject(bool ARecordCreateLine);
    // Raises EAbstractError: only the concrete locks know their lock time.
    double LockTimeInSec() override;
    IKWDataPtr SaveToKWData() override;

protected:
    std::string FCreateLine;
};

class IKWCriticalSection : public virtual IKWSynchronObject {
public:
    KW_IID("{B2A08D31-1114-4805-953C-800AC6DE6953}");
    virtual TKWSynchProc IntEnter() = 0;
    virtual TKWSynchProc IntLeave() = 0;
    virtual void GetSynchMethods(TKWSynchProc& AEnter, TKWSynchProc& ALeave) = 0;
    // True only when another thread holds the lock.
    virtual bool IsLocked() = 0;
    virtual uint32_t LockingThreadID() = 0;
    virtual std::string GetLockerDebugText() = 0;
    virtual int32_t LockCount() = 0;
    // The bound operations called through the interface, for callers off the hot path.
    virtual void Enter() = 0;
    virtual void Leave() = 0;
};
using IKWCriticalSectionPtr = IPtr<IKWCriticalSection>;

class TKWCriticalSection final : public TKWSynchronObject, public IKWCriticalSection {
    KW_INTERFACES(TKWSynchronObject, IKWCriticalSection)
public:
    explicit TKWCriticalSection(TKWCriticalSectionLogFlagsSet ALogOptions = 0);
    ~TKWCriticalSection() override;

    double LockTimeInSec() override;
    IKWDataPtr SaveToKWData() override;
    TKWSynchProc IntEnter() override { return FAcquireProc; }
    TKWSynchProc IntLeave() override { return FReleaseProc; }
    void GetSynchMethods(TKWSynchProc& AEnter, TKWSynchProc& ALeave) override;
    bool IsLocked() override;
    uint32_t LockingThreadID() override;
    std::string GetLockerDebugText() override;
    int32_t LockCount() override { return FLockCounter.load(std::memory_order_relaxed); }
    void Enter() override { FAcquireProc(); }
    void Leave() override { FReleaseProc(); }

    static IKWCriticalSectionPtr Create(TKWCriticalSectionLogFlagsSet ALogOptions = 0) {
        return kw::Create<TKWCriticalSection, IKWCriticalSection>(ALogOptions);
    }

private:
    struct TStats;
    void AcquireWithLog();
    void ReleaseWithLog();
    void AcquireWithStat();
    void ReleaseWithStat();
    IKWThreadItemPtr Holder();

    // The last acquirer as the logging variant records it; waiters read it while the holder replaces it.
    IKWInterlockedValuePtr<IKWThreadItemPtr> FLogCollisionThread = CreateInterlockedValue<IKWThreadItemPtr>();
    TKWSynchProc FAcquireProc, FReleaseProc;
    TCriticalSection FSection;
    std::atomic<int32_t> FLockCounter{0};
    TKWCriticalSectionLogFlagsSet FLogFlags;
    std::unique_ptr<TStats> FStats;  // statistics only
    std::atomic<int32_t> FMaxQueueLength{0}, FEnters{0}, FLeaves{0}, FCollisions{0};
};

class IKWMREWSynchronizer : public virtual IKWSynchronObject {
public:
    KW_IID("{22DDC56A-2070-4CF4-B487-D7DFB4D3A921}");
    virtual TKWSynchProc IntBeginRead() = 0;
    virtual TKWSynchProc IntEndRead() = 0;
    virtual TKWSynchFunc IntBeginWrite() = 0;
    virtual TKWSynchProc IntEndWrite() = 0;
    virtual void GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchFunc& ABeginWrite,
                                 TKWSynchProc& AEndWrite) = 0;
    virtual bool IsReading() = 0;
    virtual bool IsWriting() = 0;
    virtual bool IsReadingOrWriting() = 0;
    virtual uint32_t WritingThreadID() = 0;
    virtual std::string GetWriterDebugText() = 0;
    virtual int32_t ReadCount() = 0;
    virtual int32_t WriteCount() = 0;
    // The bound operations called through the interface, for callers off the hot path.
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual bool BeginWrite() = 0;
    virtual void EndWrite() = 0;
};
using IKWMREWSynchronizerPtr = IPtr<IKWMREWSynchronizer>;

class TKWMREWSynchronizer final : public TKWSynchronObject, public IKWMREWSynchronizer {
    KW_INTERFACES(TKWSynchronObject, IKWMREWSynchronizer)
public:
    explicit TKWMREWSynchronizer(TKWMREWLogFlagsSet ALogOptions = 0);
    ~TKWMREWSynchronizer() override;

    double LockTimeInSec() override;
    IKWDataPtr SaveToKWData() override;
    TKWSynchProc IntBeginRead() override { return FBeginReadProc; }
    TKWSynchProc IntEndRead() override { return FEndReadProc; }
    TKWSynchFunc IntBeginWrite() override { return FBeginWriteFunc; }
    TKWSynchProc IntEndWrite() override { return FEndWriteProc; }
    void GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchFunc& ABeginWrite,
                         TKWSynchProc& AEndWrite) override;
    bool IsReading() override { return FReadCounter.load() > 0; }
    bool IsWriting() override { return FWriteCounter.load() > 0; }
    bool IsReadingOrWriting() override { return IsReading() || IsWriting(); }
    uint32_t WritingThreadID() override;
    std::string GetWriterDebugText() override;
    int32_t ReadCount() override { return FReadCounter.load(); }
    int32_t WriteCount() override { return FWriteCounter.load(); }
    void BeginRead() override { FBeginReadProc(); }
    void EndRead() override { FEndReadProc(); }
    bool BeginWrite() override { return FBeginWriteFunc(); }
    void EndWrite() override { FEndWriteProc(); }

    static IKWMREWSynchronizerPtr Create(TKWMREWLogFlagsSet ALogOptions = 0) {
        return kw::Create<TKWMREWSynchronizer, IKWMREWSynchronizer>(ALogOptions);
    }

private:
    struct TStats;
    void BeginReadWithLog();
    void EndReadWithLog();
    bool BeginWriteWithLog();
    void EndWriteWithLog();
    void BeginReadWithStat();
    void EndReadWithStat();
    bool BeginWriteWithStat();
    void EndWriteWithStat();
    void OtherThreadsReadingOrWriting(bool& AReading, bool& AWriting);
    IKWThreadItemPtr Writer();

    IKWInterlockedValuePtr<IKWThreadItemPtr> FLogCollisionThread = CreateInterlockedValue<IKWThreadItemPtr>();
    TKWSynchProc FBeginReadProc, FEndReadProc;
    TKWSynchFunc FBeginWriteFunc;
    TKWSynchProc FEndWriteProc;
    TMultiReadExclusiveWriteSynchronizer FSync;
    std::atomic<int32_t> FReadCounter{0}, FWriteCounter{0};
    TKWMREWLogFlagsSet FLogFlags;
    std::unique_ptr<TStats> FStats;
    std::atomic<int32_t> FMaxReadQueueLength{0}, FMaxWriteQueueLength{0}, FBeginReads{0}, FEndReads{0},
        FBeginWrites{0}, FEndWrites{0}, FSimultaneousReads{0}, FReadCollisionWithWrite{0},
        FWriteCollisionsWithRead{0}, FWriteCollisionsWithWrite{0};
};

// How many instrumented locks are registered (diagnosis).
int32_t RegisteredCSCount();
int32_t RegisteredMREWCount();

// ---------------------------------------------------------------- universal synchronizer

class IKWUniversalSynchronizer : public virtual IInterface {
public:
    KW_IID("{37125B8C-C7AF-4E0F-AB24-342C4C358505}");
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual void BeginWrite() = 0;
    virtual void EndWrite() = 0;
    virtual void GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchProc& ABeginWrite,
                                 TKWSynchProc& AEndWrite) = 0;
};
using IKWUniversalSynchronizerPtr = IPtr<IKWUniversalSynchronizer>;

class TKWUniversalSynchronizer final : public TInterfacedObject, public IKWUniversalSynchronizer {
    KW_INTERFACES(TInterfacedObject, IKWUniversalSynchronizer)
public:
    // Unlocked: every operation does nothing.
    TKWUniversalSynchronizer();
    // Read and write both enter and leave the lock.
    explicit TKWUniversalSynchronizer(const IKWNonRecursiveCriticalSectionPtr& ALock);
    explicit TKWUniversalSynchronizer(const ICriticalSectionPtr& ALock);
    explicit TKWUniversalSynchronizer(const IKWCriticalSectionPtr& ALock);
    // The lock's four operations (the multi-reader begin-write's result is dropped).
    explicit TKWUniversalSynchronizer(const IKWUnlimitedReadExclusiveWriteSynchronizerPtr& ALock);
    explicit TKWUniversalSynchronizer(const IKWMREWSynchronizerPtr& ALock);
    // A lock that lies inside AOwner, entered by AEnter and left by ALeave for reading and writing
    // alike: the synchronizer holds AOwner, and with it the lock.
    TKWUniversalSynchronizer(IPtr<IInterface> AOwner, TKWSynchProc AEnter, TKWSynchProc ALeave);

    void BeginRead() override { FBeginRead(); }
    void EndRead() override { FEndRead(); }
    void BeginWrite() override { FBeginWrite(); }
    void EndWrite() override { FEndWrite(); }
    void GetSynchMethods(TKWSynchProc& ABeginRead, TKWSynchProc& AEndRead, TKWSynchProc& ABeginWrite,
                         TKWSynchProc& AEndWrite) override;

    static IKWUniversalSynchronizerPtr CreateUnlocked() {
        return kw::Create<TKWUniversalSynchronizer, IKWUniversalSynchronizer>();
    }
    template <class L>
    static IKWUniversalSynchronizerPtr Create(const IPtr<L>& ALock) {
        return kw::Create<TKWUniversalSynchronizer, IKWUniversalSynchronizer>(ALock);
    }

private:
    void Nothing() {}
    void MREWBeginWrite() { FMREWBeginWrite(); }

    IPtr<IInterface> FLock;
    TKWSynchProc FBeginRead, FEndRead, FBeginWrite, FEndWrite;
    TKWSynchFunc FMREWBeginWrite;
};

// A synchronizer and copies of its four operations, so that a holder calls the lock directly.
struct TKWDirectSynchronizer {
    IKWUniversalSynchronizerPtr FSynchronizer;
    TKWSynchProc FBeginRead, FEndRead, FBeginWrite, FEndWrite;

    static TKWDirectSynchronizer CreateUnlocked();
    static TKWDirectSynchronizer Create(const IKWUniversalSynchronizerPtr& ASynchronizer);
    template <class L>
    static TKWDirectSynchronizer Create(const IPtr<L>& ALock) {
        return Create(TKWUniversalSynchronizer::Create(ALock));
    }

    void BeginRead() const { FBeginRead(); }
    void EndRead() const { FEndRead(); }
    void BeginWrite() const { FBeginWrite(); }
    void EndWrite() const { FEndWrite(); }
};

// Holds a lock for a scope: TKWLockGuard guard(lock) over anything with Enter/Leave.
template <class L>
class TKWLockGuard {
public:
    explicit TKWLockGuard(L& ALock) : FLock(ALock) { FLock.Enter(); }
    ~TKWLockGuard() { FLock.Leave(); }
    TKWLockGuard(const TKWLockGuard&) = delete;
    TKWLockGuard& operator=(const TKWLockGuard&) = delete;

private:
    L& FLock;
};

}  // namespace kw

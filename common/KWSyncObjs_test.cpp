/*
 * Exercises the recursive, spinning, writer-only and multi-reader locks, plain and instrumented,
 * then drives them through the universal synchronizer. A test holds a lock on its own thread and
 * probes or contends from a second one, because re-entrance lets the holder straight back in.
 * Where a collision has to happen, the holder polls the lock's saved statistics until the waiter
 * shows up, and releases only then. The last two tests copy the bound operations out of each
 * wrapped lock and run the same body over every kind, ending with a stress run that looks for lost
 * updates.
 */
#include "common/KWSyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "common/KWData.h"
#include "common/KWTestDebugLines.h"
#include "platform/WinDebug.h"
#include "platform/WinThreads.h"

namespace kw {
namespace {

// Runs AWork on another thread and returns its result.
template <class F>
auto OnOtherThread(F AWork) {
    // Blocks until AWork is done, so the caller keeps its locks throughout; work that waits for
    // one of them would hang here. An exception in AWork comes out of get() on the calling thread.
    return std::async(std::launch::async, AWork).get();
}

TEST(KWCriticalSection, IsLockedIsFalseForTheHolderAndTrueForOthers) {
    // The sets are the numbers 0, 2 (1 << 1) and 16 (1 << 4), which the trace prints on a failure.
    // They cover the lock bound straight to its primitive as well as the statistics and logging
    // variants.
    for (auto flags : {KWFlags(), KWFlags(csGenerateStats), KWFlags(csLogCollision)}) {
        SCOPED_TRACE(flags);
        IKWCriticalSectionPtr cs = TKWCriticalSection::Create(flags);
        EXPECT_FALSE(cs->IsLocked());
        cs->Enter();
        cs->Enter();  // recursive
        EXPECT_FALSE(cs->IsLocked());
        EXPECT_TRUE(OnOtherThread([&] { return cs->IsLocked(); }));
        cs->Leave();
        // Two enters and one leave still leave a depth of 1, so others must see the lock as held
        // until the second Leave.
        EXPECT_TRUE(OnOtherThread([&] { return cs->IsLocked(); }));
        cs->Leave();
        EXPECT_FALSE(OnOtherThread([&] { return cs->IsLocked(); }));
    }
}

TEST(KWCriticalSection, StatisticsNameTheLastHolderAndTimeTheLock) {
    IKWCriticalSectionPtr plain = TKWCriticalSection::Create();
    // -1 means that no time is kept, as opposed to the 0 a lock with statistics gives while it is
    // free.
    EXPECT_EQ(plain->LockTimeInSec(), -1);
    plain->Enter();
    plain->Leave();
    EXPECT_EQ(plain->LockingThreadID(), 0u);
    EXPECT_EQ(plain->LockCount(), 0);  // only the instrumented variants count

    IKWCriticalSectionPtr cs = TKWCriticalSection::Create(KWFlags(csGenerateStats));
    EXPECT_EQ(cs->LockTimeInSec(), 0);
    cs->Enter();
    EXPECT_EQ(cs->LockCount(), 1);
    EXPECT_GE(cs->LockTimeInSec(), 0);
    cs->Leave();
    EXPECT_EQ(cs->LockTimeInSec(), 0);
    // The last holder stays on record after the release, so a non-zero id here does not mean the
    // lock is held now; LockTimeInSec and IsLocked tell that.
    EXPECT_EQ(cs->LockingThreadID(), GetCurrentThreadId());  // not cleared on release
    EXPECT_NE(cs->GetLockerDebugText().find("{" + std::to_string(GetCurrentThreadId()) + "|"), std::string::npos);

    IKWDataPtr tree = cs->SaveToKWData();
    EXPECT_EQ(tree->ReadInteger("Enters"), 1);
    EXPECT_EQ(tree->ReadInteger("Leaves"), 1);
    EXPECT_EQ(tree->ReadInteger("ThreadStatsCount"), 1);
    for (const char* key : {"CreateLine", "LockCounter", "Collisions", "LogFlags", "LockingThreadStat", "CriticalSection",
                            "FreeTime", "LockTimeInSec", "ThreadStats", "WaitQueueLength", "MaxQueueLength"})
        EXPECT_TRUE(tree->Exists(key)) << key;
    EXPECT_FALSE(tree->Exists("WaitQueue"));  // nobody waits
    IKWDataPtr stat = tree->ReadKWData("LockingThreadStat");
    EXPECT_EQ(stat->ReadInteger("Enters"), 1);
    EXPECT_EQ(stat->ReadInteger("Leaves"), 1);
    EXPECT_TRUE(stat->Exists("AvgOwnedSec"));
}

TEST(KWCriticalSection, CollisionsAreCountedForTheHolder) {
    IKWCriticalSectionPtr cs = TKWCriticalSection::Create(KWFlags(csGenerateStats, csLogCollision));
    TKWTestDebugLines lines;
    cs->Enter();
    // The main thread already holds the lock, so this Enter has to wait and is counted as a
    // collision.
    std::thread waiter([&] {
        cs->Enter();
        cs->Leave();
    });
    while (cs->SaveToKWData()->ReadInteger("Collisions") == 0) std::this_thread::yield();
    // Released only after the loop has seen the collision; an earlier Leave could let the waiter
    // in without waiting and make the counts below depend on timing.
    cs->Leave();
    waiter.join();
    IKWDataPtr tree = cs->SaveToKWData();
    EXPECT_EQ(tree->ReadInteger("MaxQueueLength"), 1);
    // One entry for the main thread and one for the waiter, whose entry outlives its thread.
    EXPECT_EQ(tree->ReadInteger("ThreadStatsCount"), 2);
    EXPECT_EQ(tree->ReadInteger("WaitQueueLength"), 0);
    EXPECT_EQ(lines.Count("CS-COLLIDED with {"), 1);
}

TEST(KWCriticalSection, LogOptionsWriteTheirLinesAndRegister) {
    // Taken as a baseline because other locks in the process may be registered too; the checks
    // below compare only the difference.
    const int32_t registered = RegisteredCSCount();
    TKWTestDebugLines lines;
    {
        IKWCriticalSectionPtr cs = TKWCriticalSection::Create(KWFlags(csLogEnter, csLogLeave, csLogCreate, csLogDestroy));
        EXPECT_EQ(RegisteredCSCount(), registered + 1);
        // Bits 2 and 0 give the set 5: logging is on, yet the count must not move.
        IKWCriticalSectionPtr quiet = TKWCriticalSection::Create(KWFlags(csLogEnter, csDontRegister));
        EXPECT_EQ(RegisteredCSCount(), registered + 1);
        cs->Enter();
        cs->Leave();
    }
    // Both pointers went out of scope, and the registered lock has to take itself off the count
    // when it is destroyed.
    EXPECT_EQ(RegisteredCSCount(), registered);
    // One line, not two, since the quiet lock also logs its enters but is never entered.
    EXPECT_EQ(lines.Count("CS-ENTER: "), 1);
    EXPECT_EQ(lines.Count("CS-LEAVE: "), 1);
    EXPECT_EQ(lines.Count("TKWCriticalSection.Create(csLogEnter, csLogLeave, csLogCreate, csLogDestroy)"), 1);
    EXPECT_EQ(lines.Count("TKWCriticalSection.Destroy(0)"), 1);
}

TEST(KWSynchronObject, LockTimeOfTheBareBaseIsAnAbstractError) {
    auto obj = Create<TKWSynchronObject, IKWSynchronObject>(false);
    EXPECT_THROW(obj->LockTimeInSec(), EAbstractError);
}

TEST(KWNonRecursiveCriticalSection, HolderCannotEnterAgainAndAnyThreadFreesIt) {
    IKWNonRecursiveCriticalSectionPtr cs = TKWNonRecursiveCriticalSection::Create();
    ASSERT_TRUE(cs->TryEnter());
    // The failed attempt writes 1 over the 1 already there, so it changes nothing and needs no
    // Leave.
    EXPECT_FALSE(cs->TryEnter());
    OnOtherThread([&] {
        cs->Leave();
        return 0;
    });
    EXPECT_TRUE(cs->TryEnter());
    cs->Leave();
}

TEST(KWUnlimitedReadExclusiveWrite, ReadersDoNotWaitForAWriter) {
    IKWUnlimitedReadExclusiveWriteSynchronizerPtr lock = TKWUnlimitedReadExclusiveWriteSynchronizer::Create();
    lock->BeginWrite();
    EXPECT_TRUE(lock->TryBeginWrite());  // recursive for one thread
    // Undoes only the nested TryBeginWrite; the write depth goes from 2 to 1 and the other thread
    // must still be refused.
    lock->EndWrite();
    EXPECT_TRUE(OnOtherThread([&] {
        lock->BeginRead();
        lock->EndRead();
        return !lock->TryBeginWrite();
    }));
    lock->EndWrite();
    EXPECT_TRUE(OnOtherThread([&] {
        bool got = lock->TryBeginWrite();
        // The lock below is a recursive mutex with an owner, so the thread that took it has to
        // give it back before it ends.
        if (got) lock->EndWrite();
        return got;
    }));
}

TEST(KWMREWSynchronizer, WriterReentersAndReadsReaderReentersWhileAWriterWaits) {
    TKWTestDebugLines quiet;
    for (auto flags : {KWFlags(), KWFlags(rwGenerateStats), KWFlags(rwLogSimultanReads, rwDontRegister)}) {
        SCOPED_TRACE(flags);
        IKWMREWSynchronizerPtr rw = TKWMREWSynchronizer::Create(flags);
        EXPECT_TRUE(rw->BeginWrite());
        EXPECT_TRUE(rw->BeginWrite());
        // Reads nested in a write are ended in mixed order with it. The read depth goes 1, 2, 1, 0
        // and reaches zero before the last EndWrite, so no read is left for the writer to take
        // again.
        rw->BeginRead();
        rw->BeginRead();
        rw->EndRead();
        rw->EndWrite();
        rw->EndRead();
        rw->EndWrite();

        // A reader keeps reading while a writer waits for it.
        rw->BeginRead();
        std::atomic<bool> wrote{false};
        std::thread writer([&] {
            rw->BeginWrite();
            wrote = true;
            rw->EndWrite();
        });
        rw->BeginRead();  // must not deadlock behind the waiting writer
        // Holds however the threads are scheduled: the main thread still reads, so the writer
        // cannot have got past BeginWrite.
        EXPECT_FALSE(wrote);
        rw->EndRead();
        rw->EndRead();
        writer.join();
        EXPECT_TRUE(wrote);
    }
}

TEST(KWMREWSynchronizer, ReadersShareAndAReaderMayAskToWrite) {
    IKWMREWSynchronizerPtr rw = TKWMREWSynchronizer::Create(KWFlags(rwGenerateStats));
    rw->BeginRead();
    EXPECT_TRUE(OnOtherThread([&] {
        rw->BeginRead();  // a second reader gets in at once
        bool reading = rw->ReadCount() == 2;
        rw->EndRead();
        return reading;
    }));
    // True because no other writer got in between. The read is given up only for the wait and is
    // still owed, hence the EndRead after EndWrite.
    EXPECT_TRUE(rw->BeginWrite());  // the only reader promotes itself
    EXPECT_TRUE(rw->IsWriting());
    EXPECT_EQ(rw->WritingThreadID(), GetCurrentThreadId());
    rw->EndWrite();
    rw->EndRead();
    EXPECT_FALSE(rw->IsReadingOrWriting());
    EXPECT_EQ(rw->LockTimeInSec(), 0);

    IKWDataPtr tree = rw->SaveToKWData();
    // The main thread's read and the other thread's make 2; the read that comes back after the
    // promotion is not counted as a new one.
    EXPECT_EQ(tree->ReadInteger("BeginReads"), 2);
    EXPECT_EQ(tree->ReadInteger("SimultaneousReads"), 1);
    EXPECT_EQ(tree->ReadInteger("ThreadStatsCount"), 2);
    // The revision level counts granted outermost writes, and there was one.
    EXPECT_EQ(tree->ReadKWData("MREW")->ReadInteger("RevisionLevel"), 1);
    for (const char* key : {"WritingThreadStat", "ReadFreeTime", "WriteFreeTime", "LogFlags", "MaxReadQueueLength",
                            "WriteWaitQueueLength", "MaxWriteQueueLength"})
        EXPECT_TRUE(tree->Exists(key)) << key;
    EXPECT_EQ(TKWMREWSynchronizer::Create()->LockTimeInSec(), -1);
}

TEST(KWMREWSynchronizer, StatisticsQueueAReaderBehindTheWriter) {
    IKWMREWSynchronizerPtr rw = TKWMREWSynchronizer::Create(KWFlags(rwGenerateStats, rwLogCollidedReadWithWrite));
    TKWTestDebugLines lines;
    rw->BeginWrite();
    std::thread reader([&] {
        rw->BeginRead();
        rw->EndRead();
    });
    while (rw->SaveToKWData()->ReadInteger("ReadWaitQueueLength") == 0) std::this_thread::yield();
    EXPECT_GT(rw->LockTimeInSec(), -1);
    EXPECT_TRUE(rw->SaveToKWData()->Exists("ReadWaitQueue"));
    // The reader is known to be queued by now, so the maximum queue length of 1 checked below is
    // certain.
    rw->EndWrite();
    reader.join();
    IKWDataPtr tree = rw->SaveToKWData();
    EXPECT_EQ(tree->ReadInteger("MaxReadQueueLength"), 1);
    EXPECT_EQ(tree->ReadInteger("ReadWaitQueueLength"), 0);
    EXPECT_EQ(tree->ReadInteger("EndReads"), 1);
    EXPECT_EQ(tree->ReadInteger("EndWrites"), 1);
    // The collision is booked on the entry of the writer that was in the way, not on the reader
    // that waited.
    EXPECT_EQ(tree->ReadKWData("WritingThreadStat")->ReadInteger("ReadCollisions"), 1);
    EXPECT_EQ(lines.Count("MREW-CollidedREADwithWRITE: {" + std::to_string(GetCurrentThreadId()) + "|"), 1);
}

TEST(KWMREWSynchronizer, TwoReadersAskingToWriteDoNotDeadlock) {
    IKWMREWSynchronizerPtr rw = TKWMREWSynchronizer::Create();
    std::latch bothReading(2);
    std::atomic<int> untouched{0};
    auto reader = [&] {
        rw->BeginRead();
        // Neither thread asks to write before both hold their read, which is the case that would
        // deadlock if a promoting reader kept its read while waiting.
        bothReading.arrive_and_wait();
        // Adds 1 for true and 0 for false, so the sum must be 1. A false answer still grants the
        // lock, and EndWrite is therefore called in both cases.
        untouched += rw->BeginWrite();  // the second to get in sees the first one's write
        rw->EndWrite();
        rw->EndRead();
    };
    std::thread a(reader), b(reader);
    a.join();
    b.join();
    EXPECT_EQ(untouched, 1);
    EXPECT_FALSE(rw->IsReadingOrWriting());
}

TEST(KWUniversalSynchronizer, DispatchesToTheWrappedLock) {
    // Each entry: the synchronizer and whether a write excludes another thread's write.
    struct TCase {
        const char* Name;
        std::function<IKWUniversalSynchronizerPtr()> Make;
        bool Exclusive;
    };
    const TCase cases[] = {
        {"unlocked", [] { return TKWUniversalSynchronizer::CreateUnlocked(); }, false},
        {"NRCS", [] { return TKWUniversalSynchronizer::Create(TKWNonRecursiveCriticalSection::Create()); }, true},
        {"CS", [] { return TKWUniversalSynchronizer::Create(TCriticalSection::Create()); }, true},
        {"KWCS", [] { return TKWUniversalSynchronizer::Create(TKWCriticalSection::Create()); }, true},
        {"UREW", [] { return TKWUniversalSynchronizer::Create(TKWUnlimitedReadExclusiveWriteSynchronizer::Create()); }, true},
        {"MREW", [] { return TKWUniversalSynchronizer::Create(TKWMREWSynchronizer::Create()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The direct synchronizer keeps a reference to the wrapper, which in turn keeps the lock;
        // without that the copied operations would point to a freed object.
        TKWDirectSynchronizer sync = TKWDirectSynchronizer::Create(c.Make());
        sync.BeginWrite();
        std::atomic<bool> entered{false};
        std::thread other([&] {
            sync.BeginWrite();
            entered = true;
            sync.EndWrite();
        });
        if (c.Exclusive) {
            // Gives the other thread up to 1000 chances to break in. The wait has to be bounded,
            // because with a working lock the flag stays false until EndWrite.
            for (int i = 0; i < 1000 && !entered; ++i) std::this_thread::yield();
            EXPECT_FALSE(entered);
        } else {
            while (!entered) std::this_thread::yield();
        }
        sync.EndWrite();
        other.join();
        EXPECT_TRUE(entered);
    }
    // Unlocked accepts any sequence.
    TKWDirectSynchronizer none = TKWDirectSynchronizer::CreateUnlocked();
    // Ends without a begin are fine only here, where each operation is bound to a method that does
    // nothing.
    none.EndWrite();
    none.EndRead();
    none.BeginRead();
}

// Eight threads add under each lock kind; a lost update or a deadlock fails the test.
TEST(KWLocksStress, EightThreadsLoseNoUpdate) {
    struct TCase {
        const char* Name;
        std::function<TKWDirectSynchronizer()> Make;
    };
    const TCase cases[] = {
        {"CS", [] { return TKWDirectSynchronizer::Create(TCriticalSection::Create()); }},
        {"NRCS", [] { return TKWDirectSynchronizer::Create(TKWNonRecursiveCriticalSection::Create()); }},
        {"UREW", [] { return TKWDirectSynchronizer::Create(TKWUnlimitedReadExclusiveWriteSynchronizer::Create()); }},
        {"KWCS", [] { return TKWDirectSynchronizer::Create(TKWCriticalSection::Create()); }},
        {"KWCS stats", [] { return TKWDirectSynchronizer::Create(TKWCriticalSection::Create(KWFlags(csGenerateStats))); }},
        {"MREW", [] { return TKWDirectSynchronizer::Create(TKWMREWSynchronizer::Create()); }},
        {"MREW stats", [] { return TKWDirectSynchronizer::Create(TKWMREWSynchronizer::Create(KWFlags(rwGenerateStats))); }},
    };
    constexpr int kThreads = 8, kRounds = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKWDirectSynchronizer sync = c.Make();
        // This lock lets readers in beside a writer, so a reader could see a changed and b not
        // yet; its readers are left out and only its writes are tested.
        const bool readersExcluded = std::string(c.Name) != "UREW";
        int64_t a = 0, b = 0;  // a writer keeps them equal
        // Atomic because several readers may hold a multi-reader lock together and count at the
        // same time.
        std::atomic<int> torn{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    // Each thread reads in every fourth round, 250 of 1000, shifted by its index:
                    // thread 0 starts at round 0, thread 1 at round 3. Reads thus fall among other
                    // threads' writes.
                    if (readersExcluded && (i + t) % 4 == 0) {
                        sync.BeginRead();
                        if (a != b) ++torn;
                        sync.EndRead();
                    }
                    sync.BeginWrite();
                    ++a;
                    ++b;
                    sync.EndWrite();
                }
            });
        for (auto& th : threads) th.join();
        // 8 threads times 1000 rounds gives 8000. The plain integers can be read without the lock,
        // as the joins have ended every writer.
        EXPECT_EQ(a, kThreads * kRounds);
        EXPECT_EQ(b, a);
        EXPECT_EQ(torn, 0);
    }
}

}  // namespace
}  // namespace kw

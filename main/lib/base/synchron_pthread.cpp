/*
 * Turns lock results into exceptions with fixed texts. The mutex and read/write classes pass each
 * LockFault through Check, while the condition variable calls pthread directly and compares the
 * return codes itself. The guards lock in their constructors and unlock in their destructors, so
 * their failures surface as the same exceptions. CConditionMutex waits on the mutex it inherits: a
 * caller locks the object, then waits on that same object.
 */
#include "main/lib/base/synchron_pthread.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "main/lib/base/debug_output.h"
#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/lib/base/synchron_pthread";

// The line comes from the caller, because __LINE__ written here would name this helper for every
// failure. [[noreturn]] lets TimedWaitMS end in this call without a return value.
[[noreturn]] void RaiseSync(const char* function, const char* message, int line) {
    RaiseException<CSynchronException>(message, function, kSourceFile, line);
}

// Raises the fault's fixed text; nothing for kNone.
void Check(kw::LockFault fault, const char* function, int line) {
    if (fault != kw::LockFault::kNone) RaiseSync(function, kw::LockFaultText(fault), line);
}

}  // namespace

CMutex::CMutex(int type) : m_mutex(type) {}

CMutex::~CMutex() {
    if (m_mutex.Destroy()) {
        DebugBreakHook();
        DebugOutputF("ERROR: Mutex still locked in mutex destructor! [0x%016zx]\n",
                    reinterpret_cast<std::size_t>(this));
    }
}

void CMutex::Lock() const { Check(m_mutex.Lock(), "Lock", __LINE__); }

void CMutex::Unlock() const { Check(m_mutex.Unlock(), "Unlock", __LINE__); }

bool CMutex::TryLock() const {
    const kw::LockFault fault = m_mutex.TryLock();
    // A busy mutex is an answer and not a failure, so it must be filtered out before Check, which
    // raises for everything but kNone.
    if (fault == kw::LockFault::kBusy) return false;
    Check(fault, "TryLock", __LINE__);
    return true;
}

CAutoLock::CAutoLock(const CMutex& mutex) : m_mutex(&mutex) { m_mutex->Lock(); }

CAutoLock::CAutoLock(const CMutex* mutex) : m_mutex(mutex) {
    // Raising here leaves the object unconstructed, so its destructor does not run and nothing is
    // unlocked.
    if (!m_mutex) RaiseSync("CAutoLock", kw::LockFaultText(kw::LockFault::kAutoLockWithoutMutex), __LINE__);
    m_mutex->Lock();
}

// Unlock can raise; without noexcept(false) an exception leaving the destructor would terminate
// the program.
CAutoLock::~CAutoLock() noexcept(false) {
    if (!m_mutex) {
        DebugOutputF("ERROR: Uninitialized mutex used for autolock\n");
        return;
    }
    m_mutex->Unlock();
}

CRWMutex::CRWMutex() { Init(); }

CRWMutex::~CRWMutex() {
    if (m_lock.Destroy()) {
        DebugOutputF("ERROR: Read/Write lock still locked in destructor\n");
    }
}

void CRWMutex::Init() { Check(m_lock.Init(), "Init", __LINE__); }

void CRWMutex::RLock() const { Check(m_lock.RLock(), "RLock", __LINE__); }

void CRWMutex::WLock() const { Check(m_lock.WLock(), "WLock", __LINE__); }

// Ends a read lock and a write lock alike, which is why CRWAutoLock need not remember its mode.
void CRWMutex::Unlock() const { Check(m_lock.Unlock(), "Unlock", __LINE__); }

// m_held becomes true only after a lock call has returned; that is how the destructor tells modes
// 0 and 1 from a mode such as 7.
CRWAutoLock::CRWAutoLock(const CRWMutex* lock, int mode) : m_lock(lock), m_held(false) {
    if (!m_lock) RaiseSync("CRWAutoLock", kw::LockFaultText(kw::LockFault::kAutoLockWithoutMutex), __LINE__);
    if (mode == kRead) {
        m_lock->RLock();
        m_held = true;
    } else if (mode == kWrite) {
        m_lock->WLock();
        m_held = true;
    }
}

CRWAutoLock::~CRWAutoLock() noexcept(false) {
    // Only a lock this object took is released: another mode took nothing.
    if (m_held) m_lock->Unlock();
}

// The mutex base is complete before Init runs. If Init raises, only that base is destroyed, and
// pthread_cond_destroy is not called on a condition variable that was never set up.
CConditionMutex::CConditionMutex() : CMutex(kRecursive) { Init(); }

CConditionMutex::~CConditionMutex() {
    if (pthread_cond_destroy(&m_cond) != 0) {
        DebugOutputF("ERROR: ConditionMutex could not be destroyed, possibly locked & waiting\n");
    }
}

void CConditionMutex::Init() {
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc == 0) {
        rc = pthread_cond_init(&m_cond, &attr);
        // The attributes matter only during pthread_cond_init, so they are released whether it
        // succeeded or not; rc keeps its result for the test below.
        pthread_condattr_destroy(&attr);
    }
    if (rc != 0) RaiseSync("Init", "Condition variable could not be initialized", __LINE__);
}

// Hold the mutex exactly once here: after a nested Lock the implicit unlock may not release it,
// and no other thread could get in. POSIX allows spurious wake-ups, so test the awaited state
// again after returning.
void CConditionMutex::Wait() const {
    if (pthread_cond_wait(&m_cond, m_mutex.Native()) != 0) RaiseSync("Wait", "Waiting on condition failed", __LINE__);
}

bool CConditionMutex::TimedWaitMS(int milliseconds) const {
    timespec now{};
    // A condition variable with default attributes measures its deadline on CLOCK_REALTIME, so the
    // current time must come from the same clock.
    clock_gettime(CLOCK_REALTIME, &now);
    // Whole milliseconds, rounded down. At 100 s and 999500000 ns this is 100999; a wait of 250
    // makes the deadline 101249, split below into 101 s and 249000000 ns. The remainder keeps
    // tv_nsec under one second, as pthread_cond_timedwait requires.
    const int64_t nowMs = (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) / 1000000;
    const uint64_t deadline = static_cast<uint64_t>(nowMs + milliseconds);
    timespec abs{};
    abs.tv_sec = static_cast<time_t>(deadline / 1000);
    abs.tv_nsec = static_cast<long>((deadline % 1000) * 1000000);
    const int rc = pthread_cond_timedwait(&m_cond, m_mutex.Native(), &abs);
    if (rc == 0) return true;
    if (rc == ETIMEDOUT) return false;
    // The raised text is fixed and carries no code, so the log entry is where rc is kept.
    KWLIB_LOG(1, kSourceFile, "pthread_cond_timedwait() returned with code %d", rc);
    RaiseSync("TimedWaitMS", "Waiting on condition failed!", __LINE__);
}

bool CConditionMutex::TimedWait(int seconds) const {
    // 32-bit signed product as the interface has always had it; wraps like the original.
    return TimedWaitMS(static_cast<int>(static_cast<uint32_t>(seconds) * 1000u));
}

void CConditionMutex::Signal() const {
    if (pthread_cond_signal(&m_cond) != 0) RaiseSync("Signal", "Invalid condition variable", __LINE__);
}

void CConditionMutex::Broadcast() const {
    if (pthread_cond_broadcast(&m_cond) != 0) RaiseSync("Broadcast", "Invalid condition variable", __LINE__);
}

}  // namespace kwlib

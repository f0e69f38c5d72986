#include "main/lib/base/synchron_pthread.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/lib/base/synchron_pthread";

[[noreturn]] void RaiseSync(const char* function, const char* message, int line) {
    RaiseException<CSynchronException>(message, function, kSourceFile, line);
}

void CheckLockResult(int rc, const char* function, int line) {
    if (rc == 0) return;
    if (rc == EAGAIN || rc == EDEADLK) RaiseSync(function, "Mutex deadlock detected", line);
    if (rc == EINVAL) RaiseSync(function, "Uninitialized mutex being used", line);
    RaiseSync(function, "Mutex error", line);
}

}  // namespace

CMutex::CMutex(int type) {
    // Results are not examined: a failed initialisation shows at the first Lock.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, type);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMutex::~CMutex() {
    if (pthread_mutex_destroy(&m_mutex) == EBUSY) {
        DebugBreakHook();
        std::printf("ERROR: Mutex still locked in mutex destructor! [0x%016zx]\n",
                    reinterpret_cast<std::size_t>(this));
        std::fflush(stdout);
    }
}

void CMutex::Lock() const { CheckLockResult(pthread_mutex_lock(&m_mutex), "Lock", __LINE__); }

void CMutex::Unlock() const {
    const int rc = pthread_mutex_unlock(&m_mutex);
    if (rc == 0) return;
    if (rc == EPERM) RaiseSync("Unlock", "Mutex not locked in this thread", __LINE__);
    if (rc == EINVAL) RaiseSync("Unlock", "Uninitialized mutex being used", __LINE__);
    RaiseSync("Unlock", "Mutex error", __LINE__);
}

bool CMutex::TryLock() const {
    const int rc = pthread_mutex_trylock(&m_mutex);
    if (rc == 0) return true;
    if (rc == EBUSY) return false;
    if (rc == EINVAL) RaiseSync("TryLock", "Uninitialized mutex being used", __LINE__);
    RaiseSync("TryLock", "Mutex error", __LINE__);
}

CAutoLock::CAutoLock(const CMutex& mutex) : m_mutex(&mutex) { m_mutex->Lock(); }

CAutoLock::CAutoLock(const CMutex* mutex) : m_mutex(mutex) {
    if (!m_mutex) RaiseSync("CAutoLock", "Uninitialized mutex used for autolock", __LINE__);
    m_mutex->Lock();
}

CAutoLock::~CAutoLock() noexcept(false) {
    if (!m_mutex) {
        std::printf("ERROR: Uninitialized mutex used for autolock\n");
        std::fflush(stdout);
        return;
    }
    m_mutex->Unlock();
}

CRWMutex::CRWMutex() { Init(); }

CRWMutex::~CRWMutex() {
    if (pthread_rwlock_destroy(&m_lock) == EBUSY) {
        std::printf("ERROR: Read/Write lock still locked in destructor\n");
        std::fflush(stdout);
    }
}

void CRWMutex::Init() {
    if (pthread_rwlock_init(&m_lock, nullptr) != 0)
        RaiseSync("Init", "Read/Write Lock initialization failed", __LINE__);
}

void CRWMutex::RLock() const {
    if (pthread_rwlock_rdlock(&m_lock) != 0) RaiseSync("RLock", "Read/Write lock's readlock deadlocked", __LINE__);
}

void CRWMutex::WLock() const {
    if (pthread_rwlock_wrlock(&m_lock) != 0)
        RaiseSync("WLock", "Read/Write lock's writelock is deadlocked", __LINE__);
}

void CRWMutex::Unlock() const {
    if (pthread_rwlock_unlock(&m_lock) != 0) RaiseSync("Unlock", "Read/Write lock's unlock failed", __LINE__);
}

CRWAutoLock::CRWAutoLock(const CRWMutex* lock, int mode) : m_lock(lock), m_held(false) {
    if (!m_lock) RaiseSync("CRWAutoLock", "Uninitialized mutex used for autolock", __LINE__);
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

CConditionMutex::CConditionMutex() : CMutex(kRecursive) { Init(); }

CConditionMutex::~CConditionMutex() {
    if (pthread_cond_destroy(&m_cond) != 0) {
        std::printf("ERROR: ConditionMutex could not be destroyed, possibly locked & waiting\n");
        std::fflush(stdout);
    }
}

void CConditionMutex::Init() {
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc == 0) {
        rc = pthread_cond_init(&m_cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    if (rc != 0) RaiseSync("Init", "Condition variable could not be initialized", __LINE__);
}

void CConditionMutex::Wait() const {
    if (pthread_cond_wait(&m_cond, &m_mutex) != 0) RaiseSync("Wait", "Waiting on condition failed", __LINE__);
}

bool CConditionMutex::TimedWaitMS(int milliseconds) const {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t nowMs = (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) / 1000000;
    const uint64_t deadline = static_cast<uint64_t>(nowMs + milliseconds);
    timespec abs{};
    abs.tv_sec = static_cast<time_t>(deadline / 1000);
    abs.tv_nsec = static_cast<long>((deadline % 1000) * 1000000);
    const int rc = pthread_cond_timedwait(&m_cond, &m_mutex, &abs);
    if (rc == 0) return true;
    if (rc == ETIMEDOUT) return false;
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

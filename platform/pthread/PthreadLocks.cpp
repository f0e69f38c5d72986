/*
 * Wraps pthread mutexes and read/write locks and turns their return codes into LockFault values,
 * whose fixed texts LockFaultText supplies. The mutex relies on the errors its pthread type
 * reports, while the read/write lock keeps a count that rises after a successful lock and falls
 * before the unlock. Each destructor ends its lock only if Destroy has not run, and for the
 * read/write lock only if Init succeeded.
 */
#include "platform/pthread/PthreadLocks.h"

#include <cerrno>

namespace kw {

const char* LockFaultText(LockFault fault) {
    switch (fault) {
    case LockFault::kNone:
    case LockFault::kBusy: return "";
    case LockFault::kMutexDeadlock: return "Mutex deadlock detected";
    case LockFault::kMutexUninitialized: return "Uninitialized mutex being used";
    case LockFault::kMutexNotOwner: return "Mutex not locked in this thread";
    case LockFault::kMutexError: return "Mutex error";
    case LockFault::kAutoLockWithoutMutex: return "Uninitialized mutex used for autolock";
    case LockFault::kRWInitFailed: return "Read/Write Lock initialization failed";
    case LockFault::kRWReadDeadlock: return "Read/Write lock's readlock deadlocked";
    case LockFault::kRWWriteDeadlock: return "Read/Write lock's writelock is deadlocked";
    case LockFault::kRWUnlockFailed: return "Read/Write lock's unlock failed";
    }
    return "";
}

PthreadMutex::PthreadMutex(int type) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, type);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

PthreadMutex::~PthreadMutex() {
    if (!m_destroyed) Destroy();
}

bool PthreadMutex::Destroy() {
    // Set even when the mutex turns out to be held, so the destructor makes no second attempt. The
    // owner can still unlock it and call Destroy again.
    m_destroyed = true;
    return pthread_mutex_destroy(&m_mutex) == EBUSY;
}

LockFault PthreadMutex::Lock() {
    const int rc = pthread_mutex_lock(&m_mutex);
    if (rc == 0) return LockFault::kNone;
    if (rc == EAGAIN || rc == EBUSY || rc == EDEADLK) return LockFault::kMutexDeadlock;
    if (rc == EINVAL) return LockFault::kMutexUninitialized;
    return LockFault::kMutexError;
}

LockFault PthreadMutex::Unlock() {
    const int rc = pthread_mutex_unlock(&m_mutex);
    if (rc == 0) return LockFault::kNone;
    if (rc == EPERM) return LockFault::kMutexNotOwner;
    if (rc == EINVAL) return LockFault::kMutexUninitialized;
    return LockFault::kMutexError;
}

LockFault PthreadMutex::TryLock() {
    const int rc = pthread_mutex_trylock(&m_mutex);
    if (rc == 0) return LockFault::kNone;
    // The owner of an error-checking mutex also gets kBusy here, where Lock would give
    // kMutexDeadlock; a recursive mutex goes one level deeper and gives kNone.
    if (rc == EBUSY) return LockFault::kBusy;
    if (rc == EINVAL) return LockFault::kMutexUninitialized;
    return LockFault::kMutexError;
}

PthreadRWLock::~PthreadRWLock() {
    if (m_ready) Destroy();
}

LockFault PthreadRWLock::Init() {
    if (pthread_rwlock_init(&m_lock, nullptr) != 0) return LockFault::kRWInitFailed;
    m_ready = true;
    return LockFault::kNone;
}

bool PthreadRWLock::Destroy() {
    m_ready = false;
    // The count is tested first, so a held lock never reaches pthread_rwlock_destroy. After two
    // RLock calls and one Unlock the count is 1 and the result is true.
    return m_holders.load() != 0 || pthread_rwlock_destroy(&m_lock) == EBUSY;
}

LockFault PthreadRWLock::RLock() {
    if (pthread_rwlock_rdlock(&m_lock) != 0) return LockFault::kRWReadDeadlock;
    // Counted only once the lock is held: a refused attempt leaves the count alone, so it needs no
    // Unlock.
    ++m_holders;
    return LockFault::kNone;
}

LockFault PthreadRWLock::WLock() {
    if (pthread_rwlock_wrlock(&m_lock) != 0) return LockFault::kRWWriteDeadlock;
    ++m_holders;
    return LockFault::kNone;
}

LockFault PthreadRWLock::Unlock() {
    int holders = m_holders.load();
    do {
        // Tested again on each turn, since a failed exchange reloads holders. If two threads both
        // read 2, one stores 1 and the other retries from 1 to 0; the count never drops below
        // zero.
        if (holders <= 0) return LockFault::kRWUnlockFailed;
    } while (!m_holders.compare_exchange_weak(holders, holders - 1));
    if (pthread_rwlock_unlock(&m_lock) != 0) return LockFault::kRWUnlockFailed;
    return LockFault::kNone;
}

}  // namespace kw

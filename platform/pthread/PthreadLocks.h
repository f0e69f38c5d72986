// The common core of the lock wrappers over POSIX threads: an error-checking or recursive mutex
// and a read/write lock that counts its holders. Misuse comes back as a LockFault; the wrappers
// above turn it into their own exception types and report destruction of a held lock in their
// own words.
#pragma once

#include <pthread.h>

#include <atomic>

namespace kw {

enum class LockFault {
    kNone,
    kBusy,  // a try-lock found the mutex held by another thread (not an error)
    kMutexDeadlock,
    kMutexUninitialized,
    kMutexNotOwner,
    kMutexError,
    kAutoLockWithoutMutex,
    kRWInitFailed,
    kRWReadDeadlock,
    kRWWriteDeadlock,
    kRWUnlockFailed,
};

// The fixed text of a fault, as the wrappers raise it ("" for kNone and kBusy).
const char* LockFaultText(LockFault fault);

class PthreadMutex {
public:
    static constexpr int kErrorCheck = PTHREAD_MUTEX_ERRORCHECK;
    static constexpr int kRecursive = PTHREAD_MUTEX_RECURSIVE;

    // Results are not examined: a failed initialisation shows at the first Lock.
    explicit PthreadMutex(int type);
    // Destroys the mutex unless Destroy has already been called.
    ~PthreadMutex();
    PthreadMutex(const PthreadMutex&) = delete;
    PthreadMutex& operator=(const PthreadMutex&) = delete;

    // Ends the mutex; true when it was still locked (it is then left alone).
    bool Destroy();

    // A second lock by the owner of an error-checking mutex, and a recursion count at its limit,
    // are kMutexDeadlock.
    LockFault Lock();
    LockFault Unlock();
    // kNone when locked now, kBusy when another thread holds the mutex.
    LockFault TryLock();

    // For waits on a condition variable.
    pthread_mutex_t* Native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
    bool m_destroyed = false;
};

class PthreadRWLock {
public:
    // Not yet usable: Init makes the lock.
    PthreadRWLock() = default;
    ~PthreadRWLock();
    PthreadRWLock(const PthreadRWLock&) = delete;
    PthreadRWLock& operator=(const PthreadRWLock&) = delete;

    // kRWInitFailed when the threads library refuses.
    LockFault Init();
    // Ends the lock; true when it was still held (it is then left alone).
    bool Destroy();

    LockFault RLock();
    LockFault WLock();
    // The threads library neither refuses an unlock of a free lock nor reports destroying a held
    // one, so the holders are counted here: an unlock with none is kRWUnlockFailed.
    LockFault Unlock();

private:
    pthread_rwlock_t m_lock{};
    std::atomic<int> m_holders{0};
    bool m_ready = false;
};

}  // namespace kw

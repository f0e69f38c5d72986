// Lock wrappers over POSIX threads.
//
// They add no policy: every error result of the threads library becomes a CSynchronException
// with a fixed text, and destructors report misuse on standard output instead of raising.
// Lock operations are const: locking does not count as a change of the owning object.
//
// Every mutex the library creates is recursive (kRecursive, the default): the owner thread
// may lock again and must unlock as often.
//
// Which to use: the support library (main/lib) uses these, since their failures are its own
// exceptions. The kit above it uses std::mutex or common/KWSyncObjs (TCriticalSection and
// TMultiReadExclusiveWriteSynchronizer are its counterparts of CMutex and CRWMutex); a wait for
// a condition there is a std::condition_variable or an event of platform/WinSync, not
// CConditionMutex.
#pragma once

#include <pthread.h>

#include "main/lib/base/exception.h"
#include "platform/pthread/PthreadLocks.h"

namespace kwlib {

class CMutex {
public:
    static constexpr int kRecursive = kw::PthreadMutex::kRecursive;

    explicit CMutex(int type = kRecursive);
    virtual ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() const;
    void Unlock() const;
    // True when locked now, false when another thread holds the mutex.
    bool TryLock() const;

protected:
    mutable kw::PthreadMutex m_mutex;
};

// Holds a CMutex from the end of construction to the start of destruction.
class CAutoLock {
public:
    explicit CAutoLock(const CMutex& mutex);
    // Raises "Uninitialized mutex used for autolock" for a null pointer.
    explicit CAutoLock(const CMutex* mutex);
    ~CAutoLock() noexcept(false);
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    const CMutex* m_mutex;
};

class CRWMutex {
public:
    CRWMutex();
    virtual ~CRWMutex();
    CRWMutex(const CRWMutex&) = delete;
    CRWMutex& operator=(const CRWMutex&) = delete;

    void Init();
    void RLock() const;
    void WLock() const;
    void Unlock() const;

private:
    mutable kw::PthreadRWLock m_lock;
};

// Mode 0 takes the read lock, mode 1 the write lock; any other mode takes nothing (and so
// releases nothing). A null lock raises like CAutoLock.
class CRWAutoLock {
public:
    enum Mode { kRead = 0, kWrite = 1 };
    CRWAutoLock(const CRWMutex* lock, int mode);
    ~CRWAutoLock() noexcept(false);
    CRWAutoLock(const CRWAutoLock&) = delete;
    CRWAutoLock& operator=(const CRWAutoLock&) = delete;

private:
    const CRWMutex* m_lock;
    bool m_held;
};

// A recursive mutex with a condition variable. Callers of Wait and the timed waits hold the
// object's own mutex (Lock or a CAutoLock on it).
class CConditionMutex : public CMutex {
public:
    CConditionMutex();
    ~CConditionMutex() override;

    void Init();
    void Wait() const;
    // Deadline on the system (wall) clock; true when woken, false on time-out. Negative
    // arguments give a deadline in the past.
    bool TimedWaitMS(int milliseconds) const;
    bool TimedWait(int seconds) const;
    void Signal() const;
    void Broadcast() const;

private:
    mutable pthread_cond_t m_cond;
};

}  // namespace kwlib

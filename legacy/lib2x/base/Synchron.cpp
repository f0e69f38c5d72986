#include "legacy/lib2x/base/Synchron.h"

#include <cerrno>
#include <cstdio>

namespace ynq {

CMutex::CMutex(Type type) {
  // A normal mutex checks errors, so that a second lock on the owning thread is reported as a
  // deadlock instead of hanging.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, type);
  pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

CMutex::~CMutex() {
  if (pthread_mutex_destroy(&m_mutex) == EBUSY) {
    std::printf("ERROR: Mutex still locked in mutex destructor\n");
    std::fflush(stdout);
  }
}

void CMutex::Lock() const {
  const int rc = pthread_mutex_lock(&m_mutex);
  if (rc == 0)
    return;
  if (rc == EBUSY || rc == EDEADLK)
    throw CSynchronException("Mutex deadlock detected", __LINE__);
  if (rc == EINVAL)
    throw CSynchronException("Uninitialized mutex being used", __LINE__);
  throw CSynchronException("Mutex error", __LINE__);
}

void CMutex::Unlock() const {
  const int rc = pthread_mutex_unlock(&m_mutex);
  if (rc == 0)
    return;
  if (rc == EPERM)
    throw CSynchronException("Mutex not locked in this thread", __LINE__);
  if (rc == EINVAL)
    throw CSynchronException("Uninitialized mutex being used", __LINE__);
  throw CSynchronException("Mutex error", __LINE__);
}

CAutoLock::CAutoLock(const CMutex* mutex) : m_mutex(mutex) {
  if (!m_mutex)
    throw CSynchronException("Uninitialized mutex used for autolock", __LINE__);
  m_mutex->Lock();
}

CAutoLock::~CAutoLock() {
  if (!m_mutex) {
    std::printf("ERROR: Uninitialized mutex used for autolock\n");
    std::fflush(stdout);
    return;
  }
  m_mutex->Unlock();
}

CRWMutex::CRWMutex() {
  if (pthread_rwlock_init(&m_lock, nullptr) != 0)
    throw CSynchronException("Read/Write Lock initialization failed", __LINE__);
}

CRWMutex::~CRWMutex() {
  if (m_holders.load() != 0 || pthread_rwlock_destroy(&m_lock) == EBUSY) {
    std::printf("ERROR: Read/Write lock still locked in destructor\n");
    std::fflush(stdout);
  }
}

void CRWMutex::RLock() const {
  if (pthread_rwlock_rdlock(&m_lock) != 0)
    throw CSynchronException("Read/Write lock's readlock deadlocked", __LINE__);
  ++m_holders;
}

void CRWMutex::WLock() const {
  if (pthread_rwlock_wrlock(&m_lock) != 0)
    throw CSynchronException("Read/Write lock's writelock is deadlocked", __LINE__);
  ++m_holders;
}

void CRWMutex::Unlock() const {
  int holders = m_holders.load();
  do {
    if (holders <= 0)
      throw CSynchronException("Read/Write lock's unlock failed", __LINE__);
  } while (!m_holders.compare_exchange_weak(holders, holders - 1));
  if (pthread_rwlock_unlock(&m_lock) != 0)
    throw CSynchronException("Read/Write lock's unlock failed", __LINE__);
}

} // namespace ynq

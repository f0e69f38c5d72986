#include "legacy/lib2x/base/Synchron.h"

#include <cstdio>

namespace ynq {

namespace {

void Check(kw::LockFault fault, int line) {
  if (fault != kw::LockFault::kNone)
    throw CSynchronException(kw::LockFaultText(fault), line);
}

} // namespace

CMutex::CMutex(Type type) : m_mutex(type) {}

CMutex::~CMutex() {
  if (m_mutex.Destroy()) {
    std::printf("ERROR: Mutex still locked in mutex destructor\n");
    std::fflush(stdout);
  }
}

void CMutex::Lock() const { Check(m_mutex.Lock(), __LINE__); }

void CMutex::Unlock() const { Check(m_mutex.Unlock(), __LINE__); }

CAutoLock::CAutoLock(const CMutex* mutex) : m_mutex(mutex) {
  if (!m_mutex)
    throw CSynchronException(kw::LockFaultText(kw::LockFault::kAutoLockWithoutMutex), __LINE__);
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

CRWMutex::CRWMutex() { Check(m_lock.Init(), __LINE__); }

CRWMutex::~CRWMutex() {
  if (m_lock.Destroy()) {
    std::printf("ERROR: Read/Write lock still locked in destructor\n");
    std::fflush(stdout);
  }
}

void CRWMutex::RLock() const { Check(m_lock.RLock(), __LINE__); }

void CRWMutex::WLock() const { Check(m_lock.WLock(), __LINE__); }

void CRWMutex::Unlock() const { Check(m_lock.Unlock(), __LINE__); }

} // namespace ynq

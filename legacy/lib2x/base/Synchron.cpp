/*
 * Turns the fault codes of the shared lock core into exceptions for locking calls and into printed
 * lines for destructors. CAutoLock builds on CMutex, so its faults take the same path through
 * Check.
 */
#include "legacy/lib2x/base/Synchron.h"

#include <cstdio>

namespace ynq {

namespace {

// The line passed in is that of the wrapper's own call in this source, not the line of the code
// that used the lock.
void Check(kw::LockFault fault, int line) {
  if (fault != kw::LockFault::kNone)
    throw CSynchronException(kw::LockFaultText(fault), line);
}

// Destructors do not raise: misuse found there goes to standard output at once.
void Report(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

} // namespace

CMutex::CMutex(Type type) : m_mutex(type) {}

CMutex::~CMutex() {
  if (m_mutex.Destroy())
    Report("ERROR: Mutex still locked in mutex destructor\n");
}

void CMutex::Lock() const { Check(m_mutex.Lock(), __LINE__); }

void CMutex::Unlock() const { Check(m_mutex.Unlock(), __LINE__); }

CAutoLock::CAutoLock(const CMutex* mutex) : m_mutex(mutex) {
  if (!m_mutex)
    throw CSynchronException(kw::LockFaultText(kw::LockFault::kAutoLockWithoutMutex), __LINE__);
  // If this throws, the object was never constructed and its destructor does not run, so no unlock
  // follows a failed lock.
  m_mutex->Lock();
}

CAutoLock::~CAutoLock() {
  if (!m_mutex) {
    Report("ERROR: Uninitialized mutex used for autolock\n");
    return;
  }
  m_mutex->Unlock();
}

CRWMutex::CRWMutex() { Check(m_lock.Init(), __LINE__); }

CRWMutex::~CRWMutex() {
  if (m_lock.Destroy())
    Report("ERROR: Read/Write lock still locked in destructor\n");
}

void CRWMutex::RLock() const { Check(m_lock.RLock(), __LINE__); }

void CRWMutex::WLock() const { Check(m_lock.WLock(), __LINE__); }

// One call releases either kind of hold, read or write.
void CRWMutex::Unlock() const { Check(m_lock.Unlock(), __LINE__); }

} // namespace ynq

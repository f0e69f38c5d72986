// Lock wrappers of the 2.x library over the POSIX-threads lock core it shares with the support
// library. Every fault becomes a CSynchronException with the core's fixed text; destructors report
// misuse on standard output in this library's own words.
#pragma once

#include "legacy/lib2x/base/Exception.h"
#include "platform/pthread/PthreadLocks.h"

namespace ynq {

class CSynchronException : public CException {
public:
  CSynchronException(const char* text, int line) : CException(text, "synchron", line) {}
};

class CMutex {
public:
  // A normal mutex checks errors, so that a second lock on the owning thread is reported as a
  // deadlock instead of hanging.
  enum Type { kNormal = kw::PthreadMutex::kErrorCheck, kRecursive = kw::PthreadMutex::kRecursive };
  explicit CMutex(Type type = kNormal);
  virtual ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  void Lock() const;
  void Unlock() const;

private:
  mutable kw::PthreadMutex m_mutex;
};

// Holds a CMutex for its scope.
class CAutoLock {
public:
  // Raises "Uninitialized mutex used for autolock" for a null pointer.
  explicit CAutoLock(const CMutex* mutex);
  ~CAutoLock();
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

  void RLock() const;
  void WLock() const;
  void Unlock() const;

private:
  mutable kw::PthreadRWLock m_lock;
};

} // namespace ynq

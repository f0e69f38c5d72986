// Lock wrappers of the 2.x library over POSIX threads. Every error result of the threads library
// becomes a CSynchronException with a fixed text; destructors report misuse on standard output.
#pragma once

#include <pthread.h>

#include <atomic>

#include "legacy/lib2x/base/Exception.h"

namespace ynq {

class CSynchronException : public CException {
public:
  CSynchronException(const char* text, int line) : CException(text, "synchron", line) {}
};

class CMutex {
public:
  enum Type { kNormal = PTHREAD_MUTEX_ERRORCHECK, kRecursive = PTHREAD_MUTEX_RECURSIVE };
  explicit CMutex(Type type = kNormal);
  virtual ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  void Lock() const;
  void Unlock() const;

private:
  mutable pthread_mutex_t m_mutex;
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
  mutable pthread_rwlock_t m_lock;
  // Holders now: the threads library neither refuses an unlock of a free lock nor reports
  // destroying a held one.
  mutable std::atomic<int> m_holders{0};
};

} // namespace ynq

#pragma once
// The 1.x library's locks: an abstract lock, a semaphore of count one, a mutex that is recursive per
// thread, the scoped lock, the common object bases and the synchronised buffer that hands pointers
// from one thread to another. These are the library's only locks; an object that takes two states
// their order.
#include <atomic>
#include <cstdint>

#include "legacy/lib1x/platform/Kernel.h"

namespace NBase {

class CSync {
public:
  virtual int Lock(int timeout) = 0;
  virtual void Unlock() = 0;
  virtual ~CSync() = default;
};

class CSemaphore : public CSync {
public:
  CSemaphore() = default;
  // The name is neither used nor kept (the semaphore is unnamed).
  explicit CSemaphore(const char* name);
  // Waits in slices of one second until the semaphore is obtained; the argument is not used.
  int Lock(int timeout) override;
  // Frees the semaphore whatever its state was.
  void Unlock() override;
  ~CSemaphore() override;

protected:
  CBinarySemaphore semaphore_;
};

class CMutex : public CSemaphore {
public:
  CMutex() = default;
  explicit CMutex(const char* name);
  // A copy has a semaphore of its own and is free; assignment copies no lock state.
  CMutex(const CMutex&);
  CMutex& operator=(const CMutex&) { return *this; }
  int Lock(int timeout) override;
  // Nothing when the caller does not own the mutex or holds no count.
  void Unlock() override;

  uint32_t Owner() const { return owner_.load(std::memory_order_acquire); }
  int Count() const { return count_.load(std::memory_order_acquire); }

private:
  // Written only by the owning thread or by one that has just taken the semaphore; atomics so that
  // another thread's owner check is a defined read.
  std::atomic<uint32_t> owner_{0};
  std::atomic<int32_t> count_{0};
};

// Locks in its constructor, unlocks in its destructor (also when an exception passes).
class CSyncLock {
public:
  explicit CSyncLock(CSync* sync) : sync_(sync) { sync_->Lock(0); }
  CSyncLock(const CSyncLock&) = delete;
  CSyncLock& operator=(const CSyncLock&) = delete;
  ~CSyncLock() { sync_->Unlock(); }

private:
  CSync* sync_;
};

class CKWObject {
public:
  CKWObject() = default;
  CKWObject(const CKWObject&) = default;
  CKWObject& operator=(const CKWObject&) = default;
  virtual ~CKWObject() = default;
};

class CKWSyncObject : public CKWObject, public CMutex {
public:
  explicit CKWSyncObject(const char* name = nullptr) : CMutex(name) {}
  ~CKWSyncObject() override { terminating_.store(true, std::memory_order_release); }
  bool IsTerminating() const { return terminating_.load(std::memory_order_acquire); }

private:
  std::atomic<bool> terminating_{false};
};

// A ring of 2^log2Capacity pointers under its own mutex (log2Capacity 0 to 30; others throw
// std::length_error). Items are not owned.
class CSynchronBuffer : public CMutex {
public:
  CSynchronBuffer(int log2Capacity, int userValue, const char* name = nullptr);
  CSynchronBuffer(const CSynchronBuffer&) = delete;
  CSynchronBuffer& operator=(const CSynchronBuffer&) = delete;
  // Waits for a Push or Pop of another thread to finish first.
  ~CSynchronBuffer() override;

  bool Push(void* item);
  // nullptr when empty.
  void* Pop();
  int WriteIndex() const { return write_; }
  int ReadIndex() const { return read_; }

  int userValue;
  // Read by the owners to drain the buffer (pop while count >= 1).
  std::atomic<int> count{0};
  const int capacity;
  const int mask;

private:
  void** items_;
  int write_ = 0;
  int read_ = 0;
};

} // namespace NBase

#include "legacy/lib1x/base/Sync.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace NBase {
namespace {

int CheckedLog2(int log2Capacity) {
  if (log2Capacity < 0 || log2Capacity > 30)
    throw std::length_error("CSynchronBuffer: capacity must be 2^0 to 2^30");
  return log2Capacity;
}

} // namespace

CSemaphore::CSemaphore(const char*) {}

int CSemaphore::Lock(int) {
  while (!semaphore_.Wait(1000)) {
  }
  return 0;
}

// One release frees a semaphore of count one whatever its state. Releasing again until a release
// fails would also free the semaphore for a waiter that took it between the two releases, and two
// threads would hold it.
void CSemaphore::Unlock() { semaphore_.Release(); }

CSemaphore::~CSemaphore() { Unlock(); }

CMutex::CMutex(const char* name) : CSemaphore(name) {}

CMutex::CMutex(const CMutex&) : CSemaphore() {}

int CMutex::Lock(int timeout) {
  const uint32_t self = CurrentThreadId();
  // Owner and count are written only by the thread holding the semaphore: plain stores, no locked
  // instructions beyond the semaphore's own.
  if (owner_.load(std::memory_order_acquire) == self) {
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return 0;
  }
  CSemaphore::Lock(timeout);
  count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  owner_.store(self, std::memory_order_release);
  return 0;
}

void CMutex::Unlock() {
  if (owner_.load(std::memory_order_acquire) != CurrentThreadId() || count_.load(std::memory_order_relaxed) <= 0)
    return;
  const int32_t left = count_.load(std::memory_order_relaxed) - 1;
  count_.store(left, std::memory_order_relaxed);
  if (left == 0) {
    owner_.store(0, std::memory_order_release);
    CSemaphore::Unlock();
  }
}

CSynchronBuffer::CSynchronBuffer(int log2Capacity, int userValue_, const char* name)
    : CMutex(name), userValue(userValue_), capacity(1 << CheckedLog2(log2Capacity)), mask((1 << log2Capacity) - 1),
      items_(static_cast<void**>(std::calloc(static_cast<size_t>(1) << log2Capacity, sizeof(void*)))) {
  if (items_ == nullptr)
    throw std::bad_alloc();
}

CSynchronBuffer::~CSynchronBuffer() {
  Lock(0);
  std::free(items_);
  items_ = nullptr;
  Unlock();
}

bool CSynchronBuffer::Push(void* item) {
  CSyncLock lock(this);
  if (count.load(std::memory_order_relaxed) == capacity)
    return false;
  items_[write_] = item;
  write_ = (write_ + 1) & mask;
  count.fetch_add(1, std::memory_order_release);
  return true;
}

void* CSynchronBuffer::Pop() {
  CSyncLock lock(this);
  if (count.load(std::memory_order_relaxed) == 0)
    return nullptr;
  void* item = items_[read_];
  items_[read_] = nullptr;
  read_ = (read_ + 1) & mask;
  count.fetch_sub(1, std::memory_order_release);
  return item;
}

} // namespace NBase

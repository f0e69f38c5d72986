/*
 * Supplies thread ids, run time, cycle counts, heap blocks and a binary semaphore on Linux. The
 * id, time and cycle calls look at an atomic function pointer first and ask the system when it is
 * null; both allocators consult an atomic hook before they allocate. The semaphore's state is two
 * atomics: a count of 0 or 1, and the number of threads about to sleep or sleeping, which lets
 * Release skip the wake-up call when there are none.
 */
#include "legacy/lib1x/platform/Kernel.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

namespace NBase {
namespace {

uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Run time counts from the moment the library is loaded.
const uint64_t loadTime = MonotonicMilliseconds();

std::atomic<ThreadIdSource> threadIdSource{nullptr};
std::atomic<MillisecondSource> runTimeSource{nullptr};
std::atomic<CycleSource> cycleSource{nullptr};
std::atomic<HeapFailureHook> heapFailureHook{nullptr};

bool Refused(size_t bytes) {
  // Loaded once, so the pointer that is tested is also the one that is called, even if another
  // thread swaps the hook in between.
  HeapFailureHook hook = heapFailureHook.load(std::memory_order_acquire);
  return hook != nullptr && hook(bytes);
}

} // namespace

uint32_t CurrentThreadId() {
  if (ThreadIdSource source = threadIdSource.load(std::memory_order_acquire))
    return source();
  // gettid is a system call; a thread's id never changes.
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

uint64_t RunTimeMilliseconds() {
  if (MillisecondSource source = runTimeSource.load(std::memory_order_acquire))
    return source();
  return MonotonicMilliseconds() - loadTime;
}

uint64_t CycleCounter() {
  if (CycleSource source = cycleSource.load(std::memory_order_acquire))
    return source();
  return __rdtsc();
}

void SetThreadIdSource(ThreadIdSource source) { threadIdSource.store(source, std::memory_order_release); }
void SetRunTimeSource(MillisecondSource source) { runTimeSource.store(source, std::memory_order_release); }
void SetCycleSource(CycleSource source) { cycleSource.store(source, std::memory_order_release); }
void SetHeapFailureHook(HeapFailureHook hook) { heapFailureHook.store(hook, std::memory_order_release); }

void* HeapAllocate(size_t bytes) {
  if (Refused(bytes))
    return nullptr;
  return std::malloc(bytes);
}

void* HeapAllocateAligned(size_t alignment, size_t bytes) {
  if (Refused(bytes))
    return nullptr;
  void* p = nullptr;
  if (posix_memalign(&p, alignment, bytes) != 0)
    return nullptr;
  return p;
}

// Takes blocks from both allocators, as memory from posix_memalign is released with free too; null
// is allowed.
void HeapFree(void* p) { std::free(p); }

bool CBinarySemaphore::Wait(uint32_t milliseconds) {
  // Held locks are short: spin a little before sleeping in the kernel.
  for (int spin = 0; spin < 200; ++spin) {
    // Set anew in each round, because a failed exchange overwrites it with the count it found. The
    // plain load before the exchange spares the cache line while the semaphore is taken.
    int free = 1;
    if (count_.load(std::memory_order_relaxed) == 1 && count_.compare_exchange_strong(free, 0, std::memory_order_acquire))
      return true;
    _mm_pause();
  }
  // Fixed once, so repeated wake-ups do not lengthen the total wait. With 0 milliseconds the spin
  // and one last try still take place.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int expected = 1;
    if (count_.compare_exchange_strong(expected, 0, std::memory_order_acquire))
      return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
      return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // The futex wait takes a relative time: 1500 ms left become 1 s and 500000000 ns.
    timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // The kernel sleeps only while the count is still 0, so a release between the failed take and
    // this call is not missed.
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    // The result is not needed: after a wake-up, a time-out, a signal or a changed count, the loop
    // tries again and then looks at the time left. A woken thread may find the count already taken
    // by a spinning one.
    syscall(SYS_futex, reinterpret_cast<int*>(&count_), FUTEX_WAIT_PRIVATE, 0, &timeout, nullptr, 0);
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
  }
}

bool CBinarySemaphore::Release() {
  int expected = 0;
  if (!count_.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
    return false;
  // The count is set before the waiters are read, while Wait raises the waiters before the kernel
  // checks the count. In this order at least one side notices the other, so no sleeper is missed.
  // One thread is woken because one can take the count.
  if (waiters_.load(std::memory_order_seq_cst) > 0)
    syscall(SYS_futex, reinterpret_cast<int*>(&count_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  return true;
}

} // namespace NBase

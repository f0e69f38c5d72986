#pragma once
// The Windows kernel services the 1.x library was written against, on POSIX: thread ids, the
// library's run-time clock, the processor's cycle counter, an unnamed semaphore of count one and the
// C run-time heap. Each source can be replaced by a test (ids, times and failing allocations).
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace NBase {

// The calling thread's id (gettid) unless a test installed its own source.
uint32_t CurrentThreadId();
// Milliseconds of run time since the library was loaded (CLOCK_MONOTONIC: Linux's clock() counts
// processor time, not run time).
uint64_t RunTimeMilliseconds();
// The processor's time-stamp counter.
uint64_t CycleCounter();

using ThreadIdSource = uint32_t (*)();
using MillisecondSource = uint64_t (*)();
using CycleSource = uint64_t (*)();
// nullptr puts the system's source back. Install sources before threads use them.
void SetThreadIdSource(ThreadIdSource source);
void SetRunTimeSource(MillisecondSource source);
void SetCycleSource(CycleSource source);

// The C run-time heap the library allocates from. A test may make requests fail: the hook sees the
// size asked for and returns true to refuse it.
using HeapFailureHook = bool (*)(size_t bytes);
void SetHeapFailureHook(HeapFailureHook hook);
void* HeapAllocate(size_t bytes);
void* HeapAllocateAligned(size_t alignment, size_t bytes);
void HeapFree(void* p);

// An unnamed semaphore with initial and maximum count one, on a futex: taking and giving a free
// semaphore makes no system call.
class CBinarySemaphore {
public:
  CBinarySemaphore() = default;
  CBinarySemaphore(const CBinarySemaphore&) = delete;
  CBinarySemaphore& operator=(const CBinarySemaphore&) = delete;
  // Takes the count when it comes within the time; false on time-out.
  bool Wait(uint32_t milliseconds);
  // Gives the count back; false when it is already there (the count never exceeds one).
  bool Release();

private:
  std::atomic<int> count_{1};
  std::atomic<int> waiters_{0};
};

} // namespace NBase

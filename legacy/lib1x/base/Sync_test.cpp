/*
 * Exercises the mutex, the semaphore beneath it and the pointer ring built on the mutex, both on
 * one thread and under contention. Where blocking matters, a second thread tries the lock and is
 * joined, so a lock that is never released shows up as a test that hangs. The ring is checked
 * first for order and limits, then for loss and duplication with several producers.
 */
#include "legacy/lib1x/base/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace NBase {
namespace {

TEST(Lib1xMutex, IsRecursivePerThreadAndIgnoresUnlocksOfOthers) {
  CMutex mutex;
  mutex.Lock(0);
  mutex.Lock(0);
  mutex.Lock(0);
  mutex.Unlock();
  mutex.Unlock();
  // Three locks less two unlocks leave a count of 1, so the thread must still own the mutex.
  EXPECT_EQ(mutex.Owner(), CurrentThreadId());
  EXPECT_EQ(mutex.Count(), 1);

  std::thread other([&] { mutex.Unlock(); }); // not the owner: nothing happens
  other.join();
  EXPECT_EQ(mutex.Count(), 1);

  mutex.Unlock();
  EXPECT_EQ(mutex.Owner(), 0u);
  EXPECT_EQ(mutex.Count(), 0);
  mutex.Unlock(); // count 0: nothing
  EXPECT_EQ(mutex.Count(), 0);

  std::atomic<bool> got{false};
  std::thread taker([&] {
    CSyncLock lock(&mutex);
    got = true;
  });
  taker.join();
  EXPECT_TRUE(got);
}

TEST(Lib1xMutex, SerialisesThreadsThatTakeItRecursively) {
  CMutex mutex;
  // A plain long: only the mutex keeps the increments from being lost. Eight threads of 2000
  // rounds give 16000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        CSyncLock outer(&mutex);
        // Taken again by the owner, this only raises the count to 2; its release must not free the
        // mutex while outer still holds it.
        CSyncLock inner(&mutex);
        ++counter;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, 16000);
}

TEST(Lib1xSemaphore, UnlockOfAFreeSemaphoreLeavesItAtOneCount) {
  CSemaphore semaphore;
  // If releases added up, the two here would let a second taker through while the first still
  // holds the semaphore.
  semaphore.Unlock();
  semaphore.Unlock();
  semaphore.Lock(0);
  // Taken once: a second taker must wait until the owner unlocks.
  std::atomic<bool> second{false};
  std::thread other([&] {
    semaphore.Lock(0);
    second = true;
    semaphore.Unlock();
  });
  // Gives the other thread time to reach its Lock. If it starts later than this, the check below
  // still passes, so a slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second);
  semaphore.Unlock();
  other.join();
  EXPECT_TRUE(second);
}

struct Guarded : CMutex {
  int value = 5;
};

TEST(Lib1xMutex, ACopyOfALockedObjectIsFreeWithItsOwnSemaphore) {
  Guarded original;
  original.Lock(0);
  // The implicit copy constructor copies value but calls CMutex's own copy constructor, which
  // starts with no owner and a count of 0.
  Guarded copy(original);
  EXPECT_EQ(copy.value, 5);
  EXPECT_EQ(copy.Owner(), 0u);
  EXPECT_EQ(copy.Count(), 0);
  std::thread other([&] {
    CSyncLock lock(&copy); // would block forever if the copy shared the locked semaphore
  });
  other.join();
  Guarded assigned;
  // CMutex's assignment leaves the target's lock state alone, so assigned stays free although
  // original is locked.
  assigned = original;
  EXPECT_EQ(assigned.Owner(), 0u);
  original.Unlock();
}

TEST(Lib1xSynchronBuffer, TakesItsCapacityInOrderAndWraps) {
  // The capacity is 2^3 = 8 pointers; 7 is only the user value.
  CSynchronBuffer buffer(3, 7);
  EXPECT_EQ(buffer.capacity, 8);
  int items[9];
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(buffer.Push(&items[i]));
  EXPECT_FALSE(buffer.Push(&items[8]));
  EXPECT_EQ(buffer.count, 8);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(buffer.Pop(), &items[i]);
  EXPECT_EQ(buffer.Pop(), nullptr);
  // The eighth step computes (7 + 1) & 7 = 0, which brings both indices back to the start.
  EXPECT_EQ(buffer.WriteIndex(), 0);
  EXPECT_EQ(buffer.ReadIndex(), 0);
  EXPECT_THROW(CSynchronBuffer(31, 0), std::length_error);
  EXPECT_THROW(CSynchronBuffer(-1, 0), std::length_error);
}

TEST(Lib1xSynchronBuffer, HandsEveryItemFromProducersToAConsumerOnce) {
  // Only 16 places for 10000 items, so producers can find the ring full and must retry.
  CSynchronBuffer buffer(4, 0);
  constexpr int perProducer = 5000;
  std::vector<int> items(2 * perProducer);
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i)
        while (!buffer.Push(&items[p * perProducer + i]))
          std::this_thread::yield();
    });
  std::vector<int> seen(items.size(), 0);
  int received = 0;
  while (received < static_cast<int>(items.size())) {
    if (void* item = buffer.Pop()) {
      // The pointer's distance from the start of items is the item's number.
      ++seen[static_cast<int*>(item) - items.data()];
      ++received;
    } else {
      std::this_thread::yield();
    }
  }
  for (auto& producer : producers)
    producer.join();
  // The loop above ended after 10000 receipts; a lost item would show here as 0 and a repeated one
  // as 2 or more.
  for (int count : seen)
    ASSERT_EQ(count, 1);
}

} // namespace
} // namespace NBase

/*
 * Checks that the smart pointer deletes its object exactly once under concurrent copying, and that
 * a count left over at destruction is printed.
 */
#include "legacy/lib2x/base/RefCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ynq {
namespace {

struct Counted : CRefCounter {
  explicit Counted(int* deaths) : deaths(deaths) {}
  ~Counted() override { ++*deaths; }
  int* deaths;
};

TEST(Lib2xRefCounter, LastReferenceDeletesOnceAcrossThreads) {
  int deaths = 0;
  {
    TCRefPtr<Counted> p(new Counted(&deaths));
    std::vector<std::thread> threads;
    // Capturing p by copy gives each thread its own reference. Once all are joined only p's is
    // left, hence the count of 1.
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([p] {
        for (int i = 0; i < 1000; ++i) {
          TCRefPtr<Counted> copy(p);
          TCRefPtr<Counted> other;
          other = copy;
          other = other;
        }
      });
    for (auto& t : threads)
      t.join();
    EXPECT_EQ(p->GetRefCount(), 1);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(Lib2xRefCounter, CountLeftAtDestructionIsReported) {
  testing::internal::CaptureStdout();
  {
    int deaths = 0;
    Counted c(&deaths);
    // Nothing releases this reference, so the object leaves scope with a count of 1.
    c.AddRef();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ist eine klaine error: refcounter isn't null: 1 \n");
}

} // namespace
} // namespace ynq

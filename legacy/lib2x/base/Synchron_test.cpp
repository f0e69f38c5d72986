#include "legacy/lib2x/base/Synchron.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace ynq {
namespace {

// These tests misuse locks on purpose (foreign unlocks, destroying held locks), which the thread
// sanitizer reports as errors of its own.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "deliberate lock misuse"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

std::string Raised(void (*step)()) {
  try {
    step();
  } catch (const CSynchronException& e) {
    return e.what();
  }
  return "nothing raised";
}

TEST(Lib2xSynchron, MisuseRaisesTheFixedTexts) {
  SKIP_UNDER_TSAN();
  struct Case {
    void (*step)();
    const char* what;
  } cases[] = {
      {[] {
         CMutex m;
         m.Lock();
         try {
           m.Lock();
         } catch (...) {
           m.Unlock();
           throw;
         }
       },
       "Mutex deadlock detected"},
      {[] {
         CMutex m;
         m.Unlock();
       },
       "Mutex not locked in this thread"},
      {[] { CAutoLock lock(nullptr); }, "Uninitialized mutex used for autolock"},
      {[] {
         CRWMutex rw;
         rw.Unlock();
       },
       "Read/Write lock's unlock failed"},
      {[] {
         CRWMutex rw;
         rw.WLock();
         try {
           rw.WLock();
         } catch (...) {
           rw.Unlock();
           throw;
         }
       },
       "Read/Write lock's writelock is deadlocked"},
      {[] {
         CRWMutex rw;
         rw.WLock();
         try {
           rw.RLock();
         } catch (...) {
           rw.Unlock();
           throw;
         }
       },
       "Read/Write lock's readlock deadlocked"},
  };
  for (const Case& c : cases) {
    const std::string what = Raised(c.step);
    EXPECT_EQ(what.substr(0, 20), "Exception [synchron:") << c.what;
    EXPECT_NE(what.find(std::string("] - ") + c.what), std::string::npos) << what;
  }
}

TEST(Lib2xSynchron, RecursiveMutexNestsOnOneThreadAndExcludesOthers) {
  SKIP_UNDER_TSAN();
  CMutex m(CMutex::kRecursive);
  m.Lock();
  m.Lock();
  bool other_got_it = true;
  std::thread([&] {
    // A normal pthread trylock is not part of the wrapper; the other thread's lock would block,
    // so it probes through a try on the raw state by unlocking: not owner.
    try {
      m.Unlock();
    } catch (const CSynchronException&) {
      other_got_it = false;
    }
  }).join();
  EXPECT_FALSE(other_got_it);
  m.Unlock();
  m.Unlock();
}

TEST(Lib2xSynchron, DestroyingHeldLocksReportsOnStandardOutput) {
  SKIP_UNDER_TSAN();
  testing::internal::CaptureStdout();
  {
    auto* m = new CMutex();
    m->Lock();
    delete m;
  }
  {
    CRWMutex rw;
    rw.RLock();
  }
  {
    CAutoLock* lock = nullptr;
    try {
      lock = new CAutoLock(nullptr);
    } catch (const CSynchronException&) {
    }
    EXPECT_EQ(lock, nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: Mutex still locked in mutex destructor\nERROR: Read/Write lock still locked in destructor\n");
}

} // namespace
} // namespace ynq

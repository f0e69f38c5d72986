/*
 * Loads a small library that has a thread_local object and checks what dlclose does to it. The
 * library's function points the calling thread's object at a counter that the object's destructor
 * raises, so the counter tells how many objects were destroyed. One test lets a helper thread end
 * before dlclose, the other keeps it alive across dlclose; both then ask the loader whether the
 * library is still mapped.
 */
#include "platform/module/ModuleThreadExit.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using TTouch = void (*)(std::atomic<int>*, bool);

// Whether an object of this file name is loaded.
bool Mapped(const std::string& AFile) {
    struct TSearch {
        std::string Name;
        bool Found = false;
    } search{AFile.substr(AFile.rfind('/') + 1)};
    // The callback is passed as a C function pointer, so the lambda captures nothing and reaches
    // the search through AData. Returning 0 keeps the walk over the loaded objects going.
    dl_iterate_phdr(
        [](dl_phdr_info* AInfo, size_t, void* AData) {
            auto* s = static_cast<TSearch*>(AData);
            const std::string file = AInfo->dlpi_name ? AInfo->dlpi_name : "";
            if (file.size() >= s->Name.size() && file.compare(file.size() - s->Name.size(), s->Name.size(), s->Name) == 0) s->Found = true;
            return 0;
        },
        &search);
    return search.Found;
}

struct TLibrary {
    void* Handle = dlopen(KW_TEST_THREAD_LOCAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    TTouch Touch() const {
        TTouch touch = nullptr;
        void* found = dlsym(Handle, "kw_touch_thread_local");
        // Copies the bytes of the address because standard C++ does not promise a cast from void*
        // to a function pointer.
        std::memcpy(&touch, &found, sizeof found);
        return touch;
    }
};

// Objects of the unloading thread and of a thread that ended before: both destroyed, the library
// gone; loaded again it works as the first time.
TEST(ModuleThreadExit, ObjectsOfTheUnloadingThreadDoNotKeepTheLibraryLoaded) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TLibrary library;
        ASSERT_NE(library.Handle, nullptr) << dlerror();
        const TTouch touch = library.Touch();
        ASSERT_NE(touch, nullptr);
        std::atomic<int> destroyed{0};
        touch(&destroyed, true);
        // join returns after this thread's object is destroyed, so the count is 1 while the outer
        // thread's object still lives.
        std::thread([&] { touch(&destroyed, true); }).join();
        EXPECT_EQ(destroyed.load(), 1) << "the ended thread's object";
        ASSERT_EQ(dlclose(library.Handle), 0);
        EXPECT_EQ(destroyed.load(), 2) << "the unloading thread's object";
        EXPECT_FALSE(Mapped(KW_TEST_THREAD_LOCAL_LIBRARY));
    }
}

// A thread that ends after the library went calls nothing of it.
TEST(ModuleThreadExit, AThreadEndingAfterTheUnloadCallsIntoNothing) {
    TLibrary library;
    ASSERT_NE(library.Handle, nullptr) << dlerror();
    const TTouch touch = library.Touch();
    std::atomic<int> destroyed{0};
    std::mutex lock;
    std::condition_variable changed;
    bool touched = false, unloaded = false;
    std::thread later([&] {
        // With false the object's text stays empty: its destructor is not expected to run, so it
        // must own no memory.
        touch(&destroyed, false);
        std::unique_lock held(lock);
        touched = true;
        changed.notify_all();
        changed.wait(held, [&] { return unloaded; });
    });
    {
        // dlclose must wait until the other thread has made its object, or the test would prove
        // nothing.
        std::unique_lock held(lock);
        changed.wait(held, [&] { return touched; });
    }
    ASSERT_EQ(dlclose(library.Handle), 0);
    EXPECT_FALSE(Mapped(KW_TEST_THREAD_LOCAL_LIBRARY));
    {
        std::lock_guard held(lock);
        unloaded = true;
        changed.notify_all();
    }
    later.join();
    EXPECT_EQ(destroyed.load(), 0);
}

}  // namespace

#include "platform/module/ModuleThreadExit.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace kw::module {

namespace {

struct TEntry {
    void (*Destroy)(void*);
    void* Object;
    TEntry* Next;
};

// Trivially destructible, so it registers nothing itself.
thread_local TEntry* tEntries = nullptr;

pthread_key_t GThreadEnd;
std::atomic<bool> GOpen{false};
char GMarker;

void RunEntries() {
    // A destructor may make another object of the thread: it goes on the list and is run next.
    while (TEntry* e = tEntries) {
        tEntries = e->Next;
        e->Destroy(e->Object);
        delete e;
    }
}

void AtThreadEnd(void*) { RunEntries(); }

std::atomic<bool> GAtEnd{false};

bool InUse() { return kw_module_in_use && kw_module_in_use(); }

// The library's first static object, so that its destructor is the last of the library's exit
// handlers (a static object's, not std::atexit's: that one can be taken over, by ThreadSanitizer
// for one, and then belongs to the process, calling code already unloaded as it ends). It
// destroys the calling thread's objects made while the static objects went. When nothing of the
// library is in use the key goes, so that threads ending after the code is gone call nothing of
// it; otherwise the process is ending under live objects, and threads that end meanwhile still
// destroy theirs.
struct TModuleEnd {
    TModuleEnd() {
        if (pthread_key_create(&GThreadEnd, &AtThreadEnd) == 0) GOpen.store(true, std::memory_order_release);
    }
    ~TModuleEnd() {
        RunEntries();
        if (GAtEnd.load(std::memory_order_acquire) && !InUse() && GOpen.exchange(false, std::memory_order_acq_rel))
            pthread_key_delete(GThreadEnd);
    }
};
TModuleEnd GModuleEnd __attribute__((init_priority(101)));

// Runs before the library's static objects go, at a dlclose as at the process's end.
__attribute__((destructor)) void OnUnload() {
    GAtEnd.store(true, std::memory_order_release);
    RunEntries();
}

}  // namespace

}  // namespace kw::module

extern "C" bool kw_module_ending() {
    return kw::module::GAtEnd.load(std::memory_order_acquire) && !kw::module::InUse();
}

// The C++ runtime's entry for a thread_local object's destructor, bound inside this library.
extern "C" __attribute__((visibility("hidden"))) int __cxa_thread_atexit(void (*ADestroy)(void*), void* AObject, void*) {
    using namespace kw::module;
    // Once the library is going, nothing more can be run for it.
    if (!GOpen.load(std::memory_order_acquire)) return 0;
    auto* e = new (std::nothrow) TEntry{ADestroy, AObject, tEntries};
    if (!e) return -1;
    tEntries = e;
    // The key's value only makes the thread's end call AtThreadEnd.
    if (!pthread_getspecific(GThreadEnd)) pthread_setspecific(GThreadEnd, &GMarker);
    return 0;
}

#include "platform/WinSync.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kw {

// One waiting thread. An event that changes wakes its waiters through their own lock, so a
// wait over many events never holds two locks of different kinds the other way round:
// the order is always event lock, then waiter lock.
struct TWinEvent::TWaiter {
    std::mutex lock;
    std::condition_variable cv;
    uint64_t generation = 0;
};

bool TWinEvent::TryConsumeLocked() {
    if (!FSignaled) return false;
    if (!FManualReset) FSignaled = false;
    return true;
}

void TWinEvent::WakeWaitersLocked() {
    for (TWaiter* w : FWaiters) {
        std::lock_guard<std::mutex> g(w->lock);
        ++w->generation;
        w->cv.notify_one();
    }
}

void TWinEvent::SetEvent() {
    std::lock_guard<std::mutex> g(FLock);
    FSignaled = true;
    WakeWaitersLocked();
}

void TWinEvent::ResetEvent() {
    std::lock_guard<std::mutex> g(FLock);
    FSignaled = false;
}

bool TWinEvent::IsSignaled() {
    std::lock_guard<std::mutex> g(FLock);
    return FSignaled;
}

uint32_t WaitForSingleObject(TWinEvent& event, uint32_t timeoutMs) {
    TWinEvent* one = &event;
    return WaitForMultipleObjects(1, &one, false, timeoutMs);
}

namespace {

// Locks a set of events in address order, so that two waits for all never deadlock.
class TEventSetLock {
public:
    explicit TEventSetLock(std::vector<std::mutex*> locks) : FLocks(std::move(locks)) {
        std::sort(FLocks.begin(), FLocks.end());
        for (std::mutex* m : FLocks) m->lock();
    }
    ~TEventSetLock() {
        for (auto it = FLocks.rbegin(); it != FLocks.rend(); ++it) (*it)->unlock();
    }

private:
    std::vector<std::mutex*> FLocks;
};

}  // namespace

uint32_t WaitForMultipleObjects(uint32_t count, TWinEvent* const* events, bool waitAll, uint32_t timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !events) return WAIT_FAILED;
    for (uint32_t i = 0; i < count; ++i) {
        if (!events[i]) return WAIT_FAILED;
        if (waitAll)
            for (uint32_t j = 0; j < i; ++j)
                if (events[j] == events[i]) return WAIT_FAILED;
    }

    using Clock = std::chrono::steady_clock;
    const bool infinite = timeoutMs == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);

    TWinEvent::TWaiter waiter;
    for (uint32_t i = 0; i < count; ++i) {
        std::lock_guard<std::mutex> g(events[i]->FLock);
        events[i]->FWaiters.push_back(&waiter);
    }
    auto unregister = [&] {
        for (uint32_t i = 0; i < count; ++i) {
            std::lock_guard<std::mutex> g(events[i]->FLock);
            auto& ws = events[i]->FWaiters;
            ws.erase(std::find(ws.begin(), ws.end(), &waiter));
        }
    };

    uint32_t result = WAIT_TIMEOUT;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> g(waiter.lock);
            seen = waiter.generation;
        }
        bool done = false;
        if (waitAll) {
            std::vector<std::mutex*> locks;
            for (uint32_t i = 0; i < count; ++i) locks.push_back(&events[i]->FLock);
            TEventSetLock all(std::move(locks));
            bool every = true;
            for (uint32_t i = 0; i < count && every; ++i) every = events[i]->FSignaled;
            if (every) {
                for (uint32_t i = 0; i < count; ++i) events[i]->TryConsumeLocked();
                result = WAIT_OBJECT_0;
                done = true;
            }
        } else {
            for (uint32_t i = 0; i < count && !done; ++i) {
                std::lock_guard<std::mutex> g(events[i]->FLock);
                if (events[i]->TryConsumeLocked()) {
                    result = WAIT_OBJECT_0 + i;
                    done = true;
                }
            }
        }
        if (done) break;
        std::unique_lock<std::mutex> l(waiter.lock);
        if (infinite) {
            waiter.cv.wait(l, [&] { return waiter.generation != seen; });
        } else if (!waiter.cv.wait_until(l, deadline, [&] { return waiter.generation != seen; })) {
            break;
        }
    }
    unregister();
    return result;
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace kw

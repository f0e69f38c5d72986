/*
 * Implements several kinds of long-lived thread: message loops with or without a window, a queue
 * drainer, a thread that exists only while it has work, and a runner of delayed calls. They stop
 * alike: Terminate sets a flag and wakes the thread, WaitFor waits for its end, and each
 * destructor here does both. Handlers run under CallAndLogErrors, so a failing item or message is
 * logged and the loop goes on. Timed event waits go through WaitOnTickClock, so they follow a
 * clock installed in place of the system's.
 */
#include "common/KWThreads.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/KWDebugOutput.h"
#include "common/KWMeters.h"
#include "platform/Thread.h"
#include "platform/WinThreads.h"

namespace kw {

// --- waits on the clock source ---

namespace {

// The system clock source, found once at load before anyone installs another.
IClockSource* const gSystemClock = [] {
    // With null installed, ClockSource() yields the system source; its address is kept for
    // comparison and the former source is put back.
    IClockSource* current = SetClockSource(nullptr);
    IClockSource* system = &ClockSource();
    SetClockSource(current);
    return system;
}();

// How often a wait looks at an injected clock.
constexpr uint32_t kInjectedClockSliceMs = 5;

}  // namespace

// Waits for any of the events and returns what WaitForMultipleObjects returns. A kernel wait
// cannot notice an injected clock being moved, so the wait is cut into short real-time slices and
// the clock is read between them. While that clock stands still, the call goes on until an event
// is set.
uint32_t WaitOnTickClock(TWinEvent* const* AEvents, uint32_t ACount, uint32_t ATimeoutMs) {
    // INFINITE must not reach the sum below, which would turn it into a deadline about 49.7 days
    // away.
    if (ATimeoutMs == INFINITE || &ClockSource() == gSystemClock)
        return WaitForMultipleObjects(ACount, AEvents, false, ATimeoutMs);
    const uint64_t deadline = GetTickCount64() + ATimeoutMs;
    for (;;) {
        const uint64_t now = GetTickCount64();
        // One last look without waiting, so an event already set wins over the timeout. A timeout
        // of 0 comes straight here.
        if (now >= deadline) return WaitForMultipleObjects(ACount, AEvents, false, 0);
        // With 12 ms left the slice is 5 ms, with 2 ms left it is 2 ms.
        uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kInjectedClockSliceMs));
        uint32_t r = WaitForMultipleObjects(ACount, AEvents, false, slice);
        if (r != WAIT_TIMEOUT) return r;
    }
}

// --- TKWInterfacedThread ---

void TKWInterfacedThread::AfterConstruction() {
    // This override hides the versions of both bases, so each has to be called by name.
    TKWInterfacedObject::AfterConstruction();
    TThread::AfterConstruction();
}

// --- TKWMessageThread ---

TKWMessageThread::TKWMessageThread(std::string AThreadName) : TKWInterfacedThread(false), FThreadName(std::move(AThreadName)) {}

TKWMessageThread::~TKWMessageThread() { Shutdown(); }

void TKWMessageThread::AfterConstruction() {
    TKWInterfacedThread::AfterConstruction();
    // Returns only once Execute has made the message queue, so a message posted right after
    // construction has somewhere to go.
    WaitForSingleObject(FStartEvent, INFINITE);
}

void TKWMessageThread::Shutdown() {
    Terminate();
    TThread::WaitFor();
}

// True means queued, not handled: a message that lands behind WM_QUIT is not dispatched.
bool TKWMessageThread::PostMessage(uint32_t AMsg, WPARAM AWParam, LPARAM ALParam) {
    if (Terminated()) return false;
    return PostThreadMessage(ThreadID(), AMsg, AWParam, ALParam);
}

void TKWMessageThread::TerminatedSet() {
    // GetMessage sleeps without looking at the terminated flag; WM_QUIT makes it return false, and
    // the outer loop then sees the flag.
    if (Started()) PostThreadMessage(ThreadID(), WM_QUIT, 0, 0);
}

void TKWMessageThread::Execute() {
    // The queue must exist before the start event is set, since the creator may post as soon as it
    // wakes.
    EnsureMessageQueue();
    FStartEvent.SetEvent();
    SetCurrentThreadName(FThreadName, 0);
    CallAndLogErrors([this] { ThreadInitialize(); });
    while (!Terminated()) {
        MSG msg;
        // A WM_QUIT posted without Terminate ends only this inner loop; the outer one enters it
        // again.
        while (GetMessage(msg)) {
            CallAndLogErrors([&] {
                // Messages for a window go to its window procedure; those posted to the thread
                // itself have no window and are dispatched by number on this object.
                if (msg.hwnd != 0) {
                    DispatchMessage(msg);
                } else {
                    TMessage m{msg.message, msg.wParam, msg.lParam, 0};
                    Dispatch(m);
                }
            });
        }
    }
    // Runs even when ThreadInitialize failed, as that error was only logged.
    CallAndLogErrors([this] { ThreadFinalize(); });
}

// --- TKWWindowThread ---

TKWWindowThread::TKWWindowThread(std::string AThreadName, bool AWaitForWindowAllocated)
    : TKWMessageThread(std::move(AThreadName)), FWaitForWindowAllocated(AWaitForWindowAllocated) {}

void TKWWindowThread::AfterConstruction() {
    TKWMessageThread::AfterConstruction();
    if (FWaitForWindowAllocated) WaitForHandle();
}

void TKWWindowThread::WaitForHandle() { FAllocated->WaitForEver(); }

LRESULT TKWWindowThread::SendMessage(uint32_t AMsg, WPARAM AWParam, LPARAM ALParam) {
    // The window belongs to this thread, so a caller on another thread blocks until WndProc has
    // handled the message here.
    return kw::SendMessage(FWindow.load(), AMsg, AWParam, ALParam);
}

void TKWWindowThread::ThreadInitialize() {
    // Must run on this thread, because a window's messages go to the thread that created it. The
    // handle is stored before the event is set, so whoever waited for it can read it.
    FWindow = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    FAllocated->SetEvent();
}

void TKWWindowThread::WndProc(TMessage& AMessage) {
    CallAndLogErrors([&] { Dispatch(AMessage); });
}

// Only the creating thread may destroy a window. The exchange leaves 0 behind, so later senders do
// not pick up the old handle.
void TKWWindowThread::ThreadFinalize() { DeallocateHWnd(FWindow.exchange(0)); }

// --- TKWEventThread ---

TKWEventThread::TKWEventThread(std::string AThreadName, TKWCoInit ACoInit, uint32_t ATimeOut, int32_t AMaxItemCount)
    : TThread(false), FThreadName(AThreadName), FCoInit(ACoInit), FTimeOut(ATimeOut), FItems(AThreadName, AMaxItemCount) {}

TKWEventThread::~TKWEventThread() { Shutdown(); }

void TKWEventThread::Shutdown() {
    // An explicit call and the destructor may both come here: the second does nothing, and a
    // concurrent one waits for the first to finish.
    std::call_once(FShutdown, [this] {
        Terminate();
        WaitFor();
        // The thread has ended, so what is left in the queue is freed without being processed.
        void* item = nullptr;
        while (FItems.TakeFirst(item)) CallAndLogErrors([&] { FreeItem(item); });
    });
}

// Takes the item over in either case: a refused one is freed here before false is returned, and an
// accepted one may be processed and freed before the call returns.
bool TKWEventThread::AddItem(void* AItem) {
    if (FItems.Add(AItem)) {
        FSignalEvent.SetEvent();
        return true;
    }
    CallAndLogErrors([&] { FreeItem(AItem); });
    return false;
}

// Returns the item pushed out to make room, which is not freed here and becomes the caller's, or
// null when there was room.
void* TKWEventThread::AddItemAndRemoveFirstIfFull(void* AItem) {
    std::optional<void*> first = FItems.AddAndRemoveFirstIfFull(AItem);
    FSignalEvent.SetEvent();
    return first.value_or(nullptr);
}

void TKWEventThread::FreeItem(void* AItem) { std::free(AItem); }

void TKWEventThread::Execute() {
    SetCurrentThreadName(FThreadName, 0);
    // Pass relies on this order: index 0 means new items, index 1 means terminate, which it leaves
    // to the loop condition.
    TWinEvent* events[2] = {&FSignalEvent, &FTerminateEvent};
    while (!Terminated()) CallAndLogErrors([&] { Pass(events); });
}

void TKWEventThread::Pass(TWinEvent* const* AEvents) {
    uint32_t r = WaitOnTickClock(AEvents, 2, FTimeOut);
    if (r == WAIT_TIMEOUT) {
        Idle();
    } else if (r == WAIT_OBJECT_0) {
        void* item = nullptr;
        // Several adds can leave the event set just once, so one wake-up takes items until the
        // queue is empty: three adds, one wake, three items. On termination the rest stays for
        // Shutdown to free.
        while (!Terminated() && FItems.TakeFirst(item)) {
            CallAndLogErrors([&] { ProcessItem(item); });
            // Guarded separately, so the item is freed even when ProcessItem throws.
            CallAndLogErrors([&] { FreeItem(item); });
        }
    }
}

// --- TKWEcoThread ---

TKWEcoThread::TKWEcoThread(bool ACreateSuspended, bool AUseThreadPool, std::string AThreadName)
    : FCreateSuspended(ACreateSuspended), FUseThreadPool(AUseThreadPool), FThreadName(std::move(AThreadName)) {}

TKWEcoThread::~TKWEcoThread() { Shutdown(); }

void TKWEcoThread::AfterConstruction() {
    if (!FCreateSuspended) WakeUp();
}

void TKWEcoThread::Shutdown() {
    Terminate();
    WaitFor();
}

bool TKWEcoThread::ThreadCreated() {
    std::lock_guard<std::mutex> g(FLock);
    return FThreadCreated;
}

// During a run this only notes that another pass is wanted, so many wake-ups in one pass add up to
// a single further one. Without a thread it starts one, unless the object is terminated.
void TKWEcoThread::WakeUp() {
    std::lock_guard<std::mutex> g(FLock);
    if (FThreadCreated) {
        FWakeUpPending = true;
    } else if (!FTerminated) {
        FThreadCreated = true;
        if (FUseThreadPool) {
            try {
                CallProcedureAsync([this] { Run(); }, nullptr, FThreadName, 0);
            } catch (...) {
                FThreadCreated = false;  // the pool is gone: no run, and nothing waits for one
                throw;
            }
        } else {
            StartUnjoinedThread([this] { Run(); });
        }
    } else if (!FTerminating) {
        // No run is left to report the end, so it is reported here, or WaitFor would block for
        // good. With FTerminating set, the last run sets the event itself.
        FTerminatedEvent.SetEvent();
    }
}

void TKWEcoThread::Terminate() {
    // The flag goes first, so that WakeUp does not start a new thread for an object that is
    // ending.
    FTerminated = true;
    WakeUp();
}

// Must not be called from Execute: the event is set only after Execute has returned.
void TKWEcoThread::WaitFor() { WaitForSingleObject(FTerminatedEvent, INFINITE); }

TThreadPriority TKWEcoThread::GetPriority() {
    std::lock_guard<std::mutex> g(FLock);
    return FPriority;
}

void TKWEcoThread::SetPriority(TThreadPriority APriority) {
    std::lock_guard<std::mutex> g(FLock);
    FPriority = APriority;
    // The lock keeps Run from clearing the id meanwhile, so the priority cannot land on a pooled
    // thread that has moved on to other work.
    if (FThreadCreated && FRunThreadId != 0) SetThreadPriorityById(FRunThreadId, APriority);
}

void TKWEcoThread::Run() {
    if (!FUseThreadPool) SetCurrentThreadName(FThreadName, tnDontDebugPrintName);
    TThreadPriority applied = TThreadPriority::tpNormal;
    {
        std::lock_guard<std::mutex> g(FLock);
        FRunThreadId = GetCurrentThreadId();
        applied = FPriority;
    }
    if (applied != TThreadPriority::tpNormal) SetCurrentThreadPriority(applied);
    std::unique_lock<std::mutex> l(FLock, std::defer_lock);
    for (;;) {
        // Cleared before Execute, not after, so that a wake-up arriving during the pass leads to
        // another one.
        FWakeUpPending = false;
        CallAndLogErrors([this] { Execute(); });
        if (FWakeUpPending && !FTerminated) continue;
        // The end of a run and WakeUp decide under one lock, so no wake-up is lost in between.
        l.lock();
        // The break keeps the lock held, and it stays held until the state below has been reset.
        if (!FWakeUpPending || FTerminated) break;
        l.unlock();
    }
    if (FPriority != TThreadPriority::tpNormal || applied != TThreadPriority::tpNormal)
        SetCurrentThreadPriority(TThreadPriority::tpNormal);  // a pooled thread goes back as it came
    FThreadCreated = false;
    FRunThreadId = 0;
    // Copied while locked: once the lock is released, another thread may terminate and free the
    // object, so no member may be read to decide.
    const bool terminated = FTerminated;
    if (terminated) FTerminating = true;
    l.unlock();
    if (terminated) FTerminatedEvent.SetEvent();  // the object may be freed from here on
}

// --- TKWEcoEventThread ---

TKWEcoEventThread::TKWEcoEventThread(std::string AThreadName, TKWCoInit ACoInit, int32_t AMaxItemCount,
                                     uint32_t AIdleTimeoutMs)
    : TKWEcoEventThreadT<void*>(
          std::move(AThreadName), ACoInit, AMaxItemCount, [this](void*& item) { ProcessItem(item); },
          [this](void*& item) { FreeItem(item); }, AIdleTimeoutMs) {}

void TKWEcoEventThread::FreeItem(void* AItem) { std::free(AItem); }

// --- delayed processing ---

bool TKWDelayedProcItemID::IsEqual(const TKWDelayedProcItemID& AOther) const {
    // IDs of different kinds are never equal; within a kind only the field that belongs to it is
    // compared.
    if (Kind != AOther.Kind) return false;
    switch (Kind) {
        case ikEmpty: return true;
        case ikPointer:
        case ikObject: return Pointer == AOther.Pointer;
        case ikGUID: return GUID == AOther.GUID;
        case ikInt64:
        case ikInteger: return Value == AOther.Value;
        case ikInterface: return Interface == AOther.Interface;
        // Compares the pointers: equal means the same function object, not two copies of the same
        // lambda.
        case ikAnonymous: return Procedure == AOther.Procedure;
    }
    DebugPrint(Format("Invalid DelayedProcItem type: %d", {static_cast<int32_t>(Kind)}));
    return false;
}

TKWDelayedProcessThread::TKWDelayedProcessThread(std::string AThreadName, bool AAsyncProcess)
    : TThread(false), FThreadName(std::move(AThreadName)), FAsyncProcess(AAsyncProcess) {}

TKWDelayedProcessThread::~TKWDelayedProcessThread() {
    // Terminating first makes AddItem refuse, so the items removed next are not replaced by new
    // ones.
    Terminate();
    RemoveMethodObjects(this);  // the plain-procedure items
    WaitFor();
    if (int32_t n = QueuedCount(); n > 0) DebugPrint(Format("Queued events: %d", {n}));
}

// False when the thread is terminated or, with AAddOnce, when the same ID and method are already
// queued. The queued item keeps its due time: one due at 1050 stays there when the call is
// repeated at 1020 with a delay of 50.
bool TKWDelayedProcessThread::AddItem(uint32_t ADelay, TKWDelayedProcItemID AItemID, TKWMethodKey AMethod,
                                      std::function<void()> ACall, bool AAddOnce, IKWAsyncMethodCounterPtr ACounter) {
    if (Terminated()) return false;
    TItemPtr item = Create<TKWDelayedProcItem>(std::move(AItemID), AMethod, std::move(ACall), std::move(ACounter));
    {
        std::lock_guard<std::mutex> g(FLock);
        if (AAddOnce)
            for (auto& [due, queued] : FItems)
                if (queued->IsEqualItem(item->ItemID(), AMethod)) return false;
        // The key is the due time in ticks, 5000 + 200 = 5200, so begin() is the item due next.
        FItems.emplace(TKWTickCount64::GetTickCount64() + ADelay, item);
    }
    FNewItemEvent->SetEvent();
    return true;
}

bool TKWDelayedProcessThread::AddStaticProc(uint32_t ADelay, TStaticProc AProc, void* AArg, bool AAddOnce,
                                            IKWAsyncMethodCounterPtr ACounter) {
    // The argument is the ID and this object with AProc the method key, so AAddOnce and
    // RemoveStaticProc match on the same function with the same argument.
    return AddItem(ADelay, ArgID(AArg), TKWMethodKey::Of(this, AProc), [this, AProc, AArg] { CallStaticProc(AProc, AArg); },
                   AAddOnce, std::move(ACounter));
}

bool TKWDelayedProcessThread::AddAnonymProc(uint32_t ADelay, std::function<void()> AProc, bool AAddOnce,
                                            IKWAsyncMethodCounterPtr ACounter) {
    TKWDelayedProcItemID id;
    id.Kind = TKWDelayedProcItemID::ikAnonymous;
    id.Procedure = std::make_shared<std::function<void()>>(std::move(AProc));
    // A second reference for the call, since id is moved away in the next statement.
    auto proc = id.Procedure;
    return AddItem(ADelay, std::move(id), TKWMethodKey::Of(this, &TKWDelayedProcessThread::AddAnonymProc),
                   [proc] { (*proc)(); }, AAddOnce, std::move(ACounter));
}

// Removes one match, the one due last: of matching items due at 100, 200 and 300, the one at 300
// goes.
bool TKWDelayedProcessThread::RemoveItem(const TKWDelayedProcItemID& AItemID, const TKWMethodKey& AMethod) {
    TItemPtr removed;  // released outside the lock: it may free an owned object
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FItems.end(); it != FItems.begin();) {
        --it;
        if (it->second->IsEqualItem(AItemID, AMethod)) {
            removed = std::move(it->second);
            FItems.erase(it);
            return true;
        }
    }
    return false;
}

bool TKWDelayedProcessThread::RemoveStaticProc(TStaticProc AProc, void* AArg) {
    return RemoveItem(ArgID(AArg), TKWMethodKey::Of(this, AProc));
}

// The predicate runs under the lock, so it must not call back into this queue.
bool TKWDelayedProcessThread::RemoveItemsWhere(const std::function<bool(TKWDelayedProcItem&)>& APredicate) {
    std::vector<TItemPtr> removed;  // released outside the lock: they may free owned objects
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FItems.begin(); it != FItems.end();) {
        if (APredicate(*it->second)) {
            removed.push_back(std::move(it->second));
            it = FItems.erase(it);
        } else {
            ++it;
        }
    }
    return !removed.empty();
}

bool TKWDelayedProcessThread::RemoveStaticProcs(TStaticProc AProc) {
    const TKWMethodKey key = TKWMethodKey::Of(this, AProc);
    return RemoveItemsWhere([&](TKWDelayedProcItem& item) { return item.IsEqualMethod(key); });
}

// An item already taken out to run is not found here, and the call does not wait for it.
bool TKWDelayedProcessThread::RemoveMethodObjects(const void* AObject) {
    return RemoveItemsWhere([&](TKWDelayedProcItem& item) { return item.IsEqualMethodObject(AObject); });
}

int32_t TKWDelayedProcessThread::QueuedCount() {
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<int32_t>(FItems.size());
}

// Takes one item at a time and runs it with the lock released, so it may add or remove items
// itself. One added with no delay is picked up in the same loop.
void TKWDelayedProcessThread::ProcessDueItems() {
    while (!Terminated()) {
        TItemPtr item;
        IKWAsyncMethodCounterPtr counter;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FItems.empty() || FItems.begin()->first > TKWTickCount64::GetTickCount64()) return;
            item = std::move(FItems.begin()->second);
            FItems.erase(FItems.begin());
            counter = item->GetThreadCounter();
            // Acquired under the lock that takes the item out, so another thread finds the call
            // either still queued or already counted.
            if (counter) counter->Acquire();
        }
        if (FAsyncProcess) {
            // The call releases the counter when it ends; it is not acquired a second time.
            CallAsyncProcessor(IKWAsyncProcessorPtr(item.Get()), counter, std::string(),
                               tnDontDebugPrintName | tnDontSendNameToDebugger, false);
        } else {
            CallAndLogErrors([&] { item->AsyncProcess(); });
            if (counter) counter->Release();
        }
    }
}

void TKWDelayedProcessThread::Execute() {
    SetCurrentThreadName(FThreadName, 0);
    TWinEvent* events[2] = {FNewItemEvent->GetHandle(), FTerminateEvent->GetHandle()};
    while (!Terminated()) {
        // The longest single wait, about 24.8 days; when it runs out, the loop just looks at the
        // queue again.
        uint32_t wait = 2147483647u;
        bool due = false;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (!FItems.empty()) {
                const uint64_t first = FItems.begin()->first, now = TKWTickCount64::GetTickCount64();
                // Only noted here, because ProcessDueItems takes the same non-recursive lock.
                if (first <= now) due = true;
                else wait = static_cast<uint32_t>(std::min<uint64_t>(first - now, wait));
            }
        }
        if (due) {
            CallAndLogErrors([this] { ProcessDueItems(); });
            continue;
        }
        // Index 1 is the terminate event. A new item or a timeout goes round again, since the new
        // item may be due before the one waited for.
        if (WaitOnTickClock(events, 2, wait) == WAIT_OBJECT_0 + 1) break;
    }
}

}  // namespace kw

#pragma once
// The kit's thread shapes: a reference-counted thread, threads with a message loop (optionally with
// a hidden window), a queue worker that drops items when full, the on-demand ("eco") worker that
// exists only while it has work, and the thread that runs procedures after a delay.
//
// Time-outs of these threads follow the clock source (platform/WinClock.h), so an injected clock
// drives them. Threads never start inside their constructor: build them with NewThread<T>(...) or
// call AfterConstruction. A class that overrides the item procedures calls Shutdown() in its own
// destructor, so that no item reaches a half-destroyed object.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/KWAsync.h"
#include "common/KWClasses.h"
#include "common/KWDebugOutput.h"
#include "common/KWEvents.h"
#include "platform/Format.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "platform/WinClock.h"

namespace kw {

// How a thread would initialise COM for itself. There is no COM here; the mode only travels along.
enum class TKWCoInit { ciNone, ciMultiThreaded, ciApartmentThreaded };

// WaitForMultipleObjects (any one) whose time-out is measured on the clock source.
uint32_t WaitOnTickClock(TWinEvent* const* AEvents, uint32_t ACount, uint32_t ATimeoutMs);

// Makes an object and starts it once it is whole (thread objects and eco threads).
template <class T, class... Args>
std::unique_ptr<T> NewKWThread(Args&&... args) {
    auto t = std::make_unique<T>(std::forward<Args>(args)...);
    t->AfterConstruction();
    return t;
}

// --- the reference-counted thread ---

class IKWInterfacedThread : public virtual IInterface {
public:
    KW_IID("{99BFA1D5-E501-4191-ACB2-48708C586CC4}");
    virtual uint32_t GetThreadID() = 0;
    virtual void Start() = 0;
    virtual void Terminate() = 0;
    virtual int32_t WaitFor() = 0;
};

// Made with Create<Class, IKWInterfacedThread>(...): the construction count is dropped before the
// thread starts. The last release destroys the object (terminating and waiting for the thread).
class TKWInterfacedThread : public TThread, public TKWInterfacedObject, public IKWInterfacedThread {
    KW_INTERFACES(TKWInterfacedObject, IKWInterfacedThread)
public:
    explicit TKWInterfacedThread(bool ACreateSuspended) : TThread(ACreateSuspended) {}
    void AfterConstruction() override;
    int32_t GetRefCount() const { return RefCount(); }
    uint32_t GetThreadID() override { return ThreadID(); }
    void Start() override { TThread::Start(); }
    void Terminate() override { TThread::Terminate(); }
    int32_t WaitFor() override { return TThread::WaitFor(); }
};

// --- threads with a message loop ---

// A thread with a message queue. Messages posted to it without a window go to Dispatch; an exception
// while one message is handled is logged and the loop goes on.
class TKWMessageThread : public TKWInterfacedThread {
public:
    explicit TKWMessageThread(std::string AThreadName);
    ~TKWMessageThread() override;
    // Starts and waits until the thread has its message queue.
    void AfterConstruction() override;
    // False when terminated or when the post failed.
    bool PostMessage(uint32_t AMsg, WPARAM AWParam, LPARAM ALParam);
    // Terminates, ends the loop, and waits for the thread. Safe to call twice.
    void Shutdown();
    const std::string& ThreadName() const { return FThreadName; }

protected:
    void Execute() override;
    void TerminatedSet() override;
    virtual void ThreadInitialize() {}
    virtual void ThreadFinalize() {}
    // A message of this thread; unhandled numbers go to DefWindowProc.
    virtual void Dispatch(TMessage& AMessage) { DefWindowProc(AMessage); }

private:
    std::string FThreadName;
    TWinEvent FStartEvent{true, false};
};

// A message thread that owns a hidden window; the window's messages also reach Dispatch.
class TKWWindowThread : public TKWMessageThread {
public:
    TKWWindowThread(std::string AThreadName, bool AWaitForWindowAllocated);
    ~TKWWindowThread() override { Shutdown(); }
    void AfterConstruction() override;
    // Waits until the window exists.
    void WaitForHandle();
    HWND Handle() const { return FWindow.load(); }
    // Handles the message on the thread and returns its answer.
    LRESULT SendMessage(uint32_t AMsg, WPARAM AWParam, LPARAM ALParam);

protected:
    void ThreadInitialize() override;
    void ThreadFinalize() override;

private:
    void WndProc(TMessage& AMessage);

    std::atomic<HWND> FWindow{0};
    IEventPtr FAllocated = NewEvent(TKWInterfacedEvent::rmManualReset);
    bool FWaitForWindowAllocated;
};

// --- bounded queues ---

// The item list of a queue worker with its drop rule: a queue holds at most maximum + 1 items, the
// count before a new item decides, and the two warnings are printed at most once per 2000 ms each.
template <class T>
class TKWBoundedItemQueue {
public:
    TKWBoundedItemQueue(std::string AOwnerName, int32_t AMaxItemCount)
        : FOwnerName(std::move(AOwnerName)), FMaxItemCount(AMaxItemCount) {
        FLastAlmostFullLog = FLastDropLog = GetTickCount();
    }

    // Appends AItem and answers true; when full answers false and leaves AItem for the caller to free.
    bool Add(T& AItem) {
        std::string line;
        bool added;
        {
            std::lock_guard<std::mutex> g(FLock);
            const int32_t n = static_cast<int32_t>(FItems.size());
            added = n <= FMaxItemCount;
            if (!added) {
                const uint32_t now = GetTickCount();
                if (now - FLastDropLog > 2000) {
                    FLastDropLog = FLastAlmostFullLog = now;
                    line = Format("%s: Buffer TOTALLY full (%d), DROP item", {FOwnerName, n});
                }
            } else {
                FItems.push_back(std::move(AItem));
                if (n > FMaxItemCount * 8 / 10 && GetTickCount() - FLastAlmostFullLog > 2000) {
                    FLastAlmostFullLog = GetTickCount();
                    line = Format("%s: Buffer almost full (%d)", {FOwnerName, n});
                }
            }
        }
        if (!line.empty()) DebugPrint(line);
        return added;
    }
    // Appends AItem; when more than the maximum then wait, takes out the oldest and returns it.
    std::optional<T> AddAndRemoveFirstIfFull(T AItem) {
        std::lock_guard<std::mutex> g(FLock);
        FItems.push_back(std::move(AItem));
        if (static_cast<int32_t>(FItems.size()) <= FMaxItemCount) return std::nullopt;
        T first = std::move(FItems.front());
        FItems.pop_front();
        return first;
    }
    bool TakeFirst(T& AItem) {
        std::lock_guard<std::mutex> g(FLock);
        if (FItems.empty()) return false;
        AItem = std::move(FItems.front());
        FItems.pop_front();
        return true;
    }
    std::deque<T> TakeAll() {
        std::lock_guard<std::mutex> g(FLock);
        return std::exchange(FItems, {});
    }
    int32_t Count() {
        std::lock_guard<std::mutex> g(FLock);
        return static_cast<int32_t>(FItems.size());
    }

private:
    std::mutex FLock;
    std::string FOwnerName;
    int32_t FMaxItemCount;
    std::deque<T> FItems;
    uint32_t FLastAlmostFullLog;
    uint32_t FLastDropLog;
};

// A thread that sleeps on an event and processes the items given to it one by one, outside the
// queue's lock; Idle runs after every time-out without items. Items are memory blocks (malloc) that
// FreeItem frees unless a derived class frees them its own way.
class TKWEventThread : public TThread {
public:
    TKWEventThread(std::string AThreadName, TKWCoInit ACoInit, uint32_t ATimeOut, int32_t AMaxItemCount);
    ~TKWEventThread() override;

    // False when the queue was full: the item was freed at once.
    bool AddItem(void* AItem);
    // Never drops: returns the oldest item when the queue grew past its maximum (the caller frees it).
    void* AddItemAndRemoveFirstIfFull(void* AItem);
    // Terminates, waits for the thread and frees the items still queued. Safe to call twice.
    void Shutdown();
    int32_t ItemCount() { return FItems.Count(); }
    const std::string& ThreadName() const { return FThreadName; }

protected:
    void Execute() override;
    void TerminatedSet() override { FTerminateEvent.SetEvent(); }
    virtual void ProcessItem(void* AItem) = 0;
    virtual void FreeItem(void* AItem);
    virtual void Idle() {}

private:
    // One wait and what it brings: Idle after a time-out, the queued items after the signal.
    void Pass(TWinEvent* const* AEvents);

    std::string FThreadName;
    TKWCoInit FCoInit;
    uint32_t FTimeOut;
    TWinEvent FTerminateEvent{true, false};
    TWinEvent FSignalEvent{false, false};
    TKWBoundedItemQueue<void*> FItems;
    std::once_flag FShutdown;
};

// --- on-demand threads ---

// A worker that runs Execute only while there is work: WakeUp starts a run (on the worker pool or a
// thread of its own) or asks the running one for another pass; a run ends when Execute returns with
// no wake-up pending.
class TKWEcoThread {
public:
    TKWEcoThread(bool ACreateSuspended, bool AUseThreadPool, std::string AThreadName);
    virtual ~TKWEcoThread();
    TKWEcoThread(const TKWEcoThread&) = delete;
    TKWEcoThread& operator=(const TKWEcoThread&) = delete;

    // Wakes the worker unless it was created suspended.
    virtual void AfterConstruction();
    void WakeUp();
    virtual void Terminate();
    // Waits until a terminated worker has ended its run.
    void WaitFor();
    // Terminate and WaitFor; safe to call twice.
    void Shutdown();
    bool Terminated() const { return FTerminated.load(); }
    // A run is active.
    bool ThreadCreated();
    TThreadPriority GetPriority();
    void SetPriority(TThreadPriority APriority);
    const std::string& ThreadName() const { return FThreadName; }

protected:
    virtual void Execute() = 0;

private:
    void Run();

    bool FCreateSuspended;
    bool FUseThreadPool;
    std::string FThreadName;
    TThreadPriority FPriority = TThreadPriority::tpNormal;
    uint32_t FRunThreadId = 0;  // 0 when no run
    std::mutex FLock;
    bool FThreadCreated = false;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FWakeUpPending{false};
    bool FTerminating = false;
    TWinEvent FTerminatedEvent{true, false};
};

// An eco worker over a queue: items are handed over in batches, each processed and then freed under
// its own guard, so a failing item costs neither the rest of the batch nor their memory. A run ends
// after AIdleTimeoutMs without items, and the next AddItem starts a new one.
template <class T>
class TKWEcoEventThreadT : public TKWEcoThread {
public:
    using TItemProc = std::function<void(T&)>;
    static constexpr uint32_t kIdleTimeoutMs = 2000;

    TKWEcoEventThreadT(std::string AThreadName, TKWCoInit ACoInit, int32_t AMaxItemCount, TItemProc AProcessItemProc,
                       TItemProc AFreeItemProc, uint32_t AIdleTimeoutMs = kIdleTimeoutMs)
        : TKWEcoThread(true, true, AThreadName),
          FCoInit(ACoInit),
          FProcessItem(std::move(AProcessItemProc)),
          FFreeItem(std::move(AFreeItemProc)),
          FIdleTimeout(AIdleTimeoutMs),
          FItems(AThreadName, AMaxItemCount) {}
    ~TKWEcoEventThreadT() override { Shutdown(); }

    void AddItem(T AItem) {
        if (FItems.Add(AItem)) {
            FSignalEvent.SetEvent();
            WakeUp();
        } else {
            FreeOne(AItem);
        }
    }
    void Terminate() override {
        TKWEcoThread::Terminate();
        FTerminateEvent.SetEvent();
    }
    // Terminates, waits for the run and frees the items still queued. Safe to call twice.
    void Shutdown() {
        std::call_once(FShutdown, [this] {
            TKWEcoThread::Shutdown();
            for (T& item : FItems.TakeAll()) FreeOne(item);
        });
    }
    int32_t ItemCount() { return FItems.Count(); }
    TKWCoInit CoInit() const { return FCoInit; }

protected:
    void Execute() override {
        TWinEvent* events[2] = {&FSignalEvent, &FTerminateEvent};
        while (!Terminated()) {
            // Anything but the signal (idle time-out, terminate) ends the run.
            if (WaitOnTickClock(events, 2, FIdleTimeout) != WAIT_OBJECT_0) return;
            for (;;) {
                std::deque<T> batch = FItems.TakeAll();
                if (batch.empty()) break;
                for (T& item : batch) {
                    CallAndLogErrors([&] { FProcessItem(item); });
                    FreeOne(item);
                }
            }
        }
    }

private:
    void FreeOne(T& AItem) {
        if (FFreeItem) CallAndLogErrors([&] { FFreeItem(AItem); });
    }

    TKWCoInit FCoInit;
    TItemProc FProcessItem;
    TItemProc FFreeItem;
    uint32_t FIdleTimeout;
    TWinEvent FTerminateEvent{true, false};
    TWinEvent FSignalEvent{false, false};
    TKWBoundedItemQueue<T> FItems;
    std::once_flag FShutdown;
};

// The eco queue over memory blocks, with virtual item procedures. A derived class calls Shutdown()
// in its destructor.
class TKWEcoEventThread : public TKWEcoEventThreadT<void*> {
public:
    TKWEcoEventThread(std::string AThreadName, TKWCoInit ACoInit, int32_t AMaxItemCount,
                      uint32_t AIdleTimeoutMs = kIdleTimeoutMs);

protected:
    virtual void ProcessItem(void* AItem) = 0;
    // Frees the memory block (malloc).
    virtual void FreeItem(void* AItem);
};

// --- delayed processing ---

// The identity of a method: its object and its code, compared as they are.
struct TKWMethodKey {
    const void* Object = nullptr;
    std::array<unsigned char, 2 * sizeof(void*)> Code{};

    template <class M>
    static TKWMethodKey Of(const void* AObject, M AMethod) {
        static_assert(sizeof(M) <= sizeof(Code), "method pointer too large");
        TKWMethodKey k;
        k.Object = AObject;
        std::memcpy(k.Code.data(), &AMethod, sizeof(M));
        return k;
    }
    friend bool operator==(const TKWMethodKey&, const TKWMethodKey&) = default;
};

// The argument of a delayed call: a kind and one payload.
struct TKWDelayedProcItemID {
    enum TKind : int32_t { ikEmpty = 0, ikPointer, ikGUID, ikInt64, ikInteger, ikObject, ikInterface, ikAnonymous };
    TKind Kind = ikEmpty;
    const void* Pointer = nullptr;   // ikPointer, ikObject (the object)
    TGUID GUID;                      // ikGUID
    int64_t Value = 0;               // ikInt64, ikInteger
    IPtr<IInterface> Interface;      // ikInterface
    std::shared_ptr<TKWObject> OwnedObject;  // ikObject with owner kind 1: freed with the item
    std::shared_ptr<std::function<void()>> Procedure;  // ikAnonymous: equal only to itself

    bool IsEqual(const TKWDelayedProcItemID& AOther) const;
};

class IKWDelayedProcItem : public virtual IInterface {
public:
    KW_IID("{54CF7239-F994-4473-8692-50EEDAF55DBF}");
    virtual IKWAsyncMethodCounterPtr GetThreadCounter() = 0;
    virtual bool IsEqualItem(const TKWDelayedProcItemID& AItemID, const TKWMethodKey& AMethod) = 0;
    virtual bool IsEqualMethodObject(const void* AObject) = 0;
};

class TKWDelayedProcItem : public TKWAsyncProcessor, public IKWDelayedProcItem {
    KW_INTERFACES(TKWAsyncProcessor, IKWDelayedProcItem)
public:
    TKWDelayedProcItem(TKWDelayedProcItemID AItemID, TKWMethodKey AMethod, std::function<void()> ACall,
                       IKWAsyncMethodCounterPtr ACounter)
        : FItemID(std::move(AItemID)), FMethod(AMethod), FCall(std::move(ACall)), FCounter(std::move(ACounter)) {}
    void AsyncProcess() override { FCall(); }
    IKWAsyncMethodCounterPtr GetThreadCounter() override { return FCounter; }
    bool IsEqualItem(const TKWDelayedProcItemID& AItemID, const TKWMethodKey& AMethod) override {
        return FMethod == AMethod && FItemID.IsEqual(AItemID);
    }
    bool IsEqualMethodObject(const void* AObject) override { return FMethod.Object == AObject; }
    bool IsEqualMethod(const TKWMethodKey& AMethod) const { return FMethod == AMethod; }
    const TKWDelayedProcItemID& ItemID() const { return FItemID; }

private:
    TKWDelayedProcItemID FItemID;
    TKWMethodKey FMethod;
    std::function<void()> FCall;
    IKWAsyncMethodCounterPtr FCounter;
};

// Runs methods after a delay, earliest due first; with AAsyncProcess each on the worker pool, else
// on this thread. Each Add answers whether the item was queued: false when terminated, or with
// AAddOnce when an equal item (same method, equal argument) already waits.
class TKWDelayedProcessThread : public TThread {
public:
    using TStaticProc = void (*)(void*);

    TKWDelayedProcessThread(std::string AThreadName, bool AAsyncProcess);
    // Items still queued are not run; they are counted in the log ("Queued events: %d").
    ~TKWDelayedProcessThread() override;

    template <class C>
    bool AddProcEmpty(uint32_t ADelay, C* AObject, void (C::*AMethod)(), bool AAddOnce = false,
                      IKWAsyncMethodCounterPtr ACounter = nullptr) {
        return AddItem(ADelay, TKWDelayedProcItemID{}, TKWMethodKey::Of(AObject, AMethod),
                       [AObject, AMethod] { (AObject->*AMethod)(); }, AAddOnce, std::move(ACounter));
    }
    template <class C>
    bool AddProcPointer(uint32_t ADelay, void* AArg, C* AObject, void (C::*AMethod)(void*), bool AAddOnce = false,
                        IKWAsyncMethodCounterPtr ACounter = nullptr) {
        return AddProcArg(ADelay, AArg, AObject, AMethod, AAddOnce, std::move(ACounter));
    }
    template <class C>
    bool AddProcGUID(uint32_t ADelay, const TGUID& AArg, C* AObject, void (C::*AMethod)(const TGUID&),
                     bool AAddOnce = false, IKWAsyncMethodCounterPtr ACounter = nullptr) {
        return AddProcArg(ADelay, AArg, AObject, AMethod, AAddOnce, std::move(ACounter));
    }
    template <class C>
    bool AddProcInt64(uint32_t ADelay, int64_t AArg, C* AObject, void (C::*AMethod)(int64_t), bool AAddOnce = false,
                      IKWAsyncMethodCounterPtr ACounter = nullptr) {
        return AddProcArg(ADelay, AArg, AObject, AMethod, AAddOnce, std::move(ACounter));
    }
    template <class C>
    bool AddProcInteger(uint32_t ADelay, int32_t AArg, C* AObject, void (C::*AMethod)(int32_t), bool AAddOnce = false,
                        IKWAsyncMethodCounterPtr ACounter = nullptr) {
        return AddProcArg(ADelay, AArg, AObject, AMethod, AAddOnce, std::move(ACounter));
    }
    template <class C>
    bool AddProcInterface(uint32_t ADelay, IPtr<IInterface> AArg, C* AObject,
                          void (C::*AMethod)(const IPtr<IInterface>&), bool AAddOnce = false,
                          IKWAsyncMethodCounterPtr ACounter = nullptr) {
        return AddProcArg(ADelay, std::move(AArg), AObject, AMethod, AAddOnce, std::move(ACounter));
    }
    // With AOwnsObject the item frees AArg when it is released (run or removed).
    template <class C>
    bool AddProcObject(uint32_t ADelay, TKWObject* AArg, bool AOwnsObject, C* AObject, void (C::*AMethod)(TKWObject*),
                       bool AAddOnce = false, IKWAsyncMethodCounterPtr ACounter = nullptr) {
        TKWDelayedProcItemID id = ArgID(AArg);
        if (AOwnsObject) id.OwnedObject.reset(AArg);
        return AddItem(ADelay, std::move(id), TKWMethodKey::Of(AObject, AMethod),
                       [AObject, AMethod, AArg] { (AObject->*AMethod)(AArg); }, AAddOnce, std::move(ACounter));
    }
    bool AddStaticProc(uint32_t ADelay, TStaticProc AProc, void* AArg, bool AAddOnce = false,
                       IKWAsyncMethodCounterPtr ACounter = nullptr);
    // Never equal to another item, so add-once never holds it back.
    bool AddAnonymProc(uint32_t ADelay, std::function<void()> AProc, bool AAddOnce = false,
                       IKWAsyncMethodCounterPtr ACounter = nullptr);

    // Remove one queued item equal in method and argument, searching from the item due last.
    template <class C>
    bool RemoveProcEmpty(C* AObject, void (C::*AMethod)()) {
        return RemoveItem(TKWDelayedProcItemID{}, TKWMethodKey::Of(AObject, AMethod));
    }
    template <class C>
    bool RemoveProcPointer(void* AArg, C* AObject, void (C::*AMethod)(void*)) {
        return RemoveItem(ArgID(AArg), TKWMethodKey::Of(AObject, AMethod));
    }
    template <class C>
    bool RemoveProcGUID(const TGUID& AArg, C* AObject, void (C::*AMethod)(const TGUID&)) {
        return RemoveItem(ArgID(AArg), TKWMethodKey::Of(AObject, AMethod));
    }
    template <class C>
    bool RemoveProcInt64(int64_t AArg, C* AObject, void (C::*AMethod)(int64_t)) {
        return RemoveItem(ArgID(AArg), TKWMethodKey::Of(AObject, AMethod));
    }
    template <class C>
    bool RemoveProcInteger(int32_t AArg, C* AObject, void (C::*AMethod)(int32_t)) {
        return RemoveItem(ArgID(AArg), TKWMethodKey::Of(AObject, AMethod));
    }
    template <class C>
    bool RemoveProcObject(TKWObject* AArg, C* AObject, void (C::*AMethod)(TKWObject*)) {
        return RemoveItem(ArgID(AArg), TKWMethodKey::Of(AObject, AMethod));
    }
    bool RemoveStaticProc(TStaticProc AProc, void* AArg);
    // Every queued item of that plain procedure.
    bool RemoveStaticProcs(TStaticProc AProc);
    // Every item whose method belongs to AObject; callers use it before they free the object.
    bool RemoveMethodObjects(const void* AObject);
    int32_t QueuedCount();

protected:
    void Execute() override;
    void TerminatedSet() override { FTerminateEvent->SetEvent(); }

private:
    using TItemPtr = IPtr<TKWDelayedProcItem>;
    bool AddItem(uint32_t ADelay, TKWDelayedProcItemID AItemID, TKWMethodKey AMethod, std::function<void()> ACall,
                 bool AAddOnce, IKWAsyncMethodCounterPtr ACounter);
    bool RemoveItem(const TKWDelayedProcItemID& AItemID, const TKWMethodKey& AMethod);
    // Removes every queued item that APredicate accepts; true when any went.
    bool RemoveItemsWhere(const std::function<bool(TKWDelayedProcItem&)>& APredicate);

    // The argument record of each kind.
    static TKWDelayedProcItemID ArgID(void* AArg) { return WithKind(TKWDelayedProcItemID::ikPointer, [&](auto& id) { id.Pointer = AArg; }); }
    static TKWDelayedProcItemID ArgID(const TGUID& AArg) { return WithKind(TKWDelayedProcItemID::ikGUID, [&](auto& id) { id.GUID = AArg; }); }
    static TKWDelayedProcItemID ArgID(int64_t AArg) { return WithKind(TKWDelayedProcItemID::ikInt64, [&](auto& id) { id.Value = AArg; }); }
    static TKWDelayedProcItemID ArgID(int32_t AArg) { return WithKind(TKWDelayedProcItemID::ikInteger, [&](auto& id) { id.Value = AArg; }); }
    static TKWDelayedProcItemID ArgID(const IPtr<IInterface>& AArg) { return WithKind(TKWDelayedProcItemID::ikInterface, [&](auto& id) { id.Interface = AArg; }); }
    static TKWDelayedProcItemID ArgID(TKWObject* AArg) { return WithKind(TKWDelayedProcItemID::ikObject, [&](auto& id) { id.Pointer = AArg; }); }
    template <class F>
    static TKWDelayedProcItemID WithKind(TKWDelayedProcItemID::TKind AKind, F&& AFill) {
        TKWDelayedProcItemID id;
        id.Kind = AKind;
        AFill(id);
        return id;
    }
    // A method with one argument: the item carries the argument and calls the method with it.
    template <class C, class M, class A>
    bool AddProcArg(uint32_t ADelay, A AArg, C* AObject, M AMethod, bool AAddOnce, IKWAsyncMethodCounterPtr ACounter) {
        TKWDelayedProcItemID id = ArgID(AArg);
        return AddItem(ADelay, std::move(id), TKWMethodKey::Of(AObject, AMethod),
                       [AObject, AMethod, AArg] { (AObject->*AMethod)(AArg); }, AAddOnce, std::move(ACounter));
    }
    void ProcessDueItems();
    void CallStaticProc(TStaticProc AProc, void* AArg) { AProc(AArg); }

    std::string FThreadName;
    bool FAsyncProcess;
    IEventPtr FTerminateEvent = NewEvent(TKWInterfacedEvent::rmManualReset);
    IEventPtr FNewItemEvent = NewEvent(TKWInterfacedEvent::rmAutomaticReset);
    std::mutex FLock;
    std::multimap<uint64_t, TItemPtr> FItems;  // by due tick; equal ticks keep their order
};

}  // namespace kw

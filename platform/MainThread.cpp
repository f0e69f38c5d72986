#include "platform/MainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/WinClock.h"
#include "platform/WinDebug.h"
#include "platform/WinThreads.h"

namespace kw {

namespace {

// A message sent from another thread: the sender waits on Done for Result.
struct TSendState {
    TWinEvent Done{true, false};
    LRESULT Result = 0;
};

struct TEntry {
    MSG Msg;
    std::shared_ptr<TSendState> Send;  // a sent message
    TThreadProcedure Proc;             // a queued procedure
};

// A window's timer: WM_TIMER is made when the queue has nothing else and the timer is due; one
// at a time, however long the thread did not pump. Times are the tick count (WinClock), as the
// system's timers run on it, so a test's clock moves them.
struct TTimer {
    HWND Window = 0;
    uintptr_t ID = 0;
    uint64_t Interval = 0;
    uint64_t Due = 0;
};

struct TQueue {
    uint32_t ThreadId = 0;
    std::mutex Lock;
    std::deque<TEntry> Items;
    std::vector<TTimer> Timers;
    TWinEvent NotEmpty{true, false};  // set while Items holds something, or to wake a waiter
    TWinEvent SentWaiting{true, false};  // set while Items may hold a sent message

    ~TQueue() {
        for (TEntry& e : Items)
            if (e.Send) e.Send->Done.SetEvent();
    }
    void Push(TEntry e) {
        std::lock_guard<std::mutex> g(Lock);
        if (e.Send) SentWaiting.SetEvent();
        Items.push_back(std::move(e));
        NotEmpty.SetEvent();
    }
};

struct TWindowRec {
    std::shared_ptr<TWndMethod> Method;
    uint32_t ThreadId = 0;
};

struct TRegistry {
    std::mutex Lock;
    std::unordered_map<uint32_t, std::weak_ptr<TQueue>> Queues;
    std::unordered_map<HWND, TWindowRec> Windows;
    HWND NextWindow = 1;
};

}  // namespace

// The queues and windows are the process's, as the system's are: every shared library that
// carries these units (each keeps its copy private) finds the first one's state through this one
// exported object, which the dynamic linker binds to a single definition (each library exports it
// under one shared version node: scripts/sdk-exports.py), so a host's pump handles the messages of
// every library's windows.
extern "C" {
struct TKWProcessMessages {
    std::atomic<void*> Registry;  // a TRegistry
    std::atomic<uint32_t> MainThreadId;
    std::atomic<bool> Terminated;
};
__attribute__((visibility("default"))) TKWProcessMessages kw_process_messages_1{};
}

namespace {

TRegistry& Registry() {
    void* r = kw_process_messages_1.Registry.load(std::memory_order_acquire);
    if (!r) {
        // Never freed: threads may still post while the process ends.
        auto* made = new TRegistry;
        if (kw_process_messages_1.Registry.compare_exchange_strong(r, made, std::memory_order_acq_rel)) {
            r = made;
        } else {
            delete made;
        }
    }
    return *static_cast<TRegistry*>(r);
}

// The calling thread's queue; its entry leaves the registry when the thread ends.
struct TThreadQueueHolder {
    std::shared_ptr<TQueue> Queue;
    ~TThreadQueueHolder() {
        if (!Queue) return;
        TRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.Lock);
        auto it = r.Queues.find(Queue->ThreadId);
        if (it != r.Queues.end() && it->second.lock() == Queue) r.Queues.erase(it);
    }
};
thread_local TThreadQueueHolder tQueue;

std::shared_ptr<TQueue> OwnQueue() {
    if (!tQueue.Queue) {
        const uint32_t id = GetCurrentThreadId();
        TRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.Lock);
        // The thread's queue, when another library's copy of these units made it already.
        std::shared_ptr<TQueue> q = r.Queues[id].lock();
        if (!q) {
            q = std::make_shared<TQueue>();
            q->ThreadId = id;
            r.Queues[id] = q;
        }
        tQueue.Queue = q;
    }
    return tQueue.Queue;
}

std::shared_ptr<TQueue> QueueOf(uint32_t threadId) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    auto it = r.Queues.find(threadId);
    return it == r.Queues.end() ? nullptr : it->second.lock();
}

std::atomic<uint32_t>& gMainThreadId = kw_process_messages_1.MainThreadId;
std::atomic<bool>& gTerminated = kw_process_messages_1.Terminated;

// The thread that loads the first library is the main thread until the host says otherwise.
struct TMainThreadInit {
    TMainThreadInit() {
        OwnQueue();
        uint32_t none = 0;
        gMainThreadId.compare_exchange_strong(none, GetCurrentThreadId());
    }
} gMainThreadInit;

enum class TTake { None, Handled, Message };

// Takes one entry off the calling thread's queue, waiting up to ATimeoutMs. Sent messages and
// queued procedures are handled here; a posted message is handed back.
TTake TakeOne(uint32_t ATimeoutMs, MSG& AMsg) {
    std::shared_ptr<TQueue> q = OwnQueue();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        TEntry e;
        bool have = false;
        {
            std::lock_guard<std::mutex> g(q->Lock);
            if (!q->Items.empty()) {
                e = std::move(q->Items.front());
                q->Items.pop_front();
                have = true;
            }
            if (q->Items.empty()) q->NotEmpty.ResetEvent();
        }
        if (have) {
            if (e.Proc) {
                // A queued procedure that fails must not take the host's pump down with it.
                try {
                    e.Proc();
                } catch (const std::exception& ex) {
                    OutputDebugString(std::string("Error in queued procedure: ") + ex.what());
                } catch (...) {
                    OutputDebugString("Error in queued procedure: unknown exception");
                }
                return TTake::Handled;
            }
            if (e.Send) {
                e.Send->Result = DispatchMessage(e.Msg);
                e.Send->Done.SetEvent();
                return TTake::Handled;
            }
            AMsg = e.Msg;
            return TTake::Message;
        }
        // A due timer, else the time until the next one.
        int64_t untilTimer = -1;
        {
            std::lock_guard<std::mutex> g(q->Lock);
            const uint64_t now = GetTickCount64();
            TTimer* next = nullptr;
            for (TTimer& t : q->Timers)
                if (!next || t.Due < next->Due) next = &t;
            if (next && next->Due <= now) {
                next->Due = now + next->Interval;
                AMsg = MSG{next->Window, WM_TIMER, next->ID, 0};
                return TTake::Message;
            }
            if (next) untilTimer = static_cast<int64_t>(std::min<uint64_t>(next->Due - now, INFINITE - 2)) + 1;
        }
        uint32_t wait = ATimeoutMs;
        if (ATimeoutMs != INFINITE) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (spent >= ATimeoutMs) return TTake::None;
            wait = ATimeoutMs - static_cast<uint32_t>(spent);
        }
        const bool timerFirst = untilTimer >= 0 && (wait == INFINITE || untilTimer < wait);
        if (timerFirst) wait = static_cast<uint32_t>(untilTimer);
        if (WaitForSingleObject(q->NotEmpty, wait) != WAIT_OBJECT_0 && !timerFirst) return TTake::None;
    }
}

}  // namespace

void EnsureMessageQueue() { OwnQueue(); }

bool PostThreadMessage(uint32_t AThreadId, uint32_t AMsg, WPARAM AWParam, LPARAM ALParam) {
    std::shared_ptr<TQueue> q = QueueOf(AThreadId);
    if (!q) return false;
    q->Push(TEntry{MSG{0, AMsg, AWParam, ALParam}, nullptr, nullptr});
    return true;
}

void PostQuitMessage(int AExitCode) {
    OwnQueue()->Push(TEntry{MSG{0, WM_QUIT, static_cast<WPARAM>(AExitCode), 0}, nullptr, nullptr});
}

bool GetMessage(MSG& AMsg) {
    for (;;) {
        if (TakeOne(INFINITE, AMsg) == TTake::Message) return AMsg.message != WM_QUIT;
    }
}

bool PeekMessage(MSG& AMsg, bool ARemove) {
    if (!ARemove) {
        std::shared_ptr<TQueue> q = OwnQueue();
        std::lock_guard<std::mutex> g(q->Lock);
        for (const TEntry& e : q->Items)
            if (!e.Proc && !e.Send) {
                AMsg = e.Msg;
                return true;
            }
        return false;
    }
    for (;;) {
        TTake t = TakeOne(0, AMsg);
        if (t == TTake::None) return false;
        if (t == TTake::Message) return true;
    }
}

LRESULT DispatchMessage(const MSG& AMsg) {
    if (AMsg.hwnd == 0) return 0;
    std::shared_ptr<TWndMethod> method;
    {
        TRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.Lock);
        auto it = r.Windows.find(AMsg.hwnd);
        if (it == r.Windows.end()) return 0;
        method = it->second.Method;
    }
    TMessage m{AMsg.message, AMsg.wParam, AMsg.lParam, 0};
    (*method)(m);
    return m.Result;
}

LRESULT DefWindowProc(TMessage& AMessage) {
    AMessage.Result = 0;
    return 0;
}

uint32_t MsgWaitForEvent(TWinEvent& AEvent, uint32_t ATimeoutMs) {
    std::shared_ptr<TQueue> q = OwnQueue();
    TWinEvent* events[2] = {&AEvent, &q->NotEmpty};
    return WaitForMultipleObjects(2, events, false, ATimeoutMs);
}

uint32_t WaitForEventHandlingSentMessages(TWinEvent& AEvent, uint32_t ATimeoutMs,
                                          const std::function<bool(const MSG&)>& AFilter) {
    std::shared_ptr<TQueue> q = OwnQueue();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    TWinEvent* events[2] = {&AEvent, &q->SentWaiting};
    for (;;) {
        TEntry sent;
        {
            std::lock_guard<std::mutex> g(q->Lock);
            auto it = std::find_if(q->Items.begin(), q->Items.end(),
                                   [&](const TEntry& e) { return e.Send != nullptr && (!AFilter || AFilter(e.Msg)); });
            if (it != q->Items.end()) {
                sent = std::move(*it);
                q->Items.erase(it);
            } else {
                // Refused messages wait for the pump; a new sent message sets the event again.
                q->SentWaiting.ResetEvent();
            }
            if (q->Items.empty()) q->NotEmpty.ResetEvent();
        }
        if (sent.Send) {
            sent.Send->Result = DispatchMessage(sent.Msg);
            sent.Send->Done.SetEvent();
            continue;
        }
        if (AEvent.IsSignaled()) return WAIT_OBJECT_0;
        uint32_t wait = ATimeoutMs;
        if (ATimeoutMs != INFINITE) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (spent >= ATimeoutMs) return WAIT_TIMEOUT;
            wait = ATimeoutMs - static_cast<uint32_t>(spent);
        }
        const uint32_t r = WaitForMultipleObjects(2, events, false, wait);
        if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0;
        if (r != WAIT_OBJECT_0 + 1) return WAIT_TIMEOUT;
    }
}

HWND AllocateHWnd(TWndMethod AMethod) {
    OwnQueue();
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    HWND h = r.NextWindow++;
    r.Windows[h] = TWindowRec{std::make_shared<TWndMethod>(std::move(AMethod)), GetCurrentThreadId()};
    return h;
}

void DeallocateHWnd(HWND AWnd) {
    uint32_t owner = 0;
    {
        TRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.Lock);
        auto it = r.Windows.find(AWnd);
        if (it == r.Windows.end()) return;
        owner = it->second.ThreadId;
        r.Windows.erase(it);
    }
    if (std::shared_ptr<TQueue> q = QueueOf(owner)) {
        std::lock_guard<std::mutex> g(q->Lock);
        for (auto it = q->Items.begin(); it != q->Items.end();) {
            if (it->Msg.hwnd == AWnd && !it->Proc) {
                if (it->Send) it->Send->Done.SetEvent();
                it = q->Items.erase(it);
            } else {
                ++it;
            }
        }
        std::erase_if(q->Timers, [&](const TTimer& t) { return t.Window == AWnd; });
        if (q->Items.empty()) q->NotEmpty.ResetEvent();
    }
}

uintptr_t SetTimer(HWND AWnd, uintptr_t AIDEvent, uint32_t AElapseMs) {
    std::shared_ptr<TQueue> q = QueueOf(GetWindowThreadId(AWnd));
    if (!q) return 0;
    const uint64_t interval = std::max(AElapseMs, USER_TIMER_MINIMUM);
    {
        std::lock_guard<std::mutex> g(q->Lock);
        auto it = std::find_if(q->Timers.begin(), q->Timers.end(),
                               [&](const TTimer& t) { return t.Window == AWnd && t.ID == AIDEvent; });
        const TTimer timer{AWnd, AIDEvent, interval, GetTickCount64() + interval};
        if (it == q->Timers.end())
            q->Timers.push_back(timer);
        else
            *it = timer;
    }
    // The owner may be waiting for a later time.
    q->NotEmpty.SetEvent();
    return AIDEvent;
}

bool KillTimer(HWND AWnd, uintptr_t AIDEvent) {
    std::shared_ptr<TQueue> q = QueueOf(GetWindowThreadId(AWnd));
    if (!q) return false;
    std::lock_guard<std::mutex> g(q->Lock);
    return std::erase_if(q->Timers, [&](const TTimer& t) { return t.Window == AWnd && t.ID == AIDEvent; }) > 0;
}

uint32_t GetWindowThreadId(HWND AWnd) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    auto it = r.Windows.find(AWnd);
    return it == r.Windows.end() ? 0 : it->second.ThreadId;
}

bool IsWindow(HWND AWnd) { return GetWindowThreadId(AWnd) != 0; }

bool PostMessage(HWND AWnd, uint32_t AMsg, WPARAM AWParam, LPARAM ALParam) {
    std::shared_ptr<TQueue> q = QueueOf(GetWindowThreadId(AWnd));
    if (!q) return false;
    q->Push(TEntry{MSG{AWnd, AMsg, AWParam, ALParam}, nullptr, nullptr});
    return true;
}

LRESULT SendMessage(HWND AWnd, uint32_t AMsg, WPARAM AWParam, LPARAM ALParam) {
    uint32_t owner = GetWindowThreadId(AWnd);
    if (owner == 0) return 0;
    MSG msg{AWnd, AMsg, AWParam, ALParam};
    if (owner == GetCurrentThreadId()) return DispatchMessage(msg);
    std::shared_ptr<TQueue> q = QueueOf(owner);
    if (!q) return 0;
    auto state = std::make_shared<TSendState>();
    q->Push(TEntry{msg, state, nullptr});
    q.reset();  // the owner's queue may end with its thread, which answers the sender
    WaitForSingleObject(state->Done, INFINITE);
    return state->Result;
}

uint32_t MainThreadID() { return gMainThreadId.load(); }
bool IsMainThread() { return GetCurrentThreadId() == gMainThreadId.load(); }

void SetMainThread() {
    OwnQueue();
    gMainThreadId = GetCurrentThreadId();
}

void QueueOnMainThread(TThreadProcedure AProc) {
    if (IsMainThread()) {
        AProc();
        return;
    }
    if (std::shared_ptr<TQueue> q = QueueOf(MainThreadID())) q->Push(TEntry{MSG{}, nullptr, std::move(AProc)});
}

void SynchronizeOnMainThread(TThreadProcedure AProc) {
    if (IsMainThread()) {
        AProc();
        return;
    }
    std::shared_ptr<TQueue> q = QueueOf(MainThreadID());
    if (!q) throw EThreadNoMainQueue("The main thread has no message queue");
    auto done = std::make_shared<TWinEvent>(true, false);
    auto error = std::make_shared<std::exception_ptr>();
    q->Push(TEntry{MSG{}, nullptr, [AProc = std::move(AProc), done, error] {
                       try {
                           AProc();
                       } catch (...) {
                           *error = std::current_exception();
                       }
                       done->SetEvent();
                   }});
    q.reset();
    WaitForSingleObject(*done, INFINITE);
    if (*error) std::rethrow_exception(*error);
}

int ProcessMessages() {
    int handled = 0;
    MSG msg;
    for (;;) {
        TTake t = TakeOne(0, msg);
        if (t == TTake::None) break;
        ++handled;
        if (t == TTake::Message) {
            if (msg.message == WM_QUIT) {
                if (IsMainThread()) SetApplicationTerminated(true);
                break;
            }
            DispatchMessage(msg);
        }
    }
    return handled;
}

bool HandleMessage(uint32_t ATimeoutMs) {
    MSG msg;
    TTake t = TakeOne(ATimeoutMs, msg);
    if (t == TTake::None) return false;
    if (t == TTake::Message) {
        if (msg.message == WM_QUIT) {
            if (IsMainThread()) SetApplicationTerminated(true);
            return false;
        }
        DispatchMessage(msg);
    }
    return true;
}

bool ApplicationTerminated() { return gTerminated.load(); }
void SetApplicationTerminated(bool AValue) { gTerminated = AValue; }

}  // namespace kw

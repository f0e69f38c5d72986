#include "platform/MainThread.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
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

// Counted by hand, not by a shared_ptr: a queue passes between the copies of these units that
// several libraries carry, and a shared_ptr's count block calls back into the code of the library
// that made it, which may have been unloaded by the time the last reference goes.
struct TQueue {
    uint32_t ThreadId = 0;
    std::atomic<long> References{0};
    int Holders = 0;  // the libraries' thread-local holders of it (under the registry's lock)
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

// A counted reference to a queue.
class TQueueRef {
public:
    TQueueRef() = default;
    explicit TQueueRef(TQueue* AQueue) : FQueue(AQueue) {
        if (FQueue) FQueue->References.fetch_add(1, std::memory_order_relaxed);
    }
    TQueueRef(const TQueueRef& AOther) : TQueueRef(AOther.FQueue) {}
    TQueueRef(TQueueRef&& AOther) noexcept : FQueue(std::exchange(AOther.FQueue, nullptr)) {}
    TQueueRef& operator=(TQueueRef AOther) noexcept {
        std::swap(FQueue, AOther.FQueue);
        return *this;
    }
    ~TQueueRef() { reset(); }
    void reset() {
        if (FQueue && FQueue->References.fetch_sub(1, std::memory_order_acq_rel) == 1) delete FQueue;
        FQueue = nullptr;
    }
    TQueue* get() const { return FQueue; }
    TQueue* operator->() const { return FQueue; }
    explicit operator bool() const { return FQueue != nullptr; }

private:
    TQueue* FQueue = nullptr;
};

struct TWindowRec {
    std::shared_ptr<TWndMethod> Method;
    uint32_t ThreadId = 0;
};

struct TRegistry {
    std::mutex Lock;
    std::unordered_map<uint32_t, TQueue*> Queues;  // while a holder has it
    std::unordered_map<HWND, TWindowRec> Windows;
    HWND NextWindow = 1;
};

}  // namespace

// The queues, windows and main thread are the process's, as the system's are: every shared library
// that carries these units (each keeps its copy private) finds the one state of the process, so a
// host's pump handles the messages of every library's windows. The state is on the heap, never
// freed; each copy of these units exports a pointer to it (under one version node that all share:
// scripts/sdk-exports.py) and looks for another copy's at its first use. Found by reading the
// loaded objects' symbol tables, not through the dynamic linker: a library bound to another's
// definition could not be unloaded before it, and one that loads another (the web monitor loads
// the object model) would then never be unloaded at all.
struct TProcessState {
    TRegistry Registry;
    std::atomic<uint32_t> MainThreadId{0};
    std::atomic<bool> Terminated{false};
};

extern "C" {
struct TKWProcessMessages {
    std::atomic<void*> State;  // a TProcessState
};
// This copy's own, reached without the dynamic linker (hidden), and exported under the shared name.
__attribute__((visibility("hidden"))) TKWProcessMessages kw_process_messages_own{};
extern __attribute__((visibility("default"), alias("kw_process_messages_own")))
TKWProcessMessages kw_process_messages_2;
}

namespace {

constexpr const char* kSharedName = "kw_process_messages_2";

// The address of a loaded object's dynamic table entry: relocated in place by the loader, except
// where the table is read-only (the vDSO's).
template <typename T>
const T* DynamicPointer(const dl_phdr_info* AInfo, ElfW(Addr) AValue) {
    return reinterpret_cast<const T*>(AValue < AInfo->dlpi_addr ? AInfo->dlpi_addr + AValue : AValue);
}

// Whether the symbol name AName is the shared name: by hand, as the walk below must call nothing
// the thread checker intercepts.
__attribute__((no_sanitize("thread"))) bool IsSharedName(const char* AName) {
    const char* c = kSharedName;
    while (*c && *AName == *c) ++AName, ++c;
    return *c == *AName;
}

// The object the symbol ASymbol of AInfo's object defines when it is the shared name, or null.
__attribute__((no_sanitize("thread"))) const TKWProcessMessages* SymbolIfShared(const dl_phdr_info* AInfo,
                                                                                const ElfW(Sym) & ASymbol,
                                                                                const char* AStrings) {
    if (ASymbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(ASymbol.st_info) != STT_OBJECT ||
        !IsSharedName(AStrings + ASymbol.st_name))
        return nullptr;
    return reinterpret_cast<const TKWProcessMessages*>(AInfo->dlpi_addr + ASymbol.st_value);
}

// The object of the shared name one loaded object defines, or null. Under a file-size limit below
// a page, the thread checker faults on its record of what this walk reads; the walk reads only what
// the loader mapped, which never changes, so it goes unchecked.
__attribute__((no_sanitize("thread"))) const TKWProcessMessages* SharedObjectOf(const dl_phdr_info* AInfo) {
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < AInfo->dlpi_phnum; ++i)
        if (AInfo->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(AInfo->dlpi_addr + AInfo->dlpi_phdr[i].p_vaddr);
    if (!dynamic) return nullptr;
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    const uint32_t* gnuHash = nullptr;
    const uint32_t* sysvHash = nullptr;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_SYMTAB) symbols = DynamicPointer<ElfW(Sym)>(AInfo, d->d_un.d_ptr);
        if (d->d_tag == DT_STRTAB) strings = DynamicPointer<char>(AInfo, d->d_un.d_ptr);
        if (d->d_tag == DT_GNU_HASH) gnuHash = DynamicPointer<uint32_t>(AInfo, d->d_un.d_ptr);
        if (d->d_tag == DT_HASH) sysvHash = DynamicPointer<uint32_t>(AInfo, d->d_un.d_ptr);
    }
    if (!symbols || !strings) return nullptr;
    const auto match = [&](uint32_t AIndex) { return SymbolIfShared(AInfo, symbols[AIndex], strings); };
    if (gnuHash) {
        uint32_t h = 5381;
        for (const char* c = kSharedName; *c; ++c) h = h * 33 + static_cast<unsigned char>(*c);
        const uint32_t buckets = gnuHash[0], offset = gnuHash[1], bloomWords = gnuHash[2];
        if (buckets == 0) return nullptr;
        const uint32_t* bucket = gnuHash + 4 + bloomWords * (sizeof(ElfW(Addr)) / 4);
        const uint32_t* chain = bucket + buckets;
        for (uint32_t i = bucket[h % buckets]; i != 0 && i >= offset; ++i) {
            const uint32_t link = chain[i - offset];
            if ((link | 1) == (h | 1))
                if (const TKWProcessMessages* found = match(i)) return found;
            if (link & 1) break;
        }
        return nullptr;
    }
    if (sysvHash) {
        uint32_t h = 0;
        for (const char* c = kSharedName; *c; ++c) {
            h = (h << 4) + static_cast<unsigned char>(*c);
            const uint32_t g = h & 0xf0000000u;
            h ^= g >> 24;
            h &= ~g;
        }
        const uint32_t buckets = sysvHash[0];
        if (buckets == 0) return nullptr;
        const uint32_t* bucket = sysvHash + 2;
        const uint32_t* chain = bucket + buckets;
        for (uint32_t i = bucket[h % buckets]; i != 0; i = chain[i])
            if (const TKWProcessMessages* found = match(i)) return found;
    }
    return nullptr;
}

// Another loaded copy's state, or null. The loader holds its list still while it is walked.
void* StateOfAnotherCopy() {
    void* found = nullptr;
    dl_iterate_phdr(
        [](dl_phdr_info* AInfo, size_t, void* AFound) -> int {
            const TKWProcessMessages* shared = SharedObjectOf(AInfo);
            if (!shared || shared == &kw_process_messages_own) return 0;
            void* state = shared->State.load(std::memory_order_acquire);
            if (!state) return 0;
            *static_cast<void**>(AFound) = state;
            return 1;
        },
        &found);
    return found;
}

TProcessState& State() {
    void* s = kw_process_messages_own.State.load(std::memory_order_acquire);
    if (!s) {
        // The first use is at the library's load (below), which the loader runs for one library at
        // a time: two copies cannot both find none and make one each.
        void* made = StateOfAnotherCopy();
        const bool own = !made;
        if (own) made = new TProcessState;
        if (kw_process_messages_own.State.compare_exchange_strong(s, made, std::memory_order_acq_rel)) {
            s = made;
        } else if (own) {
            delete static_cast<TProcessState*>(made);
        }
    }
    return *static_cast<TProcessState*>(s);
}

TRegistry& Registry() { return State().Registry; }

// The calling thread's queue; its entry leaves the registry when the thread ends.
// The queue stays the thread's while a library's holder has it: one library's end on the thread
// does not take it from the others.
struct TThreadQueueHolder {
    TQueueRef Queue;
    ~TThreadQueueHolder() {
        if (!Queue) return;
        {
            TRegistry& r = Registry();
            std::lock_guard<std::mutex> g(r.Lock);
            auto it = r.Queues.find(Queue->ThreadId);
            if (--Queue->Holders == 0 && it != r.Queues.end() && it->second == Queue.get()) r.Queues.erase(it);
        }
        Queue.reset();
    }
};
thread_local TThreadQueueHolder tQueue;

TQueueRef OwnQueue() {
    if (!tQueue.Queue) {
        const uint32_t id = GetCurrentThreadId();
        TRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.Lock);
        // The thread's queue, when another library's copy of these units made it already.
        TQueue*& q = r.Queues[id];
        if (!q) {
            q = new TQueue;
            q->ThreadId = id;
        }
        ++q->Holders;
        tQueue.Queue = TQueueRef(q);
    }
    return tQueue.Queue;
}

TQueueRef QueueOf(uint32_t threadId) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    auto it = r.Queues.find(threadId);
    return it == r.Queues.end() ? TQueueRef() : TQueueRef(it->second);
}

// The thread that loads the first library is the main thread until the host says otherwise.
struct TMainThreadInit {
    TMainThreadInit() {
        OwnQueue();
        uint32_t none = 0;
        State().MainThreadId.compare_exchange_strong(none, GetCurrentThreadId());
    }
} gMainThreadInit;

enum class TTake { None, Handled, Message };

// Takes one entry off the calling thread's queue, waiting up to ATimeoutMs. Sent messages and
// queued procedures are handled here; a posted message is handed back.
TTake TakeOne(uint32_t ATimeoutMs, MSG& AMsg) {
    TQueueRef q = OwnQueue();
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
    TQueueRef q = QueueOf(AThreadId);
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
        TQueueRef q = OwnQueue();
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
    TQueueRef q = OwnQueue();
    TWinEvent* events[2] = {&AEvent, &q->NotEmpty};
    return WaitForMultipleObjects(2, events, false, ATimeoutMs);
}

uint32_t WaitForEventHandlingSentMessages(TWinEvent& AEvent, uint32_t ATimeoutMs,
                                          const std::function<bool(const MSG&)>& AFilter) {
    TQueueRef q = OwnQueue();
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
    if (TQueueRef q = QueueOf(owner)) {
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
    TQueueRef q = QueueOf(GetWindowThreadId(AWnd));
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
    TQueueRef q = QueueOf(GetWindowThreadId(AWnd));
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
    TQueueRef q = QueueOf(GetWindowThreadId(AWnd));
    if (!q) return false;
    q->Push(TEntry{MSG{AWnd, AMsg, AWParam, ALParam}, nullptr, nullptr});
    return true;
}

LRESULT SendMessage(HWND AWnd, uint32_t AMsg, WPARAM AWParam, LPARAM ALParam) {
    uint32_t owner = GetWindowThreadId(AWnd);
    if (owner == 0) return 0;
    MSG msg{AWnd, AMsg, AWParam, ALParam};
    if (owner == GetCurrentThreadId()) return DispatchMessage(msg);
    TQueueRef q = QueueOf(owner);
    if (!q) return 0;
    auto state = std::make_shared<TSendState>();
    q->Push(TEntry{msg, state, nullptr});
    q.reset();  // the owner's queue may end with its thread, which answers the sender
    WaitForSingleObject(state->Done, INFINITE);
    return state->Result;
}

uint32_t MainThreadID() { return State().MainThreadId.load(); }
bool IsMainThread() { return GetCurrentThreadId() == State().MainThreadId.load(); }

void SetMainThread() {
    OwnQueue();
    State().MainThreadId = GetCurrentThreadId();
}

void QueueOnMainThread(TThreadProcedure AProc) {
    if (IsMainThread()) {
        AProc();
        return;
    }
    if (TQueueRef q = QueueOf(MainThreadID())) q->Push(TEntry{MSG{}, nullptr, std::move(AProc)});
}

void SynchronizeOnMainThread(TThreadProcedure AProc) {
    if (IsMainThread()) {
        AProc();
        return;
    }
    TQueueRef q = QueueOf(MainThreadID());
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

bool ApplicationTerminated() { return State().Terminated.load(); }
void SetApplicationTerminated(bool AValue) { State().Terminated = AValue; }

}  // namespace kw

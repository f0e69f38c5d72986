#include "platform/Thread.h"

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <list>

#include "platform/WinThreads.h"
#include "platform/module/ModuleThreadExit.h"

namespace kw {

int ThreadPrioritySystemValue(TThreadPriority APriority) {
    switch (APriority) {
        case TThreadPriority::tpIdle: return -15;
        case TThreadPriority::tpLowest: return -2;
        case TThreadPriority::tpLower: return -1;
        case TThreadPriority::tpNormal: return 0;
        case TThreadPriority::tpHigher: return 1;
        case TThreadPriority::tpHighest: return 2;
        case TThreadPriority::tpTimeCritical: return 15;
    }
    return 0;
}

void SetThreadPriorityById(uint32_t AThreadId, TThreadPriority APriority) {
    // A higher system priority is a lower nice value; a thread's nice value is per kernel thread.
    int nice = -ThreadPrioritySystemValue(APriority);
    if (nice > 19) nice = 19;
    ::setpriority(PRIO_PROCESS, AThreadId, nice);  // refused raises are no error here
}

void SetCurrentThreadPriority(TThreadPriority APriority) { SetThreadPriorityById(GetCurrentThreadId(), APriority); }

namespace {

// The threads nobody waits for, until they are joined.
struct TUnjoined {
    struct TEntry {
        std::thread Thread;
        bool Done = false;  // it runs nothing of ours any more but its own end
    };
    std::mutex Lock;
    std::condition_variable Ended;
    std::list<TEntry> Entries;

    static TUnjoined& Instance() {
        // Never freed: a thread may end while the process does.
        static TUnjoined* unjoined = new TUnjoined;
        return *unjoined;
    }

    bool Others(bool AOnlyRunning) const {
        for (const TEntry& e : Entries)
            if (e.Thread.get_id() != std::this_thread::get_id() && (!AOnlyRunning || !e.Done)) return true;
        return false;
    }

    // Joins those that are done (never the calling thread itself), the lock released meanwhile.
    void JoinDone(std::unique_lock<std::mutex>& ALock) {
        std::list<TEntry> done;
        for (auto it = Entries.begin(); it != Entries.end();) {
            auto next = std::next(it);
            if (it->Done && it->Thread.get_id() != std::this_thread::get_id()) done.splice(done.end(), Entries, it);
            it = next;
        }
        if (done.empty()) return;
        ALock.unlock();
        for (TEntry& e : done)
            if (e.Thread.joinable()) e.Thread.join();
        ALock.lock();
    }

    // Leaves them all to the process's end, as detached threads. The entries stay: a thread still
    // running marks its own end in it.
    void DetachAll() {
        std::lock_guard<std::mutex> g(Lock);
        for (TEntry& e : Entries)
            if (e.Thread.joinable()) e.Thread.detach();
    }

    // Called by the ending thread itself, which joins those that ended before it: ended threads
    // keep their stacks until joined, so they do not pile up however many come and go.
    void Adopt(std::thread AThread) {
        std::unique_lock<std::mutex> l(Lock);
        Entries.push_back({std::move(AThread), true});
        Ended.notify_all();
        JoinDone(l);
    }
};

// Made at load, so that it goes after what starts such threads: at the end of the library that
// carries it, with nothing of it in use, they are joined (one still running is waited for five
// seconds). With something still in use, or in a program, the process is ending: they are left
// to it, detached, as they always were (and so is one that outlasted the wait).
struct TUnjoinedEnd {
    ~TUnjoinedEnd() {
        if (module::Ending()) JoinUnjoinedThreads(std::chrono::seconds(5));
        TUnjoined::Instance().DetachAll();
    }
} GUnjoinedEnd;

}  // namespace

bool JoinUnjoinedThreads(std::chrono::milliseconds ATimeout) {
    TUnjoined& u = TUnjoined::Instance();
    std::unique_lock<std::mutex> l(u.Lock);
    const bool allEnded = u.Ended.wait_for(l, ATimeout, [&] { return !u.Others(true); });
    u.JoinDone(l);
    return allEnded;
}

void StartUnjoinedThreadProc(std::function<void()> AProc) {
    TUnjoined& u = TUnjoined::Instance();
    std::unique_lock<std::mutex> l(u.Lock);
    u.JoinDone(l);
    auto entry = u.Entries.emplace(u.Entries.end());
    try {
        // The thread marks its end under the lock, which is held until its handle is stored.
        entry->Thread = std::thread([&u, entry, proc = std::move(AProc)]() mutable {
            proc();
            proc = nullptr;
            std::lock_guard<std::mutex> g(u.Lock);
            entry->Done = true;
            u.Ended.notify_all();
        });
    } catch (...) {
        u.Entries.erase(entry);
        throw;
    }
}

TThread::TThread(bool ACreateSuspended) : FCreateSuspended(ACreateSuspended) {}

TThread::~TThread() {
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id()) {
            // A thread that frees itself: joined once it has ended.
            TUnjoined::Instance().Adopt(std::move(FThread));
        } else {
            Terminate();
            FThread.join();
        }
    }
}

void TThread::AfterConstruction() {
    if (!FCreateSuspended) Start();
}

void TThread::Start() {
    std::lock_guard<std::mutex> g(FStartLock);
    if (FStarted.exchange(true)) throw EThread("Cannot call Start on a running or terminated thread");
    FThread = std::thread(&TThread::Run, this);
}

void TThread::Terminate() {
    FTerminated = true;
    TerminatedSet();
}

int32_t TThread::WaitFor() {
    std::lock_guard<std::mutex> g(FJoinLock);
    {
        // A thread that is being started is first given its handle.
        std::lock_guard<std::mutex> s(FStartLock);
    }
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id()) throw EThread("Thread cannot wait for itself");
        FThread.join();
    }
    return ReturnValue;
}

uint32_t TThread::ThreadID() const {
    if (!FStarted) return 0;
    uint32_t id = FThreadID.load();
    while (id == 0) {
        FThreadID.wait(0);
        id = FThreadID.load();
    }
    return id;
}

void TThread::SetPriority(TThreadPriority APriority) {
    FPriority = APriority;
    if (FStarted && !FFinished && FThreadID.load() != 0) SetThreadPriorityById(FThreadID.load(), APriority);
}

void TThread::Run(TThread* self) {
    // Start has finished storing the thread handle before anything here can end and free the object.
    { std::lock_guard<std::mutex> g(self->FStartLock); }
    self->FThreadID = GetCurrentThreadId();
    self->FThreadID.notify_all();
    if (self->FPriority.load() != TThreadPriority::tpNormal) SetCurrentThreadPriority(self->FPriority.load());
    // Execute of our threads catches its own errors; this keeps a stray one from ending the process.
    try {
        self->Execute();
    } catch (...) {
    }
    try {
        self->DoTerminate();
    } catch (...) {
    }
    ForgetCurrentThreadName();
    const bool freeSelf = self->FFreeOnTerminate;
    self->FFinished = true;
    if (freeSelf) delete self;
}

}  // namespace kw

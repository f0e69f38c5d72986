#include "common/KWThreadPool.h"

#include <chrono>

#include "common/KWDebugOutput.h"
#include "platform/Thread.h"
#include "platform/WinThreads.h"
#include "platform/module/ModuleThreadExit.h"

namespace kw {

namespace {

std::string WorkerName(const std::string& AThreadName) {
    return "WT-" + (AThreadName.empty() ? std::string("Thread") : AThreadName);
}

}  // namespace

// A worker waits on its own auto-reset event, so waking one never wakes another. It is created
// suspended and starts on its first item; when its loop ends the pool joins and frees it.
class TKWThreadPool::TWorkerThread : public TThread {
public:
    explicit TWorkerThread(TKWThreadPool* APool) : TThread(true), FPool(APool) { FPool->ThreadCreated(); }

    void ExecuteWorkItem(TKWWorkItem AWorkItem, const std::string& AThreadName) {
        {
            std::lock_guard<std::mutex> g(FItemLock);
            FWorkItem = std::move(AWorkItem);
            FThreadName = AThreadName;
        }
        SignalStart();
    }

    // Ends a parked worker. The worker reads the flag only after its wait has taken the signal,
    // so it cannot end and free itself while this call still touches it.
    void Quit() {
        FQuit = true;
        FSignalEvent.SetEvent();
    }

protected:
    void Execute() override {
        CallAndLogErrors([this] { Loop(); });
        FPool->ThreadEnded(this);  // the last touch of the pool
    }
    // A parked worker wakes up and leaves its loop; a never-started one starts and leaves at once.
    void TerminatedSet() override { SignalStart(); }

private:
    // The signal is the last touch of a running worker: once it has it, the worker may end.
    void SignalStart() {
        const bool first = !FStarted.exchange(true);
        FSignalEvent.SetEvent();
        if (first) Start();
    }

    void Loop() {
        while (!Terminated()) {
            SetCurrentThreadName("WT-Idle " + std::to_string(GetCurrentThreadId()), tnDontDebugPrintName);
            WaitForSingleObject(FSignalEvent, INFINITE);
            if (FQuit) break;
            TKWWorkItem item;
            std::string name;
            {
                std::lock_guard<std::mutex> g(FItemLock);
                item = std::move(FWorkItem);
                FWorkItem = nullptr;
                name = FThreadName;
            }
            if (item) {
                SetCurrentThreadName(WorkerName(name), tnDontDebugPrintName);
                CallAndLogErrors(item);
                item = nullptr;  // the item's captures go before the worker parks
            }
            if (!Terminated() && !FPool->AddThread(this)) Terminate();
        }
    }

    TKWThreadPool* FPool;
    std::mutex FItemLock;
    TKWWorkItem FWorkItem;
    std::string FThreadName;
    TWinEvent FSignalEvent{false, false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FQuit{false};
};

TKWThreadPool& TKWThreadPool::Default() {
    static TKWThreadPool* pool = new TKWThreadPool;
    return *pool;
}

namespace {
// Made at load, so that it goes after everything that queues on the pool: at the end of the
// library that carries it, with nothing of it in use, the default pool's workers end and are
// joined, none left running code that may be about to go. With something still in use the process
// is ending under it, and they are left to it, as they always were.
struct TDefaultPoolEnd {
    ~TDefaultPoolEnd() {
        if (module::Ending()) TKWThreadPool::Default().EndWorkers(std::chrono::seconds(10));
    }
} GDefaultPoolEnd;
}  // namespace

bool TKWThreadPool::EndWorkers(std::chrono::milliseconds ATimeout) {
    Shutdown();
    return JoinWorkers(ATimeout);
}

bool TKWThreadPool::EndIdleWorkers(std::chrono::milliseconds ATimeout) {
    std::vector<TWorkerThread*> idle;
    {
        std::lock_guard<std::mutex> g(FLock);
        ++FNoParking;
        idle.swap(FList);
    }
    for (TWorkerThread* w : idle) w->Quit();
    const bool allEnded = JoinWorkers(ATimeout);
    std::lock_guard<std::mutex> g(FLock);
    --FNoParking;
    return allEnded;
}

bool TKWThreadPool::JoinWorkers(std::chrono::milliseconds ATimeout) {
    bool allEnded;
    {
        std::unique_lock<std::mutex> l(FLock);
        allEnded = FThreadDestroyed.wait_for(l, ATimeout, [this] { return FThreadCounter == 0; });
    }
    JoinEnded();
    return allEnded;
}

void TKWThreadPool::ThreadEnded(TWorkerThread* AThread) {
    std::lock_guard<std::mutex> g(FLock);
    FEnded.push_back(AThread);
    if (--FThreadCounter == 0) FThreadDestroyed.notify_all();
}

void TKWThreadPool::JoinEnded() {
    std::vector<TWorkerThread*> ended;
    {
        std::lock_guard<std::mutex> g(FLock);
        ended.swap(FEnded);
    }
    // Each has left its loop: the join waits only for the thread's own end, which runs what the
    // thread keeps (its thread_local objects, OpenSSL's state of it).
    for (TWorkerThread* w : ended) {
        w->WaitFor();
        delete w;
    }
}

void TKWThreadPool::QueueWorkItem(TKWWorkItem AWorkItem, const std::string& AThreadName) {
    Default().DoQueueWorkItem(std::move(AWorkItem), AThreadName);
}

void TKWThreadPool::DoQueueWorkItem(TKWWorkItem AWorkItem, const std::string& AThreadName) {
    TWorkerThread* worker = nullptr;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FShutDown)
            throw EKWThreadPoolShutDown("TKWThreadPool.DoQueueWorkItem failed because ThreadPool has already shut down");
        if (!FList.empty()) {
            worker = FList.back();
            FList.pop_back();
        } else {
            ++FThreadCounter;  // a reservation: shutdown cannot finish while a worker is being made
        }
    }
    if (!worker) {
        JoinEnded();
        try {
            worker = new TWorkerThread(this);
        } catch (...) {
            ThreadDestroyed();
            throw;
        }
        ThreadDestroyed();
    }
    worker->ExecuteWorkItem(std::move(AWorkItem), AThreadName);
}

bool TKWThreadPool::AddThread(TWorkerThread* AThread) {
    std::lock_guard<std::mutex> g(FLock);
    if (FShutDown || FNoParking > 0 || FList.size() >= kMaxIdleWorkers) return false;
    FList.push_back(AThread);
    return true;
}

void TKWThreadPool::ThreadCreated() {
    std::lock_guard<std::mutex> g(FLock);
    ++FThreadCounter;
}

void TKWThreadPool::ThreadDestroyed() {
    std::lock_guard<std::mutex> g(FLock);
    if (--FThreadCounter == 0) FThreadDestroyed.notify_all();
}

int TKWThreadPool::IdleWorkerCount() {
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<int>(FList.size());
}

int TKWThreadPool::ThreadCount() {
    std::lock_guard<std::mutex> g(FLock);
    return FThreadCounter;
}

TKWThreadPool::~TKWThreadPool() {
    Shutdown();
    {
        std::unique_lock<std::mutex> l(FLock);
        FThreadDestroyed.wait(l, [this] { return FThreadCounter == 0; });
    }
    JoinEnded();
}

void TKWThreadPool::Shutdown() {
    std::vector<TWorkerThread*> idle;
    {
        std::lock_guard<std::mutex> g(FLock);
        FShutDown = true;
        idle.swap(FList);
    }
    for (TWorkerThread* w : idle) w->Quit();
}

// --- TKWLimitedThreadPool ---

TKWLimitedThreadPool::TKWLimitedThreadPool(int32_t AMaxThreadCount, std::string AThreadPoolName, TKWThreadPool* APool)
    : FThreadPoolName(std::move(AThreadPoolName)),
      FPool(APool ? APool : &TKWThreadPool::Default()),
      FMaxThreadCount(AMaxThreadCount > 0 ? AMaxThreadCount : 1) {}

TKWLimitedThreadPool::~TKWLimitedThreadPool() { WaitFor(-1); }

void TKWLimitedThreadPool::QueueWorkItem(TKWWorkItem AWorkItem, const std::string& AThreadName) {
    std::lock_guard<std::mutex> g(FLock);
    if (FShutdown)
        throw EKWThreadPoolShutDown(
            "TKWLimitedThreadPool.DoQueueWorkItem failed because ThreadPool has already shut down");
    FFinishedEvent.ResetEvent();
    if (FActiveThreadCount < FMaxThreadCount) {
        ++FActiveThreadCount;
        try {
            FPool->DoQueueWorkItem([this, item = std::move(AWorkItem)]() mutable { ExecuteQueuedWorkItems(std::move(item)); },
                                   AThreadName);
        } catch (...) {
            if (--FActiveThreadCount == 0) FFinishedEvent.SetEvent();
            throw;
        }
    } else {
        FList.push_back({std::move(AWorkItem), AThreadName});
    }
}

void TKWLimitedThreadPool::ExecuteQueuedWorkItems(TKWWorkItem AWorkItem) {
    for (;;) {
        CallAndLogErrors(AWorkItem);
        AWorkItem = nullptr;
        TListItem next;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FList.empty()) {
                if (--FActiveThreadCount == 0) FFinishedEvent.SetEvent();
                return;
            }
            next = std::move(FList.back());
            FList.pop_back();
        }
        SetCurrentThreadName(WorkerName(next.ThreadName), tnDontDebugPrintName);
        AWorkItem = std::move(next.WorkItem);
    }
}

TWaitResult TKWLimitedThreadPool::WaitFor(int32_t ATimeout) {
    const uint32_t timeout = ATimeout < 0 ? INFINITE : static_cast<uint32_t>(ATimeout);
    for (;;) {
        uint32_t r = WaitForSingleObject(FFinishedEvent, timeout);
        if (r != WAIT_OBJECT_0) return r == WAIT_TIMEOUT ? TWaitResult::wrTimeout : TWaitResult::wrError;
        std::lock_guard<std::mutex> g(FLock);
        if (FActiveThreadCount == 0 && FList.empty()) return TWaitResult::wrSignaled;
    }
}

void TKWLimitedThreadPool::Shutdown(bool AWaitForTasks) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FShutdown = true;
    }
    if (AWaitForTasks) WaitFor(-1);
}

}  // namespace kw

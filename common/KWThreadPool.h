#pragma once
// Reusable worker threads: the process-wide pool, which starts a new worker whenever none is idle,
// and limited pools on top of it that run at most N items at once and queue the rest.
//
// A worker that has finished its item parks on the pool's idle stack (named "WT-Idle <id>") until
// the next item; a pool keeps at most 33 idle workers, further ones end. No exception of a work
// item leaves a worker: it is logged and the worker carries on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/KWClasses.h"
#include "common/KWEvents.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWThreadPool, Exception);
KW_DECLARE_EXCEPTION(EKWThreadPoolShutDown, EKWThreadPool);

using TKWWorkItem = std::function<void()>;

class TKWThreadPool {
public:
    // Idle workers beyond this many end instead of parking.
    static constexpr size_t kMaxIdleWorkers = 33;

    TKWThreadPool() = default;
    TKWThreadPool(const TKWThreadPool&) = delete;
    TKWThreadPool& operator=(const TKWThreadPool&) = delete;
    // Shuts down, ends the idle workers and waits until every worker has ended.
    ~TKWThreadPool();

    // Runs AWorkItem on the process-wide pool, on a worker named "WT-" + AThreadName.
    static void QueueWorkItem(TKWWorkItem AWorkItem, const std::string& AThreadName);
    // The process-wide pool. It lives until the process ends, so that workers still running at
    // exit never see it freed.
    static TKWThreadPool& Default();

    // Refuses new items from now on and ends the idle workers (destruction does it first).
    void Shutdown();
    // Shuts down and joins every worker that ends within ATimeout (busy ones end with their item);
    // false when some were still busy then. The default pool's run at the end of the library that
    // carries it, once nothing of it is in use.
    bool EndWorkers(std::chrono::milliseconds ATimeout);
    // The same without the shutdown: the pool still takes items and starts workers for them, but
    // every worker ends as its item does, until ATimeout has passed or none is left.
    bool EndIdleWorkers(std::chrono::milliseconds ATimeout);
    // Hands the item to an idle worker or a new one; raises EKWThreadPoolShutDown after shutdown.
    void DoQueueWorkItem(TKWWorkItem AWorkItem, const std::string& AThreadName);
    int IdleWorkerCount();
    // Workers alive or being created.
    int ThreadCount();

private:
    class TWorkerThread;
    friend class TWorkerThread;

    // Parks a worker that finished its item; false when the pool is shut down or full.
    bool AddThread(TWorkerThread* AThread);
    void ThreadCreated();
    void ThreadDestroyed();
    // A worker left its loop: it waits to be joined.
    void ThreadEnded(TWorkerThread* AThread);
    // Joins and frees the workers that ended.
    void JoinEnded();
    // Waits until no worker is left or ATimeout has passed, then joins those that ended.
    bool JoinWorkers(std::chrono::milliseconds ATimeout);

    std::mutex FLock;
    std::condition_variable FThreadDestroyed;
    std::vector<TWorkerThread*> FList;  // idle workers, the most recently parked last
    std::vector<TWorkerThread*> FEnded;  // workers that left their loop, not yet joined
    bool FShutDown = false;
    int FNoParking = 0;  // EndIdleWorkers calls running: finished workers end instead of parking
    int FThreadCounter = 0;
};

class IKWThreadPool : public virtual IInterface {
public:
    KW_IID("{3162B367-D26D-4B23-B132-B536F439FD8B}");
    virtual void QueueWorkItem(TKWWorkItem AWorkItem, const std::string& AThreadName) = 0;
    virtual void Shutdown(bool AWaitForTasks) = 0;
    // ATimeout in ms, -1 = no limit.
    virtual TWaitResult WaitFor(int32_t ATimeout) = 0;
};
using IKWThreadPoolPtr = IPtr<IKWThreadPool>;

// At most AMaxThreadCount items at once on the process-wide pool (or the one given); the rest wait
// and run newest first, on the workers that finish.
class TKWLimitedThreadPool : public TKWInterfacedObject, public IKWThreadPool {
    KW_INTERFACES(TKWInterfacedObject, IKWThreadPool)
public:
    TKWLimitedThreadPool(int32_t AMaxThreadCount, std::string AThreadPoolName, TKWThreadPool* APool = nullptr);
    ~TKWLimitedThreadPool() override;

    void QueueWorkItem(TKWWorkItem AWorkItem, const std::string& AThreadName) override;
    void Shutdown(bool AWaitForTasks) override;
    TWaitResult WaitFor(int32_t ATimeout) override;
    const std::string& ThreadPoolName() const { return FThreadPoolName; }

private:
    struct TListItem {
        TKWWorkItem WorkItem;
        std::string ThreadName;
    };
    void ExecuteQueuedWorkItems(TKWWorkItem AWorkItem);

    std::string FThreadPoolName;
    TKWThreadPool* FPool;
    int32_t FMaxThreadCount;
    int32_t FActiveThreadCount = 0;
    bool FShutdown = false;
    std::vector<TListItem> FList;  // used as a stack
    std::mutex FLock;
    TWinEvent FFinishedEvent{true, true};
};

}  // namespace kw

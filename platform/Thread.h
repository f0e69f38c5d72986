#pragma once
// Stand-in for the runtime's thread class: a thread object whose Execute runs on a thread of its own.
//
// A thread object is never started inside its constructor, because the most derived part would
// not be built yet when the new thread calls Execute. It starts in AfterConstruction (unless it
// was created suspended) or through Start. NewThread<T>(args...) builds and starts in one step.
// A derived class that owns what Execute uses must Terminate and WaitFor in its own destructor;
// the base destructor waits too, as the last safety net.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/SysUtils.h"

namespace kw {

KW_DECLARE_EXCEPTION(EThread, Exception);

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The system value of a priority: idle -15, lowest -2, lower -1, normal 0, higher 1, highest 2,
// time-critical 15.
int ThreadPrioritySystemValue(TThreadPriority APriority);

class TThread {
public:
    explicit TThread(bool ACreateSuspended);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    // Starts the thread unless it was created suspended.
    virtual void AfterConstruction();
    // Starts a thread that has not run yet; raises EThread when it already runs.
    void Start();
    // Sets the terminated flag and calls TerminatedSet.
    void Terminate();
    // Waits until Execute has returned; returns ReturnValue. Raises EThread from the thread itself.
    int32_t WaitFor();

    bool Terminated() const { return FTerminated.load(); }
    bool Started() const { return FStarted.load(); }
    bool Finished() const { return FFinished.load(); }
    // The kernel id of the thread; 0 before it started.
    uint32_t ThreadID() const;
    // A thread that frees itself when Execute returns (it must have been created with new).
    void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate = AValue; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }

    // The priority is applied to a running thread at once, as far as the system lets a process
    // change it (lowering always works, raising needs rights).
    TThreadPriority GetPriority() const { return FPriority.load(); }
    void SetPriority(TThreadPriority APriority);

    int32_t ReturnValue = 0;

protected:
    virtual void Execute() = 0;
    // Called by Terminate, on the terminating thread.
    virtual void TerminatedSet() {}
    // Called on the thread after Execute, before it counts as finished.
    virtual void DoTerminate() {}

private:
    static void Run(TThread* self);

    std::thread FThread;
    std::mutex FStartLock;
    std::mutex FJoinLock;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<uint32_t> FThreadID{0};
    std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
    bool FFreeOnTerminate = false;
    bool FCreateSuspended;
};

// Builds a thread object and starts it (unless created suspended) once it is whole.
template <class T, class... Args>
std::unique_ptr<T> NewThread(Args&&... args) {
    auto t = std::make_unique<T>(std::forward<Args>(args)...);
    t->AfterConstruction();
    return t;
}

// Runs AProc on a thread of its own that no owner waits for. Its end is joined by a later call or,
// at the latest, at the end of the shared library carrying this code once nothing of it is in use
// (a thread still running then is waited for five seconds), so that no thread is left running code
// that goes.
void StartUnjoinedThreadProc(std::function<void()> AProc);
// The same for a callable that can only be moved.
template <class F>
void StartUnjoinedThread(F&& AProc) {
    auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(AProc));
    StartUnjoinedThreadProc([held] { (*held)(); });
}

// Joins the threads above that have ended, and those that end within ATimeout (never the calling
// thread itself); false when some still ran then.
bool JoinUnjoinedThreads(std::chrono::milliseconds ATimeout);

// Sets the system priority of the calling thread, or of any thread of the process by its kernel id
// (best effort: lowering always works, raising needs rights).
void SetCurrentThreadPriority(TThreadPriority APriority);
void SetThreadPriorityById(uint32_t AThreadId, TThreadPriority APriority);

}  // namespace kw

#include "platform/Thread.h"

#include <sys/resource.h>

#include "platform/WinThreads.h"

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

TThread::TThread(bool ACreateSuspended) : FCreateSuspended(ACreateSuspended) {}

TThread::~TThread() {
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id()) {
            FThread.detach();  // a thread that frees itself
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

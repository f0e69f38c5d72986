#include "common/KWAsync.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/KWDebugOutput.h"
#include "common/KWThreadPool.h"
#include "platform/Format.h"
#include "platform/MainThread.h"
#include "platform/WinThreads.h"

extern char** environ;

namespace kw {

// --- TKWAsyncMethodCounter ---

TKWAsyncMethodCounter::~TKWAsyncMethodCounter() {
    WaitFor(FTimeout);
    if (int32_t n = FCounter.load(); n > 0) DebugPrint(Format("Unfinished work items: %d", {n}));
}

void TKWAsyncMethodCounter::Acquire() {
    FEvent.ResetEvent();
    ++FCounter;
}

void TKWAsyncMethodCounter::Release() {
    --FCounter;
    FEvent.SetEvent();
}

void TKWAsyncMethodCounter::WaitFor(uint32_t ATimeoutInMilliSecs) {
    const uint32_t timeout = ATimeoutInMilliSecs ? ATimeoutInMilliSecs : FTimeout;
    while (FCounter.load() > 0)
        if (WaitForSingleObject(FEvent, timeout) != WAIT_OBJECT_0) return;
}

void TKWAsyncMethodCounter::WaitForWithMsg(uint32_t ATimeoutInMilliSecs) {
    const uint32_t timeout = ATimeoutInMilliSecs ? ATimeoutInMilliSecs : FTimeout;
    while (FCounter.load() > 0) {
        uint32_t r = MsgWaitForEvent(FEvent, timeout);
        if (r == WAIT_OBJECT_0 + 1) ProcessMessages();
        else if (r != WAIT_OBJECT_0) return;
    }
}

IKWAsyncMethodCounterPtr NewAsyncMethodCounter(uint32_t ATimeoutInMilliSecs) {
    return Create<TKWAsyncMethodCounter, IKWAsyncMethodCounter>(ATimeoutInMilliSecs);
}

// --- the work queue ---

namespace {

std::atomic<int32_t> gBusyWorkers{0};
std::atomic<int32_t> gPendingWorkItems{0};

// One queued call: what to run and under which name; freed by the worker routine.
struct TCallMethodAsyncContext {
    TKWAsyncProcedure Method;
    TKWThreadNameFlags ThreadNameFlags = 0;
    std::string ThreadName;
    IKWAsyncMethodCounterPtr Counter;
};

uint32_t CallMethodAsyncRoutine(void* AContext) {
    std::unique_ptr<TCallMethodAsyncContext> ctx(static_cast<TCallMethodAsyncContext*>(AContext));
    SetCurrentThreadName(ctx->ThreadName, ctx->ThreadNameFlags);
    CallAndLogErrors(ctx->Method);
    // The pooled thread shows its id again until the pool names it.
    SetCurrentThreadName(std::string(), ctx->ThreadNameFlags | tnDontDebugPrintName);
    ctx->Method = nullptr;  // frees an owned context before the counter says the call is done
    if (ctx->Counter) ctx->Counter->Release();
    return 0;
}

void CallAsyncCore(TKWAsyncProcedure AMethod, IKWAsyncMethodCounterPtr ACounter, const std::string& AAsyncThreadName,
                   TKWThreadNameFlags AThreadNameFlags, bool AAcquireCounter) {
    auto ctx = std::make_unique<TCallMethodAsyncContext>();
    ctx->Method = std::move(AMethod);
    ctx->ThreadNameFlags = AThreadNameFlags;
    ctx->ThreadName = AAsyncThreadName.empty() ? "WT-" + GetCurrentThreadName() : AAsyncThreadName;
    ctx->Counter = std::move(ACounter);
    // The counter is released by the worker, so it is taken only when the caller asks for it.
    const bool acquired = ctx->Counter && AAcquireCounter;
    if (acquired) ctx->Counter->Acquire();
    try {
        EnsureQueueUserWorkItem(&CallMethodAsyncRoutine, ctx.get(), 16);
    } catch (...) {
        // Refused (the pool is shut down): the call never runs, so it frees and releases here.
        if (acquired) ctx->Counter->Release();
        throw;
    }
    ctx.release();  // the worker's now
}

}  // namespace

bool QueueUserWorkItem(TThreadStartRoutine AFunction, void* AContext, uint32_t) {
    ++gPendingWorkItems;
    try {
        TKWThreadPool::QueueWorkItem([AFunction, AContext] {
            --gPendingWorkItems;
            ++gBusyWorkers;
            CallAndLogErrors([&] { AFunction(AContext); });
            --gBusyWorkers;
        }, std::string());
    } catch (...) {
        --gPendingWorkItems;
        throw;
    }
    return true;
}

bool EnsureQueueUserWorkItem(TThreadStartRoutine AFunction, void* AContext, uint32_t AFlags) {
    return QueueUserWorkItem(AFunction, AContext, AFlags);
}

int32_t GetWorkerThreadCount() { return gBusyWorkers.load(); }
int32_t GetWorkerThreadPendingCount() { return gPendingWorkItems.load(); }

// --- asynchronous calls ---

void CallMethodAsync(TKWAsyncMethod AMethod, std::unique_ptr<TKWObject> AContext, IKWAsyncMethodCounterPtr ACounter,
                     const std::string& AAsyncThreadName, TKWThreadNameFlags AThreadNameFlags, bool AAcquireCounter) {
    std::shared_ptr<TKWObject> owned(std::move(AContext));
    CallAsyncCore(
        [method = std::move(AMethod), owned]() mutable {
            method(owned.get());
        },
        std::move(ACounter), AAsyncThreadName, AThreadNameFlags, AAcquireCounter);
}

void CallMethodAsync(TKWAsyncProcedure AMethod, IKWAsyncMethodCounterPtr ACounter, const std::string& AAsyncThreadName,
                     TKWThreadNameFlags AThreadNameFlags, bool AAcquireCounter) {
    CallAsyncCore(std::move(AMethod), std::move(ACounter), AAsyncThreadName, AThreadNameFlags, AAcquireCounter);
}

void CallMethodAsyncInterface(TKWAsyncMethodInterface AMethod, IPtr<IInterface> AContext,
                              IKWAsyncMethodCounterPtr ACounter, const std::string& AAsyncThreadName,
                              TKWThreadNameFlags AThreadNameFlags, bool AAcquireCounter) {
    CallAsyncCore([method = std::move(AMethod), context = std::move(AContext)] { method(context); },
                  std::move(ACounter), AAsyncThreadName, AThreadNameFlags, AAcquireCounter);
}

void CallProcedureAsync(TKWAsyncProcedure AProc, IKWAsyncMethodCounterPtr ACounter, const std::string& AAsyncThreadName,
                        TKWThreadNameFlags AThreadNameFlags, bool AAcquireCounter) {
    CallAsyncCore(std::move(AProc), std::move(ACounter), AAsyncThreadName, AThreadNameFlags, AAcquireCounter);
}

void CallProcedureWithContextAsync(TKWAsyncMethod AProc, TKWObject* AContext, IKWAsyncMethodCounterPtr ACounter,
                                   const std::string& AAsyncThreadName, TKWThreadNameFlags AThreadNameFlags,
                                   bool AAcquireCounter) {
    CallAsyncCore([proc = std::move(AProc), AContext] { proc(AContext); }, std::move(ACounter), AAsyncThreadName,
                  AThreadNameFlags, AAcquireCounter);
}

void CallProcedureWithInterfaceContextAsync(TKWAsyncMethodInterface AProc, IPtr<IInterface> AContext,
                                            IKWAsyncMethodCounterPtr ACounter, const std::string& AAsyncThreadName,
                                            TKWThreadNameFlags AThreadNameFlags, bool AAcquireCounter) {
    CallMethodAsyncInterface(std::move(AProc), std::move(AContext), std::move(ACounter), AAsyncThreadName,
                             AThreadNameFlags, AAcquireCounter);
}

void CallAsyncProcessor(IKWAsyncProcessorPtr AAsyncProcessor, IKWAsyncMethodCounterPtr ACounter,
                        const std::string& AAsyncThreadName, TKWThreadNameFlags AThreadNameFlags,
                        bool AAcquireCounter) {
    if (!AAsyncProcessor) return;
    std::string name = AAsyncThreadName.empty()
                           ? "WT-" + GetCurrentThreadName() + " on " + AAsyncProcessor->GetClassName()
                           : AAsyncThreadName;
    CallAsyncCore([processor = std::move(AAsyncProcessor)] { processor->AsyncProcess(); }, std::move(ACounter), name,
                  AThreadNameFlags, AAcquireCounter);
}

// --- launching programs ---

TKWExecuteApp::TKWExecuteApp(std::string AFileName, std::string AOperation, std::vector<std::string> AParameters,
                             int32_t AShowCmd, std::string ADirectory)
    : FFileName(std::move(AFileName)),
      FOperation(std::move(AOperation)),
      FDirectory(std::move(ADirectory)),
      FParameters(std::move(AParameters)),
      FShowCmd(AShowCmd) {}

void TKWExecuteApp::AsyncProcess() {
    if (!FOperation.empty() && !SameText(FOperation, "open")) {
        DebugPrint(Format("TKWExecuteApp: unsupported operation \"%s\" for %s", {FOperation, FFileName}));
        FSpawnError = EINVAL;
        return;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(FFileName.c_str()));
    for (std::string& p : FParameters) argv.push_back(p.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!FDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, FDirectory.c_str());
    pid_t pid = 0;
    const bool search = FFileName.find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, FFileName.c_str(), &actions, nullptr, argv.data(), environ)
                    : posix_spawn(&pid, FFileName.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        FSpawnError = rc;
        DebugPrint(Format("TKWExecuteApp: cannot start %s: %s", {FFileName, std::string(std::strerror(rc))}));
        return;
    }
    FStarted = true;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void ExecuteAppAsync(const std::string& AFileName, const std::string& AOperation,
                     const std::vector<std::string>& AParameters, int32_t AShowCmd, const std::string& ADirectory) {
    CallAsyncProcessor(Create<TKWExecuteApp, IKWAsyncProcessor>(AFileName, AOperation, AParameters, AShowCmd, ADirectory));
}

}  // namespace kw

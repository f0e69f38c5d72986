#pragma once
// Work handed to the kit's worker pool: methods, procedures and processor objects run on a worker
// named after the call, optionally counted by a counter that callers wait on; and the launching of
// external programs on top of it.
//
// None of these raise for a failure of the work itself: it is logged, the counter is still
// released and an owned context is still freed. A call the pool refuses (it has shut down) raises
// EKWThreadPoolShutDown, with the counter released and the context freed all the same.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/KWClasses.h"
#include "common/KWDebugOutput.h"
#include "platform/WinSync.h"

namespace kw {

class IKWAsyncProcessor : public virtual IKWInterface {
public:
    KW_IID("{035E090A-486F-43FB-BD2F-4B0F860460D9}");
    virtual void AsyncProcess() = 0;
};
using IKWAsyncProcessorPtr = IPtr<IKWAsyncProcessor>;

class TKWAsyncProcessor : public TKWInterfacedObject, public IKWAsyncProcessor {
    KW_INTERFACES(TKWInterfacedObject, IKWAsyncProcessor)
};

class IKWAsyncMethodCounter : public virtual IInterface {
public:
    KW_IID("{3B428BCD-F882-47FE-BE89-641E98375D60}");
    virtual void Acquire() = 0;
    virtual void Release() = 0;
    // Waits until the count is 0, or until one wait of ATimeoutInMilliSecs (0 = the default) times out.
    virtual void WaitFor(uint32_t ATimeoutInMilliSecs = 0) = 0;
    // The same, handling the calling thread's messages while it waits.
    virtual void WaitForWithMsg(uint32_t ATimeoutInMilliSecs = 0) = 0;
};
using IKWAsyncMethodCounterPtr = IPtr<IKWAsyncMethodCounter>;

class TKWAsyncMethodCounter : public TKWInterfacedObject, public IKWAsyncMethodCounter {
    KW_INTERFACES(TKWInterfacedObject, IKWAsyncMethodCounter)
public:
    explicit TKWAsyncMethodCounter(uint32_t ATimeoutInMilliSecs) : FTimeout(ATimeoutInMilliSecs) {}
    // Waits with the default time-out; work still counted then is reported as "Unfinished work items: %d".
    ~TKWAsyncMethodCounter() override;

    void Acquire() override;
    void Release() override;
    void WaitFor(uint32_t ATimeoutInMilliSecs = 0) override;
    void WaitForWithMsg(uint32_t ATimeoutInMilliSecs = 0) override;
    int32_t Count() const { return FCounter.load(); }

private:
    std::atomic<int32_t> FCounter{0};
    TWinEvent FEvent{false, false};
    uint32_t FTimeout;
};

IKWAsyncMethodCounterPtr NewAsyncMethodCounter(uint32_t ATimeoutInMilliSecs);

// --- the work queue ---

using TThreadStartRoutine = uint32_t (*)(void* AContext);

// Runs AFunction(AContext) on the worker pool; always true. AFlags only travels along.
bool QueueUserWorkItem(TThreadStartRoutine AFunction, void* AContext, uint32_t AFlags);
bool EnsureQueueUserWorkItem(TThreadStartRoutine AFunction, void* AContext, uint32_t AFlags);
// Work items running now, and queued but not yet running.
int32_t GetWorkerThreadCount();
int32_t GetWorkerThreadPendingCount();

// --- asynchronous calls ---

using TKWAsyncMethod = std::function<void(TKWObject* AContext)>;
using TKWAsyncMethodInterface = std::function<void(const IPtr<IInterface>& AContext)>;
using TKWAsyncProcedure = std::function<void()>;

// An empty AAsyncThreadName names the worker "WT-" + the caller's thread name.
// The call owns AContext and frees it after AMethod returned.
void CallMethodAsync(TKWAsyncMethod AMethod, std::unique_ptr<TKWObject> AContext,
                     IKWAsyncMethodCounterPtr ACounter = nullptr, const std::string& AAsyncThreadName = {},
                     TKWThreadNameFlags AThreadNameFlags = 0, bool AAcquireCounter = true);
void CallMethodAsync(TKWAsyncProcedure AMethod, IKWAsyncMethodCounterPtr ACounter = nullptr,
                     const std::string& AAsyncThreadName = {}, TKWThreadNameFlags AThreadNameFlags = 0,
                     bool AAcquireCounter = true);
void CallMethodAsyncInterface(TKWAsyncMethodInterface AMethod, IPtr<IInterface> AContext,
                              IKWAsyncMethodCounterPtr ACounter = nullptr, const std::string& AAsyncThreadName = {},
                              TKWThreadNameFlags AThreadNameFlags = 0, bool AAcquireCounter = true);
void CallProcedureAsync(TKWAsyncProcedure AProc, IKWAsyncMethodCounterPtr ACounter = nullptr,
                        const std::string& AAsyncThreadName = {}, TKWThreadNameFlags AThreadNameFlags = 0,
                        bool AAcquireCounter = true);
// AContext stays the caller's and must outlive the call.
void CallProcedureWithContextAsync(TKWAsyncMethod AProc, TKWObject* AContext,
                                   IKWAsyncMethodCounterPtr ACounter = nullptr,
                                   const std::string& AAsyncThreadName = {}, TKWThreadNameFlags AThreadNameFlags = 0,
                                   bool AAcquireCounter = true);
void CallProcedureWithInterfaceContextAsync(TKWAsyncMethodInterface AProc, IPtr<IInterface> AContext,
                                            IKWAsyncMethodCounterPtr ACounter = nullptr,
                                            const std::string& AAsyncThreadName = {},
                                            TKWThreadNameFlags AThreadNameFlags = 0, bool AAcquireCounter = true);
// An empty AAsyncThreadName names the worker "WT-" + the caller's thread name + " on " + the
// processor's class name.
void CallAsyncProcessor(IKWAsyncProcessorPtr AAsyncProcessor, IKWAsyncMethodCounterPtr ACounter = nullptr,
                        const std::string& AAsyncThreadName = {}, TKWThreadNameFlags AThreadNameFlags = 0,
                        bool AAcquireCounter = true);

// --- launching programs ---

// Starts a program with posix_spawn: the arguments go to it one by one as given, never through a
// shell. A file name without "/" is searched on PATH. The worker waits for the program so that it
// never lingers as a zombie, and keeps its result.
class TKWExecuteApp : public TKWAsyncProcessor {
public:
    // AOperation: empty or "open" (the only verb this system knows; others fail with a log line).
    // AShowCmd only travels along: programs here have no window state to set.
    TKWExecuteApp(std::string AFileName, std::string AOperation, std::vector<std::string> AParameters,
                  int32_t AShowCmd = 1, std::string ADirectory = {});
    void AsyncProcess() override;

    // After AsyncProcess: whether the program started, its exit status (the signal number + 128
    // when a signal ended it) and the system error of a failed start.
    bool Started() const { return FStarted; }
    int ExitCode() const { return FExitCode; }
    int SpawnError() const { return FSpawnError; }

private:
    std::string FFileName, FOperation, FDirectory;
    std::vector<std::string> FParameters;
    [[maybe_unused]] int32_t FShowCmd;  // carried for the caller; there is no window to show
    std::atomic<bool> FStarted{false};
    std::atomic<int> FExitCode{-1};
    std::atomic<int> FSpawnError{0};
};

void ExecuteAppAsync(const std::string& AFileName, const std::string& AOperation,
                     const std::vector<std::string>& AParameters, int32_t AShowCmd = 1,
                     const std::string& ADirectory = {});

}  // namespace kw

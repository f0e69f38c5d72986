#include "common/KWWindow.h"

#include "common/KWDebugOutput.h"
#include "platform/Format.h"
#include "platform/WinThreads.h"

namespace kw {

HWND AllocateWindow(TWndMethod AWndProc) { return AllocateHWnd(std::move(AWndProc)); }
void DeallocateWindow(HWND AWindow) { DeallocateHWnd(AWindow); }

// --- TKWWindowBase ---

TKWWindowBase::TKWWindowBase()
    : FOwnerThreadId(GetCurrentThreadId()), FWindow(AllocateWindow([this](TMessage& m) { WndProc(m); })) {}

TKWWindowBase::~TKWWindowBase() {
    if (GetCurrentThreadId() != FOwnerThreadId)
        DebugPrint(Format("WARNING! DeallocateWindow called from a foreign thread (%d) instead of owner thread (%d)",
                          {GetCurrentThreadId(), FOwnerThreadId}));
    DeallocateWindow(FWindow);  // procedures still queued are dropped with the queue
}

void TKWWindowBase::WndProc(TMessage& AMessage) {
    CallAndLogErrors([&] { Dispatch(AMessage); });
}

void TKWWindowBase::Dispatch(TMessage& AMessage) {
    if (AMessage.Msg == KWM_QUEUED_PROCS) RunQueuedProcs();
    else DefWindowProc(AMessage);
}

void TKWWindowBase::Queue(TThreadProcedure AProc) {
    bool first;
    {
        std::lock_guard<std::mutex> g(FLock);
        FQueue.push_back(std::move(AProc));
        first = FQueue.size() == 1;
    }
    // Later procedures ride on the message already posted.
    if (first) PostMessage(FWindow, KWM_QUEUED_PROCS, 0, 0);
}

void TKWWindowBase::RunQueuedProcs() {
    for (;;) {
        TThreadProcedure proc;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FQueue.empty()) return;
            proc = std::move(FQueue.front());
            FQueue.pop_front();
        }
        CallAndLogErrors(proc);
    }
}

// --- TVCLSynchronizer ---

TVCLSynchronizer::TVCLSynchronizer(uint32_t AEnterTimeoutMs, uint32_t AHoldMs)
    : FEnterTimeout(AEnterTimeoutMs), FHold(AHoldMs), FWindow(AllocateHWnd([this](TMessage& m) { WndProc(m); })) {}

TVCLSynchronizer::~TVCLSynchronizer() { DeallocateHWnd(FWindow); }

void TVCLSynchronizer::Acquire() {
    if (IsMainThread() || ApplicationTerminated()) return;
    // The answer event is shared with the handler, which may still set it after a time-out here.
    auto answered = new std::shared_ptr<TWinEvent>(std::make_shared<TWinEvent>(true, false));
    std::shared_ptr<TWinEvent> e = *answered;
    if (!PostMessage(FWindow, WM_USER, reinterpret_cast<WPARAM>(answered), 0)) {
        delete answered;
        DebugPrint(Format("PostMessage failed: %d", {0}));
        return;
    }
    if (WaitForSingleObject(*e, FEnterTimeout) != WAIT_OBJECT_0)
        throw Exception("TVCLSynchronizer.Enter: Cannot enter critical section");
}

void TVCLSynchronizer::Release() {
    if (IsMainThread() || ApplicationTerminated()) return;
    FEvent.SetEvent();
}

void TVCLSynchronizer::WndProc(TMessage& AMessage) {
    if (AMessage.Msg != WM_USER) {
        DefWindowProc(AMessage);
        return;
    }
    std::unique_ptr<std::shared_ptr<TWinEvent>> answered(reinterpret_cast<std::shared_ptr<TWinEvent>*>(AMessage.WParam));
    (*answered)->SetEvent();
    // This thread stays still while the worker works, but never longer than the hold time.
    WaitForSingleObject(FEvent, FHold);
}

namespace {
TVCLSynchronizer* gSynchronizer = new TVCLSynchronizer;  // made at load; never freed, workers may use it to the end
}  // namespace

TVCLSynchronizer& VCLSynchronizer() { return *gSynchronizer; }

}  // namespace kw

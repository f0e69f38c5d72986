/*
 * Keeps one window thread for the whole process and turns calls from other threads into window
 * messages. Run puts a TCall on the caller's stack and sends its address; Dispatch runs the
 * procedure on the thread and stores its exception and the finished mark there, and the blocked
 * sender then reads them. The thread is made on first request under Holder's lock.
 */
#include "sdk/nonvisual/SDKPlaybackThread.h"

#include <mutex>

namespace kw::sdk {

namespace {

constexpr uint32_t KWM_RUN_PROC = WM_USER + 1;

struct TCall {
    const std::function<void()>* Proc;
    std::exception_ptr Error;
    bool Done = false;
};

struct TThreadHolder {
    std::mutex Lock;
    IPtr<IKWInterfacedThread> Thread;
};
TThreadHolder& Holder() {
    // Lives to the end of the process: late releases at exit still reach it.
    static TThreadHolder* holder = new TThreadHolder;
    return *holder;
}

}  // namespace

TSDKPlaybackThread::TSDKPlaybackThread() : TKWWindowThread("SDK Playback Thread", true) {}

TSDKPlaybackThread::~TSDKPlaybackThread() { Shutdown(); }

bool TSDKPlaybackThread::OnThread() const { return ThreadID() == GetCurrentThreadId(); }

void TSDKPlaybackThread::Run(const std::function<void()>& AProc) {
    if (OnThread()) {
        AProc();
        return;
    }
    TCall call{&AProc, nullptr};
    SendMessage(KWM_RUN_PROC, 0, reinterpret_cast<LPARAM>(&call));
    if (call.Error) std::rethrow_exception(call.Error);
    // Done is still false when no Dispatch took the message, which tells an ended thread from a
    // finished call.
    if (!call.Done) throw Exception("The playback thread has ended");
}

void TSDKPlaybackThread::Dispatch(TMessage& AMessage) {
    if (AMessage.Msg != KWM_RUN_PROC) return TKWWindowThread::Dispatch(AMessage);
    auto* call = reinterpret_cast<TCall*>(AMessage.LParam);
    try {
        (*call->Proc)();
    } catch (...) {
        call->Error = std::current_exception();
    }
    call->Done = true;
}

IPtr<IKWInterfacedThread> SDKPlaybackThreadRef() {
    TThreadHolder& holder = Holder();
    std::lock_guard lock(holder.Lock);
    if (!holder.Thread) holder.Thread = Create<TSDKPlaybackThread, IKWInterfacedThread>();
    return holder.Thread;
}

void StopSDKPlaybackThread() {
    IPtr<IKWInterfacedThread> thread;
    {
        TThreadHolder& holder = Holder();
        std::lock_guard lock(holder.Lock);
        // Moved out so that the last release happens after Holder's lock is freed.
        thread = std::move(holder.Thread);
    }
    // The last release ends the thread and waits for it.
}

}  // namespace kw::sdk

#pragma once
// The thread that owns the SDK's playback managers. A playback manager is a hidden window of the
// thread that creates it, and only that thread may drive it; applications call the object model
// from threads of their own that pump no messages. So the managers are made, used and released
// on this one thread, which does nothing but pump: every call of the object model is handed to it
// and waited for, and recorded frames reach the application's callbacks on it.

#include <exception>
#include <functional>
#include <type_traits>

#include "common/KWThreads.h"
#include "platform/WinThreads.h"

namespace kw::sdk {

class TSDKPlaybackThread final : public TKWWindowThread {
public:
    TSDKPlaybackThread();
    ~TSDKPlaybackThread() override;

    // Runs AProc on this thread and waits for it: at once when called there (a callback that
    // calls back in), else through the thread's window. Its exception is raised again here.
    void Run(const std::function<void()>& AProc);
    bool OnThread() const;

protected:
    void Dispatch(TMessage& AMessage) override;
};

// The process's playback thread, started on first use and ended by StopSDKPlaybackThread.
IPtr<IKWInterfacedThread> SDKPlaybackThreadRef();
void StopSDKPlaybackThread();

// AProc's result, computed on the process's playback thread.
template <class F>
auto OnPlaybackThread(F&& AProc) -> std::invoke_result_t<F&> {
    auto* thread = dynamic_cast<TSDKPlaybackThread*>(SDKPlaybackThreadRef().Get());
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        thread->Run([&] { AProc(); });
    } else {
        std::invoke_result_t<F&> result{};
        thread->Run([&] { result = AProc(); });
        return result;
    }
}

}  // namespace kw::sdk

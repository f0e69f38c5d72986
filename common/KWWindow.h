#pragma once
// Objects with a hidden window: procedures queued to one run on the thread that created it; and the
// synchronizer through which a worker briefly holds the main thread still.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/MainThread.h"
#include "platform/SysUtils.h"

namespace kw {

// The message that runs the queued procedures of a window object.
constexpr uint32_t KWM_QUEUED_PROCS = 0x7400;

// Hidden windows for objects of the kit. The stand-in window routines are thread-safe, so unlike
// the platform's these need not hold the main thread through the synchronizer.
HWND AllocateWindow(TWndMethod AWndProc);
void DeallocateWindow(HWND AWindow);

class TKWWindowBase {
public:
    // The window belongs to the calling thread, which must pump its messages.
    TKWWindowBase();
    virtual ~TKWWindowBase();
    TKWWindowBase(const TKWWindowBase&) = delete;
    TKWWindowBase& operator=(const TKWWindowBase&) = delete;

    // Runs AProc on the owner thread, after the procedures queued before it.
    void Queue(TThreadProcedure AProc);
    HWND Handle() const { return FWindow; }
    uint32_t OwnerThreadId() const { return FOwnerThreadId; }

protected:
    // A message of the window; unhandled ones go to DefWindowProc. Exceptions are logged.
    virtual void Dispatch(TMessage& AMessage);

private:
    void WndProc(TMessage& AMessage);
    void RunQueuedProcs();

    std::mutex FLock;
    std::deque<TThreadProcedure> FQueue;
    uint32_t FOwnerThreadId;
    HWND FWindow;
};

// While a worker is between Enter and Leave, the main thread waits inside a message handler (at
// most AHoldMs); Enter raises when the main thread does not answer within AEnterTimeoutMs. From the
// main thread, or while the application ends, both do nothing.
class TVCLSynchronizer {
public:
    explicit TVCLSynchronizer(uint32_t AEnterTimeoutMs = 60000, uint32_t AHoldMs = 5000);
    virtual ~TVCLSynchronizer();
    TVCLSynchronizer(const TVCLSynchronizer&) = delete;
    TVCLSynchronizer& operator=(const TVCLSynchronizer&) = delete;

    virtual void Acquire();
    virtual void Release();
    void Enter() { Acquire(); }
    void Leave() { Release(); }

private:
    void WndProc(TMessage& AMessage);

    uint32_t FEnterTimeout;
    uint32_t FHold;
    TWinEvent FEvent{false, false};
    HWND FWindow;
};

// The process's synchronizer, made on the thread that loads the library.
TVCLSynchronizer& VCLSynchronizer();

}  // namespace kw

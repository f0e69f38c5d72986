#pragma once
// Stand-in for the system's thread message queues, hidden windows and the application's main thread.
//
// Every thread may own one message queue (made by EnsureMessageQueue or on its first GetMessage or
// PeekMessage). A hidden window belongs to the thread that allocated it: messages posted to it land
// on that thread's queue and run there when the thread pumps (GetMessage/DispatchMessage or
// ProcessMessages). One thread is the main thread: by default the thread that loaded the first of
// the process's libraries (they share one state), or whichever thread the host names with
// SetMainThread. The host pumps it with ProcessMessages or
// HandleMessage; site-change events, queued procedures and synchronised calls run there.

#include <cstdint>
#include <functional>

#include "platform/SysUtils.h"
#include "platform/WinSync.h"

namespace kw {

using HWND = uintptr_t;  // 0 = no window
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t USER_TIMER_MINIMUM = 10;
constexpr uint32_t WM_USER = 0x0400;

// One message as a window procedure sees it.
struct TMessage {
    uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// One message as the queue holds it.
struct MSG {
    HWND hwnd = 0;
    uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

using TWndMethod = std::function<void(TMessage&)>;
using TThreadProcedure = std::function<void()>;

KW_DECLARE_EXCEPTION(EThreadNoMainQueue, Exception);

// Makes the calling thread's queue when it has none.
void EnsureMessageQueue();
// Posts to a thread's queue; false when that thread has no queue.
bool PostThreadMessage(uint32_t AThreadId, uint32_t AMsg, WPARAM AWParam, LPARAM ALParam);
// Posts WM_QUIT to the calling thread's queue.
void PostQuitMessage(int AExitCode);
// Waits for the next message of the calling thread; false for WM_QUIT. Messages sent from other
// threads are handled while it waits.
bool GetMessage(MSG& AMsg);
// The next message without waiting; false when there is none. ARemove takes it off the queue.
bool PeekMessage(MSG& AMsg, bool ARemove = true);
// Hands a message to its window's procedure; thread messages (hwnd 0) run queued procedures and
// are otherwise ignored. Returns the procedure's result.
LRESULT DispatchMessage(const MSG& AMsg);
// The default answer to a message nobody handles.
LRESULT DefWindowProc(TMessage& AMessage);

// Waits for an event, or for a message arriving on the calling thread's queue when AWakeOnMessage.
// Answers WAIT_OBJECT_0 for the event, WAIT_OBJECT_0 + 1 for a message, WAIT_TIMEOUT or WAIT_FAILED.
uint32_t MsgWaitForEvent(TWinEvent& AEvent, uint32_t ATimeoutMs);
// Waits for an event while handling the messages other threads send to the calling thread's
// windows (a sender waiting on this thread is answered), only those AFilter accepts when given;
// posted messages, queued procedures, timers and refused sent messages stay queued. Answers
// WAIT_OBJECT_0 for the event or WAIT_TIMEOUT.
uint32_t WaitForEventHandlingSentMessages(TWinEvent& AEvent, uint32_t ATimeoutMs,
                                          const std::function<bool(const MSG&)>& AFilter = nullptr);

// A hidden window on the calling thread (its queue is made when missing).
HWND AllocateHWnd(TWndMethod AMethod);
// Frees a window; messages still queued for it are dropped. Safe from any thread.
void DeallocateHWnd(HWND AWnd);
// False when the window does not exist.
bool PostMessage(HWND AWnd, uint32_t AMsg, WPARAM AWParam, LPARAM ALParam);
// Calls the window procedure on the window's thread and returns its result: at once on that thread,
// else through its queue while this thread waits. 0 when the window does not exist or goes away.
LRESULT SendMessage(HWND AWnd, uint32_t AMsg, WPARAM AWParam, LPARAM ALParam);
bool IsWindow(HWND AWnd);
// A timer of the window: WM_TIMER (WParam: AIDEvent) reaches it on its thread every AElapseMs
// (at least USER_TIMER_MINIMUM) of the tick count (WinClock.h) while that thread pumps, when nothing else is waiting; a timer
// that came due several times while the thread was busy arrives once. Setting an existing
// timer again restarts it. Answers AIDEvent, or 0 when the window does not exist.
uintptr_t SetTimer(HWND AWnd, uintptr_t AIDEvent, uint32_t AElapseMs);
// False when the window has no such timer. Freeing the window ends its timers.
bool KillTimer(HWND AWnd, uintptr_t AIDEvent);
// The thread that owns the window, 0 when none.
uint32_t GetWindowThreadId(HWND AWnd);

// The main thread.
uint32_t MainThreadID();
bool IsMainThread();
// Makes the calling thread the main thread (the host calls it once, before work starts).
void SetMainThread();

// Runs a procedure on the main thread: at once when called there, else queued to its queue
// (the runtime's TThread.Queue). Never waits.
void QueueOnMainThread(TThreadProcedure AProc);
// Runs a procedure on the main thread and waits for it (the runtime's TThread.Synchronize).
// An exception of the procedure is raised again in the caller.
void SynchronizeOnMainThread(TThreadProcedure AProc);

// The host's pump: handles every message waiting for the calling thread (the main thread's queue
// when called there) and returns how many it handled.
int ProcessMessages();
// Waits up to ATimeoutMs for one message of the calling thread and handles it; false on time-out
// or WM_QUIT.
bool HandleMessage(uint32_t ATimeoutMs = INFINITE);

// The application's terminating flag: set while the host shuts down.
bool ApplicationTerminated();
void SetApplicationTerminated(bool AValue);

}  // namespace kw

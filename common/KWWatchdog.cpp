#include "common/KWWatchdog.h"

#include <fstream>
#include <mutex>

#include "common/KWDebugOutput.h"
#include "platform/Format.h"
#include "platform/WinClock.h"

namespace kw {

std::atomic<TKWWatchdogThread*> GWatchdogThread{nullptr};
std::atomic<bool> GWatchdogTimeoutAlreadyLogged{false};

namespace {

void DefaultFatalErrorHandler(const Exception& AError, const std::string& ASource, uint32_t AMessageCode) {
    DebugPrintException(ASource + ": Watchdog timed out. Shutdown initiated... (" + IntToHex(AMessageCode, 8) + ") ", AError);
}

std::mutex GHandlerLock;
TKWWatchdogFatalErrorHandler& Handler() {
    static TKWWatchdogFatalErrorHandler handler = DefaultFatalErrorHandler;
    return handler;
}

}  // namespace

TKWWatchdogFatalErrorHandler SetWatchdogFatalErrorHandler(TKWWatchdogFatalErrorHandler AHandler) {
    std::lock_guard g(GHandlerLock);
    TKWWatchdogFatalErrorHandler previous = std::move(Handler());
    Handler() = AHandler ? std::move(AHandler) : DefaultFatalErrorHandler;
    return previous;
}

TKWWatchdogItem::TKWWatchdogItem(bool ADebugOnly, int32_t ATimeoutInMS, const std::string& AWatchdogName, bool ACreateStarted)
    : FName(CreateInterlockedValue<std::string>(AWatchdogName)),
      FTimeoutInMS(ATimeoutInMS),
      FDebugOnly(ADebugOnly),
      FTimeoutLoggedForResetTick(0xFFFFFFFFu) {
    if (ACreateStarted) Start();
}

void TKWWatchdogItem::LogResetIfTimeoutWasLoggedBefore() {
    const uint32_t lastReset = FLastResetTick.GetValue();
    if (FTimeoutLoggedForResetTick.GetValue() == lastReset)
        DebugPrint(Format("Watchdog reset after timeout: %s (%d). Elapsed time: %d",
                          {FName->GetValue(), FTimeoutInMS, static_cast<int64_t>(GetTickCount() - lastReset)}));
}

void TKWWatchdogItem::Reset() {
    LogResetIfTimeoutWasLoggedBefore();
    const uint32_t now = GetTickCount();
    // A time-out logged for a period that began in this same millisecond must not hide the next one.
    FTimeoutLoggedForResetTick.CompareExchange(now - 1, now);
    FLastResetTick.SetValue(now);
}

void TKWWatchdogItem::Start() {
    Reset();
    FStarted.SetValue(true);
}

void TKWWatchdogItem::Stop() {
    LogResetIfTimeoutWasLoggedBefore();
    FStarted.SetValue(false);
}

bool TKWWatchdogItem::QueryTimeout() {
    const uint32_t resetTick = FLastResetTick.GetValue();
    // Unsigned difference: right across the wrap of the 32-bit tick count.
    const uint32_t elapsed = GetTickCount() - resetTick;
    if (elapsed <= static_cast<uint32_t>(FTimeoutInMS)) return false;
    const std::string message = Format("Watchdog timeout: %s (%d)", {FName->GetValue(), FTimeoutInMS});
    if (FTimeoutLoggedForResetTick.Exchange(resetTick) != resetTick) DebugPrint(message);
    if (FDebugOnly || IsDebuggerPresent() || GWatchdogTimeoutAlreadyLogged.exchange(true)) return true;
    try {
        throw EKWWatchdogTimeout(message);
    } catch (const EKWWatchdogTimeout& e) {
        TKWWatchdogFatalErrorHandler handler;
        {
            std::lock_guard g(GHandlerLock);
            handler = Handler();
        }
        handler(e, "Watchdog", KWWatchdogTimeoutMessageCode);
    }
    return true;
}

TKWWatchdog::TKWWatchdog(bool ADebugOnly, int32_t ATimeoutInMS, const std::string& AWatchdogName, bool ACreateStarted)
    : FWatchdogItem(Create<TKWWatchdogItem, IKWWatchdogItem>(ADebugOnly, ATimeoutInMS, AWatchdogName, ACreateStarted)) {
    if (TKWWatchdogThread* supervisor = GWatchdogThread.load()) supervisor->AddWatchdog(FWatchdogItem);
}

TKWWatchdog::~TKWWatchdog() { FWatchdogItem->Delete(); }

IKWWatchdogPtr CreateWatchdog(int32_t ATimeoutInMS, const std::string& AWatchdogName, bool ACreateStarted) {
    return Create<TKWWatchdog, IKWWatchdog>(false, ATimeoutInMS, AWatchdogName, ACreateStarted);
}

void TKWWatchdogThread::AddWatchdog(const IKWWatchdogItemPtr& AItem) {
    TKWLockGuard g(FLock);
    FItems.push_back(AItem);
}

int32_t TKWWatchdogThread::CheckWatchdogs() {
    std::vector<IKWWatchdogItemPtr> items;
    {
        TKWLockGuard g(FLock);
        std::erase_if(FItems, [](const IKWWatchdogItemPtr& i) { return i->GetDeleted(); });
        items = FItems;
    }
    int32_t overdue = 0;
    for (auto& item : items)
        if (item->GetStarted() && !item->GetDeleted() && item->QueryTimeout()) ++overdue;
    return overdue;
}

int32_t TKWWatchdogThread::Count() {
    TKWLockGuard g(FLock);
    return static_cast<int32_t>(FItems.size());
}

}  // namespace kw

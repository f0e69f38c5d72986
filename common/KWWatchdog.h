#pragma once
// Watchdogs: a named time-out that a long-running operation starts, resets while it makes progress
// and stops when done. The item is separate from the watchdog so that a supervisor can keep it
// after the owner let go of the watchdog. This library runs no supervisor: watchdogs only keep
// their tick stamps until one is plugged in (TKWWatchdogThread).

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/WinDebug.h"
#include "common/KWInterlocked.h"
#include "common/KWSyncObjs.h"
#include "platform/SysUtils.h"
#include "platform/WinCom.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWWatchdog, Exception);
KW_DECLARE_EXCEPTION(EKWWatchdogTimeout, EKWWatchdog);

// Message code of "Watchdog timed out. Shutdown initiated...".
constexpr uint32_t KWWatchdogTimeoutMessageCode = 0x1000D;

class IKWWatchdog : public virtual IInterface {
public:
    KW_IID("{A11950EE-9B6C-463F-91A0-2CBF4A6F4D14}");
    virtual void SetName(const std::string& AName) = 0;
    virtual void Reset() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};
using IKWWatchdogPtr = IPtr<IKWWatchdog>;

class IKWDebugWatchdog : public virtual IKWWatchdog {
public:
    KW_IID("{2A0A044F-FB68-4EAA-AE77-1BAA9B931748}");
};

class IKWWatchdogItem : public virtual IInterface {
public:
    KW_IID("{CD21D5EE-C7A2-4125-9AAA-B75E11F8C5FD}");
    virtual bool GetDeleted() = 0;
    virtual bool GetStarted() = 0;
    virtual bool GetDebugOnly() = 0;
    // For the supervisor: true when the current reset period is over its time-out.
    virtual bool QueryTimeout() = 0;
    virtual void SetName(const std::string& AName) = 0;
    virtual void Reset() = 0;
    virtual void Delete() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};
using IKWWatchdogItemPtr = IPtr<IKWWatchdogItem>;

class TKWWatchdogItem final : public TInterfacedObject, public IKWWatchdogItem {
    KW_INTERFACES(TInterfacedObject, IKWWatchdogItem)
public:
    TKWWatchdogItem(bool ADebugOnly, int32_t ATimeoutInMS, const std::string& AWatchdogName, bool ACreateStarted);

    bool GetDeleted() override { return FDeleted.GetValue(); }
    bool GetStarted() override { return FStarted.GetValue(); }
    bool GetDebugOnly() override { return FDebugOnly; }
    bool QueryTimeout() override;
    void SetName(const std::string& AName) override { FName->SetValue(AName); }
    void Reset() override;
    void Delete() override { FDeleted.SetValue(true); }
    void Start() override;
    void Stop() override;

private:
    void LogResetIfTimeoutWasLoggedBefore();

    IKWInterlockedValuePtr<std::string> FName;
    int32_t FTimeoutInMS;
    bool FDebugOnly;
    TKWInterlockedCardinal FLastResetTick;  // system tick count in ms
    TKWInterlockedBoolean FStarted, FDeleted;
    TKWInterlockedCardinal FTimeoutLoggedForResetTick;  // the reset tick whose time-out was logged
};

class TKWWatchdog final : public TInterfacedObject, public IKWDebugWatchdog {
    KW_INTERFACES(TInterfacedObject, IKWDebugWatchdog, IKWWatchdog)
public:
    TKWWatchdog(bool ADebugOnly, int32_t ATimeoutInMS, const std::string& AWatchdogName, bool ACreateStarted);
    ~TKWWatchdog() override;

    void SetName(const std::string& AName) override { FWatchdogItem->SetName(AName); }
    void Reset() override { FWatchdogItem->Reset(); }
    void Start() override { FWatchdogItem->Start(); }
    void Stop() override { FWatchdogItem->Stop(); }
    const IKWWatchdogItemPtr& Item() const { return FWatchdogItem; }

private:
    IKWWatchdogItemPtr FWatchdogItem;
};

// A new watchdog that is not debug-only.
IKWWatchdogPtr CreateWatchdog(int32_t ATimeoutInMS, const std::string& AWatchdogName, bool ACreateStarted);

// The supervisor's list of items. A supervisor thread calls CheckWatchdogs now and then.
class TKWWatchdogThread {
public:
    void AddWatchdog(const IKWWatchdogItemPtr& AItem);
    // QueryTimeout of every started, not deleted item; deleted items are dropped. Returns how many
    // items are over their time-out.
    int32_t CheckWatchdogs();
    int32_t Count();

private:
    TCriticalSection FLock;
    std::vector<IKWWatchdogItemPtr> FItems;
};

// The supervisor that new watchdogs register with; none in this library.
extern std::atomic<TKWWatchdogThread*> GWatchdogThread;
// Set once the first time-out was handed to the fatal-error handler: later ones are only logged.
extern std::atomic<bool> GWatchdogTimeoutAlreadyLogged;

// Where the first watchdog time-out goes (source "Watchdog", message code 0x1000D). The default
// writes the error and the code's text to the debug output; a host installs its fatal-error handler.
using TKWWatchdogFatalErrorHandler = std::function<void(const Exception& AError, const std::string& ASource, uint32_t AMessageCode)>;
TKWWatchdogFatalErrorHandler SetWatchdogFatalErrorHandler(TKWWatchdogFatalErrorHandler AHandler);


}  // namespace kw

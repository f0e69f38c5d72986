/*
 * Serves the SDK's two index-based lists, global views and far monitors, from the client managers
 * handed in at construction, and puts a view on a monitor. The classes keep no list of their own:
 * each call asks the manager, and Refresh makes the manager reload. Name lookups hold the
 * manager's lock from the index check until the entry is read, and ComCall or ComGet turns a
 * failure into an HRESULT. An object without its manager reports an empty list, while SetView
 * fails.
 */
#include "sdk/nonvisual/SDKViews.h"

namespace kw::sdk {

namespace {

// Holds a client component's lock (Lock/UnLock or LockGlobal/UnLockGlobal) for a scope.
template <class C, void (C::*ALock)(), void (C::*AUnLock)()>
class TScopedLock {
public:
    explicit TScopedLock(C& AComponent) : FComponent(AComponent) { (FComponent.*ALock)(); }
    // Also runs when the scope is left by an exception, such as a rejected index in a name lookup,
    // so the component is not left locked.
    ~TScopedLock() { (FComponent.*AUnLock)(); }
    // A copy would unlock the same component a second time.
    TScopedLock(const TScopedLock&) = delete;
    TScopedLock& operator=(const TScopedLock&) = delete;

private:
    C& FComponent;
};
using TGlobalViewLock = TScopedLock<IKWClientViewMgr, &IKWClientViewMgr::LockGlobal, &IKWClientViewMgr::UnLockGlobal>;
using TMonitorLock = TScopedLock<IKWMonitorModuleManager, &IKWMonitorModuleManager::Lock, &IKWMonitorModuleManager::UnLock>;

// The name and ID outputs of the two list readers: empty name and GUID until the body sets them.
template <class Body>
HRESULT NameCall(GUID* AID, BSTR* AResult, Body&& body) noexcept {
    // Both pointers are checked before either is written, so a call with one null pointer leaves
    // the other output untouched.
    if (!AID || !AResult) return ComFailure(E_POINTER, "Invalid pointer operation");
    *AResult = nullptr;
    *AID = GUID{};
    return ComCall([&] {
        // The name is collected in a local string and becomes a BSTR only after the body returns;
        // a body that throws leaves *AResult null.
        std::string name;
        body(name, *AID);
        *AResult = TBStr(name).Detach();
    });
}

}  // namespace

// ---------------------------------------------------------------- views

TViewManager::TViewManager(IKWClientViewMgrPtr AViewMgr) : FViewMgr(std::move(AViewMgr)) {
    if (FViewMgr) FViewMgr->RefreshList();
}

HRESULT TViewManager::GetViewCount(LONG* Result) {
    return ComGet(Result, [&]() -> LONG {
        if (!FViewMgr) return 0;
        IKWDisplayViewListMapPtr list = FViewMgr->GetGlobalList();
        return list ? list->GetCount() : 0;
    });
}

HRESULT TViewManager::GetViewName(LONG Index, GUID* ViewID, BSTR* Result) {
    return NameCall(ViewID, Result, [&](std::string& AName, GUID& AID) {
        // Returns before the index check, so without a manager any index succeeds with an empty
        // name and a zero GUID.
        if (!FViewMgr) return;
        TGlobalViewLock lock(*FViewMgr);
        IKWDisplayViewListMapPtr list = FViewMgr->GetGlobalList();
        // The caller's earlier count may be stale, so the index is checked again under the lock.
        // With two views, 0 and 1 pass while 2 and -1 fail; a null list has size 0 and rejects
        // every index.
        CheckListIndex(Index, list ? static_cast<size_t>(list->GetCount()) : 0);
        if (IKWDisplayViewListPtr view = list->GetObject(Index)) {
            AID = view->GetViewID();
            AName = view->GetDisplayName();
        }
    });
}

HRESULT TViewManager::Refresh() {
    return ComCall([&] {
        if (FViewMgr) FViewMgr->RefreshList();
    });
}

// ---------------------------------------------------------------- monitor modules

TMonitorModuleMgr::TMonitorModuleMgr(IKWMonitorModuleManagerPtr AMonitorMgr, IKWClientViewMgrPtr AViewMgr)
    : FMonitorMgr(std::move(AMonitorMgr)), FViewMgr(std::move(AViewMgr)) {
    if (FMonitorMgr) FMonitorMgr->Refresh();
}

HRESULT TMonitorModuleMgr::GetMonitorCount(LONG* Result) {
    return ComGet(Result, [&]() -> LONG { return FMonitorMgr ? FMonitorMgr->GetFarMonitorCount() : 0; });
}

HRESULT TMonitorModuleMgr::GetMonitorName(LONG Index, GUID* MonitorID, BSTR* Result) {
    return NameCall(MonitorID, Result, [&](std::string& AName, GUID& AID) {
        if (!FMonitorMgr) return;
        TMonitorLock lock(*FMonitorMgr);
        // A negative count cast to size_t would become huge and let nearly any index through, so
        // it is raised to 0 first.
        CheckListIndex(Index, static_cast<size_t>(std::max(FMonitorMgr->GetFarMonitorCount(), 0)));
        if (const TKWFarMonitor* monitor = FMonitorMgr->GetFarMonitorByIndex(Index)) {
            AName = monitor->GetName();
            AID = monitor->GetMonitorID();
        }
    });
}

HRESULT TMonitorModuleMgr::Refresh() {
    return ComCall([&] {
        if (FMonitorMgr) FMonitorMgr->Refresh();
    });
}

HRESULT TMonitorModuleMgr::SetView(GUID* MonitorID, GUID* ViewID) {
    if (!MonitorID || !ViewID) return ComFailure(E_POINTER, "Invalid pointer operation");
    return ComCall([&] {
        // Never touch a component the site connection did not give.
        IKWMonitorModuleManager& monitors = Assigned(FMonitorMgr, "The monitor module manager");
        // Both managers are checked before a lock is taken; with both missing, the error names the
        // monitor module manager.
        IKWClientViewMgr& views = Assigned(FViewMgr, "The view manager");
        // The monitor lock first, then the global view lock, as everywhere else.
        TMonitorLock monitorLock(monitors);
        TKWFarMonitor* monitor = monitors.GetMonitorByID(*MonitorID);
        // An unknown monitor ends the call with success, before the view lock is taken.
        if (!monitor) return;
        TGlobalViewLock viewLock(views);
        // Runs under both locks, which are released in reverse order: views first, then monitors.
        if (IKWDisplayViewListPtr view = views.GetView(*ViewID)) monitors.SetFarView(monitor, view);
    });
}

}  // namespace kw::sdk

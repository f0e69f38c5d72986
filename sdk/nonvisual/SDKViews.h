#pragma once
// The site's global views and its far monitors (the video-wall units' screens), by index, over
// the client view manager and the client monitor module manager; SetView shows a view on a far
// monitor.

#include "clientcommon/managers/KWClientViewMgr.h"
#include "clientcommon/managers/KWMonitorModuleMgr.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

class TViewManager final : public TDisconnectable, public IViewManager {
    KW_DUAL_OBJECT(TDisconnectable, IViewManager)
    TViewManager() = default;
    // Loads the view list.
    explicit TViewManager(IKWClientViewMgrPtr AViewMgr);

    // Without a client view manager the list is empty.
    HRESULT GetViewCount(LONG* Result) override;
    HRESULT GetViewName(LONG Index, GUID* ViewID, BSTR* Result) override;
    HRESULT Refresh() override;

private:
    IKWClientViewMgrPtr FViewMgr;
};

class TMonitorModuleMgr final : public TDisconnectable, public IMonitorModuleManager {
    KW_DUAL_OBJECT(TDisconnectable, IMonitorModuleManager)
    TMonitorModuleMgr() = default;
    // Loads the monitor list.
    TMonitorModuleMgr(IKWMonitorModuleManagerPtr AMonitorMgr, IKWClientViewMgrPtr AViewMgr);

    // Without a client monitor module manager the list is empty.
    HRESULT GetMonitorCount(LONG* Result) override;
    HRESULT GetMonitorName(LONG Index, GUID* MonitorID, BSTR* Result) override;
    HRESULT Refresh() override;
    // An unknown monitor or view does nothing; neither ID is changed.
    HRESULT SetView(GUID* MonitorID, GUID* ViewID) override;

private:
    IKWMonitorModuleManagerPtr FMonitorMgr;
    IKWClientViewMgrPtr FViewMgr;
};

}  // namespace kw::sdk

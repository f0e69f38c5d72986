#pragma once
// Monitor modules: display stations a server drives, each a set of remote monitors (video-wall
// screens) showing a layout of camera panels. The manager mirrors the site's remote monitors,
// changes what one shows (a whole layout, one panel, or a saved view spread over several
// monitors) and acknowledges alarms on the remote stations.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/site/KWClientSiteComponent.h"
#include "clientcommon/media/KWLayouts.h"
#include "platform/Types.h"

namespace kw {

enum TKWMonitorModuleUpdateType : int32_t { utNone = 0, utView = 1, utMonitors = 2 };

// One remote monitor.
class TKWFarMonitor {
public:
    // Reads the monitor from AData (see Update).
    TKWFarMonitor(const IKWDataPtr& AData, const TGUID& ASiteID, const TGUID& AServerID);
    virtual ~TKWFarMonitor() = default;
    TKWFarMonitor(const TKWFarMonitor&) = delete;
    TKWFarMonitor& operator=(const TKWFarMonitor&) = delete;

    // "Name", "MonitorID" and the nested "Layout"; nothing when AData is nil. A refused layout
    // raises EKWLayoutException and leaves the layout as it was.
    void Update(const IKWDataPtr& AData);
    // Copies ALayout.
    virtual void SetLayout(const TKWLayout* ALayout);
    // Loads the layout from its tree.
    virtual void SetLayout(const IKWDataPtr& AData);
    // Nil outside the layout's items.
    TKWLayoutItem* GetLayoutPanel(int32_t AIndex) const { return FLayout->GetItem(AIndex); }
    // Copies ADisplayItem into that item; nothing outside the items.
    void SetLayoutItem(int32_t APanelIndex, const TKWLayoutItem* ADisplayItem);
    // The index of the layout item under the point (in APanel's own coordinates) when the layout
    // is drawn kept at its aspect, centred, on 95 % of APanel; -1 on a border or outside every item.
    int32_t IsSelected(const TRect& APanel, int32_t Ax, int32_t Ay) const;

    const std::string& GetName() const { return FName; }
    const TGUID& GetServerID() const { return FServerID; }
    const TGUID& GetMonitorID() const { return FMonitorID; }
    const TGUID& GetSiteID() const { return FSiteID; }
    TKWLayout* GetLayout() const { return FLayout.get(); }

private:
    std::string FName;
    TGUID FSiteID;
    std::unique_ptr<TKWLayout> FLayout;
    TGUID FServerID;
    TGUID FMonitorID;
};

// Builds a monitor of the application's own class from its tree; nil skips the monitor.
using TKWOnCreateMonitor =
    std::function<std::unique_ptr<TKWFarMonitor>(const IKWDataPtr& AData, const TGUID& ASiteID, const TGUID& AServerID)>;
using TKWOnMMClientNotify = std::function<void(const std::string& ACommand, const IKWDataPtr& AData)>;

class IKWMonitorModuleManager : public virtual IKWClientSiteComponent {
public:
    KW_IID("{49B16296-AC2B-4FAB-8830-231880D37E73}");
    // The monitor list's lock: a monitor stays valid while it is held (a refresh frees them all).
    virtual void Lock() = 0;
    virtual void UnLock() = 0;
    virtual TKWFarMonitor* GetMonitorByID(const TGUID& AMonitorID) = 0;
    // Nil outside the list.
    virtual TKWFarMonitor* GetFarMonitorByIndex(int32_t AIndex) = 0;
    virtual int32_t GetFarMonitorCount() = 0;
    virtual std::string GetSiteDisplayName() = 0;
    virtual bool IsCameraOnMonitor(const TGUID& ACameraID) = 0;
    virtual void SetCreateMonitorEvent(TKWOnCreateMonitor AOnCreateMonitor) = 0;
    virtual void SetClientNotifyEvent(TKWOnMMClientNotify ANotifyEvent) = 0;
    virtual void Refresh() = 0;
    // Rebuilds the list from {server ID text: {monitor trees}}. A group name that is not a GUID
    // raises EConvertError; the groups before it stay listed.
    virtual void RefreshFromData(const IKWDataPtr& AMonitorsData) = 0;
    // {"Update": {"Type", "Data"}}: "utView" updates the listed monitors, "utMonitors" rebuilds.
    virtual void RefreshFromUpdateData(const IKWDataPtr& AUpdateData) = 0;
    // Each changes the monitor here only once its server answered "Result" true.
    virtual void SetFarLayout(TKWFarMonitor* ATarget, const TKWLayout* ALayout) = 0;
    virtual void SetFarLayoutPanel(TKWFarMonitor* ATarget, TKWLayoutItem* APanel, int32_t APanelIndex,
                                   const TGUID& ASiteID, const TGUID& ACameraID) = 0;
    virtual void SetFarView(TKWFarMonitor* ATarget, const IKWDisplayViewListPtr& AView) = 0;
    virtual void AcknowledgeRemoteAlarm() = 0;
};
using IKWMonitorModuleManagerPtr = IPtr<IKWMonitorModuleManager>;

class TKWMonitorModuleManager : public TKWClientSiteComponent, public IKWMonitorModuleManager {
    KW_INTERFACES(TKWClientSiteComponent, IKWMonitorModuleManager)
public:
    explicit TKWMonitorModuleManager(const IKWSiteConnectionPtr& ASiteConnection);
    ~TKWMonitorModuleManager() override;
    static std::string ComponentID() { return "MonitorModuleMgr"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    void AfterConnected() override;
    void ProcessNotification(const std::string& ACommand, const IKWDataPtr& AData) override;

    void Lock() override { FLock.lock(); }
    void UnLock() override { FLock.unlock(); }
    TKWFarMonitor* GetMonitorByID(const TGUID& AMonitorID) override;
    TKWFarMonitor* GetFarMonitorByIndex(int32_t AIndex) override;
    int32_t GetFarMonitorCount() override;
    std::string GetSiteDisplayName() override;
    bool IsCameraOnMonitor(const TGUID& ACameraID) override;
    void SetCreateMonitorEvent(TKWOnCreateMonitor AOnCreateMonitor) override;
    void SetClientNotifyEvent(TKWOnMMClientNotify ANotifyEvent) override;
    void Refresh() override;
    void RefreshFromData(const IKWDataPtr& AMonitorsData) override;
    void RefreshFromUpdateData(const IKWDataPtr& AUpdateData) override;
    void SetFarLayout(TKWFarMonitor* ATarget, const TKWLayout* ALayout) override;
    void SetFarLayoutPanel(TKWFarMonitor* ATarget, TKWLayoutItem* APanel, int32_t APanelIndex, const TGUID& ASiteID,
                           const TGUID& ACameraID) override;
    void SetFarView(TKWFarMonitor* ATarget, const IKWDisplayViewListPtr& AView) override;
    void AcknowledgeRemoteAlarm() override;

private:
    // Calls the procedure on the target's server; true when it answered "Result" true.
    bool CallConfirmed(const TKWFarMonitor* ATarget, const std::string& AProcName, const IKWDataPtr& AData,
                       IKWDataPtr& AAnswer);

    std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TKWFarMonitor>> FMonitorList;
    std::mutex FEventLock;
    TKWOnMMClientNotify FOnClientNotify;
    TKWOnCreateMonitor FOnCreateMonitor;
};

}  // namespace kw

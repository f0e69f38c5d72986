/*
 * Mirrors the remote monitors a site reports and passes layout changes on to their servers. The
 * list is filled from trees grouped by server, either by asking the site once connected or from
 * data handed in; an update tree refreshes listed monitors in place or rebuilds the list. A change
 * runs the other way: the monitor's server is asked first, and the local copy follows only on a
 * confirmed answer. FLock guards the list and is recursive because methods holding it call
 * GetMonitorByID, while FEventLock guards the two callbacks, which are copied out before use.
 */
#include "clientcommon/managers/KWMonitorModuleMgr.h"

#include <cmath>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWGUIDs.h"
#include "platform/Rounding.h"

namespace kw {

namespace {

constexpr int32_t cCallTimeout = 300;

// The enumerator's name; anything else (or none) is utNone.
TKWMonitorModuleUpdateType ReadUpdateType(const IKWDataPtr& AUpdate) {
    // The data type is checked before the read, so a "Type" stored as something other than a
    // string is never passed to ReadString.
    const int32_t i = AUpdate->IndexOf("Type");
    if (i < 0 || AUpdate->GetDataTypeByIndex(i) != dtString) return utNone;
    const std::string name = AUpdate->ReadString(i);
    return name == "utView" ? utView : name == "utMonitors" ? utMonitors : utNone;
}

}  // namespace

// ---------------------------------------------------------------- TKWFarMonitor

TKWFarMonitor::TKWFarMonitor(const IKWDataPtr& AData, const TGUID& ASiteID, const TGUID& AServerID)
    : FSiteID(ASiteID), FLayout(std::make_unique<TKWLayout>()), FServerID(AServerID) {
    // FLayout already exists here, created in the initializer list; Update loads into it.
    Update(AData);
}

void TKWFarMonitor::Update(const IKWDataPtr& AData) {
    if (!AData) return;
    FName = AData->ReadText("Name");
    FMonitorID = AData->ReadGUID("MonitorID", TGUID{});
    // The layout comes last: if it is refused, the new name and ID stay in place beside the old
    // layout. It is loaded directly and not through the virtual SetLayout, so an override in a
    // derived class does not see this load.
    FLayout->LoadFromKWData(FindSubTree(AData, "Layout"));
}

void TKWFarMonitor::SetLayout(const TKWLayout* ALayout) { FLayout->Assign(ALayout); }

void TKWFarMonitor::SetLayout(const IKWDataPtr& AData) { FLayout->LoadFromKWData(AData); }

void TKWFarMonitor::SetLayoutItem(int32_t APanelIndex, const TKWLayoutItem* ADisplayItem) {
    if (TKWLayoutItem* item = FLayout->GetItem(APanelIndex)) item->Assign(ADisplayItem);
}

// Repeats the geometry of the drawing in whole pixels and tests the items, whose sides are
// fractions of it. Only the size of APanel is used, never its position. A horizontal 4:3 layout on
// 200 x 150 gives a = 190 and b = 142, so dx = 5 and dy = 4.
int32_t TKWFarMonitor::IsSelected(const TRect& APanel, int32_t Ax, int32_t Ay) const {
    const int32_t w = APanel.Right - APanel.Left, h = APanel.Bottom - APanel.Top;
    // The drawing takes 95 % of each side.
    int32_t a = RoundHalfEven32(double(w) - double(float(w) * 0.05f));
    int32_t b = RoundHalfEven32(double(h) - double(float(h) * 0.05f));
    // The aspect comes from the server: one that cannot be divided by is drawn as 4:3.
    double aspect = FLayout->GetAspect();
    // NaN compares false with 0, so the isfinite test is what catches it; infinity would otherwise
    // reach the rounding to int32 as well.
    if (!std::isfinite(aspect) || aspect <= 0) aspect = 4.0 / 3.0;
    // A vertical layout keeps the height and derives the width, a horizontal one the reverse. At
    // aspect 0.5 a height of 142 gives a width of 71, and the integer division makes dx = (200 -
    // 71) / 2 = 64.
    if (FLayout->GetVertical())
        a = RoundHalfEven32(aspect * b);
    else
        b = RoundHalfEven32(a / aspect);
    const int32_t dx = (w - a) / 2, dy = (h - b) / 2;
    for (int32_t i = 0; i < FLayout->GetItemCount(); ++i) {
        const TKWDisplayPanelRect& r = FLayout->GetItem(i)->GetRect();
        const int32_t left = RoundHalfEven32(double(a) * r.Left) + dx, right = RoundHalfEven32(double(a) * r.Right) + dx;
        const int32_t top = RoundHalfEven32(double(b) * r.Top) + dy, bottom = RoundHalfEven32(double(b) * r.Bottom) + dy;
        // The comparisons are strict on all four sides, so a point on the border shared by two
        // items hits neither. Where items overlap, the one listed first wins.
        if (left < Ax && Ax < right && top < Ay && Ay < bottom) return i;
    }
    return -1;
}

// ---------------------------------------------------------------- TKWMonitorModuleManager

TKWMonitorModuleManager::TKWMonitorModuleManager(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection) {
    Attach();
}

TKWMonitorModuleManager::~TKWMonitorModuleManager() {
    SetCreateMonitorEvent(nullptr);
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FMonitorList.clear();
}

void TKWMonitorModuleManager::AfterConnected() {
    TKWClientSiteComponent::AfterConnected();
    // Nothing here catches an error, so a failing "GetMonitors" call comes out of AfterConnected.
    Refresh();
}

void TKWMonitorModuleManager::ProcessNotification(const std::string& ACommand, const IKWDataPtr& AData) {
    // The callback is called after FEventLock is released, so a handler may itself call
    // SetClientNotifyEvent, which takes the same non-recursive mutex. A handler replaced in the
    // meantime can still receive this one notification.
    TKWOnMMClientNotify notify;
    {
        std::lock_guard<std::mutex> guard(FEventLock);
        notify = FOnClientNotify;
    }
    if (notify) notify(ACommand, AData);
}

TKWFarMonitor* TKWMonitorModuleManager::GetMonitorByID(const TGUID& AMonitorID) {
    // This guard ends with the return. A caller that uses the pointer while another thread may
    // refresh must take Lock before the call and keep it until done with the monitor.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto& monitor : FMonitorList)
        if (monitor->GetMonitorID() == AMonitorID) return monitor.get();
    return nullptr;
}

TKWFarMonitor* TKWMonitorModuleManager::GetFarMonitorByIndex(int32_t AIndex) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(FMonitorList.size())) return nullptr;
    return FMonitorList[static_cast<size_t>(AIndex)].get();
}

int32_t TKWMonitorModuleManager::GetFarMonitorCount() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int32_t>(FMonitorList.size());
}

std::string TKWMonitorModuleManager::GetSiteDisplayName() { return GetSiteConnection()->GetDisplayName(); }

// Answers from the mirrored layouts without asking a server, so it knows only what the last
// refresh or confirmed change brought.
bool TKWMonitorModuleManager::IsCameraOnMonitor(const TGUID& ACameraID) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto& monitor : FMonitorList)
        if (monitor->GetLayout()->IsCameraOnLayout(ACameraID)) return true;
    return false;
}

// Takes effect at the next rebuild; monitors already listed keep the class they were created with.
void TKWMonitorModuleManager::SetCreateMonitorEvent(TKWOnCreateMonitor AOnCreateMonitor) {
    std::lock_guard<std::mutex> guard(FEventLock);
    FOnCreateMonitor = std::move(AOnCreateMonitor);
}

void TKWMonitorModuleManager::SetClientNotifyEvent(TKWOnMMClientNotify ANotifyEvent) {
    std::lock_guard<std::mutex> guard(FEventLock);
    FOnClientNotify = std::move(ANotifyEvent);
}

void TKWMonitorModuleManager::Refresh() {
    if (GetVirtualSite()) return;
    // The call finishes before RefreshFromData takes FLock, so readers of the list do not wait for
    // the server, and a call that raises leaves the old list as it was.
    RefreshFromData(CallRegisteredProc("GetMonitors", nullptr, cCallTimeout));
}

void TKWMonitorModuleManager::RefreshFromData(const IKWDataPtr& AMonitorsData) {
    TKWOnCreateMonitor create;
    {
        std::lock_guard<std::mutex> guard(FEventLock);
        create = FOnCreateMonitor;
    }
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Clearing comes before the nil test, so nil data means an empty list. Pointers obtained
    // earlier are invalid from here on.
    FMonitorList.clear();
    if (!AMonitorsData) return;
    const TGUID siteID = GetSiteID();
    for (int32_t g = 0; g < AMonitorsData->GetCount(); ++g) {
        // Entries that are not trees are passed over before their names are converted, so a stray
        // value with an ordinary name does not raise.
        if (AMonitorsData->GetDataTypeByIndex(g) != dtKWData) continue;
        const TGUID serverID = StringToGUID(AMonitorsData->GetName(g));
        for (const IKWDataPtr& tree : NestedTrees(AMonitorsData->ReadKWData(g))) {
            // A missing "Enabled" counts as enabled, while a missing "MonitorID" drops the tree,
            // since later calls address a monitor by that ID.
            if (!tree->Exists("MonitorID") || !tree->ReadBoolean("Enabled", true)) continue;
            std::unique_ptr<TKWFarMonitor> monitor =
                create ? create(tree, siteID, serverID) : std::make_unique<TKWFarMonitor>(tree, siteID, serverID);
            if (monitor) FMonitorList.push_back(std::move(monitor));
        }
    }
}

void TKWMonitorModuleManager::RefreshFromUpdateData(const IKWDataPtr& AUpdateData) {
    const IKWDataPtr update = FindSubTree(AUpdateData, "Update");
    if (!update) return;
    const TKWMonitorModuleUpdateType type = ReadUpdateType(update);
    if (type == utView) {
        // Held over the whole loop because GetMonitorByID gives up its own hold on return and the
        // monitor is used after that.
        std::lock_guard<std::recursive_mutex> guard(FLock);
        for (const IKWDataPtr& tree : NestedTrees(FindSubTree(update, "Data"))) {
            // A disabled tree is skipped and not removed: its monitor stays listed with its former
            // name and layout.
            if (!tree->Exists("MonitorID") || !tree->ReadBoolean("Enabled", true)) continue;
            if (TKWFarMonitor* monitor = GetMonitorByID(tree->ReadGUID("MonitorID", TGUID{}))) monitor->Update(tree);
        }
    } else if (type == utMonitors) {
        RefreshFromData(FindSubTree(update, "Data"));
    }
}

bool TKWMonitorModuleManager::CallConfirmed(const TKWFarMonitor* ATarget, const std::string& AProcName,
                                            const IKWDataPtr& AData, IKWDataPtr& AAnswer) {
    // No answer, no "Result" and a false "Result" all count as a refusal, while an error raised by
    // the call passes through to the caller. ATarget must stay alive until the answer is in,
    // because the callers go on using it.
    AAnswer = CallRegisteredProcLocal(ATarget->GetServerID(), AProcName, AData, cCallTimeout);
    return AAnswer && AAnswer->ReadBoolean("Result", false);
}

void TKWMonitorModuleManager::SetFarLayout(TKWFarMonitor* ATarget, const TKWLayout* ALayout) {
    if (!ATarget || !ALayout) return;
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("MonitorID", ATarget->GetMonitorID());
    data->WriteKWData("Layout", ALayout->SaveToKWData());
    IKWDataPtr answer;
    if (CallConfirmed(ATarget, "SetLayout", data, answer)) ATarget->SetLayout(ALayout);
}

void TKWMonitorModuleManager::SetFarLayoutPanel(TKWFarMonitor* ATarget, TKWLayoutItem* APanel, int32_t APanelIndex,
                                                const TGUID& ASiteID, const TGUID& ACameraID) {
    if (!ATarget || !APanel) return;
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("MonitorID", ATarget->GetMonitorID());
    data->WriteGUID("CameraID", ACameraID);
    data->WriteGUID("CameraSiteID", ASiteID);
    data->WriteInteger("PanelIndex", APanelIndex);
    IKWDataPtr answer;
    if (!CallConfirmed(ATarget, "SetLayoutPanel", data, answer)) return;
    // The IDs go into APanel before it is copied into the item; in the other order the item would
    // take the camera APanel held before. After a refusal neither is touched.
    APanel->SetSiteID(ASiteID);
    APanel->SetCameraID(ACameraID);
    ATarget->SetLayoutItem(APanelIndex, APanel);
}

void TKWMonitorModuleManager::SetFarView(TKWFarMonitor* ATarget, const IKWDisplayViewListPtr& AView) {
    if (!ATarget || !AView) return;
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("MonitorID", ATarget->GetMonitorID());
    data->WriteKWData("View", AView->SaveToKWData());
    IKWDataPtr answer;
    if (!CallConfirmed(ATarget, "SetView", data, answer)) return;
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // The answer lists the monitors the view was spread over, which may include others than
    // ATarget. Trees for unlisted monitors or without a layout are passed over.
    for (const IKWDataPtr& tree : NestedTrees(FindSubTree(answer, "View"))) {
        TKWFarMonitor* monitor = GetMonitorByID(tree->ReadGUID("MonitorID", TGUID{}));
        const IKWDataPtr layout = FindSubTree(tree, "Layout");
        // Goes through the virtual overload, so a monitor class of the application learns of the
        // new layout.
        if (monitor && layout) monitor->SetLayout(layout);
    }
}

// Names no server and ignores the answer, so only a raised error tells the caller of a failure.
void TKWMonitorModuleManager::AcknowledgeRemoteAlarm() { CallRegisteredProc("AcknowledgeAlarm", nullptr, cCallTimeout); }

}  // namespace kw

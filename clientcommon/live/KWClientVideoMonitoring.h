#pragma once
// The live monitoring the kit runs: the engine bound to the sites of a connection manager. For
// every camera usage with subscribers a server session opens a stream reader to the server that
// currently serves the camera and asks its "VideoMonitoringManager" to send the camera's frames
// on it ("StartVideoMonitoringTCP"), which detectors' analytics to add ("SetMotionInfo") and to
// stop ("StopVideoMonitoringTCP"). The monitoring also refreshes a site's camera list when a
// camera cannot be reached through its server (at most once per 5000 ms per site) and reports
// the wanted resolutions and the bandwidth share ("ReportCamerasResolutionAndBandwidth").

#include "clientcommon/transport/KWClientStreamReader.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/live/KWVideoMonitoring.h"

namespace kw {

using TKWRefreshSiteCameraListProc = std::function<void(const TGUID& ASiteID)>;

class IKWClientVideoMonitoring : public virtual IInterface {
public:
    KW_IID("{8B11CBC7-ECBD-4873-8C3D-7D3A070EE365}");
    virtual TKWRefreshSiteCameraListProc GetRefreshCameraListProc() = 0;
    virtual void SetRefreshCameraListProc(TKWRefreshSiteCameraListProc AProc) = 0;
};

// The request trees, as sent.
IKWDataPtr MakeStartVideoMonitoringRequest(const TGUID& ASiteID, const TGUID& ACameraID, const TGUID& AStreamID,
                                           const TGUID& AHostID, bool ALowQuality);
IKWDataPtr MakeStopVideoMonitoringRequest(const TGUID& ASiteID, const TGUID& ACameraID, const TGUID& AStreamID,
                                          bool ALowQuality);
IKWDataPtr MakeSetMotionInfoRequest(const TGUID& ASiteID, const TGUID& ACameraID, const TGUID& AStreamID,
                                    const TGUID& AHostID, bool ALowQuality, const std::vector<TGUID>& ADetectorIDs);

class TKWClientVideoMonitoring : public TKWVideoMonitoring, public IKWClientVideoMonitoring {
    KW_INTERFACES(TKWVideoMonitoring, IKWClientVideoMonitoring)
public:
    static constexpr uint32_t kRefreshIntervalMs = 5000;
    static constexpr uint32_t kReportDelayMs = 1000;

    explicit TKWClientVideoMonitoring(const IKWConnectionManagerPtr& AConnectionManager,
                                      TKWVideoMonitoringClock AClock = {});
    ~TKWClientVideoMonitoring() override;

    TKWRefreshSiteCameraListProc GetRefreshCameraListProc() override;
    void SetRefreshCameraListProc(TKWRefreshSiteCameraListProc AProc) override;
    void SetBandwidthInKbps(int32_t AValue) override;

    void RequestCameraListRefresh(const TGUID& ASiteID);
    void ReportCamerasResolutionAndBandwidth();
    void LogFrameExport(const std::string& ACameraName, TUTCTime AFrameTime);
    void LogVideoExportStart(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime);
    void LogVideoExportCancelled(const std::vector<std::string>& ACameraNames, TUTCTime ATime);
    void LogVideoExported(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime, TUTCTime AEndTime);

    const IKWConnectionManagerPtr& ConnectionManager() const { return FConnectionManager; }

protected:
    TCameraSessionPtr CreateSession(TCameraSubItem& ACameraSubItem) override;
    void SignalCameraCompressionChanged(bool AForce) override;

private:
    class TCameraServerSession;
    void RefreshCameraLists();
    void SendLogEvent(const std::string& AEventName, const std::function<void(const IKWDataPtr&)>& AFill);

    IKWConnectionManagerPtr FConnectionManager;
    std::mutex FRefreshLock;
    std::vector<TGUID> FRefreshSiteIDList;
    std::map<TGUID, uint32_t> FLastRefreshSiteIDTick;
    TKWRefreshSiteCameraListProc FRefreshCameraListProc;
    IPtr<IKWThreadPool> FRefreshThread;  // one worker: refreshes run one at a time
    IPtr<IKWThreadPool> FReportThread;   // one worker: the delayed report
    std::atomic<bool> FReportPending{false};
    TWinEvent FStopReports{true, false};
};

}  // namespace kw

#pragma once
// Live video of the simulated site: every server answers the "VideoMonitoringManager" procedures.
// "StartVideoMonitoringTCP" {"SiteID", "CameraID", "StreamID", ...} sends the camera's generated
// loop as live "Video" records on the announced stream, at the camera's frame rate, until
// "StopVideoMonitoringTCP"; "SetMotionInfo" and "ReportCamerasResolutionAndBandwidth" are
// answered and logged. Every request is kept for tests (Requests).

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestServiceLifetime.h"
#include "tools/test-site/KWTestSite.h"

namespace kw::testing {

class TKWTestSiteLive {
public:
    struct TRequest {
        std::string Procedure;
        IKWDataPtr Data;
    };
    TKWTestSiteLive(TKWTestSite& ASite, TKWTestMediaStore& AMedia);
    ~TKWTestSiteLive();
    TKWTestSiteLive(const TKWTestSiteLive&) = delete;
    TKWTestSiteLive& operator=(const TKWTestSiteLive&) = delete;

    std::vector<TRequest> Requests();
    int32_t StreamCount();
    // Ends every stream silently; the service goes on answering.
    void StopAll();
    // Ends the service: later requests are answered as ended, then every stream stops silently.
    // What a site that is about to stop its servers does first; repeatable.
    void End();
    // Ends every stream the way a server does: the sending stops and a "VideoMonitoring" record
    // {"Command" = "StopVideoMonitoringTCP", "CameraID"} goes out on the stream. The number ended.
    int32_t EndStreams();
    // The server goes down as in a crash, and its live streams with it; Start on the server
    // brings it back on its port.
    void CrashServer(size_t AServer);

private:
    IKWDataPtr Start(size_t AServer, const IKWDataPtr& AData);
    void Stop(const TGUID& AStreamID);
    void Keep(const std::string& AProcedure, const IKWDataPtr& AData);

    // The servers outlive this object and keep its procedures: they reach it through this.
    std::shared_ptr<TKWTestServiceLifetime> FLifetime;
    TKWTestSite& FSite;
    TKWTestMediaStore& FMedia;
    std::mutex FLock;
    struct TStream {
        size_t Server = 0;
        TGUID CameraID;
        std::unique_ptr<TKWTestStreamSource> Source;
    };
    std::map<TGUID, TStream> FStreams;
    std::vector<TRequest> FRequests;
};

}  // namespace kw::testing

#pragma once
// Live video of the simulated site: every server answers the "VideoMonitoringManager" procedures.
// "StartVideoMonitoringTCP" {"SiteID", "CameraID", "StreamID", ...} sends the camera's generated
// loop as live "Video" records on the announced stream, at the camera's frame rate, until
// "StopVideoMonitoringTCP"; "SetMotionInfo" and "ReportCamerasResolutionAndBandwidth" are
// answered and logged. Every request is kept for tests (Requests).
//
// A start is answered at once. A stream begins on the key frame of the GOP the camera shows (so a
// client shows its first frame at once), sends the frames from there to the camera's at once and
// then keeps step with the camera. A camera whose loop is still being made (a site that has just
// started) begins sending once its frames are ready with their analytics a moment ahead of the
// camera, each frame with its analytics, while the session goes on with its other requests. A loop that cannot be made ends the stream as a server does
// (EndStreams).

#include <map>
#include <memory>
#include <mutex>
#include <thread>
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
    // {"Command" = "StopVideoMonitoringTCP", "CameraID"} goes out on the stream. The number ended;
    // ASent: the frames each ended stream sent, by camera.
    int32_t EndStreams(std::map<TGUID, int64_t>* ASent = nullptr);
    // The server goes down as in a crash, and its live streams with it; Start on the server
    // brings it back on its port.
    void CrashServer(size_t AServer);

private:
    struct TStream;
    IKWDataPtr Start(size_t AServer, const IKWDataPtr& AData);
    // Waits for the camera's loop and starts the stream (unless stopped or started again since).
    void StartWhenMade(size_t AServer, TGUID AStreamID, TGUID ACameraID, uint64_t ASerial);
    // The loop's sender for the stream, sending from the camera's frame AFirst (-1: the live
    // start when its first frame goes, LiveStart); nil when the server is gone.
    std::unique_ptr<TKWTestStreamSource> Send(size_t AServer, const TGUID& AStreamID, const TGUID& ACameraID,
                                              std::shared_ptr<const TKWTestMediaLoop> ALoop, int64_t AFirst = -1);
    // The end of a stream as a server tells it.
    void SendEnd(size_t AServer, const TGUID& AStreamID, const TGUID& ACameraID);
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
        uint64_t Serial = 0;                          // which start made it
        std::unique_ptr<TKWTestStreamSource> Source;  // nil while the camera's loop is being made
    };
    std::map<TGUID, TStream> FStreams;
    std::vector<TRequest> FRequests;
    uint64_t FSerial = 0;
    // The starts waiting for their loops; joined by End.
    std::vector<std::thread> FWaiting;
};

}  // namespace kw::testing

#pragma once
// Recorded playback of the simulated site: every server is a recording server that holds its
// cameras' generated loops over one recorded range (a loop repeated from the range's start), and
// serves "PlaybackManager" sessions. Locates and steps forward are answered with the recorded
// frames of the times asked for, a step backward with the group of the frame shown before the
// time asked for (the client asks at the time it shows); a play run sends the frames in the run's direction as playback datagrams
// up to the time the client's "PlaybackStep" asks for, the last one marked "Last"; high-speed
// play ("TimeBetweenFramesInMS") sends key frames that far apart only. Every request and
// datagram a server receives is kept for tests (Requests).
//
// The described G.711 audio sources are recorded over the same range as a tone loop (400 Hz at
// 0.3 of full scale), in fragments of two seconds from the range's start, each a list of 40 ms
// frames whose IDs run on across fragments. A forward play run sends first the fragment that
// covers its reference time, then every following one as the load time reaches it; audio is
// not played backward.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestServiceLifetime.h"
#include "tools/test-site/KWTestSite.h"

namespace kw::testing {

// The default site with ACameras as its only cameras (on the first device): ACodec frames of
// AWidth x AHeight at 10 fps, a key frame every 10 frames, on a loop of 2 s.
TKWTestSiteDescription RecordedCamerasSite(const std::vector<TGUID>& ACameras, const std::string& ACodec,
                                           int32_t AWidth, int32_t AHeight);

class TKWTestSitePlayback {
public:
    struct TRequest {
        size_t Server = 0;
        std::string Command;
        IKWDataPtr Data;
    };
    // The length of a recorded audio fragment.
    static constexpr int64_t AudioFragmentMs = 2000;
    static constexpr int64_t AudioFrameMs = 40;
    // AStart and AEnd bound the recordings of every camera and audio source.
    TKWTestSitePlayback(TKWTestSite& ASite, TKWTestMediaStore& AMedia, TUTCTime AStart, TUTCTime AEnd);
    ~TKWTestSitePlayback();
    TKWTestSitePlayback(const TKWTestSitePlayback&) = delete;
    TKWTestSitePlayback& operator=(const TKWTestSitePlayback&) = delete;

    // What "OpenPlayback" announces (default "DoubleSpeedMultipler" and "PlayingSignalSegments").
    void SetFeatures(std::vector<std::string> AFeatures);
    // Cameras whose recordings a server holds; by default every server holds every camera.
    void SetServerCameras(size_t AServer, std::vector<TGUID> ACameras);
    // The part of the recorded range a server holds (by default all of it): recordings split
    // between servers, with a gap where neither holds any.
    void SetServerRange(size_t AServer, TUTCTime AStart, TUTCTime AEnd);
    // Holds every answer of the server until the delay is set back to 0 (a server that does not
    // answer).
    void SetHoldAnswers(size_t AServer, bool AValue);
    std::vector<TRequest> Requests();
    std::vector<TRequest> Requests(const std::string& ACommand);
    // Waits until a request of the command arrived; false after AMilliseconds.
    bool WaitForRequest(const std::string& ACommand, int32_t AMilliseconds);
    // Sends a datagram on every playback session of the server.
    void SendToClients(size_t AServer, const IKWDataPtr& AData);
    // The image times of the frames play runs have sent, in sending order.
    std::vector<TUTCTime> SentFrames();
    // The play runs sending now.
    int32_t RunningPlays();

private:
    struct TSession;
    IKWDataPtr Answer(const std::shared_ptr<TSession>& ASession, const std::string& ACommand, const IKWDataPtr& AData);
    void OnStep(const std::shared_ptr<TSession>& ASession, const IKWDataPtr& AData);
    void Keep(size_t AServer, const std::string& ACommand, const IKWDataPtr& AData);
    std::shared_ptr<TSession> Find(const IKWSessionPtr& ASession);
    static std::vector<std::pair<TGUID, std::string>> SubDevicesOf(TSession& ASession);
    // The frames of a camera's recording as recorded items.
    IKWDataPtr Item(const TGUID& ACamera, const TKWTestRecording& ARecording, const TKWTestRecording::TPosition& APos,
                    bool AWriteFrame = true);
    std::shared_ptr<TKWTestRecording> Recording(size_t AServer, const TGUID& ACamera);
    // The recorded fragment of an audio source that starts at AFragment.
    IKWDataPtr AudioItem(const TGUID& ASource, TUTCTime AFragment);
    // The start of the fragment that covers ATime; false outside the recorded range.
    bool AudioFragmentAt(TUTCTime ATime, TUTCTime& AFragment) const;
    bool IsAudioSource(const TGUID& AID) const { return FAudioSources.count(AID) != 0; }
    // The frames of the group that shows ALast, from its key frame in the stream's order up to the
    // last one shown not after ALast, appended to AItems: enough to show ALast and every frame of
    // its group before it. Those shown after ALast go only so that the others decode, out of place,
    // and are left out when the client holds them (ACached).
    void AddGroupUpTo(const IKWDataPtr& AItems, const TGUID& ACamera, const TKWTestRecording& ARecording,
                      const TKWTestRecording::TPosition& ALast, const std::vector<TUTCTime>& ACached);
    IKWDataPtr LocateAnswer(const std::shared_ptr<TSession>& ASession, TUTCTime ATime, const IKWDataPtr& ARequest);
    IKWDataPtr StepAnswer(const std::shared_ptr<TSession>& ASession, TUTCTime ATime, bool AForward,
                          const IKWDataPtr& ARequest);
    void Play(const std::shared_ptr<TSession>& ASession, const IKWDataPtr& AData, bool AForward);
    void StopPlay(const std::shared_ptr<TSession>& ASession);
    void PlayLoop(std::shared_ptr<TSession> ASession);
    static bool WaitForRoom(TSession& ASession, TKWTestSiteServer& AServer, const IKWSessionPtr& ALink);

    // The servers outlive this object and keep its session handlers: they reach it through this.
    std::shared_ptr<TKWTestServiceLifetime> FLifetime;
    TKWTestSite& FSite;
    TKWTestMediaStore& FMedia;
    TUTCTime FStart, FEnd;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FFeatures{"DoubleSpeedMultipler", "PlayingSignalSegments"};
    std::map<size_t, std::vector<TGUID>> FServerCameras;
    std::map<size_t, std::pair<TUTCTime, TUTCTime>> FServerRanges;
    std::map<TGUID, int32_t> FAudioSources;  // ID -> sample rate
    std::map<std::pair<size_t, TGUID>, std::shared_ptr<TKWTestRecording>> FRecordings;
    std::vector<std::shared_ptr<TSession>> FSessions;
    std::vector<TRequest> FRequests;
    std::vector<size_t> FHeld;
    std::vector<TUTCTime> FSentFrames;
};

// A simulated site whose servers serve recordings over [AStart, AEnd), and a client connected to
// it as "admin" (its components ready, the calling thread's message queue made): what playback
// tests and benchmarks start from. Ends the connection before the site.
struct TKWTestRecordedSite {
    TKWTestRecordedSite(const TKWTestSiteDescription& ADescription, TUTCTime AStart, TUTCTime AEnd);
    ~TKWTestRecordedSite();
    TKWTestRecordedSite(const TKWTestRecordedSite&) = delete;
    TKWTestRecordedSite& operator=(const TKWTestRecordedSite&) = delete;

    std::unique_ptr<TKWTestSite> Site;
    std::unique_ptr<TKWTestMediaStore> Media;
    std::unique_ptr<TKWTestSitePlayback> Playback;
    IKWConnectionManagerPtr Manager;
    IKWSiteConnectionPtr Connection;
};

}  // namespace kw::testing

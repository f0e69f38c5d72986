#pragma once
// What a recording server's analytics make of a simulated camera's loop: the support library's
// tracker follows the shapes and an alarm manager runs the camera's detectors (a tripwire on the
// scene's line, an entry zone on the scene's zone, a stopped-object zone where the stopping shape
// comes to rest) over the tracker's metadata, as on a server. The tracker is fed as a camera's
// encoder feeds it: the motion vectors FFmpeg exports while decoding the camera's own H.264
// stream, each frame's picture beside them.
//
// A camera whose stream gives no motion vectors (the own codec; HEVC, whose FFmpeg decoder exports
// none) has its image-based motion detector instead: an alarm manager fed with the decoded
// pictures, reduced to the detector's working width of at most 160 pixels, runs the library's
// simple motion over the scene's zone, which only the entering shape enters. Its status ("Data":
// the area's motion bitmap and percentages, version 2.0) is the frame's motion info.
//
// A plate camera's plate reader is the support library's, run by an alarm manager of a
// plate-reader product over the whole decoded pictures: its status ("Data": the plates in view
// with their text, direction and outline, and its detection area, the road of the scene) is the
// frame's motion info, and its plate events (code 112: "Text", "Direction", "LastPlateTimestamp")
// are the camera's events.
//
// A pass over the loop is kept after a warm-up over the seconds before it, so every frame of the
// loop has the state of a tracker that has been running (the loop repeats without end on the site). Each frame gets a
// "MotionInfos" tree as the media pipeline reads it: the tracker's record under the tracker's
// identity (name "Tracker"), and each detector's status {"Class", "Data"} under its own (its
// geometry and the tracker's figures it judges, which a client draws with it).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/KWData.h"
#include "tools/test-site/KWTestSiteDescription.h"
#include "tools/test-site/KWTestSiteEventHistory.h"

namespace kw::testing {

class TKWTestMediaLoop;

struct TKWTestAnalyticsEvent {
    int32_t Frame = 0;  // the loop frame in whose run the detector raised it
    TGUID DetectorID;
    std::string DetectorClass;
    std::string State;  // "desSignal", "desRestored", ...
    int32_t EventCode = 0;
    std::string MessageText;
    IKWDataPtr EventInfo;  // the alarm manager's event information (figure, trigger time)
};

class TKWTestLoopAnalytics {
public:
    // The analytics of a loop, in two steps, while the loop is being made: Prepare picks the
    // detectors (the tracker's on an H.264 loop, the motion detector on the others; nil without
    // any); Compute runs them, each frame once it is encoded, and marks the loop's frames ready in
    // order as their records are made: the kept pass, and the loop's first pass (if it has one)
    // on a thread of its own at the same time. EKWTestMedia when decoding fails.
    static std::shared_ptr<TKWTestLoopAnalytics> Prepare(const TKWTestMediaLoop& ALoop,
                                                         const std::vector<TKWTestAnalyticsDetector>& ADetectors);
    void Compute(const TKWTestMediaLoop& ALoop);
    // The motion detector's pictures are made beside the encoding, each loop frame once for both
    // passes: every run of frames the encoders make is decoded (and reduced to the detector's
    // picture) by a decoder of its own as the run gives its frames, so runs made side by side are
    // decoded side by side, and a pass waits for no decoding once its frames are encoded. The
    // decoder of one run, from its key frame on: to be called with the run's frames in turn, on
    // the run's thread, each once it is encoded. Nil for the tracker, which decodes the stream
    // itself (it takes the vectors with the whole picture).
    std::function<void(int32_t)> RunDecoder(const TKWTestMediaLoop& ALoop) const;
    // Frees the pictures once every run has ended and Compute returned.
    void ReleasePictures(const TKWTestMediaLoop& ALoop) const;
    // The warm-up's first frame of a pass from loop frame AFrom (0: the kept pass): the last key
    // frame at least three seconds before it, round the loop, so that the pass starts with
    // detectors that have seen the seconds before it; the whole loop when it is shorter.
    static int32_t WarmUpStart(const TKWTestMediaLoop& ALoop, int32_t AFrom = 0);
    // The frames of that warm-up: from WarmUpStart to AFrom, round the loop.
    static int32_t WarmUpFrames(const TKWTestMediaLoop& ALoop, int32_t AFrom = 0);

    // The "MotionInfos" tree of loop frame AFrame (modulo the loop); a new copy each call.
    IKWDataPtr MotionInfos(int32_t AFrame) const;
    // The same of frame AAt of the loop's first pass; nil outside it.
    IKWDataPtr FirstPassMotionInfos(int64_t AAt) const;
    // The tracker's confirmed boxes at loop frame AFrame, in pixels of the picture.
    struct TBox {
        int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // X1, Y1 exclusive
    };
    std::vector<TBox> Boxes(int32_t AFrame) const;
    // The detectors' signals and restores over one pass, in frame order.
    const std::vector<TKWTestAnalyticsEvent>& Events() const { return FEvents; }
    const std::vector<TKWTestAnalyticsDetector>& Detectors() const { return FDetectors; }
    // Cameras of one source share its loop and these analytics, made with one camera's
    // detectors; every other camera has its own detectors of the same kinds (its identities and
    // names). The camera's detectors in the order of Detectors(); AInfos (a frame's "MotionInfos")
    // under the camera's identities; an event as the camera's detector raised it.
    std::vector<TKWTestAnalyticsDetector> DetectorsOf(const TKWTestCamera& ACamera) const;
    IKWDataPtr ForCamera(IKWDataPtr AInfos, const TGUID& ACameraID) const;
    TKWTestAnalyticsEvent ForCamera(const TKWTestAnalyticsEvent& AEvent,
                                    const std::vector<TKWTestAnalyticsDetector>& ACameraDetectors) const;
    // Processor time the warm-up and the pass took (decoding, tracker, detectors), seconds.
    double CPUSeconds() const { return FCPUSeconds; }
    int32_t Frames() const { return static_cast<int32_t>(FInfos.size()); }

private:
    // A pass of the analytics: its warm-up from WarmUp on (Warm frames), then Kept frames from
    // From on, round the loop; the first pass or the kept pass.
    struct TPass {
        int32_t WarmUp = 0, Warm = 0, From = 0, Kept = 0;
        bool First = false;
    };
    static TPass PassFrom(const TKWTestMediaLoop& ALoop, int32_t AFrom, bool AFirst);
    // Runs a pass; its records go to the kept pass's or the first pass's, and the kept pass's
    // events to Events.
    void Run(const TKWTestMediaLoop& ALoop, const TPass& APass);
    static void RunTracker(const TKWTestMediaLoop& ALoop, TKWTestLoopAnalytics& AOut, const TPass& APass);
    static void RunSimpleMotion(const TKWTestMediaLoop& ALoop, TKWTestLoopAnalytics& AOut, const TPass& APass);
    static void RunPlates(const TKWTestMediaLoop& ALoop, TKWTestLoopAnalytics& AOut, const TPass& APass);
    // A pass of an alarm manager of the product's video detectors over pictures of Width x Height:
    // Picture(frame, luma) gives each (an empty one: none for that frame; false: the making failed).
    struct TVideoRun {
        int32_t Width, Height;
        bool PlateReaderProduct;  // the manager of a plate-reader product, which offers its class
        const char* What;  // the detectors, for a refusal's message
        std::function<bool(int32_t, std::vector<uint8_t>&)> Picture;
    };
    static void RunVideoDetectors(const TKWTestMediaLoop& ALoop, TKWTestLoopAnalytics& AOut, const TPass& APass,
                                  const TVideoRun& ARun);
    // Frame AFrame of APass, its AKept-th kept frame, has its record (AInfos; ABoxes on the kept
    // pass).
    void Keep(const TKWTestMediaLoop& ALoop, const TPass& APass, int32_t AFrame, int32_t AKept, std::vector<uint8_t> AInfos,
              std::vector<TBox> ABoxes);

    // The picture of loop frame AFrame (AOut; empty when the decoder gave none) once made; false
    // when the making failed meanwhile.
    bool WaitPicture(const TKWTestMediaLoop& ALoop, int32_t AFrame, std::vector<uint8_t>& AOut) const;

    // The motion detector's reduced pictures by loop frame, under the loop's progress lock.
    mutable std::vector<std::vector<uint8_t>> FPictures;
    mutable std::vector<bool> FPictured;
    std::vector<std::vector<uint8_t>> FInfos;  // serialised "MotionInfos" trees, one per frame
    std::vector<std::vector<uint8_t>> FFirstInfos;  // the first pass's, by its frames
    std::vector<std::vector<TBox>> FBoxes;
    std::vector<TKWTestAnalyticsEvent> FEvents;
    std::vector<TKWTestAnalyticsDetector> FDetectors;
    std::string FCodec;  // the loop's, which picks the camera's detectors
    double FCPUSeconds = 0;
};

class TKWTestSiteAlarms;
class TKWTestMediaStore;
struct TKWTestEvent;
class TKWTestSitePlates;

// A plate event as the site sends it, read at ATime: the read's time on the site's clock, and a
// plate of the site's plate group n (from 1, its lists as they stand) matched, as a server
// matches its plates: the event then is an alarm of message code 0x102800 + n, which the client
// shows in the group's name, and its information says the group ("GroupIndex" n, "GroupColor").
void ListPlateEvent(const TKWTestSitePlates& APlates, TUTCTime ATime, TKWTestEvent& AEvent);

// Sends the analytics' events of every camera whose loop is made, into the site's event streams,
// as each camera's loop (from the store's epoch on) passes the frame the event is about: with
// the detector's class, its message text, the camera as source and the frame's time as
// "EventTime". With a history, each event also enters it, at that time, as a recording server
// records its events. Stops with the object.
class TKWTestSiteAnalyticsEvents {
public:
    // The history (may be nil) must outlive this object.
    TKWTestSiteAnalyticsEvents(TKWTestSiteAlarms& AAlarms, TKWTestMediaStore& AMedia,
                               TKWTestSiteEventHistory* AHistory = nullptr);
    ~TKWTestSiteAnalyticsEvents();
    TKWTestSiteAnalyticsEvents(const TKWTestSiteAnalyticsEvents&) = delete;
    TKWTestSiteAnalyticsEvents& operator=(const TKWTestSiteAnalyticsEvents&) = delete;

private:
    void Run();

    TKWTestSiteAlarms& FAlarms;
    TKWTestMediaStore& FMedia;
    TKWTestSiteEventHistory* FHistory;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};

}  // namespace kw::testing

#pragma once
// Generated media of the simulated cameras: a short loop of compressed frames per camera, made
// from a moving test pattern with textured shapes on known paths over it (TKWTestScene) and the
// frame number and the time within the loop burnt into the picture, so that a test can read them
// back from the decoded pixels. H.264 (libx264), HEVC (libx265), MPEG-4 part 2 and JPEG
// (libavcodec) frames travel in the custom frame wrapper or the 112-byte frame header the clients
// read; "KWMJPEG" frames come from the system's own format-3 encoder.
//
// The same loop stands in for recordings: TKWTestRecording maps any time of a recorded range
// onto the loop, so a recording server answers time queries with frames whose image times are
// the times asked for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/KWUTCTime.h"
#include "tools/test-site/KWTestSiteDescription.h"
#include "tools/test-site/KWTestSiteEventHistory.h"
#include "tools/test-site/KWTestStreamSource.h"

namespace kw::testing {

KW_DECLARE_EXCEPTION(EKWTestMedia, Exception);

// Video formats of the frames, as the frame objects read them.
constexpr int32_t KWTestVideoFormatMJPEG = 3;
constexpr int32_t KWTestVideoFormatMPEG4 = 0x8001;
constexpr int32_t KWTestVideoFormatH264 = 0x8002;
constexpr int32_t KWTestVideoFormatH265 = 0x8008;

// Where the burnt-in numbers sit: two rows of square cells, ABlock pixels wide, from (ABlock,
// ABlock); a cell is white (luma 235) for a 1 bit and black (16) for a 0, most significant bit
// first. Row 0 holds the frame number (16 bits), row 1 the milliseconds since the loop began
// (24 bits).
struct TKWTestBurnIn {
    static constexpr int32_t FrameBits = 16, TimeBits = 24;
    int32_t Block = 0;
    static TKWTestBurnIn ForSize(int32_t AWidth, int32_t AHeight);
    // The luma sample at the centre of bit ABit of row ARow.
    int32_t X(int32_t ABit) const { return Block * (1 + ABit) + Block / 2; }
    int32_t Y(int32_t ARow) const { return Block * (1 + ARow) + Block / 2; }
};

struct TKWTestMediaFrame {
    std::vector<uint8_t> Frame;  // as sent: wrapped or behind the frame header
    bool KeyFrame = false;
    bool ReferenceFrame = false;  // a later frame is decoded on this one
    // Milliseconds since the loop began to when the picture was taken. The frames stand in
    // decoding order: with B-frames their offsets are not in order.
    int64_t Offset = 0;
};

class TKWTestLoopAnalytics;

// Encoder threads shared by the loops being made: every loop's runs of frames wait in one queue.
// The runs a camera's first frames need (its analytics' warm-up and its first GOPs) go before any
// other: no other starts while one of them waits or runs, so they have the processors to
// themselves (the slowest, an HEVC camera's, is what a cold site's first frames wait for).
// Among the others, the one needed soonest in its loop goes first (ANeed: milliseconds into its
// loop's order of making).
class TKWTestEncodePool {
public:
    explicit TKWTestEncodePool(unsigned AThreads);
    // Runs what is queued, then ends its threads.
    ~TKWTestEncodePool();
    TKWTestEncodePool(const TKWTestEncodePool&) = delete;
    TKWTestEncodePool& operator=(const TKWTestEncodePool&) = delete;
    // ATask runs on a pool thread: the first ones (AFirst) before the others, then the lowest
    // ANeed first, equal ones in turn.
    void Submit(bool AFirst, int64_t ANeed, std::function<void()> ATask);

private:
    struct TTask {
        bool First;
        int64_t Need;
        uint64_t Order;
        std::function<void()> Run;
    };
    std::mutex FLock;
    std::condition_variable FWake;
    static bool Later(const TTask& A, const TTask& B);
    std::vector<TTask> FQueue;  // a heap, soonest first
    uint64_t FSubmitted = 0;
    int32_t FFirstLeft = 0;  // first tasks queued or running
    bool FStop = false;
    std::vector<std::thread> FThreads;
};

class TKWTestMediaLoop {
public:
    using TStarted = std::function<void(const std::shared_ptr<const TKWTestMediaLoop>&)>;
    // Encodes the loop of a video source and runs the analytics of ADetectors over it (none: no
    // analytics); EKWTestMedia when an encoder is missing or fails. AStarted (when given) gets the
    // loop while it is being made: its frames come ready one by one (WaitReady), each with its
    // analytics, so a live stream can start on them before the rest is made. The analytics' kept
    // pass runs from the loop's first frame on, after a warm-up on its last seconds: the records
    // of every pass but the first of a camera are the same whenever the loop is made.
    // AShown >= 0: the camera's number of the frame it shows as the making starts. Then the loop
    // also has a first pass of its own (FirstPass), from the key frame before that frame to the
    // end of the camera's next pass, whose analytics warms up on the seconds before it, at the
    // same time: the frames a live stream needs first, with their records, come first, and the
    // kept pass has a whole loop's time to follow. APool: the encoders to share (none: threads of
    // its own).
    static std::shared_ptr<const TKWTestMediaLoop> Generate(const TKWTestVideoSource& ASource,
                                                            const std::vector<TKWTestAnalyticsDetector>& ADetectors = {},
                                                            const TStarted& AStarted = {}, int64_t AShown = -1,
                                                            TKWTestEncodePool* APool = nullptr);

    const TKWTestVideoSource& Source() const { return FSource; }
    int32_t VideoFormat() const { return FVideoFormat; }
    const std::vector<TKWTestMediaFrame>& Frames() const { return FFrames; }
    int32_t FrameCount() const { return static_cast<int32_t>(FFrames.size()); }
    // Length of one pass in milliseconds.
    int64_t Duration() const;
    // The codec payload of frame AIndex (the wrapper or header stripped).
    std::vector<uint8_t> Payload(int32_t AIndex) const;
    // What the analytics made of the loop; nil without.
    const std::shared_ptr<const TKWTestLoopAnalytics>& Analytics() const { return FAnalytics; }
    // The camera's frame numbers [From, End) of the first pass (AShown): their records are the
    // first pass's analytics (empty without one), the first pass's frame ANumber - From.
    struct TFirstPass {
        int64_t From = 0, End = 0;
    };
    const TFirstPass& FirstPass() const { return FFirstPass; }
    bool InFirstPass(int64_t ANumber) const { return ANumber >= FFirstPass.From && ANumber < FFirstPass.End; }
    // The key frame at or before frame AIndex: every GOP begins with one (every frame of the JPEG
    // formats is one), known before the loop is encoded.
    int32_t KeyFrameBefore(int32_t AIndex) const;
    // Of a loop being made (until then only Source, VideoFormat, FrameCount, Duration, FirstPass
    // hold): waits until frame AIndex and its analytics are ready; false when the making failed
    // meanwhile. Frames(), Payload() and the records of that frame may be used from then on.
    bool WaitReady(int32_t AIndex) const;
    // As WaitReady, giving up after AMilliseconds (false).
    bool WaitReadyFor(int32_t AIndex, int64_t AMilliseconds) const;
    // As WaitReadyFor, for the camera's frame number ANumber: its first pass's record or the kept
    // pass's.
    bool WaitLiveReadyFor(int64_t ANumber, int64_t AMilliseconds) const;
    // The making failed.
    bool Failed() const;
    // When a live stream's first frame could go (the first pass's first frame, or frame 0 without
    // one) came ready; the epoch of the steady clock before.
    std::chrono::steady_clock::time_point FirstReady() const;

    // A live frame record: "SiteID", "CameraID", "ImageTime", "FrameType", "FrameID", "KeyFrame",
    // "ReferenceFrame", "TemporalID", "Frame", and with analytics the frame's "MotionInfos" (with
    // AFirstPassAt >= 0: of that frame of the first pass) under the detectors of camera ACameraID
    // (a loop is shared by the cameras of its source).
    IKWDataPtr LiveRecord(int32_t AIndex, const TGUID& ASiteID, const TGUID& ACameraID, TUTCTime AImageTime,
                          int32_t AFrameID, int64_t AFirstPassAt = -1) const;
    // A recorded-frame record: "TimeStamp", "FrameType", "KeyFrame", "ReferenceFrame", "Frame", and
    // with analytics the frame's "MotionInfos", as a server records them (under the detectors of
    // camera ACameraID when given, as LiveRecord).
    IKWDataPtr PlaybackRecord(int32_t AIndex, TUTCTime AImageTime, const TGUID& ACameraID = {}) const;

private:
    friend class TKWTestLoopAnalytics;
    // Frame AIndex is encoded (the analytics waits for it); false when the making failed.
    bool WaitEncoded(int32_t AIndex) const;
    void MarkEncoded(int32_t AFirst, int32_t ACount) const;
    // Frames [0, ACount) are ready with their analytics.
    void MarkReady(int32_t ACount) const;
    // The first ACount frames of the first pass are ready with its analytics.
    void MarkFirstPassReady(int32_t ACount) const;
    void MarkFailed() const;

    TKWTestVideoSource FSource;
    int32_t FVideoFormat = 0;
    TFirstPass FFirstPass;
    std::vector<TKWTestMediaFrame> FFrames;  // sized first, filled as the encoders go
    std::shared_ptr<const TKWTestLoopAnalytics> FAnalytics;
    // Progress of the making; a loop made before it is shared is complete.
    mutable std::mutex FProgressLock;
    mutable std::condition_variable FProgress;
    mutable std::vector<bool> FEncoded;
    mutable int32_t FReady = 0, FFirstPassReady = 0;
    mutable std::chrono::steady_clock::time_point FFirstReady{};
    mutable bool FFailed = false;
};

// A recorded range [Start, End) filled by repeating a loop from Start on.
class TKWTestRecording {
public:
    struct TPosition {
        int64_t Pass = 0;     // which repetition of the loop
        int32_t Frame = 0;    // index in the loop
        TUTCTime Time = 0;    // image time of that frame
        // Its place in the stream, in decoding order, as a time: the time of its slot (Time
        // itself without B-frames). What a server sends in turn and plays in runs of.
        TUTCTime Order = 0;
    };
    TKWTestRecording(std::shared_ptr<const TKWTestMediaLoop> ALoop, TUTCTime AStart, TUTCTime AEnd);

    TUTCTime Start() const { return FStart; }
    TUTCTime End() const { return FEnd; }
    const TKWTestMediaLoop& Loop() const { return *FLoop; }
    // The frame shown at ATime (the last one whose image time is not later); false outside the range.
    bool FrameAt(TUTCTime ATime, TPosition& APosition) const;
    // The last frame in the stream whose slot (Order) is not later than ATime; false outside the range.
    bool FrameInOrderAt(TUTCTime ATime, TPosition& APosition) const;
    // The key frame a decoder starts from to show ATime; false outside the range.
    bool KeyFrameAt(TUTCTime ATime, TPosition& APosition) const;
    // The frame after APosition; false past the end of the range.
    bool Next(TPosition& APosition) const;
    // The frame before APosition; false before its start.
    bool Previous(TPosition& APosition) const;

private:
    TPosition At(int64_t APass, int32_t AFrame) const;

    std::shared_ptr<const TKWTestMediaLoop> FLoop;
    TUTCTime FStart, FEnd;
};

// Fills the records of a stream source (stream class "Video") with the loop's frames in turn,
// as live frame records stamped with the time the camera took each (its loop running from the
// epoch on, or from the first frame's sending without one) and numbered by their sequence. With
// an epoch (AEpoch > 0) the stream begins at the start of the GOP the camera shows at that moment
// (LiveStart), its loop running from AEpoch on, and the frames are numbered as the camera counts
// them from AEpoch: a client decodes the first frame it gets. Sent with the frames up to the
// camera's as a lead (TKWTestStreamSource::SetLead), the stream keeps step with the camera, so
// every client sees the same frame at the same time and the analytics' events come with the
// frames they are about. AFirst (>= 0): the camera's number of the first frame, instead of
// LiveStart when the first frame goes.
TKWTestStreamSource::TFill LiveFill(std::shared_ptr<const TKWTestMediaLoop> ALoop, const TGUID& ASiteID, const TGUID& ACameraID,
                                    TUTCTime AEpoch = 0, int64_t AFirst = -1);
// The frames a camera whose loop runs from AEpoch on has shown by ATime (its loop frame then is
// this modulo the loop's length).
int64_t LoopPositionAt(const TKWTestMediaLoop& ALoop, TUTCTime AEpoch, TUTCTime ATime);
int64_t LoopPositionAt(const TKWTestVideoSource& ASource, TUTCTime AEpoch, TUTCTime ATime);
// The camera's number of the key frame that begins the GOP it shows at ATime: where a live stream
// starts.
int64_t LiveStart(const TKWTestMediaLoop& ALoop, TUTCTime AEpoch, TUTCTime ATime);

// The latest time up to ANow at which every camera of the description begins its loop again, had
// the loops begun at AStart: the epoch of a site whose recordings repeat the loops from AStart on,
// so that live and recorded frames (and the analytics' events) of one time are the same frame of
// the loop. ANow when the loops have no common period within a day.
TUTCTime CommonLoopStart(const TKWTestSiteDescription& ADescription, TUTCTime AStart, TUTCTime ANow);

// The loops of a site's cameras, made on first use (encoding a loop takes a while) and shared.
// Each camera's loop comes with its analytics (TestAnalyticsDetectors). Every camera's loop
// runs from the store's start on (Epoch); a loop is made with a first pass from the GOP its camera
// shows when the making starts (FirstPass), so the frames a live stream needs first come first.
// Cameras of one video source (scene, size, rate, codec) show the same loop at the same time: one
// loop and its analytics serve them all, made once, with the first of them's detectors (the
// others' records and events go under their own, TKWTestLoopAnalytics::ForCamera).
// The loops share one pool of encoders, as many as the processors.
class TKWTestMediaStore {
public:
    // AEpoch: when the cameras' loops began (0: now).
    explicit TKWTestMediaStore(TKWTestSiteDescription ADescription, TUTCTime AEpoch = 0);
    // Waits for the loops MakeAllAhead is making; it starts no more.
    ~TKWTestMediaStore();
    TKWTestMediaStore(const TKWTestMediaStore&) = delete;
    TKWTestMediaStore& operator=(const TKWTestMediaStore&) = delete;
    // The loop of a camera, made first if need be; nil for an unknown camera.
    std::shared_ptr<const TKWTestMediaLoop> Loop(const TGUID& ACameraID);
    // The camera's loop if it is made; nil while it is not (it is not started by this).
    std::shared_ptr<const TKWTestMediaLoop> MadeLoop(const TGUID& ACameraID);
    // The camera's loop once it is being made (its frames still coming ready, WaitReady) or made;
    // starts making it on a thread of the store when nobody does. Nil for an unknown camera or
    // when the making failed (Loop tries again and tells why).
    std::shared_ptr<const TKWTestMediaLoop> StartedLoop(const TGUID& ACameraID);
    // Starts making every described camera's loop (its encoding and its analytics), AThreads
    // loops at once (each its analytics on a thread of its own, their encoding in the store's
    // pool), and returns: as a server runs its analytics from its start, a camera's first
    // subscribe finds its first frames made, instead of waiting seconds for them on the session's
    // thread. A camera asked for meanwhile is made by whoever comes first; the other waits.
    void MakeAllAhead(unsigned AThreads);
    // The loops made so far, by camera.
    std::map<TGUID, std::shared_ptr<const TKWTestMediaLoop>> Loops();
    TUTCTime Epoch() const { return FEpoch; }
    const TKWTestSiteDescription& Description() const { return FDescription; }
    // The described camera; nil for an unknown one.
    const TKWTestCamera* Camera(const TGUID& ACameraID) const;

private:
    // A loop being made: one thread makes it, others asking for a camera of its source wait for
    // it; cameras whose loops are ready (or being made) are not held up by it.
    struct TMaking {
        std::once_flag Once;
        std::shared_ptr<const TKWTestMediaLoop> Loop;
        // Under the store's lock: someone makes it; the loop while it is being made; a try failed.
        bool Claimed = false;
        std::shared_ptr<const TKWTestMediaLoop> Growing;
        bool Failed = false;
    };
    // The cameras of one video source: one loop.
    struct TSource {
        const TKWTestCamera* First = nullptr;  // whose detectors the analytics run
        size_t Cameras = 0;
        std::shared_ptr<const TKWTestMediaLoop> Loop;  // under FLock, once made
        std::shared_ptr<TMaking> Making;               // under FLock, while being made
    };
    struct TMember {
        const TKWTestCamera* Camera = nullptr;
        size_t Source = 0;
    };
    std::condition_variable FStarted;  // a TMaking got its Growing loop or failed
    std::mutex FLock;  // the sources' Loop and Making
    TKWTestSiteDescription FDescription;
    TUTCTime FEpoch;
    std::vector<TSource> FSources;
    std::map<TGUID, TMember> FCameras;  // every described camera; set up once

    std::shared_ptr<const TKWTestMediaLoop> SourceLoop(size_t ASource);
    std::shared_ptr<const TKWTestMediaLoop> MakeLoop(const TSource& ASource, const TKWTestMediaLoop::TStarted& AStarted);

    // Declared before the threads that wait on it: it outlives them.
    TKWTestEncodePool FPool;
    std::vector<std::thread> FAhead;
    std::atomic<bool> FStopAhead{false};
};

}  // namespace kw::testing

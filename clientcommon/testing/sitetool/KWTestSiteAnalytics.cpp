/*
 * Runs the library's tracker and alarm detectors over an H.264 test loop and later sends the
 * events they raised in time with the loop's playback. TKWTestLoopAnalytics::Run() does the costly
 * part once: it decodes, tracks, lets the detectors judge each frame, filters the collected events
 * and stores motion infos, boxes and events by loop frame. TKWTestSiteAnalyticsEvents then has a
 * thread that regularly looks how far each camera's loop has come and sends the events of the
 * frames passed since its last look. Loop frame numbers tie the two together: a running position
 * modulo the frame count finds the stored results.
 */
#include "clientcommon/testing/sitetool/KWTestSiteAnalytics.h"

#include <chrono>
#include <ctime>
#include <map>
#include <cstring>
#include <mutex>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/motion_vector.h>
}

#include "clientcommon/testing/KWTestSiteAlarms.h"
#include "clientcommon/testing/KWTestSiteEventHistory.h"
#include "clientcommon/testing/KWTestSiteEvents.h"
#include "clientcommon/testing/sitetool/KWTestMediaLoop.h"
#include "clientcommon/testing/sitetool/KWTestSceneObjects.h"
#include "main/lib/alarm_mgr/alarm_mgr_api.h"
#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/alarm_mgr/a_alarm_detector_base.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/component_repository.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/base/osd.h"
#include "main/lib/base/startup.h"
#include "main/lib/calib/calibration.h"
#include "main/lib/imgproc/image_cache.h"
#include "main/lib/tracker/encoded_clip_test_support.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_state.h"

namespace kw::testing {

namespace {

// The library's components (logger, event server, timestamper...), once per process.
void EnsureLibraryComponents() {
    // Callers on other threads wait until the first registration is complete and then skip it.
    static std::once_flag once;
    std::call_once(once, [] {
        kwlib::CComponentRepository& repository = *kwlib::CComponentRepository::Instance();
        repository.Register<kwlib::CCalibration>([] { return new kwlib::CCalibration; }, "CCalibration");
        kwlib::RegisterBaseComponents(repository);
    });
}

IKWDataPtr ToKWData(const kwlib::CData& ATree) {
    // The writer is given no buffer length, so the buffer must have the exact serialized size
    // beforehand.
    std::vector<uint8_t> bytes(static_cast<size_t>(kwlib::CDataSerialSize(ATree)));
    kwlib::CDataSerialWrite(ATree, reinterpret_cast<char*>(bytes.data()));
    return CreateKWDataFromBytes(bytes);
}

kwlib::CGuid ToCGuid(const TGUID& AID) { return kwlib::CGuid(std::string(AID.ToString())); }

// Pixels to the detectors' virtual units: 16384 across the picture's width, the same unit down.
struct TVirtual {
    int32_t Width;
    // In a picture 1920 wide, pixel 960 gives 960 x 16384 / 1920 = 8192, and the right edge 1920
    // gives 16384, cut to 16383. Heights use the same divisor, so 1080 gives 9216. The 64-bit
    // product can't overflow, and the clamp turns coordinates left of or above the picture into 0.
    int16_t operator()(int32_t APixels) const {
        return static_cast<int16_t>(std::clamp<int64_t>(int64_t(APixels) * 16384 / std::max(1, Width), 0, 16383));
    }
};

void AddBoxMask(kwlib::CData& AConfig, const TKWTestBox& ABox, const TVirtual& AV) {
    // The box's corners as x, y pairs, clockwise from the top left. Each value is clamped by
    // itself, so a box reaching past the left, top or right edge is cut there; in a wide picture
    // the bottom is not, as the limit 16383 lies below it.
    AConfig.AddData(kwlib::tk::Masks)->Add(kwlib::Token{0}, new kwlib::CInt16Array{
        AV(ABox.X), AV(ABox.Y), AV(ABox.X + ABox.Width), AV(ABox.Y), AV(ABox.X + ABox.Width), AV(ABox.Y + ABox.Height),
        AV(ABox.X), AV(ABox.Y + ABox.Height)});
}

// The manager's configuration: the scene's line, its zone, and the stopping shape's resting place
// (with a margin of half its side) as the zone where a figure that stays is a stopped object.
kwlib::CData DetectorsConfiguration(const std::vector<TKWTestAnalyticsDetector>& ADetectors, const TKWTestScene& AScene,
                                    int32_t AWidth) {
    const TVirtual v{AWidth};
    kwlib::CData request;
    kwlib::CData& list = *request.AddData(kwlib::tk::Config)->AddData(kwlib::tk::Detectors);
    TKWTestBox rest;
    for (const auto& o : AScene.Objects(AScene.StopFrame()))
        if (o.Role == TKWTestSceneRole::Stops) rest = o.Box;
    // Twice the size around the same centre: x 100 and width 40 become x 80 and width 80, a margin
    // of 20 on either side. The right-hand side is complete before the assignment, so it uses the
    // old values throughout.
    rest = {rest.X - rest.Width / 2, rest.Y - rest.Height / 2, rest.Width * 2, rest.Height * 2};
    // One entry for each detector in the given order; Run() later pairs entry k with ADetectors[k]
    // by position alone.
    for (const auto& d : ADetectors) {
        kwlib::CData& entry = *list.AddData();
        entry.Add(kwlib::tk::DetectorID, new kwlib::CGuid(ToCGuid(d.ID)));
        entry.Add(kwlib::tk::DetectorClass, d.Class.c_str());
        entry.Add(kwlib::tk::IsConfigured, true);
        kwlib::CData& config = *entry.AddData(kwlib::tk::Config);
        // The geometry follows Kind, while the library gets Class as it stands, so the two must
        // fit together.
        switch (d.Kind) {
            case TKWTestAnalyticsKind::Tripwire: {
                kwlib::CData& line = *config.AddData(kwlib::tk::Lines)->AddData();
                line.Add(kwlib::tk::X0, int32_t(v(AScene.LineFrom().X)));
                line.Add(kwlib::tk::Y0, int32_t(v(AScene.LineFrom().Y)));
                line.Add(kwlib::tk::X1, int32_t(v(AScene.LineTo().X)));
                line.Add(kwlib::tk::Y1, int32_t(v(AScene.LineTo().Y)));
                // Left to right, as the shape crosses (seen from the line's top end, its right): the shape's
                // jump back to the left edge when the loop starts again is no crossing.
                config.Add(kwlib::tk::AlarmDirection, "RightToLeft");
                break;
            }
            case TKWTestAnalyticsKind::Entry:
                AddBoxMask(config, AScene.Zone(), v);
                config.Add(kwlib::tk::ViolationTimeMs, int64_t{200});
                break;
            case TKWTestAnalyticsKind::Stopped:
                AddBoxMask(config, rest, v);
                config.Add(kwlib::tk::ViolationTimeMs, int64_t{1000});
                break;
        }
    }
    return request;
}

// The sending thread treats "desSignal" as an alarm and other states as none, so this spelling has
// to match the one there.
const char* StateName(const std::string& ADetectorEventType) {
    if (ADetectorEventType == "detSignal") return "desSignal";
    if (ADetectorEventType == "detRestore" || ADetectorEventType == "detRestored") return "desRestored";
    return "desSimpleEvent";
}

std::string MessageOf(const TKWTestAnalyticsDetector& ADetector, bool ASignal) {
    switch (ADetector.Kind) {
        case TKWTestAnalyticsKind::Tripwire: return ADetector.Name + (ASignal ? ": line crossed" : ": line clear");
        case TKWTestAnalyticsKind::Entry: return ADetector.Name + (ASignal ? ": object entered" : ": zone clear");
        case TKWTestAnalyticsKind::Stopped: return ADetector.Name + (ASignal ? ": object stopped" : ": zone clear");
    }
    return ADetector.Name;
}

// FFmpeg's free functions want the address of the pointer, to set it to null; here that is the
// deleter's own parameter.
struct TCodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Counts the calling thread alone, so both readings of a difference have to come from the same
// thread.
double ThreadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The subscriber: each event of the manager with the loop frame of the run.
struct TCollector {
    // Run() sets these before it calls the detectors, so each event is stored with the frame that
    // raised it.
    int32_t Pass = 0, Frame = 0;
    struct TEvent {
        int32_t Pass, Frame;
        kwlib::CData Tree;
    };
    std::vector<TEvent> Events;
    static void Receive(void* AContext, const KWLibAlarmData* ATree) {
        auto* self = static_cast<TCollector*>(AContext);
        // Stores a copy of the tree, as the filtering happens only after all frames are done.
        // Events keep their order of arrival, which the search for repeated signals relies on.
        self->Events.push_back({self->Pass, self->Frame, *ATree});
    }
};

// What names one signal: the detector, the figure and the trigger time.
std::string SignalKey(const kwlib::CData& ATree) {
    // Figure 7 with trigger time 5000 gives the detector ID followed by "/7/5000". Missing parts
    // become an empty ID, figure -1 and time 0, so a key always results.
    const int at = ATree.Find(kwlib::tk::DetectorID);
    const kwlib::CGuid* id = at >= 0 ? ATree.At(at).value.GetGuid() : nullptr;
    const kwlib::CData* info = ATree.GetData(kwlib::tk::EventInfo);
    int64_t figure = -1;
    if (info && info->Find(kwlib::tk::ID) >= 0) figure = info->At(info->Find(kwlib::tk::ID)).value.GetInt64();
    return (id ? id->ToString() : std::string()) + "/" + std::to_string(figure) + "/" +
           std::to_string(info ? info->GetTime(kwlib::tk::EventTriggerTime, 0) : 0);
}

}  // namespace

std::shared_ptr<const TKWTestLoopAnalytics> TKWTestLoopAnalytics::Run(const TKWTestMediaLoop& ALoop,
                                                                      const std::vector<TKWTestAnalyticsDetector>& ADetectors) {
    // Null means that the loop has no analytics, and the sending thread passes over such a loop; a
    // decoder or configuration failure throws instead.
    if (ADetectors.empty() || ALoop.VideoFormat() != KWTestVideoFormatH264 || ALoop.FrameCount() == 0) return nullptr;
    EnsureLibraryComponents();
    const double cpuStart = ThreadCPUSeconds();
    const TKWTestVideoSource& source = ALoop.Source();
    const int32_t w = source.Width, h = source.Height, count = ALoop.FrameCount();
    const TKWTestScene scene = TKWTestScene::ForSource(source);
    auto analytics = std::make_shared<TKWTestLoopAnalytics>();
    analytics->FDetectors = ADetectors;

    // The decoder a server runs on the camera's stream, its motion vectors exported.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) throw EKWTestMedia("no H.264 decoder in this FFmpeg");
    std::unique_ptr<AVCodecContext, TCodecDeleter> decoder(avcodec_alloc_context3(codec));
    // With one thread the decoder doesn't hold frames back for parallel work, and its time is part
    // of what ThreadCPUSeconds() measures.
    decoder->thread_count = 1;
    decoder->flags2 |= AV_CODEC_FLAG2_EXPORT_MVS;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) throw EKWTestMedia("opening the H.264 decoder");
    std::unique_ptr<AVFrame, TCodecDeleter> picture(av_frame_alloc());
    std::unique_ptr<AVPacket, TCodecDeleter> packet(av_packet_alloc());

    // Declared before the tracker, which holds its address, and so destroyed after it.
    kwlib::CImageDataCache cache;
    // Luma rows are packed without padding. The chroma stays at 128, neutral grey, for the whole
    // run: just the luma is copied from the decoded pictures.
    std::vector<uint8_t> luma(size_t(w) * h), chroma(size_t(w) * (h / 2), 128);
    kwlib::CTracker tracker(&cache, nullptr, true);
    tracker.SetConfiguration(kwlib::CTrackerConfiguration{});

    // Destroys the manager on each way out, also when one of the exceptions below is thrown.
    struct TManager {
        KWLibAlarmMgr* Handle = kwlib_alarmmgr_create();
        ~TManager() { kwlib_alarmmgr_destroy(Handle); }
    } manager;
    // The statuses' "Data": the detector's configuration, stamped with the detectors' version.
    std::vector<std::vector<uint8_t>> statuses;
    {
        const kwlib::CData configuration = DetectorsConfiguration(ADetectors, scene, w);
        const kwlib::CData& list = *configuration.GetData(kwlib::tk::Config)->GetData(kwlib::tk::Detectors);
        for (int k = 0; k < list.Count(); ++k) {
            kwlib::CData status(*list.GetDataAt(k)->GetData(kwlib::tk::Config));
            status.Add(kwlib::tk::Version, kwlib::kAlarmDetectorVersion);
            statuses.push_back(ToKWData(status)->SaveToBytes());
        }
        kwlib::CKWMem request(0), answer(0);
        request.WriteCData(configuration);
        kwlib_alarmmgr_configureVirtual(manager.Handle, &answer, &request);
        kwlib::CData result;
        // An unreadable answer and one without "Success" both give -1 and count as a refusal.
        const int ok = answer.ReadCData(result) ? result.Find(kwlib::tk::Success) : -1;
        if (ok < 0 || !result.At(ok).value.GetBool())
            throw EKWTestMedia("the alarm manager refused the detectors of the camera");
    }
    TCollector collector;
    kwlib_alarmmgr_subscribeEvent(manager.Handle, &collector, &TCollector::Receive);

    // Frame times as the tracker counts them (ms); only their steps matter.
    const int64_t start = 1'000'000;
    // Sized in advance and filled by frame index, so a skipped frame leaves an empty entry and
    // doesn't shift the later ones.
    analytics->FInfos.resize(size_t(count));
    analytics->FBoxes.resize(size_t(count));
    // The warm-up: the loop's last three seconds or so, from a key frame, before the kept pass.
    int32_t warmFrom = 0;
    // Takes the last key frame at least three seconds before the end. With 250 frames at 25 per
    // second the limit is 175; key frames every 50 frames then give 150, so frames 150 to 249 warm
    // up. In a loop shorter than three seconds the start stays 0 and the whole loop is the
    // warm-up.
    for (int32_t i = 0; i < count; ++i)
        if (ALoop.Frames()[size_t(i)].KeyFrame && i <= count - 3 * std::max(1, source.FrameRate)) warmFrom = i;
    // Decoder, tracker and manager run on from the first pass into the second without a reset. The
    // kept results thus start from the state that the loop's end leaves behind, as in a loop that
    // repeats.
    for (int32_t pass = 0; pass < 2; ++pass) {
        collector.Pass = pass;
        for (int32_t i = pass == 0 ? warmFrom : 0; i < count; ++i) {
            const std::vector<uint8_t> payload = ALoop.Payload(i);
            // The packet just borrows the payload, which lives until the end of this iteration;
            // the cast is needed because the field is not const.
            packet->data = const_cast<uint8_t*>(payload.data());
            packet->size = static_cast<int>(payload.size());
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0) throw EKWTestMedia("decoding the H.264 loop");
            if (avcodec_receive_frame(decoder.get(), picture.get()) < 0) continue;  // no delay: never
            // Copied row by row, because the decoder's rows may be longer than the picture is
            // wide.
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(luma.data() + size_t(y) * w, picture->data[0] + ptrdiff_t(y) * picture->linesize[0], size_t(w));
            std::vector<uint8_t> info;
            if (const AVFrameSideData* sd = av_frame_get_side_data(picture.get(), AV_FRAME_DATA_MOTION_VECTORS))
                info = kwlib::test::MotionInfoFromVectors(reinterpret_cast<const AVMotionVector*>(sd->data),
                                                          sd->size / sizeof(AVMotionVector), w, h);
            // Must come after both copies: the picture's planes and its motion vectors are
            // released here.
            av_frame_unref(picture.get());

            // Frame times run on over both passes, as a camera's do.
            const int64_t t = start + (int64_t(pass) * count + i) * 1000 / std::max(1, source.FrameRate);
            kwlib::CImageDataFrame frame;
            // Numbers run on like the times. With 250 frames at 25 per second, frame 10 of the
            // second pass is number 260 at 1,000,000 + 10,400 ms, and the step from one pass to
            // the next is one normal frame.
            frame.frameId = pass * count + i;
            frame.luma = luma.data();
            frame.chroma = chroma.data();
            frame.width = w, frame.height = h;
            frame.lumaPitch = w, frame.chromaPitch = w;
            frame.timestamps = {t, t, t};
            cache.SetFrame(frame);
            // Frames coded without reference to others, such as key frames, carry no motion
            // vectors.
            if (info.empty())
                tracker.AddFrame(nullptr, 0, t, 1);
            else
                tracker.AddFrame(info.data(), info.size(), t, 3);
            tracker.Process();
            const kwlib::CData record = tracker.GetMetadata();

            kwlib::CData metadata;
            metadata.AddData(kwlib::tk::MotionInfo)->AddData(kwlib::Token{0}, kwlib::CData(record));
            kwlib::CKWMem input(0);
            input.WriteCData(metadata);
            collector.Frame = i;
            kwlib_alarmmgr_virtualDoDetectors(manager.Handle, &input, t + kwlib::kFileTimeEpochOffsetMs);
            // Warm-up frames have now done their work on the tracker and the detectors; what
            // follows stores results of the kept pass.
            if (pass == 0) continue;

            IKWDataPtr infos = CreateKWData();
            infos->WriteKWData(kwlib::kTrackerDetectorId, ToKWData(record));
            // Each detector's motion info: its class, its geometry and the tracker's figures it
            // judges, as its status carries them.
            const kwlib::CData* data = record.GetData(kwlib::tk::Data);
            const kwlib::CData* figures = data ? data->GetData(kwlib::tk::Figures) : nullptr;
            const IKWDataPtr figureList = figures ? ToKWData(*figures) : nullptr;
            for (size_t k = 0; k < ADetectors.size(); ++k) {
                IKWDataPtr item = CreateKWData();
                item->WriteString("Class", ADetectors[k].Class);
                // Built anew from the bytes for each frame, so one frame's figures don't stay in
                // the next frame's status.
                IKWDataPtr status = CreateKWDataFromBytes(statuses[k]);
                if (figureList) status->WriteKWData("Figures", figureList->Clone());
                item->WriteKWData("Data", status);
                infos->WriteKWData(GUIDToAnsiString(ADetectors[k].ID), item);
            }
            // Kept as bytes, from which MotionInfos() makes a separate tree for each caller.
            analytics->FInfos[size_t(i)] = infos->SaveToBytes();
            for (const auto& b : kwlib::test::ConfirmedReports(*tracker.GetState()))
                analytics->FBoxes[size_t(i)].push_back({int32_t(b.box.x0), int32_t(b.box.y0), int32_t(b.box.x1), int32_t(b.box.y1)});
        }
    }
    // The manager outlives the collector, which was declared later, so it must let go of the
    // collector's address first.
    kwlib_alarmmgr_unsubscribeEvent(manager.Handle, &collector, &TCollector::Receive);

    // A figure the tracker lost but keeps may be restored and signalled again in one run with
    // its first trigger: that is the signal already raised, not a new one, and neither is sent.
    std::set<std::string> signalled;
    for (size_t n = 0; n < collector.Events.size(); ++n) {
        const auto& [pass, frame, tree] = collector.Events[n];
        const std::string type = tree.GetString(kwlib::tk::DetectorEventType, "");
        if (type != "detSignal" && type != "detRestore") continue;  // configuration notices
        const std::string key = SignalKey(tree);
        // Signals of the warm-up are entered too, before the pass is tested below. A signal that
        // was already raised there is therefore not sent again when the kept pass repeats it.
        if (type == "detSignal" && !signalled.insert(key).second) continue;
        if (type == "detRestore") {
            bool again = false;
            // Looks just at later events of the same frame and pass. If frame 40 brings a restore
            // and then a signal with the same known key, the restore is dropped because of the
            // signal that follows, and the signal because its key is already in the set.
            for (size_t m = n + 1; m < collector.Events.size() && collector.Events[m].Frame == frame && collector.Events[m].Pass == pass; ++m)
                again |= collector.Events[m].Tree.GetString(kwlib::tk::DetectorEventType, "") == "detSignal" &&
                         SignalKey(collector.Events[m].Tree) == key;
            if (again) continue;
        }
        if (pass == 0) continue;
        const int at = tree.Find(kwlib::tk::DetectorID);
        const kwlib::CGuid* id = at >= 0 ? tree.At(at).value.GetGuid() : nullptr;
        for (const auto& d : ADetectors) {
            // An event without a detector ID, or with one that isn't in the list, is dropped.
            if (!id || *id != ToCGuid(d.ID)) continue;
            TKWTestAnalyticsEvent e;
            e.Frame = frame;
            e.DetectorID = d.ID;
            e.DetectorClass = d.Class;
            e.State = StateName(type);
            e.EventCode = tree.GetInt(kwlib::tk::EventCode, 0);
            e.MessageText = MessageOf(d, type == "detSignal");
            if (tree.FindData(kwlib::tk::EventInfo) >= 0) e.EventInfo = ToKWData(*tree.GetData(kwlib::tk::EventInfo));
            analytics->FEvents.push_back(std::move(e));
        }
    }
    analytics->FCPUSeconds = ThreadCPUSeconds() - cpuStart;
    return analytics;
}

IKWDataPtr TKWTestLoopAnalytics::MotionInfos(int32_t AFrame) const {
    if (FInfos.empty()) return nullptr;
    const int32_t n = Frames();
    // The double modulo also wraps negative frames: with 250 frames, -1 gives (-1 + 250) % 250 =
    // 249, and 260 gives 10.
    return CreateKWDataFromBytes(FInfos[size_t(((AFrame % n) + n) % n)]);
}

std::vector<TKWTestLoopAnalytics::TBox> TKWTestLoopAnalytics::Boxes(int32_t AFrame) const {
    if (FBoxes.empty()) return {};
    const int32_t n = static_cast<int32_t>(FBoxes.size());
    return FBoxes[size_t(((AFrame % n) + n) % n)];
}

// The thread enters Run() while the constructor is still at work. Members are initialized in the
// order of their declaration, so FThread has to be declared after all that Run() uses. The alarms
// and the media store are held by reference and must outlive this object.
TKWTestSiteAnalyticsEvents::TKWTestSiteAnalyticsEvents(TKWTestSiteAlarms& AAlarms, TKWTestMediaStore& AMedia)
    : FAlarms(AAlarms), FMedia(AMedia), FThread([this] { Run(); }) {}

TKWTestSiteAnalyticsEvents::~TKWTestSiteAnalyticsEvents() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Set under the lock, so the change can't fall between the thread's test of FStop and its
        // wait, where the wake-up would be lost.
        FStop = true;
    }
    FWake.notify_all();
    // Waits for a round of sending in progress to finish.
    FThread.join();
}

void TKWTestSiteAnalyticsEvents::Run() {
    // Per camera: the frames shown up to the last look; the events of the frames after it go next.
    std::map<TGUID, int64_t> sent;
    std::unique_lock<std::mutex> guard(FLock);
    while (!FStop) {
        // Looks about every 20 ms; the destructor's notification ends the wait early.
        FWake.wait_for(guard, std::chrono::milliseconds(20), [&] { return FStop; });
        if (FStop) break;
        // Sending happens without the lock, so the destructor can set FStop in the meantime. The
        // map of positions is local to this thread and needs no lock.
        guard.unlock();
        const TUTCTime now = GetUTCTime();
        for (const auto& [cameraID, loop] : FMedia.Loops()) {
            const auto& analytics = loop->Analytics();
            if (!analytics || analytics->Events().empty()) continue;
            const int64_t shown = LoopPositionAt(*loop, FMedia.Epoch(), now);
            auto [last, fresh] = sent.try_emplace(cameraID, shown);
            if (fresh) continue;  // a loop just made: its events from now on
            const TKWTestCamera* camera = FMedia.Description().FindCamera(cameraID);
            const int64_t count = loop->FrameCount();
            // After a long delay at most one loop's worth of frames is sent. With 250 frames, last
            // 100 and shown 700, the events of 101 to 350 go out, the rest are skipped, and the
            // next look starts at 701.
            for (int64_t n = last->second + 1; n <= shown && n <= last->second + count; ++n)
                for (const TKWTestAnalyticsEvent& e : analytics->Events()) {
                    // Positions count on over the repeats: 510 in a loop of 250 frames is loop
                    // frame 10.
                    if (e.Frame != n % count) continue;
                    TKWTestEvent event;
                    event.DetectorID = e.DetectorID;
                    event.DetectorClass = e.DetectorClass;
                    event.State = e.State;
                    event.Alarm = e.State == "desSignal";
                    event.EventCode = e.EventCode;
                    event.MessageText = e.MessageText;
                    event.EventInfo = e.EventInfo;
                    if (camera) event.SourceID = camera->ID, event.SourceName = camera->Name;
                    IKWDataPtr record = TestEventRecord(FAlarms, event);
                    // Stamps the event with the time of its frame, not with the slightly later
                    // time of this look: position 510 at 25 frames per second is 20,400 ms after
                    // the epoch.
                    record->WriteUTCTime("EventTime", FMedia.Epoch() + TUTCTime(n * 1000 / std::max(1, loop->Source().FrameRate)));
                    FAlarms.Send(record);
                }
            last->second = shown;
        }
        // The loop's test of FStop and the next wait both need the lock held again.
        guard.lock();
    }
}

}  // namespace kw::testing

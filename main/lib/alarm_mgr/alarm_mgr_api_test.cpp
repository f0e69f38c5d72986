// The alarm manager through its C entry points: virtual mode over the real tracker's metadata,
// subscribers, mappings and refused handles.
#include "main/lib/alarm_mgr/alarm_mgr_api.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/alarm_mgr/testing/line_crossing_detector.h"
#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/vca/testing/encoded_clip_run.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

using test::Show;

CKWMem Mem(const CData& tree) {
    CKWMem m(0);
    m.WriteCData(tree);
    return m;
}

CData Read(const CKWMem& m) {
    CData tree;
    EXPECT_TRUE(m.ReadCData(tree));
    return tree;
}

// The subscriber side: every tree received, with the run it came in.
struct CSubscriber {
    int run = 0;
    std::vector<std::pair<int, CData>> events;
    static void Receive(void* context, const KWLibAlarmData* tree) {
        auto* self = static_cast<CSubscriber*>(context);
        self->events.emplace_back(self->run, *tree);
    }
};

const CGuid kTripwireId{std::string("{0A1B2C3D-0000-4000-8000-00000000000A}")};

CData LineDetectorsConfig(int32_t lineX) {
    CData request;
    CData& detectors = *request.AddData(tk::Config)->AddData(tk::Detectors);
    CData& entry = *detectors.AddData();
    entry.Add(tk::DetectorID, new CGuid(kTripwireId));
    entry.Add(tk::DetectorClass, "AlarmDetectorTripwire");
    entry.Add(tk::IsConfigured, true);
    CData& line = *entry.AddData(tk::Config)->AddData(tk::Lines)->AddData();
    line.Add(tk::X0, lineX);
    line.Add(tk::Y0, 0);
    line.Add(tk::X1, lineX);
    line.Add(tk::Y1, 16384);
    return request;
}

CData WithMotionInfo(const CData& trackerRecord) {
    CData metadata;
    metadata.AddData(tk::MotionInfo)->AddData(Token{0}, CData(trackerRecord));
    return metadata;
}

std::string EventType(const CData& tree) { return tree.GetString(tk::DetectorEventType, "?"); }

// One frame of a clip as the live tracker left it: its metadata record and time.
struct CRecordedFrame {
    CData record;
    int64_t timeMs;
};

// The first frame whose record has its one figure's box centre at or past `lineX` (virtual).
int RecordCrossing(const std::vector<CRecordedFrame>& frames, int32_t lineX) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CData& data = *frames[i].record.GetData(tk::Data);
        if (data.FindData(tk::Figures) < 0 || data.GetData(tk::Figures)->Count() != 1) continue;
        const CData& box = *data.GetData(tk::Figures)->GetDataAt(0)->GetData(tk::BoundingBox);
        if ((box.GetInt(tk::X1, 0) + box.GetInt(tk::X2, 0)) / 2 >= lineX) return static_cast<int>(i);
    }
    return -1;
}

// The host's side: a manager with one line detector at `lineX`, every record replayed through
// virtual mode at its frame's time; what two subscribers received.
// With `libraryClass` the library's own tripwire class runs in place of the test's line crossing,
// with "AlarmDirection" `direction` when given.
std::pair<CSubscriber, CSubscriber> Replay(const std::vector<CRecordedFrame>& frames, int32_t lineX,
                                           bool libraryClass = false, const char* direction = nullptr) {
    KWLibAlarmMgr* handle = kwlib_alarmmgr_create();
    EXPECT_NE(handle, nullptr);
    if (!libraryClass) test::RegisterLineCrossingClass(*handle);
    CKWMem answer(0);
    CData request = LineDetectorsConfig(lineX);
    if (direction)
        request.GetData(tk::Config)->GetData(tk::Detectors)->GetDataAt(0)->GetData(tk::Config)->Add(tk::AlarmDirection,
                                                                                                   direction);
    const CKWMem config = Mem(request);
    kwlib_alarmmgr_configureVirtual(handle, &answer, &config);
    EXPECT_EQ(Show(Read(answer)), "{Success:true,Details:{}}");

    std::pair<CSubscriber, CSubscriber> s;
    kwlib_alarmmgr_subscribeEvent(handle, &s.first, &CSubscriber::Receive);
    kwlib_alarmmgr_subscribeEvent(handle, &s.first, &CSubscriber::Receive);  // once is enough
    kwlib_alarmmgr_subscribeEvent(handle, &s.second, &CSubscriber::Receive);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        s.first.run = s.second.run = static_cast<int>(i);
        const CKWMem metadata = Mem(WithMotionInfo(frames[i].record));
        EXPECT_TRUE(kwlib_alarmmgr_virtualDoDetectors(handle, &metadata, frames[i].timeMs + kFileTimeEpochOffsetMs));
    }
    kwlib_alarmmgr_unsubscribeEvent(handle, &s.second, &CSubscriber::Receive);
    kwlib_alarmmgr_destroy(handle);
    return s;
}

std::string Listing(const CSubscriber& s) {
    std::string all;
    for (const auto& [r, e] : s.events) all += std::to_string(r) + ": " + Show(e) + "\n";
    return all;
}

// The configuration's "initialising" and "normal" events come with the first run, then the one
// signal; returns the run the signal came in (-1 when the events were not so).
int SignalRun(const CSubscriber& s, const std::vector<CRecordedFrame>& frames, int64_t figureId) {
    EXPECT_EQ(s.events.size(), 3u) << Listing(s);
    if (s.events.size() != 3) return -1;
    EXPECT_EQ(s.events[0].first, 0);
    EXPECT_EQ(s.events[0].second.GetInt(tk::EventCode, -1), 5);
    EXPECT_EQ(s.events[1].first, 0);
    EXPECT_EQ(s.events[1].second.GetInt(tk::EventCode, -1), 2);
    const auto& [run, signal] = s.events[2];
    EXPECT_EQ(EventType(signal), "detSignal");
    EXPECT_EQ(signal.GetInt(tk::EventCode, -1), 100);
    EXPECT_EQ(signal.GetString(tk::State, ""), "dsSignal");
    const int idAt = signal.Find(tk::DetectorID);
    EXPECT_GE(idAt, 0);
    if (idAt >= 0) {
        EXPECT_EQ(*signal.At(idAt).value.GetGuid(), kTripwireId);
    }
    EXPECT_EQ(signal.GetTime(tk::EventTime, 0), frames[static_cast<std::size_t>(run)].timeMs + kFileTimeEpochOffsetMs);
    // The figure the signal names is the one the tracker followed.
    const CData& info = *signal.GetData(tk::EventInfo);
    const int figureAt = info.Find(tk::ID);
    EXPECT_GE(figureAt, 0);
    if (figureAt >= 0) {
        EXPECT_EQ(info.At(figureAt).value.GetInt64(), figureId);
    }
    return run;
}

// The real tracker follows a square across the picture and writes its metadata every step; the
// host replays those records through virtual mode into a manager holding a line detector. The
// one signal reaches the subscriber in the run of the frame where the tracked figure passes the
// line, give or take one tracker step (a step every 142.857 ms, 3.6 frames of 40 ms).
TEST(AlarmMgrApi, VirtualModeOverTheTrackersMetadataSignalsWhereTheFigureCrosses) {
    test::AlarmMgrComponents();
    test::CTrackedClip clip;
    clip.stream.objects = {{40, 200, 4, 0, 96, 11}};
    constexpr int32_t kLinePixels = 480, kLine = kLinePixels * 16384 / 640;
    std::vector<CRecordedFrame> frames;
    int truthCrossing = -1;
    for (int i = 0; i < 120; ++i) {
        clip.Frame();
        frames.push_back({clip.tracker->GetMetadata(), clip.stream.Time()});
        if (truthCrossing < 0 && clip.stream.objects[0].x + 48 >= kLinePixels) truthCrossing = i;
    }
    ASSERT_EQ(clip.Tracked().size(), 1u);
    ASSERT_GT(truthCrossing, 60);
    const int recordCrossing = RecordCrossing(frames, kLine);
    ASSERT_GE(recordCrossing, 0);

    const auto [subscriber, second] = Replay(frames, kLine);
    const int run = SignalRun(subscriber, frames, clip.Tracked()[0]->id);
    EXPECT_NEAR(run, recordCrossing, 4);
    // The tracker's box trails the square by up to a block of 16 pixels (4 frames here).
    EXPECT_GE(run, truthCrossing);
    EXPECT_LE(run, truthCrossing + 8);
    EXPECT_EQ(second.events.size(), 3u);
}

// The same over a clip that went through libx264: the tracker followed the encoder's own
// vectors, which jitter and go missing on intra blocks.
TEST(AlarmMgrApi, VirtualModeOverMetadataMadeOfAnEncodersVectors) {
    test::AlarmMgrComponents();
    test::CClipSettings settings;
    settings.frames = 130;
    settings.objects = {{20, 300, 4, 0, 96, 96, 11}};
    test::CEncodedTrackedClip clip(settings);
    constexpr int32_t kLinePixels = 520, kLine = kLinePixels * 16384 / 640;
    std::vector<CRecordedFrame> frames;
    int truthCrossing = -1;
    while (clip.Frame()) {
        frames.push_back({clip.tracker->GetMetadata(), test::CEncodedTrackedClip::kStartMs + clip.Current().timeMs});
        const test::CClipBox& box = clip.Current().truth[0];
        if (truthCrossing < 0 && (box.x0 + box.x1) / 2 >= kLinePixels) truthCrossing = static_cast<int>(frames.size()) - 1;
    }
    const int recordCrossing = RecordCrossing(frames, kLine);
    ASSERT_GE(recordCrossing, 0);
    ASSERT_GT(truthCrossing, 0);
    const CData& last = *frames.back().record.GetData(tk::Data)->GetData(tk::Figures);
    ASSERT_EQ(last.Count(), 1);
    const int64_t id = last.GetDataAt(0)->At(last.GetDataAt(0)->Find(tk::Id)).value.GetInt64();

    const auto [subscriber, second] = Replay(frames, kLine);
    const int run = SignalRun(subscriber, frames, id);
    EXPECT_NEAR(run, recordCrossing, 4);
    // The box the tracker makes of the encoder's vectors trails the square further (about three
    // blocks of 16 pixels here, 12 frames).
    EXPECT_GE(run, truthCrossing);
    EXPECT_LE(run, truthCrossing + 16);
}

// The first frame whose record has its one figure's box wholly past `lineX` (virtual) in the
// direction of travel: where every corner has crossed.
int RecordBoxPassed(const std::vector<CRecordedFrame>& frames, int32_t lineX, bool rightward) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CData& data = *frames[i].record.GetData(tk::Data);
        if (data.FindData(tk::Figures) < 0 || data.GetData(tk::Figures)->Count() != 1) continue;
        const CData& box = *data.GetData(tk::Figures)->GetDataAt(0)->GetData(tk::BoundingBox);
        if (rightward ? box.GetInt(tk::X1, 0) >= lineX : box.GetInt(tk::X2, 0) < lineX) return static_cast<int>(i);
    }
    return -1;
}

// The library's own tripwire class through the C entry points over the real tracker's records: a
// square crossing a top-to-bottom line rightward (a right-to-left crossing of the line seen from
// its first end) and one crossing leftward. Box mode signals once the whole box is past the line,
// within a tracker step of the record where that is so, for the configured direction only; a
// square that stops short of the line raises nothing.
TEST(AlarmMgrApi, TripwireClassSignalsEachDirectionWhereTheBoxHasPassed) {
    test::AlarmMgrComponents();
    struct Case {
        const char* name;
        double x, vx;
        int32_t linePixels;
        const char* signalling;
        const char* silent;
    };
    const Case cases[] = {
        {"rightward", 40, 4, 400, "RightToLeft", "LeftToRight"},
        {"leftward", 500, -4, 200, "LeftToRight", "RightToLeft"},
    };
    for (const Case& c : cases) {
        test::CTrackedClip clip;
        clip.stream.objects = {{c.x, 200, c.vx, 0, 96, 11}};
        const int32_t line = c.linePixels * 16384 / 640;
        std::vector<CRecordedFrame> frames;
        int truth = -1;
        for (int i = 0; i < 120; ++i) {
            clip.Frame();
            frames.push_back({clip.tracker->GetMetadata(), clip.stream.Time()});
            const double x = clip.stream.objects[0].x;
            if (truth < 0 && (c.vx > 0 ? x >= c.linePixels : x + 96 < c.linePixels)) truth = i;
        }
        ASSERT_EQ(clip.Tracked().size(), 1u) << c.name;
        ASSERT_GT(truth, 60) << c.name;
        const int record = RecordBoxPassed(frames, line, c.vx > 0);
        ASSERT_GE(record, 0) << c.name;
        for (const char* direction : {c.signalling, "Both"}) {
            const auto [subscriber, second] = Replay(frames, line, true, direction);
            const int run = SignalRun(subscriber, frames, clip.Tracked()[0]->id);
            EXPECT_NEAR(run, record, 4) << c.name << " " << direction;
            // Against the square itself: within a tracker step before (the box's corners are whole
            // blocks of 16 pixels) and the box's trail after.
            EXPECT_GE(run, truth - 4) << c.name;
            EXPECT_LE(run, truth + 8) << c.name;
            // The signal's trigger is the history item of the crossing: at most the signal's time.
            if (subscriber.events.size() == 3) {
                const CData& info = *subscriber.events[2].second.GetData(tk::EventInfo);
                EXPECT_LE(info.GetTime(tk::EventTriggerTime, INT64_MAX),
                          subscriber.events[2].second.GetTime(tk::EventTime, 0));
            }
        }
        const auto [silent, unused] = Replay(frames, line, true, c.silent);
        EXPECT_EQ(silent.events.size(), 2u) << c.name << " " << Listing(silent);
    }
    // A control clip: the square stops short of the line.
    test::CTrackedClip clip;
    clip.stream.objects = {{40, 200, 2, 0, 96, 11}};
    std::vector<CRecordedFrame> frames;
    for (int i = 0; i < 120; ++i) {
        clip.Frame();
        frames.push_back({clip.tracker->GetMetadata(), clip.stream.Time()});
    }
    ASSERT_EQ(clip.Tracked().size(), 1u);
    const auto [control, unused] = Replay(frames, 420 * 16384 / 640, true, "Both");
    EXPECT_EQ(control.events.size(), 2u) << Listing(control);
}

// A square that crosses the line and leaves the picture: the tracker ends its figure and names it
// in its records' "DeletedFigures" (the record of one step stays the metadata of the frames up to
// the next). The host replays every frame's record; the figure is signalled once and restored
// once, and nothing follows the restore.
TEST(AlarmMgrApi, AFigureThatLeavesThePictureIsSignalledOnceAndRestoredOnce) {
    test::AlarmMgrComponents();
    test::CTrackedClip clip;
    clip.stream.objects = {{40, 200, 8, 0, 96, 11}};
    std::vector<CRecordedFrame> frames;
    bool deleted = false;
    for (int i = 0; i < 140; ++i) {
        clip.Frame();
        frames.push_back({clip.tracker->GetMetadata(), clip.stream.Time()});
        deleted |= frames.back().record.GetData(tk::Data)->FindData(tk::DeletedFigures) >= 0;
    }
    ASSERT_TRUE(deleted);
    const auto [subscriber, unused] = Replay(frames, 320 * 16384 / 640, true, "Both");
    std::vector<std::string> kinds;
    for (const auto& [run, e] : subscriber.events)
        if (e.GetInt(tk::EventCode, -1) == 100) kinds.push_back(EventType(e));
    EXPECT_EQ(kinds, (std::vector<std::string>{"detSignal", "detRestore"})) << Listing(subscriber);
}

// Host times are outside input: times at the ends of the 64-bit range, and jumps between them,
// run through the tracker and the tracker's detectors without overflowing (UBSan watches) and
// each run completes.
TEST(AlarmMgrApi, VirtualRunsAtExtremeHostTimesComplete) {
    test::AlarmMgrComponents();
    test::CTrackedClip clip;
    clip.stream.objects = {{40, 200, 8, 0, 96, 11}};
    std::vector<CData> records;
    for (int i = 0; i < 40; ++i) {
        clip.Frame();
        records.push_back(clip.tracker->GetMetadata());
    }
    KWLibAlarmMgr* handle = kwlib_alarmmgr_create();
    CData request = LineDetectorsConfig(8192);
    for (const char* cls : {"AlarmDetectorEntry", "AlarmDetectorIntelligentMotion", "AlarmDetectorPeopleCounter"}) {
        CData& entry = *request.GetData(tk::Config)->GetData(tk::Detectors)->AddData();
        entry.Add(tk::DetectorID, new CGuid(CGuid::Create()));
        entry.Add(tk::DetectorClass, cls);
        entry.Add(tk::IsConfigured, true);
        entry.AddData(tk::Config)->Add(tk::ViolationTimeMs, int64_t{100});
    }
    CKWMem answer(0);
    const CKWMem config = Mem(request);
    kwlib_alarmmgr_configureVirtual(handle, &answer, &config);
    EXPECT_EQ(Show(Read(answer)), "{Success:true,Details:{}}");
    const int64_t times[] = {kFileTimeEpochOffsetMs + 1000, INT64_MAX, INT64_MAX, INT64_MAX - 1, INT64_MIN,
                             INT64_MIN + 1, 0, INT64_MAX, kFileTimeEpochOffsetMs, -1, INT64_MAX / 2, INT64_MAX,
                             INT64_MIN, INT64_MAX, INT64_MIN, kFileTimeEpochOffsetMs + 2000};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CKWMem metadata = Mem(WithMotionInfo(records[i]));
        EXPECT_TRUE(kwlib_alarmmgr_virtualDoDetectors(handle, &metadata, times[i % std::size(times)])) << i;
    }
    kwlib_alarmmgr_destroy(handle);
}

// A host runs a manager a camera, each on its own thread: creating, replaying and destroying
// managers at the same time leaves each its own events (the thread checker watches the shared
// table of handles).
TEST(AlarmMgrApi, ManagersOnThreadsOfTheirOwnEachGetTheirEvents) {
    test::AlarmMgrComponents();
    test::CTrackedClip clip;
    clip.stream.objects = {{40, 200, 4, 0, 96, 11}};
    std::vector<CRecordedFrame> frames;
    for (int i = 0; i < 120; ++i) {
        clip.Frame();
        frames.push_back({clip.tracker->GetMetadata(), clip.stream.Time()});
    }
    const int32_t line = 400 * 16384 / 640;
    const std::size_t alone = Replay(frames, line, true, "Both").first.events.size();
    ASSERT_EQ(alone, 3u);
    std::vector<std::size_t> counts(4 * 3, 0);
    std::vector<std::thread> hosts;
    for (std::size_t t = 0; t < 4; ++t)
        hosts.emplace_back([&, t] {
            for (std::size_t k = 0; k < 3; ++k) counts[t * 3 + k] = Replay(frames, line, true, "Both").first.events.size();
        });
    for (std::thread& h : hosts) h.join();
    for (std::size_t c : counts) EXPECT_EQ(c, alone);
}

// Handles that create did not give (or destroy took back) are refused without being touched.
TEST(AlarmMgrApi, RefusesUnknownHandles) {
    test::AlarmMgrComponents();
    KWLibAlarmMgr* handle = kwlib_alarmmgr_create();
    kwlib_alarmmgr_destroy(handle);
    // A freed handle: looking it up is the only thing done with it (under ASan a use would show).
    const CKWMem mappings = Mem(CData());
    EXPECT_FALSE(kwlib_alarmmgr_setVirtualMappings(handle, &mappings));
    EXPECT_FALSE(kwlib_alarmmgr_virtualDoDetectors(handle, &mappings, 0));
    EXPECT_EQ(kwlib_alarmmgr_reset(handle, kTripwireId.Bytes()), 0);
    EXPECT_EQ(kwlib_alarmmgr_getMaxVirtualAlarmLatency(handle, kTripwireId.Bytes()), -1);
    CKWMem answer = Mem(WithMotionInfo(CData()));
    const std::string before = Show(Read(answer));
    kwlib_alarmmgr_processCommand(handle, &answer, "GetOsdLevel", &mappings);
    EXPECT_EQ(Show(Read(answer)), before);
    kwlib_alarmmgr_configureVirtual(handle, &answer, &mappings);
    EXPECT_EQ(Show(Read(answer)), "{}");
    CSubscriber s;
    kwlib_alarmmgr_subscribeEvent(handle, &s, &CSubscriber::Receive);
    kwlib_alarmmgr_unsubscribeEvent(handle, &s, &CSubscriber::Receive);
    kwlib_alarmmgr_destroy(handle);
    kwlib_alarmmgr_destroy(nullptr);
}

// Mappings wait for the configuration; a malformed item is an error result after the items
// before it were applied; a "MotionInfo" item that is no tree ahead of the tracker's entry fails
// the run through the error path.
TEST(AlarmMgrApi, MappingsAndMalformedMetadataGiveTheErrorResult) {
    test::CCapturingLogger& log = test::AlarmMgrComponents();
    KWLibAlarmMgr* handle = kwlib_alarmmgr_create();
    const CGuid input = CGuid::Create(), virtualId = CGuid::Create();
    CData good;
    CData& item = *good.AddData();
    item.Add(tk::InputDetectorId, new CGuid(input));
    item.Add(tk::VirtualDetectorId, new CGuid(virtualId));
    const CKWMem goodMem = Mem(good);
    EXPECT_FALSE(kwlib_alarmmgr_setVirtualMappings(handle, &goodMem));  // not configured yet

    CKWMem answer(0);
    const CKWMem empty = Mem(CData());
    kwlib_alarmmgr_configureVirtual(handle, &answer, &empty);
    EXPECT_TRUE(kwlib_alarmmgr_setVirtualMappings(handle, &goodMem));

    CData bad = good;
    bad.GetDataAt(0)->At(1).value.AssignGuid(new CGuid(CGuid::Create()));
    bad.AddData()->Add(tk::InputDetectorId, new CGuid(input));  // no "VirtualDetectorId"
    log.Clear();
    const CKWMem badMem = Mem(bad);
    EXPECT_FALSE(kwlib_alarmmgr_setVirtualMappings(handle, &badMem));
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines().at(0).text.find("VirtualDetectorId"), std::string::npos) << log.Lines().at(0).text;
    CData motionInfo;
    motionInfo.AddData()->Add(tk::DetectorID, new CGuid(input));
    motionInfo.GetDataAt(0)->AddData(tk::Data)->Add(tk::Width, 5);
    // The first item of the failed list was applied.
    EXPECT_EQ(Show(handle->GetVirtualDetectorData(motionInfo, *bad.GetDataAt(0)->At(1).value.GetGuid())), "{Width:5}");

    // The tracker works after the configuration: an integer ahead of its entry ends the run.
    CData metadata;
    CData& info = *metadata.AddData(tk::MotionInfo);
    info.Add(Token{0}, 7);
    info.AddData()->Add(tk::DetectorID, new CGuid(TrackerDetectorId()));
    log.Clear();
    const CKWMem metadataMem = Mem(metadata);
    EXPECT_FALSE(kwlib_alarmmgr_virtualDoDetectors(handle, &metadataMem, kFileTimeEpochOffsetMs));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, 1);
    kwlib_alarmmgr_destroy(handle);
}


// The latency bound of a detector with a violation time: a zone detector's "ViolationTimeMs".
TEST(AlarmMgrApi, MaxVirtualAlarmLatencyFromTheDetectorsViolationTime) {
    test::AlarmMgrComponents();
    KWLibAlarmMgr* handle = kwlib_alarmmgr_create();
    CData request = LineDetectorsConfig(8192);
    const CGuid zone = CGuid::Create();
    CData& entry = *request.GetData(tk::Config)->GetData(tk::Detectors)->AddData();
    entry.Add(tk::DetectorID, new CGuid(zone));
    entry.Add(tk::DetectorClass, "AlarmDetectorEntry");
    entry.Add(tk::IsConfigured, true);
    entry.AddData(tk::Config)->Add(tk::ViolationTimeMs, int64_t{5000});
    CKWMem answer(0);
    const CKWMem config = Mem(request);
    kwlib_alarmmgr_configureVirtual(handle, &answer, &config);
    EXPECT_EQ(kwlib_alarmmgr_getMaxVirtualAlarmLatency(handle, zone.Bytes()), 25000);
    EXPECT_EQ(kwlib_alarmmgr_getMaxVirtualAlarmLatency(handle, kTripwireId.Bytes()), 20000);  // its default of 0
    EXPECT_EQ(kwlib_alarmmgr_getMaxVirtualAlarmLatency(handle, CGuid::Create().Bytes()), -1);
    EXPECT_EQ(kwlib_alarmmgr_getMaxVirtualAlarmLatency(handle, nullptr), -1);
    kwlib_alarmmgr_destroy(handle);
}

}  // namespace
}  // namespace kwlib

// The analytics of a simulated H.264 camera against the shapes the loop drew: the tracker (fed
// with the vectors FFmpeg exported from the loop's own stream) boxes the moving shapes where the
// scene put them in that frame, the tripwire signals the crossing shape within a second of its
// crossing, the entry zone the entering shape, and every frame's records carry the metadata the
// media pipeline reads back.
#include "tools/test-site/KWTestSiteAnalytics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "clientcommon/managers/KWClientPlateRecogMgr.h"
#include "clientcommon/media/KWVideoFrame.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "main/lib/tracker/tracker_state.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSceneObjects.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "tools/test-site/KWTestSiteEvents.h"
#include "tools/test-site/KWTestSitePlates.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace kw::testing {
namespace {

struct TLoopRun {
    TKWTestCamera Camera;
    std::shared_ptr<const TKWTestMediaLoop> Loop;
};

// One camera of 640 x 360 at 25 frames a second, a loop of 4 s, made once for all tests.
const TLoopRun& SharedLoop() {
    static const TLoopRun run = [] {
        TLoopRun r;
        r.Camera.ID = TGUID::NewGuid();
        r.Camera.Name = "Cam";
        r.Camera.Video = {640, 360, 25, 25, 4, "H264", "Still"};
        r.Loop = TKWTestMediaLoop::Generate(r.Camera.Video, TestAnalyticsDetectors(r.Camera));
        return r;
    }();
    return run;
}

TKWTestBox ShapeAt(const TKWTestScene& AScene, int32_t AFrame, TKWTestSceneRole ARole) {
    for (const auto& o : AScene.Objects(AFrame))
        if (o.Role == ARole) return o.Box;
    return {};
}

TEST(KWTestSiteAnalytics, TrackedBoxesCoverTheMovingShapesOfTheirFrame) {
    const TLoopRun& r = SharedLoop();
    ASSERT_TRUE(r.Loop->Analytics());
    const TKWTestLoopAnalytics& a = *r.Loop->Analytics();
    const TKWTestScene scene = TKWTestScene::ForSource(r.Camera.Video);
    ASSERT_EQ(a.Frames(), r.Loop->FrameCount());
    // After the first two seconds of the pass (the shapes jumped back to their starts; the
    // tracker takes that long to confirm them again) the two shapes that keep moving are boxed in
    // almost every frame, and no box stands where no shape is. The tracker's boxes are whole blocks of 16 pixels and trail
    // the shape by up to a block or two.
    const int32_t margin = 32;
    int32_t frames = 0, covered[2] = {0, 0}, strays = 0;
    for (int32_t i = 2 * r.Camera.Video.FrameRate; i < a.Frames(); ++i) {
        ++frames;
        const auto boxes = a.Boxes(i);
        int32_t k = 0;
        for (TKWTestSceneRole role : {TKWTestSceneRole::Crosses, TKWTestSceneRole::Enters}) {
            const TKWTestBox s = ShapeAt(scene, i, role);
            const bool hit = std::any_of(boxes.begin(), boxes.end(), [&](const auto& b) {
                const int32_t cx = (b.X0 + b.X1) / 2, cy = (b.Y0 + b.Y1) / 2;
                return cx >= s.X - margin && cx < s.X + s.Width + margin && cy >= s.Y - margin && cy < s.Y + s.Height + margin;
            });
            covered[k++] += hit;
        }
        for (const auto& b : boxes) {
            bool onShape = false;
            for (const auto& o : scene.Objects(i))
                onShape |= b.X0 < o.Box.X + o.Box.Width + margin && b.X1 > o.Box.X - margin && b.Y0 < o.Box.Y + o.Box.Height + margin &&
                           b.Y1 > o.Box.Y - margin;
            strays += !onShape;
        }
    }
    EXPECT_GE(covered[0], frames * 8 / 10) << "the crossing shape";
    EXPECT_GE(covered[1], frames * 8 / 10) << "the entering shape";
    EXPECT_EQ(strays, 0);
}

TEST(KWTestSiteAnalytics, TheDetectorsSignalWhereTheShapesCrossAndEnter) {
    const TLoopRun& r = SharedLoop();
    const TKWTestLoopAnalytics& a = *r.Loop->Analytics();
    const TKWTestScene scene = TKWTestScene::ForSource(r.Camera.Video);
    const auto detectors = TestAnalyticsDetectors(r.Camera);
    // The frames where the crossing shape's centre passes the line, and where the entering
    // shape's centre is first inside the zone.
    int32_t crossing = -1, entering = -1;
    for (int32_t i = 0; i < a.Frames(); ++i) {
        const TKWTestBox c = ShapeAt(scene, i, TKWTestSceneRole::Crosses), e = ShapeAt(scene, i, TKWTestSceneRole::Enters);
        if (crossing < 0 && c.X + c.Width / 2 >= scene.LineFrom().X) crossing = i;
        if (entering < 0 && scene.Zone().Contains(e.X + e.Width / 2, e.Y + e.Height / 2)) entering = i;
    }
    ASSERT_GT(crossing, 0);
    ASSERT_GT(entering, 0);
    std::vector<int32_t> lineSignals, zoneSignals;
    for (const auto& e : a.Events()) {
        EXPECT_FALSE(e.MessageText.empty());
        EXPECT_EQ(e.EventCode, 100);
        if (e.State != "desSignal") continue;
        if (e.DetectorID == detectors[0].ID) lineSignals.push_back(e.Frame);
        if (e.DetectorID == detectors[1].ID) zoneSignals.push_back(e.Frame);
    }
    // The events as the manager raised them: per detector and figure a signal, then at most its
    // restore, and no figure signalled again with the same trigger.
    std::map<std::pair<TGUID, int64_t>, std::vector<std::string>> perFigure;
    std::set<std::tuple<TGUID, int64_t, int64_t>> triggers;
    for (const auto& e : a.Events()) {
        ASSERT_TRUE(e.EventInfo);
        const int64_t figure = e.EventInfo->ReadInt64("ID", -1), trigger = e.EventInfo->ReadUTCTime("EventTriggerTime", -1);
        perFigure[{e.DetectorID, figure}].push_back(e.State);
        if (e.State == "desSignal") {
            EXPECT_TRUE(triggers.insert({e.DetectorID, figure, trigger}).second) << e.MessageText;
        }
    }
    for (const auto& [key, states] : perFigure)
        for (size_t k = 1; k < states.size(); ++k) EXPECT_NE(states[k], states[k - 1]) << key.second;
    // Once per pass: the shape's jump back to the left edge is no crossing.
    ASSERT_EQ(lineSignals.size(), 1u);
    EXPECT_GE(lineSignals[0], crossing);
    EXPECT_LE(lineSignals[0], crossing + r.Camera.Video.FrameRate);  // within a second
    ASSERT_EQ(zoneSignals.size(), 1u);
    EXPECT_GE(zoneSignals[0], entering);
    EXPECT_LE(zoneSignals[0], entering + 2 * r.Camera.Video.FrameRate);
}

TEST(KWTestSiteAnalytics, LiveAndRecordedFramesCarryTheTrackersRecordAndTheDetectors) {
    const TLoopRun& r = SharedLoop();
    const auto detectors = TestAnalyticsDetectors(r.Camera);
    const TGUID tracker = TGUID::Parse(kwlib::kTrackerDetectorId);
    const int32_t frame = r.Loop->FrameCount() - 10;
    // The media pipeline reads each record as a client gets it.
    TGUID site, camera;
    IKWVideoFramePtr live, recorded;
    LoadLiveVideoFrame(nullptr, r.Loop->LiveRecord(frame, TGUID::NewGuid(), r.Camera.ID, GetUTCTime(), 7), site, live, nullptr, 25,
                       0, 0, false, 7, GetUTCTime(), {}, camera);
    LoadPlaybackVideoFrame(r.Camera.ID, r.Loop->PlaybackRecord(frame, GetUTCTime()), nullptr, recorded);
    for (const IKWVideoFramePtr& f : {live, recorded}) {
        ASSERT_TRUE(f);
        const TKWVideoFrameMotionInfos infos = f->GetMotionInfos();
        const IKWDataPtr record = infos.GetMotionInfoData(tracker);
        ASSERT_TRUE(record);
        // the tracker's record names its figures: the shapes it follows in this frame
        EXPECT_EQ(record->ReadString("Class"), "Tracker");
        for (const auto& d : detectors) {
            const IKWDataPtr item = infos.GetMotionInfoData(d.ID);
            ASSERT_TRUE(item) << d.Name;
            EXPECT_EQ(item->ReadString("Class"), d.Class);
        }
    }
    // MPEG-4 cameras carry none
    TKWTestCamera other = r.Camera;
    other.Video.Codec = "MPEG4";
    EXPECT_TRUE(TestAnalyticsDetectors(other).empty());
}

// The cameras without motion vectors: the own codec and HEVC, each a 10 s loop on a standing
// background (as a fixed camera sees it), made once for all tests.
const std::vector<TLoopRun>& MotionLoops() {
    static const std::vector<TLoopRun> runs = [] {
        std::vector<TLoopRun> out;
        for (const TKWTestVideoSource& video : {TKWTestVideoSource{320, 240, 10, 10, 10, "KWMJPEG", "Still"},
                                                TKWTestVideoSource{320, 240, 25, 25, 10, "HEVC", "Still"}}) {
            TLoopRun r;
            r.Camera.ID = TGUID::NewGuid();
            r.Camera.Name = "Gate";
            r.Camera.Video = video;
            r.Loop = TKWTestMediaLoop::Generate(r.Camera.Video, TestAnalyticsDetectors(r.Camera));
            out.push_back(r);
        }
        return out;
    }();
    return runs;
}

// The share of ABox that lies inside AZone.
double Inside(const TKWTestBox& ABox, const TKWTestBox& AZone) {
    const int32_t w = std::min(ABox.X + ABox.Width, AZone.X + AZone.Width) - std::max(ABox.X, AZone.X);
    const int32_t h = std::min(ABox.Y + ABox.Height, AZone.Y + AZone.Height) - std::max(ABox.Y, AZone.Y);
    return w > 0 && h > 0 ? double(w) * h / (double(ABox.Width) * ABox.Height) : 0.0;
}

// A live stream reads a loop while it is being made, each frame as soon as it is ready: what it
// reads is what the loop holds once made (frame, flags, analytics record), for the tracker and
// the motion detector alike, and so are the records of a first pass, from the key frame before
// the one its camera showed to the end of the camera's next pass. A loop made with a first pass
// has the kept pass of a loop made alone: the same frames, tracked boxes and events.
TEST(KWTestSiteAnalytics, FramesReadWhileTheLoopIsMadeAreTheMadeLoopsFrames) {
    struct {
        const TLoopRun* Run;
        int64_t Shown, FirstFrom, FirstEnd;
    } cases[] = {{&SharedLoop(), -1, 0, 0}, {&SharedLoop(), 160, 150, 300}, {&MotionLoops()[0], 257, 257, 400}};
    for (const auto& c : cases) {
        const TLoopRun* r = c.Run;
        SCOPED_TRACE(::testing::Message() << r->Camera.Video.Codec << " shown " << c.Shown);
        struct TRead {
            int64_t Number = 0;
            std::vector<uint8_t> Frame, Infos;
            bool KeyFrame = false, ReferenceFrame = false;
        };
        std::vector<TRead> read;
        std::thread reader;
        auto made = TKWTestMediaLoop::Generate(
            r->Camera.Video, TestAnalyticsDetectors(r->Camera),
            [&](const std::shared_ptr<const TKWTestMediaLoop>& ALoop) {
                reader = std::thread([&read, ALoop] {
                    // The first pass's frames as a stream numbers them, then the kept pass's.
                    const int32_t count = ALoop->FrameCount();
                    std::vector<int64_t> numbers;
                    for (int64_t n = ALoop->FirstPass().From; n < ALoop->FirstPass().End; ++n) numbers.push_back(n);
                    for (int64_t n = 0; n < count; ++n) numbers.push_back(ALoop->FirstPass().End + n);
                    for (const int64_t n : numbers) {
                        if (!ALoop->WaitLiveReadyFor(n, 60000)) break;
                        const auto i = static_cast<int32_t>(n % count);
                        const int64_t at = ALoop->InFirstPass(n) ? n - ALoop->FirstPass().From : -1;
                        const IKWDataPtr record = ALoop->LiveRecord(i, TGUID{}, TGUID{}, 0, 0, at);
                        const TKWTestMediaFrame& f = ALoop->Frames()[size_t(i)];
                        read.push_back({n, f.Frame, record->ReadKWData("MotionInfos")->SaveToBytes(), f.KeyFrame, f.ReferenceFrame});
                    }
                });
            },
            c.Shown);
        reader.join();
        EXPECT_EQ(made->FirstPass().From, c.FirstFrom);
        EXPECT_EQ(made->FirstPass().End, c.FirstEnd);
        ASSERT_EQ(int64_t(read.size()), made->FrameCount() + c.FirstEnd - c.FirstFrom);
        int32_t differ = 0, firstOwn = 0;
        for (const TRead& got : read) {
            const auto i = static_cast<int32_t>(got.Number % made->FrameCount());
            const TKWTestMediaFrame& f = made->Frames()[size_t(i)];
            const bool first = made->InFirstPass(got.Number);
            const auto infos = (first ? made->Analytics()->FirstPassMotionInfos(got.Number - c.FirstFrom) : made->Analytics()->MotionInfos(i))
                                   ->SaveToBytes();
            differ += got.Frame != f.Frame || got.KeyFrame != f.KeyFrame || got.ReferenceFrame != f.ReferenceFrame || got.Infos != infos;
            firstOwn += first && infos != made->Analytics()->MotionInfos(i)->SaveToBytes();
        }
        EXPECT_EQ(differ, 0);
        // The first pass's analytics is its own (it warmed up elsewhere in the loop).
        EXPECT_EQ(firstOwn > 0, c.FirstEnd > c.FirstFrom);
        // (The tracker's records carry its own running numbers: its boxes are compared instead.)
        int32_t otherFrames = 0, otherBoxes = 0;
        const auto corners = [](const std::vector<TKWTestLoopAnalytics::TBox>& ABoxes) {
            std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> out;
            for (const auto& b : ABoxes) out.emplace_back(b.X0, b.Y0, b.X1, b.Y1);
            return out;
        };
        for (int32_t i = 0; i < made->FrameCount(); ++i) {
            otherFrames += made->Frames()[size_t(i)].Frame != r->Loop->Frames()[size_t(i)].Frame;
            otherBoxes += corners(made->Analytics()->Boxes(i)) != corners(r->Loop->Analytics()->Boxes(i));
        }
        EXPECT_EQ(otherFrames, 0);
        EXPECT_EQ(otherBoxes, 0);
        const auto& events = made->Analytics()->Events();
        const auto& alone = r->Loop->Analytics()->Events();
        ASSERT_EQ(events.size(), alone.size());
        for (size_t k = 0; k < events.size(); ++k) {
            EXPECT_EQ(events[k].Frame, alone[k].Frame) << k;
            EXPECT_EQ(events[k].State, alone[k].State) << k;
        }
    }
}

TEST(KWTestSiteAnalytics, TheMotionDetectorSignalsTheShapeEnteringTheZoneAndRestoresAfterItLeft) {
    for (const TLoopRun& r : MotionLoops()) {
        SCOPED_TRACE(r.Camera.Video.Codec);
        ASSERT_TRUE(r.Loop->Analytics());
        const TKWTestLoopAnalytics& a = *r.Loop->Analytics();
        const TKWTestScene scene = TKWTestScene::ForSource(r.Camera.Video);
        const int32_t fps = r.Camera.Video.FrameRate;
        // The camera's own motion detector, the only one it runs.
        const auto detectors = TestAnalyticsDetectors(r.Camera);
        ASSERT_EQ(detectors.size(), 1u);
        EXPECT_EQ(detectors[0].ID, TestCameraMotionDetectorID(r.Camera.ID));
        EXPECT_EQ(detectors[0].Class, "AlarmDetectorMotion");
        // From the scene: the first frame where a third of the entering shape is in the zone.
        // The other shapes never touch it; the entering one jumps out of it when the loop starts
        // again.
        int32_t entering = -1;
        for (int32_t i = 0; i < a.Frames() && entering < 0; ++i) {
            for (const auto& o : scene.Objects(i)) {
                if (o.Role != TKWTestSceneRole::Enters) {
                    ASSERT_EQ(Inside(o.Box, scene.Zone()), 0.0) << i;
                } else if (Inside(o.Box, scene.Zone()) >= 1.0 / 3) {
                    entering = i;
                }
            }
        }
        ASSERT_GT(entering, 0);
        std::vector<int32_t> signals, restores;
        for (const auto& e : a.Events()) {
            EXPECT_EQ(e.DetectorID, detectors[0].ID);
            EXPECT_EQ(e.DetectorClass, "AlarmDetectorMotion");
            EXPECT_EQ(e.EventCode, 100);
            (e.State == "desSignal" ? signals : restores).push_back(e.Frame);
            EXPECT_EQ(e.MessageText, e.State == "desSignal" ? "Gate motion: motion detected" : "Gate motion: motion ended");
        }
        // One signal a pass, within a second of the shape coming into the zone...
        ASSERT_EQ(signals.size(), 1u);
        EXPECT_GE(signals[0], entering - fps / 2);
        EXPECT_LE(signals[0], entering + fps);
        // ...and one restore: the zone still for more than 3 s after the jump back (the place it
        // left takes the background model a moment), before the shape comes again.
        ASSERT_EQ(restores.size(), 1u);
        EXPECT_GE(restores[0], 3 * fps);
        EXPECT_LE(restores[0], 5 * fps);
        EXPECT_LT(restores[0], signals[0]);
    }
}

// The motion bitmap of an area (the library's packed form): 8 words {1, size, 0, 0, format 0,
// width, height, 0}, then a bit per pixel, row by row, least significant bit first.
struct TMotionBits {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Bits;
    bool At(int32_t AX, int32_t AY) const {
        const size_t n = size_t(AY) * size_t(Width) + size_t(AX);
        return (Bits[32 + n / 8] >> (n % 8)) & 1;
    }
};

TMotionBits ReadMotionBits(const std::vector<uint8_t>& AData) {
    TMotionBits out;
    if (AData.size() < 32) return out;
    uint32_t words[8];
    std::memcpy(words, AData.data(), sizeof words);
    if (words[0] != 1 || words[4] != 0) return out;
    if (AData.size() < 32 + (size_t(words[5]) * words[6] + 7) / 8) return out;
    out.Width = int32_t(words[5]), out.Height = int32_t(words[6]);
    out.Bits = AData;
    return out;
}

TEST(KWTestSiteAnalytics, TheMotionDetectorsBitmapReadsBackWithTheFrameAndMarksTheShapes) {
    for (const TLoopRun& r : MotionLoops()) {
        SCOPED_TRACE(r.Camera.Video.Codec);
        const TKWTestScene scene = TKWTestScene::ForSource(r.Camera.Video);
        const TGUID detector = TestCameraMotionDetectorID(r.Camera.ID);
        const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(r.Camera.Video.Width, r.Camera.Video.Height);
        // Frames where every shape moves (the stopping one until its stop), and the last one,
        // where the entering shape is inside the zone.
        for (int32_t frame : {scene.StopFrame() / 2, r.Loop->FrameCount() - 1}) {
            SCOPED_TRACE(frame);
            TGUID site, camera;
            IKWVideoFramePtr live, recorded;
            LoadLiveVideoFrame(nullptr, r.Loop->LiveRecord(frame, TGUID::NewGuid(), r.Camera.ID, GetUTCTime(), 3), site, live,
                               nullptr, 25, 0, 0, false, 3, GetUTCTime(), {}, camera);
            LoadPlaybackVideoFrame(r.Camera.ID, r.Loop->PlaybackRecord(frame, GetUTCTime()), nullptr, recorded);
            for (const IKWVideoFramePtr& f : {live, recorded}) {
                ASSERT_TRUE(f);
                const IKWDataPtr item = f->GetMotionInfos().GetMotionInfoData(detector);
                ASSERT_TRUE(item);
                EXPECT_EQ(item->ReadString("Class"), "AlarmDetectorMotion");
                const IKWDataPtr data = FindSubTree(item, "Data");
                ASSERT_TRUE(data);
                // Version 2.0: what a client draws as the second generation's motion display.
                EXPECT_EQ(data->ReadInteger("Version"), 0x20000);
                const IKWDataPtr resolution = FindSubTree(data, "Resolution");
                ASSERT_TRUE(resolution);
                EXPECT_EQ(resolution->ReadInteger("Width"), 160);
                EXPECT_EQ(resolution->ReadInteger("Height"), 120);
                const IKWDataPtr motions = FindSubTree(data, "Motions");
                ASSERT_TRUE(motions);
                ASSERT_EQ(motions->GetCount(), 1);
                const TMotionBits bits = ReadMotionBits(motions->ReadKWData(0)->ReadRawData("Motion"));
                ASSERT_EQ(bits.Width, 160);
                ASSERT_EQ(bits.Height, 120);
                // Motion only on the shapes (what they cover now and the trail a moving one
                // leaves), on the places they left when the loop began again (the background
                // model had taken the standing shape for background) and on the burnt-in
                // numbers, which change every frame; each moving shape marked.
                const int32_t scale = r.Camera.Video.Width / bits.Width, trail = 24;
                int32_t stray = 0;
                std::map<TKWTestSceneRole, int32_t> marked;
                for (int32_t y = 0; y < bits.Height; ++y)
                    for (int32_t x = 0; x < bits.Width; ++x) {
                        if (!bits.At(x, y)) continue;
                        const int32_t px = x * scale + scale / 2, py = y * scale + scale / 2;
                        if (px < burn.Block * (TKWTestBurnIn::TimeBits + 3) && py < burn.Block * 5) continue;
                        bool on = false;
                        for (const auto& o : scene.Objects(frame)) {
                            const TKWTestBox& b = o.Box;
                            if (px >= b.X - trail && px < b.X + b.Width + trail && py >= b.Y - 4 && py < b.Y + b.Height + 4) {
                                ++marked[o.Role];
                                on = true;
                            }
                        }
                        for (const auto& o : scene.Objects(r.Loop->FrameCount() - 1))
                            on |= o.Box.Contains(px, py);
                        stray += !on;
                    }
                EXPECT_EQ(stray, 0);
                EXPECT_GT(marked[TKWTestSceneRole::Crosses], 20);
                EXPECT_GT(marked[TKWTestSceneRole::Enters], 20);
                if (frame < scene.StopFrame()) {
                    EXPECT_GT(marked[TKWTestSceneRole::Stops], 20);
                }
            }
        }
    }
}

// FFmpeg's HEVC decoder exports no motion vectors (which is why such a camera runs the image
// detector): decoded with the export asked for, no frame of the loop has them, while the H.264
// loop's frames do.
TEST(KWTestSiteAnalytics, FFmpegExportsMotionVectorsForH264OnlyOfTheLoopsCodecs) {
    struct TCase {
        const TKWTestMediaLoop* Loop;
        AVCodecID Codec;
        bool Vectors;
    };
    for (const TCase& c : {TCase{SharedLoop().Loop.get(), AV_CODEC_ID_H264, true}, TCase{MotionLoops()[1].Loop.get(), AV_CODEC_ID_HEVC, false}}) {
        SCOPED_TRACE(c.Loop->Source().Codec);
        const AVCodec* codec = avcodec_find_decoder(c.Codec);
        ASSERT_TRUE(codec);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->flags2 |= AV_CODEC_FLAG2_EXPORT_MVS;
        ASSERT_GE(avcodec_open2(context, codec, nullptr), 0);
        AVFrame* picture = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        int32_t pictures = 0, withVectors = 0;
        auto drain = [&] {
            while (avcodec_receive_frame(context, picture) >= 0) {
                ++pictures;
                withVectors += av_frame_get_side_data(picture, AV_FRAME_DATA_MOTION_VECTORS) != nullptr;
                av_frame_unref(picture);
            }
        };
        for (int32_t i = 0; i < c.Loop->FrameCount(); ++i) {
            std::vector<uint8_t> payload = c.Loop->Payload(i);
            packet->data = payload.data();
            packet->size = static_cast<int>(payload.size());
            ASSERT_GE(avcodec_send_packet(context, packet), 0) << i;
            drain();
        }
        avcodec_send_packet(context, nullptr);
        drain();
        EXPECT_EQ(pictures, c.Loop->FrameCount());
        if (c.Vectors) {
            EXPECT_GT(withVectors, pictures / 2);
        } else {
            EXPECT_EQ(withVectors, 0);
        }
        av_packet_free(&packet);
        av_frame_free(&picture);
        avcodec_free_context(&context);
    }
}

// A running site records each analytics event it sends in its history, at the time of the frame
// it is about on the camera's clock, with its text.
TEST(KWTestSiteAnalytics, TheRunningSiteRecordsItsAnalyticsEventsAtTheirFramesTimes) {
    TKWTestSiteDescription description = TKWTestSiteDescription::Default();
    TKWTestCamera camera = SharedLoop().Camera;
    description.Devices = {TKWTestDevice{{TGUID::NewGuid(), "Encoder"}, 0, "Simulated encoder", {camera}, {}, {}, {}}};
    TKWTestSite site(description, TKWTestSite::TOptions{"127.0.0.1", 0});
    TKWTestSiteAlarms alarms(site);
    TKWTestSiteEventHistory::TOptions options;
    options.Days = 1;
    TKWTestSiteEventHistory history(description, options);
    // The loops in step with recordings that repeat them from the history's start, as the site
    // program runs them.
    const TUTCTime now = GetUTCTime();
    TKWTestMediaStore media(description, CommonLoopStart(description, history.StartTime(), now));
    EXPECT_LE(media.Epoch(), now);
    EXPECT_GT(media.Epoch(), now - 4000);
    EXPECT_EQ((media.Epoch() - history.StartTime()) % 4000, 0);
    TKWTestSiteAnalyticsEvents events(alarms, media, &history);
    const auto loop = media.Loop(camera.ID);
    ASSERT_TRUE(loop && loop->Analytics());
    const auto detectors = TestAnalyticsDetectors(camera);
    // The loop is 4 s long and has events in every pass.
    std::vector<TKWTestSiteEventHistory::TEvent> recorded;
    const TGUID* detector = nullptr;
    ASSERT_TRUE(Eventually(
        [&] {
            for (const auto& d : detectors) {
                recorded = history.Events(d.ID, media.Epoch(), media.Epoch() + 3600 * 1000);
                if (!recorded.empty()) return detector = &d.ID, true;
            }
            return false;
        },
        20));
    const IKWDataPtr record = history.Record(recorded.front());
    // The event of the loop frame whose time it has, its text and code.
    const int64_t frame = (recorded.front().Time - media.Epoch()) * camera.Video.FrameRate / 1000;
    EXPECT_EQ(media.Epoch() + frame * 1000 / camera.Video.FrameRate, recorded.front().Time);
    bool found = false;
    for (const auto& e : loop->Analytics()->Events())
        found |= e.DetectorID == *detector && e.Frame == frame % loop->FrameCount() && e.MessageText == record->ReadText("MessageText") &&
                 e.EventCode == record->ReadInteger("EventCode");
    EXPECT_TRUE(found) << record->ReadText("MessageText") << " at frame " << frame;
    // The recording at that time shows that frame, with the motion infos it was judged on.
    const TKWTestRecording recording(loop, history.StartTime(), now + 3600 * 1000);
    TKWTestRecording::TPosition position;
    ASSERT_TRUE(recording.FrameAt(recorded.front().Time, position));
    EXPECT_EQ(position.Frame, frame % loop->FrameCount());
    EXPECT_EQ(position.Time, recorded.front().Time);
    EXPECT_EQ(record->ReadGUID("SourceID", TGUID{}), camera.ID);
    EXPECT_FALSE(record->ReadText("MessageText").empty());
}

}  // namespace
}  // namespace kw::testing

namespace kw::testing {
namespace {

// A plate event is matched against the site's lists as a server matches it: by its characters,
// whatever separators a list writes; the first list that has it gives the group, its colour and
// its alarm; a plate of no list stays a plain event with the reader's text. Either way the read's
// time is the site's.
TEST(KWTestSiteAnalytics, PlateEventsAreMatchedAgainstThePlateLists) {
    TKWTestSiteDescription description = TKWTestSiteDescription::Default();
    description.PlateLists = {{{TGUID::NewGuid(), "Staff"}, {"KP 4739"}}, {{TGUID::NewGuid(), "Visitors"}, {"MX-2584", "KP4739"}}};
    const TKWTestSite site(description, TKWTestSite::TOptions{"127.0.0.1", 0});
    struct {
        const char* Text;
        int32_t Group;  // 0: none
    } cases[] = {{"KP4739", 1}, {"MX2584", 2}, {"HT3952", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TKWTestEvent event;
        event.EventCode = 112;
        event.State = "desSimpleEvent";
        event.Alarm = false;
        event.MessageText = "Barrier plates: plate read";
        event.EventInfo = CreateKWData();
        event.EventInfo->WriteString("Text", c.Text);
        event.EventInfo->WriteUTCTime("LastPlateTimestamp", 1000);
        const IKWDataPtr original = event.EventInfo;
        ListPlateEvent(site.Plates(), 1'800'000'000'000, event);
        EXPECT_EQ(event.EventInfo->ReadUTCTime("LastPlateTimestamp", 0), 1'800'000'000'000);
        EXPECT_EQ(original->ReadUTCTime("LastPlateTimestamp", 0), 1000);  // the analytics' own record is kept
        EXPECT_EQ(event.EventInfo->ReadInteger("GroupIndex", 0), c.Group);
        EXPECT_EQ(event.MessageCode, c.Group ? 0x102800 + c.Group : 0);
        EXPECT_EQ(event.MessageText, c.Group ? "" : "Barrier plates: plate read");
        EXPECT_EQ(event.Alarm, c.Group != 0);
        if (c.Group) {
            EXPECT_EQ(event.EventInfo->ReadInteger("GroupColor", 0), TestPlateGroupColour(size_t(c.Group - 1)));
        }
    }
}

// The lists a client changed over the wire are what plates are matched against from then on: a
// plate added to a list, one taken off, one disabled, a group's colour set anew.
TEST(KWTestSiteAnalytics, PlateEventsAreMatchedAgainstTheListsAsClientsLeftThem) {
    TKWTestSiteDescription description = TestDeviceSiteDescription();
    description.PlateLists = {{{TGUID::NewGuid(), "Staff"}, {"KP 4739", "AB 1234"}}, {{TGUID::NewGuid(), "Visitors"}, {"HT 3952"}}};
    TKWTestDeviceSite fixture(description);
    fixture.Connect();
    auto plates = fixture.Manager<IKWClientPlateRecogManager>(TKWSiteManagerKind::PlateRecogMgr);
    ASSERT_TRUE(plates);
    auto item = [](const char* APlate, int32_t AGroup, bool AEnabled) {
        IKWDataPtr i = CreateKWData();
        i->WriteText("LP", std::string_view(APlate));
        i->WriteInteger("GroupIndex", AGroup);
        i->WriteBoolean("Enabled", AEnabled);
        return i;
    };
    plates->AddLicensePlate(item("MX-2584", 2, true));
    plates->AddLicensePlate(item("AB 1234", 1, false));  // the same item, now disabled
    IKWDataPtr taken = CreateKWData();
    taken->WriteKWData("NumberPlateItem")->WriteText("LP", std::string_view("KP 4739"));
    plates->DeleteLicensePlate(taken);
    IKWDataPtr group = plates->GetGroup(2)->Clone();
    group->WriteInteger("GroupColor", 6);
    ASSERT_TRUE(plates->SetGroup(group));

    struct {
        const char* Text;
        int32_t Group, Colour;  // 0: none
    } cases[] = {{"MX2584", 2, 6}, {"HT3952", 2, 6}, {"KP4739", 0, 0}, {"AB1234", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TKWTestEvent event;
        event.EventCode = 112;
        event.EventInfo = CreateKWData();
        event.EventInfo->WriteString("Text", c.Text);
        ListPlateEvent(fixture.Site.Plates(), 1'800'000'000'000, event);
        EXPECT_EQ(event.EventInfo->ReadInteger("GroupIndex", 0), c.Group);
        EXPECT_EQ(event.EventInfo->ReadInteger("GroupColor", 0), c.Colour);
        EXPECT_EQ(event.MessageCode, c.Group ? 0x102800 + c.Group : 0);
    }
}

// What a client reads back from the history is the event as the stream carried it: a listed
// plate's event with its state, its group's message code and no text, and the information the
// list match and the site's time were added to.
TEST(KWTestSiteAnalytics, TheHistoryKeepsAnEventAsItWasSent) {
    const TKWTestSiteDescription description = TKWTestSiteDescription::Default();
    TKWTestSite site(description, TKWTestSite::TOptions{"127.0.0.1", 0});
    TKWTestSiteAlarms alarms(site);
    TKWTestSiteEventHistory::TOptions options;
    options.Days = 1;
    TKWTestSiteEventHistory history(description, options);
    const TKWTestSiteEventHistory::TDetector& plates = history.Detectors().at(12);
    ASSERT_EQ(plates.Name, "Barrier plates");
    TKWTestEvent event;  // as the camera's analytics raise it
    event.DetectorID = plates.ID;
    event.DetectorClass = plates.ClassName;
    event.State = "desSimpleEvent";
    event.Alarm = false;
    event.EventCode = 112;
    event.MessageText = "Barrier plates: plate read";
    event.SourceID = plates.SourceID, event.SourceName = plates.SourceName;
    event.EventInfo = CreateKWData();
    event.EventInfo->WriteString("Text", "KP4739");
    const TUTCTime time = history.EndTime() + 1000;
    ListPlateEvent(site.Plates(), time, event);
    const IKWDataPtr sent = SendTestEvent(alarms, &history, event, time);
    ASSERT_EQ(sent->ReadInteger("MessageCode", 0), 0x102801);  // "Staff", the first list

    const auto recorded = history.Events(plates.ID, time, time + 1);
    ASSERT_EQ(recorded.size(), 1u);
    const IKWDataPtr record = history.Record(recorded[0]);
    for (const char* key : {"State", "EventType"}) EXPECT_EQ(record->ReadString(key), sent->ReadString(key)) << key;
    for (const char* key : {"EventCode", "MessageCode"}) EXPECT_EQ(record->ReadInteger(key, 0), sent->ReadInteger(key, 0)) << key;
    EXPECT_EQ(record->ReadText("MessageText"), sent->ReadText("MessageText"));
    EXPECT_EQ(record->ReadUTCTime("EventTime", 0), sent->ReadUTCTime("EventTime", 0));
    EXPECT_EQ(record->ReadGUID("SourceID", TGUID{}), sent->ReadGUID("SourceID", TGUID{}));
    ASSERT_TRUE(record->Exists("EventInfo"));
    EXPECT_EQ(record->ReadKWData("EventInfo")->SaveToBytes(), sent->ReadKWData("EventInfo")->SaveToBytes());
}

}  // namespace
}  // namespace kw::testing

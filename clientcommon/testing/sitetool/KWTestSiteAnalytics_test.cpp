// The analytics of a simulated H.264 camera against the shapes the loop drew: the tracker (fed
// with the vectors FFmpeg exported from the loop's own stream) boxes the moving shapes where the
// scene put them in that frame, the tripwire signals the crossing shape within a second of its
// crossing, the entry zone the entering shape, and every frame's records carry the metadata the
// media pipeline reads back.
#include "clientcommon/testing/sitetool/KWTestSiteAnalytics.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "clientcommon/media/KWVideoFrame.h"
#include "clientcommon/testing/sitetool/KWTestMediaLoop.h"
#include "clientcommon/testing/sitetool/KWTestSceneObjects.h"
#include "main/lib/tracker/tracker_state.h"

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
        r.Camera.Video = {640, 360, 25, 25, 4, "H264", "Bars"};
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
    // other codecs than H.264 carry none
    TKWTestCamera other = r.Camera;
    other.Video.Codec = "MPEG4";
    EXPECT_TRUE(TestAnalyticsDetectors(other).empty());
}

}  // namespace
}  // namespace kw::testing

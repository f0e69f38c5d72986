/*
 * Checks the traffic info from payload to picture. The first test puts a tracker and a traffic
 * record into one frame and looks at the parsed data and the recorded drawing calls; the device
 * test renders the lane and examines pixels. Both use the payload from TrafficItem.
 */
#include "sdk/visual/analytics/KWTrafficInfo.h"

#include <gtest/gtest.h>

#include "clientcommon/media/KWVideoFrame.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

// Returns the outer item while the content is written through data, which DetectorItem sets. The
// key "Figues" has to be spelt as the loader reads it.
IKWDataPtr TrafficItem(const std::vector<TPoint>& ALane) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorTraffic", data);
    WriteArea(data->WriteKWData("Areas"), nullptr, ALane, 320);
    data->WriteString("OSD", "Count: 12");
    IKWDataPtr vehicles = data->WriteKWData("Figues");
    for (int64_t id : {1, 9}) {
        IKWDataPtr v = vehicles->AddKWData();
        v->WriteInt64("ID", id), v->WriteInteger("KmPerH", 50), v->WriteInteger("VisualLengthM", 4);
    }
    return item;
}

// A trapezium, 120 wide at y 20 and 280 wide at y 220. The fifth point is surplus and shows that
// the loader cuts the lane to four.
const std::vector<TPoint> KLane{{100, 20}, {220, 20}, {300, 220}, {20, 220}, {10, 10}};

TEST(KWTrafficInfo, VehiclesMatchedFromTheFramesTrackerAndTheTextOnlyWhenShown) {
    IKWDataPtr tracker;
    IKWDataPtr trackerItem = DetectorItem("Tracker", tracker);
    IKWDataPtr f = tracker->WriteKWData("TrackInfo")->WriteKWData("Figures")->AddKWData();
    f->WriteInt64("ID", 1), f->WriteBoolean("Tracked", true);
    WriteBox(f->WriteKWData("BoundingBox"), {40, 40, 80, 100}, 320);
    const IKWVideoFramePtr frame = TKWVideoFramePool::GetDefaultPool()->GetVideoFrame();
    TKWVideoFrameMotionInfos infos = frame->GetMotionInfos();
    InitMotionInfoClassLists();
    // The tracker record goes in before the traffic record, whose vehicles are looked up in it.
    infos.AddMotionInfoData(TrackingMotionDetectorID, "Tracker", trackerItem);
    const TGUID ruleID = TGUID::NewGuid();
    infos.AddMotionInfoData(ruleID, "AlarmDetectorTraffic", TrafficItem(KLane));
    const IPtr<IKWTrafficInfo> info = kw::IKWMotionInfoPtr(infos.GetMotionInfo(ruleID)).Query<IKWTrafficInfo>();
    ASSERT_TRUE(info);
    const auto& p = static_cast<TKWTrafficInfo*>(info->GetSelf())->Payload();
    EXPECT_EQ(p.FLane.size(), 4u);  // the first four of five
    ASSERT_EQ(p.FFigures.size(), 1u);  // 9 is not the tracker's
    EXPECT_EQ(p.FFigures[0]->KmPerH(), 50);
    EXPECT_EQ(p.FFigures[0]->Color(), TRACKED_OBJECT_COLOR);

    const auto rd = CreateRenderData(TKWDXRect{0, 0, 320, 240}, TKWRotationType::rt0, false);
    auto detector = CreateDisplayDetector(ruleID, info, -1, nullptr);
    TKWAnalyticsCanvasRecorder plain;
    // Null settings stand for the defaults: corridor yes, text no. The second drawing reverses
    // both, which also shows that the flags are set anew for each call.
    detector->Draw(plain, rd, nullptr);
    EXPECT_TRUE(plain.Of(TKind::Text).empty());
    EXPECT_EQ(plain.Of(TKind::Polygon).size(), 1u);
    TKWTrafficDisplayDetectorSettings settings;
    settings.ShowOSD = true, settings.ShowLane = false;
    TKWAnalyticsCanvasRecorder shown;
    detector->Draw(shown, rd, &settings);
    // ASSERT, not EXPECT, because the next line reads element 0.
    ASSERT_EQ(shown.Of(TKind::Text).size(), 1u);
    EXPECT_EQ(shown.Of(TKind::Text)[0].Text, "Count: 12");
    EXPECT_TRUE(shown.Of(TKind::Polygon).empty());

    // three points give no corridor; without the tracker no vehicles
    const auto short_ = MakeMotionInfo<IKWTrafficInfo>(TrafficItem({{0, 0}, {10, 0}, {10, 10}}));
    EXPECT_TRUE(static_cast<TKWTrafficInfo*>(short_->GetSelf())->Payload().FLane.empty());
    EXPECT_EQ(short_->GetIntelliFigureCount(), 0u);
}

class KWTrafficOnDevice : public TAnalyticsDeviceTest {
protected:
    // A picture of 320 by 240 lets the lane's coordinates be used directly as pixels in the
    // checks.
    void SetUp() override { StartDevice(320, 240); }
};

TEST_F(KWTrafficOnDevice, TheCorridorNarrowsFromItsStartEdgeToItsEndEdge) {
    MakeMotionInfo<IKWTrafficInfo>(TrafficItem(KLane))->Draw(*Canvas, RenderData());
    const auto pic = Picture();
    const uint32_t fill = OverBlack(ZONE_PAPER_COLOR);
    // row 40 is narrower than row 200
    auto width = [&](uint32_t y) {
        int n = 0;
        for (uint32_t x = 0; x < 320; ++x) n += Near(pic.At(x, y), fill);
        return n;
    };
    // The sides run from x 100 to 20 and from 220 to 300 over 200 rows. Row 40 spans about 92 to
    // 228, or 136 pixels, and row 200 about 28 to 292, or 264; the difference of 128 leaves some
    // room above the 100 asked for.
    EXPECT_GT(width(200), width(40) + 100);
    EXPECT_EQ(pic.At(160, 20), ZONE_PAPER_BORDER_COLOR);
    // At row 120 the left side is at x 60, so x 10 lies outside the corridor.
    EXPECT_EQ(pic.At(10, 120), Clear);
}

}  // namespace
}  // namespace kw::visual

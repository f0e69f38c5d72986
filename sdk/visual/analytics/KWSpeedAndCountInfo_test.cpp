/*
 * Checks the speed-and-count info from data tree to drawing. The helpers write graphs and hills in
 * the layout the parser reads, and the tests build an info object from the tree. One test compares
 * the text forms, one reads the recorded canvas calls for chart places, colours and hill marks,
 * and one draws on a device and samples pixels.
 */
#include "sdk/visual/analytics/KWSpeedAndCountInfo.h"

#include <gtest/gtest.h>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

// Adds one entry to the "MonitorInfo" list. The default span of 1000 makes a hill's offset from
// the start its share of the chart's width in thousandths.
void AddGraph(const IKWDataPtr& AList, const std::vector<uint8_t>& AValues, int64_t AStart = 1000, int64_t AEnd = 2000) {
    IKWDataPtr v = AList->AddKWData()->WriteKWData("ValuesByTime");
    v->WriteInt64("StartTimestamp", AStart), v->WriteInt64("EndTimestamp", AEnd);
    v->WriteRawData("Data", AValues);
}

void AddHills(const IKWDataPtr& AData, const char* AName, const std::vector<std::pair<int64_t, int64_t>>& AHills) {
    IKWDataPtr info = AData->WriteKWData(AName);
    // Must be written before the hills: it takes index 0, and the parser looks for the pairs from
    // index 1.
    info->WriteInt64("DifferenceTimeMsec", 5);
    for (const auto& [a, b] : AHills) info->AddInt64(a), info->AddInt64(b);
}

TEST(KWSpeedAndCountInfo, FiguresLines) {
    IKWDataPtr data;
    IKWDataPtr empty = DetectorItem("AlarmDetectorSpeedAndCount", data);
    data->WriteString("SpeedDetectorStatus", "Ok");  // an empty payload makes no motion info
    // Builds a new info object on each call, so whatever was written to data since the last call
    // shows in the next text.
    auto text = [](const IKWDataPtr& AItem) {
        return static_cast<TKWSpeedAndCountInfo*>(MakeMotionInfo<IKWSpeedAndCountInfo>(AItem)->GetSelf())->FiguresText();
    };
    EXPECT_EQ(text(empty), "Count density: 0 | AvgSpeed: 0.00 km/h");
    // A speed above zero switches from the short form to the one with the speed and object type.
    data->WriteDouble("SpeedKmPerH", 51.234), data->WriteString("ObjectType", "Car"), data->WriteInteger("ObjectCountPerTimeWindow", 7);
    EXPECT_EQ(text(empty), "Count density: 7 | Speed: 51.23 km/h | AvgSpeed: 0.00 km/h  | ObjectType: Car");
    data->WriteBoolean("ShowAdvancedInfo", true), data->WriteInteger("TimeWindowInSec", 90);
    EXPECT_EQ(text(empty).substr(0, 28), "Time Window(TW): 1 min | Obj");
    EXPECT_NE(text(empty).find("km/h\n\rObjectType: Car | VehicleLength: 0.00 m"), std::string::npos);
}

TEST(KWSpeedAndCountInfo, GraphsStackInTheCornerWithTheSpeedHillsAndAnEmptyGraphIsSkipped) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorSpeedAndCount", data);
    IKWDataPtr graphs = data->WriteKWData("MonitorInfo");
    AddGraph(graphs, std::vector<uint8_t>(200, 50));
    AddGraph(graphs, {});  // no samples
    // The third entry becomes the second kept graph, since the empty one before it is dropped, and
    // so is the one drawn on top.
    AddGraph(graphs, std::vector<uint8_t>(400, 100));
    // a hill from before the start to past the end, then one inside
    AddHills(data, "SpeedAdditionalInfo", {{500, 2500}, {1250, 1500}});
    // One hill here against two above, so that the count of two checked below can only come from
    // the speed hills.
    AddHills(data, "SyncronizedSpeedAdditionalInfo", {{1000, 1100}});
    const auto info = MakeMotionInfo<IKWSpeedAndCountInfo>(item);
    ASSERT_TRUE(info);
    const auto& p = static_cast<TKWSpeedAndCountInfo*>(info->GetSelf())->Payload();
    ASSERT_EQ(p.FGraphs.size(), 2u);
    EXPECT_EQ(p.FSynSpeedAdditionalInfo.FDifferenceTimeMsec, 5);
    EXPECT_EQ(p.FSynSpeedAdditionalInfo.FHillTimeStamps.size(), 2u);  // the speed hills
    TKWAnalyticsCanvasRecorder rec;
    info->Draw(rec, CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false));
    const auto charts = rec.Of(TKind::Texels);
    ASSERT_EQ(charts.size(), 2u);
    // 320 wide: 200 samples give 160 high, 400 samples 80 high above it
    EXPECT_EQ(charts[0].Points[0], (D3DXVECTOR2{320, 320}));
    EXPECT_EQ(charts[0].Points[1], (D3DXVECTOR2{640, 480}));
    EXPECT_EQ(charts[1].Points[0], (D3DXVECTOR2{320, 240}));
    EXPECT_EQ(charts[1].Points[1], (D3DXVECTOR2{640, 320}));
    // the top texel of a full sample is bright green, of the bar's foot dark green
    EXPECT_EQ(charts[1].Texels[0] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(charts[1].Texels[99 * 400] & 0xFFFFFF, 0x004000u);
    std::vector<TKWAnalyticsCanvasRecorder::TCall> hills;
    for (const auto& c : rec.Of(TKind::Line)) hills.push_back(c);
    // Two hills on each of the two charts, recorded chart by chart, so the first two calls belong
    // to the lower chart. The colours start again with red on the next one.
    ASSERT_EQ(hills.size(), 4u);
    EXPECT_EQ(hills[0].Color, 0xFFFF0000u);
    EXPECT_EQ(hills[1].Color, 0xFF0000FFu);
    EXPECT_EQ(hills[0].Points[0].x, 320);  // clipped to the left edge
    EXPECT_EQ(hills[0].Points[1].x, 638);  // and 2 pixels before the right one
    // The lower chart's top at 320 plus the 5 pixels the marks keep from it.
    EXPECT_EQ(hills[0].Points[0].y, 325);
}

class KWSpeedAndCountOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(320, 240); }
};

// A hundred samples give an aspect of 1, so half the 320-pixel width makes a square from (160, 80)
// to (320, 240). The two pixels read are 10 below its top: x = 200 falls on sample 25, which is
// empty, and x = 290 on sample 81, which is full.
TEST_F(KWSpeedAndCountOnDevice, TheChartIsTranslucentGreenBarsOnItsDarkBox) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorSpeedAndCount", data);
    std::vector<uint8_t> samples(100, 0);
    for (size_t i = 50; i < 100; ++i) samples[i] = 100;
    AddGraph(data->WriteKWData("MonitorInfo"), samples);
    MakeMotionInfo<IKWMotionInfo>(item)->Draw(*Canvas, RenderData());
    const auto pic = Picture();
    // the chart: 160 x 160 in the corner; the left half empty samples, the right half full bars
    const uint32_t empty = pic.At(200, 90), full = pic.At(290, 90);  // near the top
    EXPECT_GT((full >> 8) & 0xFF, 0x40);
    // Both pixels lie under the same translucency, so the margin between them shows the bar itself
    // and not the picture behind it.
    EXPECT_GT((full >> 8) & 0xFF, ((empty >> 8) & 0xFF) + 0x30);
    EXPECT_LT((empty >> 16) & 0xFF, 0x20);
    EXPECT_NE(empty, Clear);  // the dark box shows
    // The frame is opaque, so its left edge can be compared exactly, unlike the blended pixels
    // above.
    EXPECT_EQ(pic.At(160, 200), 0xFF808080u);  // the frame
}

}  // namespace
}  // namespace kw::visual

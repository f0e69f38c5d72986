/*
 * Builds detector trees by hand, reads them back as entry, speeding and intelligent motion infos,
 * and checks what is parsed and what is drawn. EntryItem is the common source: it writes an
 * optional zone and a list of TFig records, and MakeMotionInfo turns the result into the info
 * under test. The first test looks at the parsed payload, the second at calls captured by a
 * recording canvas, and the last at pixels of a picture drawn on a device. The zone, box and pixel
 * coordinates share one KW by KH space, so expected positions can be read straight from the input.
 */
#include "sdk/visual/analytics/KWEntryInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;
constexpr int32_t KW = 320, KH = 240;

// Input for one figure of the tree. Two fields use sentinels, so that a test can tell a missing
// key from a written value.
struct TFig {
    TRect Box;
    double Alarm = std::numeric_limits<double>::infinity();  // infinity: key left out
    bool Detected = true;
    int32_t Speed = -1;  // -1: key left out
};

// DetectorItem hands back the detector's inner tree through data, which is then filled, while the
// outer item is returned. An empty zone writes no "Area" at all, and figure ids count up from 1.
IKWDataPtr EntryItem(const char* AClass, const std::vector<TPoint>& AZone, const std::vector<TFig>& AFigures) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem(AClass, data);
    if (!AZone.empty()) WriteArea(data, "Area", AZone, KW);
    IKWDataPtr figures = data->WriteKWData("Figures");
    int64_t id = 1;
    for (const TFig& f : AFigures) {
        IKWDataPtr fig = figures->AddKWData();
        fig->WriteInt64("Figure_Id", id++);
        fig->WriteString("ObjectType", "Human");
        fig->WriteBoolean("Detected", f.Detected);
        // Only infinity means "left out". A NaN passes this check and is written, which the colour
        // test relies on for its fourth figure.
        if (!std::isinf(f.Alarm)) fig->WriteDouble("AlarmPercent", f.Alarm);
        if (f.Speed >= 0) fig->WriteInteger("Speed", f.Speed);
        WriteBox(fig, f.Box, KW);
    }
    return item;
}

TEST(KWEntryInfo, ColoursByAlarmLevelAndTheAlarmedBoundTakesOnlyFullyAlarmedObjects) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The five figures cover a middle level, a missing one, one far above 1, a NaN and zero. The
    // expected table below follows the same order.
    const auto info = MakeMotionInfo<IKWEntryInfo>(EntryItem(
        "AlarmDetectorEntry", {},
        {{{10, 10, 50, 50}, 0.5}, {{60, 60, 100, 100}}, {{200, 20, 240, 80}, 150}, {{5, 100, 20, 200}, nan}, {{0, 0, 4, 4}, 0}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorEntry");
    // The payload belongs to the concrete class, so the test goes from the interface through
    // GetSelf to reach the parsed figures.
    const auto& p = static_cast<TKWEntryInfo*>(info->GetSelf())->Payload();
    // A fatal check, because the loop and the bound below index the figures directly.
    ASSERT_EQ(p.FFigures.size(), 5u);
    struct {
        uint32_t Color;
        double Alarm;
    } want[] = {{0xFF808000, 0.5}, {0xFFFF0000, 1.0}, {0xFFFF0000, 150}, {0xFFFF0000, 1.0}, {0xFF00FF00, 0}};
    // A missing or NaN level reads as 1.0 and is red. The level 150 also paints red but keeps its
    // value, so the colour is limited and the stored level is not. Level 0.5 gives half red and
    // half green, 0xFF808000.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p.FFigures[i]->Color(), want[i].Color) << i;
        EXPECT_EQ(p.FFigures[i]->AlarmPercent(), want[i].Alarm) << i;
        EXPECT_TRUE(p.FFigures[i]->Tracked());
        EXPECT_EQ(p.FFigures[i]->ObjectType(), "Human");
    }
    // the missing and the not-a-number levels count; 0.5, 150 and 0 do not
    TKWDXRect bound;
    ASSERT_TRUE(info->GetAlarmedFiguresBound(bound));
    // The expected union is made from the parsed rectangles of figures 1 and 3, not from the
    // literals above, so it holds whatever rounding the boxes went through.
    const TRect a = p.FFigures[1]->Rect(), b = p.FFigures[3]->Rect();
    EXPECT_EQ(bound, (TKWDXRect{float(std::min(a.Left, b.Left)), float(std::min(a.Top, b.Top)),
                                float(std::max(a.Right, b.Right)), float(std::max(a.Bottom, b.Bottom))}));

    const auto none = MakeMotionInfo<IKWEntryInfo>(EntryItem("AlarmDetectorEntry", {}, {}));
    ASSERT_TRUE(none);
    // With no figure to take, the result is false but the bound is still overwritten: it comes
    // back inverted, left and top at 2^31 and right and bottom at -2^31, not with the previous
    // union.
    EXPECT_FALSE(none->GetAlarmedFiguresBound(bound));
    EXPECT_EQ(bound, (TKWDXRect{2147483648.f, 2147483648.f, -2147483648.f, -2147483648.f}));
}

TEST(KWEntryInfo, SpeedShownOnlyOnBoxesOverThirtyPixelsHigh) {
    // The heights sit on either side of the limit: 40 - 10 = 30 shows no speed, 41 - 10 = 31 does.
    const auto info = MakeMotionInfo<IKWSpeedingInfo>(
        EntryItem("AlarmDetectorSpeeding", {}, {{{10, 10, 60, 40}, 1, true, 42}, {{100, 10, 150, 41}, 1, true, 57}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorSpeeding");
    TKWAnalyticsCanvasRecorder rec;
    const auto rd = CreateRenderData(TKWDXRect{0, 0, KW, KH}, TKWRotationType::rt0, false);
    info->DrawMatchedFigures(rec, rd);
    std::vector<std::string> texts;
    TKWAnalyticsCanvasRecorder::TCall speed;
    // Other texts may be recorded too, so the speed is picked out by its unit. The comparison
    // after the loop proves there was one match, so speed holds that very call.
    for (const auto& c : rec.Of(TKind::Text))
        if (c.Text.find("km/h") != std::string::npos) texts.push_back(c.Text), speed = c;
    EXPECT_EQ(texts, std::vector<std::string>{"57km/h"});
    // centred in the figure's box widened by 100 pixels each side
    EXPECT_EQ(speed.Format, uint32_t(DT_CENTER));
    // The shown box spans 100 to 150, which widens to 0 and 250, while top and bottom stay at 10
    // and 41.
    EXPECT_EQ(speed.TextRect, (TRect{0, 10, 250, 41}));
    // intelligent motion reads the entry layout under its own name
    const auto im = MakeMotionInfo<IKWIntelligentMotionInfo>(EntryItem("AlarmDetectorIntelligentMotion", {}, {{{1, 1, 9, 9}}}));
    ASSERT_TRUE(im);
    EXPECT_EQ(im->GetClassName(), "AlarmDetectorIntelligentMotion");
    EXPECT_EQ(im->GetIntelliFigureCount(), 1u);
}

class KWEntryInfoOnDevice : public TAnalyticsDeviceTest {
protected:
    // The device surface has the same size the trees are written for, so a point of the zone or a
    // box can be checked at the same pixel.
    void SetUp() override { StartDevice(KW, KH); }
};

TEST_F(KWEntryInfoOnDevice, ZoneInEditorColoursAndObjectFramedInItsAlarmColour) {
    // a concave L-shaped zone: the notch stays unpainted
    const std::vector<TPoint> zone{{20, 20}, {140, 20}, {140, 60}, {60, 60}, {60, 140}, {20, 140}};
    const auto info = MakeMotionInfo<IKWEntryInfo>(EntryItem("AlarmDetectorEntry", zone, {{{200, 100, 280, 200}, 0}}));
    ASSERT_TRUE(info);
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), info, -1, Canvas.get());
    detector->Draw(*Canvas, RenderData(), nullptr);
    const auto pic = Picture();

    // The zone colour is blended with the black background before comparing, and Near allows for
    // small rounding differences of the blend.
    const uint32_t fill = OverBlack(ZONE_PAPER_COLOR);
    // The three points lie in the corner, the horizontal arm and the vertical arm of the L.
    EXPECT_TRUE(Near(pic.At(40, 40), fill)) << std::hex << pic.At(40, 40);
    EXPECT_TRUE(Near(pic.At(100, 40), fill));
    EXPECT_TRUE(Near(pic.At(40, 120), fill));
    EXPECT_EQ(pic.At(100, 100), Clear);  // the notch
    // A point on the top edge, midway between the corners at 20 and 140. The border is compared
    // exactly, unlike the blended fill.
    EXPECT_EQ(pic.At(80, 20), ZONE_PAPER_BORDER_COLOR);
    // the object's corner brackets in green (alarm level 0), its middle untouched
    EXPECT_EQ(pic.At(202, 100), 0xFF00FF00);
    EXPECT_EQ(pic.At(280, 198), 0xFF00FF00);
    EXPECT_EQ(pic.At(240, 150), Clear);
    // The search starts at x = 150, right of the zone's edge at 140, so only the object's ink
    // counts. Its bracket begins one pixel outside the box's left side at 200.
    EXPECT_EQ(Ink(pic, {150, 0, KW, KH}).Left, 199);
}

}  // namespace
}  // namespace kw::visual

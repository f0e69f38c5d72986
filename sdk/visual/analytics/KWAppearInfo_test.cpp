/*
 * Covers the time text on its own, then the whole path of an appearance item: a tree built in view
 * pixels, serialised, parsed through the registry and drawn on a canvas that records its calls.
 */
#include "sdk/visual/analytics/KWAppearInfo.h"

#include <gtest/gtest.h>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

TEST(KWAppearInfo, AlarmedTimeTexts) {
    const struct {
        int64_t Seconds;
        const char* Text;
    } cases[] = {{3725, "1h 2m 5s "}, {59, "59s "}, {0, "0s "}, {3600, "1h 0s "}, {60, "1m 0s "}, {7260, "2h 1m 0s "}};
    for (const auto& c : cases) EXPECT_EQ(FormatAlarmedTime(c.Seconds), c.Text) << c.Seconds;
}

TEST(KWAppearInfo, ObjectsColouredByDetectionWithTheirTimeAtTheBottomOnEveryPaint) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorAppear", data);
    IKWDataPtr zones = data->WriteKWData("Areas");
    WriteArea(zones, nullptr, {{0, 0}, {100, 0}, {100, 100}}, 320);
    IKWDataPtr figures = data->WriteKWData("Area");
    IKWDataPtr a = figures->AddKWData();
    // 999 ms is under one second, so it must come out as a known time of 0 and not as a missing
    // one.
    a->WriteBoolean("Detected", true), a->WriteInteger("Time", 999);
    WriteBox(a, {10, 10, 60, 60}, 320);
    IKWDataPtr b = figures->AddKWData();  // no time, not detected
    WriteBox(b, {100, 10, 160, 60}, 320);
    const auto info = MakeMotionInfo<IKWAppearInfo>(item);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorAppear");
    // Payload is a member of the class and not of the interface, hence the cast.
    const auto& p = static_cast<TKWAppearInfo*>(info->GetSelf())->Payload();
    ASSERT_EQ(p.FAppears.size(), 2u);
    ASSERT_EQ(p.FAreas.size(), 1u);
    EXPECT_EQ(p.FAppears[0]->Color(), 0xFFFF0000u);
    EXPECT_EQ(p.FAppears[1]->Color(), 0xFF00FF00u);
    EXPECT_EQ(p.FAppears[1]->AlarmedTimeInSec(), -1);

    const auto rd = CreateRenderData(TKWDXRect{0, 0, 320, 240}, TKWRotationType::rt0, false);
    // Each paint has a fresh recorder, so finding the text both times shows that drawing doesn't
    // use up the parsed data. One text for two figures also shows that the figure without a time
    // draws none.
    for (int paint = 0; paint < 2; ++paint) {
        TKWAnalyticsCanvasRecorder rec;
        info->Draw(rec, rd);
        const auto texts = rec.Of(TKind::Text);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].Text, "0s ");
        EXPECT_EQ(texts[0].Format, uint32_t(DT_CENTER | DT_BOTTOM));
    }
}

}  // namespace
}  // namespace kw::visual

/*
 * Checks three things about the alarm analytics: the blend from green to red, the drawing of an
 * embedded layer under a rule, and the saving of the settings. Payloads and layers are built by
 * hand as KWData trees, so the expected colours and IDs can be traced from the literals. Drawing
 * goes into a recording canvas, whose list of calls shows both what was drawn and in which order.
 * The drawing test uses one detector and one settings object throughout, so its steps depend on
 * the ones before them.
 */
#include "sdk/visual/analytics/KWQuillonMotionInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/render/KWDirectX.h"

namespace kw::visual {
namespace {

using TKind = TKWAnalyticsCanvasRecorder::TKind;

class TPayload : public TKWQuillonMotionInfoData {
public:
    using TKWQuillonMotionInfoData::TKWQuillonMotionInfoData;
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorTest"; }
};

TEST(KWQuillonMotionInfo, AlarmColoursRunFromGreenToRed) {
    struct TCase {
        double Percent;
        D3DCOLORVALUE Color;
        uint32_t ARGB;
    };
    // At 50 % red is 0.5, and 0.5 x 255 + 0.5 = 128 gives 0x80; alpha is halfway between 96/255
    // and 0.5, about 112.25 after rounding is added, so 0x70. At 200 % red is 2 and green is
    // negative, which the bytes hold at 255 and 0.
    const TCase cases[] = {
        {0, DX_ALARM_GREEN, 0x6000C800},
        {100, DX_ALARM_RED, 0x80FF0000},
        {50, {0.5f, 100.f / 255, 0, 0.4382353f}, 0x70806400},
        {200, {2, -200.f / 255, 0, 0.5f + (0.5f - 96.f / 255)}, 0x9FFF0000},  // extrapolated, bytes held
    };
    for (const TCase& c : cases) {
        IKWDataPtr data = CreateKWData();
        data->WriteDouble("AlarmPercent", c.Percent);
        const TPayload d(data);
        EXPECT_NEAR(d.FAlarmColor.r, c.Color.r, 1e-6) << c.Percent;
        EXPECT_NEAR(d.FAlarmColor.g, c.Color.g, 1e-6) << c.Percent;
        EXPECT_NEAR(d.FAlarmColor.b, c.Color.b, 1e-6) << c.Percent;
        EXPECT_NEAR(d.FAlarmColor.a, c.Color.a, 1e-6) << c.Percent;
        EXPECT_EQ(ColorValueToARGB(d.FAlarmColor), c.ARGB) << c.Percent;
    }
    // Not a number turns into 255 rather than 0, so the broken red component shows as full red.
    EXPECT_EQ(ColorValueToARGB({std::numeric_limits<float>::quiet_NaN(), 0, 0, 1}), 0xFFFF0000u);

    IKWDataPtr data = CreateKWData();
    data->WriteInteger("Version", 0x20000);
    data->WriteBoolean("Predicted", true);
    IKWDataPtr r = data->WriteKWData("Resolution");
    r->WriteInteger("Width", 320);
    r->WriteInteger("Height", 240);
    const TPayload d(data);
    EXPECT_EQ(d.FVersion, 0x20000);
    EXPECT_TRUE(d.FPredicted);
    EXPECT_EQ(d.FResolution, (TSize{320, 240}));
    // Without data the percentage stays 0, yet the colour must still be the green end and not a
    // zeroed value.
    const TPayload none(nullptr);
    EXPECT_EQ(ColorValueToARGB(none.FAlarmColor), 0x6000C800u);
}

// A rule of the family: fills the panel in its alarm colour.
class TTestRule : public TKWQuillonMotionInfo {
public:
    TTestRule(const IKWDataPtr& AData, IKWVideoFrame* AFrame) : TKWQuillonMotionInfo(AData, AFrame), FPayload(FindKWData(AData, "Data")) {}
    std::string GetClassName() override { return "AlarmDetectorTestv20"; }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override {
        ADirectX.FillRect(ARenderData.FPanel, ColorValueToARGB(FPayload.FAlarmColor));
    }
    // Keeps the pointers as handed over, nil included, so the test can count the draws and see
    // which one came without settings.
    void UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) override { Settings.push_back(ASettings); }
    std::vector<TKWBaseDisplayDetectorSettings*> Settings;

private:
    TPayload FPayload;
};

// Builds an item whose rule stands at 100 % and, on request, carries one layer named "L". A root's
// ID is its name followed by a star, hence the "L*" in the tests.
IKWMotionInfoPtr Rule(bool AWithOSD) {
    IKWDataPtr item = CreateKWData();
    IKWDataPtr data = item->WriteKWData("Data");
    data->WriteDouble("AlarmPercent", 100);
    if (AWithOSD) {
        IKWDataPtr node = data->WriteKWData("OSD")->WriteKWData("FrameInfo")->WriteKWData("Osd");
        node->WriteString("Name", "L");
        IKWDataPtr d = node->WriteKWData("D");
        d->WriteInteger("Dx", 320);
        // Words are low byte first: opcode 10 (a line with a 32-bit colour), from 0,0 to 9,9, then
        // four bytes of opaque white; 14 bytes in total.
        d->WriteRawData("Buf", std::vector<uint8_t>{10, 0, 0, 0, 0, 0, 9, 0, 9, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    }
    return Create<TTestRule, IKWMotionInfo>(item, nullptr);
}

TEST(KWQuillonMotionInfo, TheEmbeddedLayerDrawsUnderTheRuleOnlyWhileEnabled) {
    const TKWMotionInfoRenderingData render = CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false);
    const IKWMotionInfoPtr rule = Rule(true);
    ASSERT_TRUE(rule.Query<IKWQuillonMotionInfo>()->GetQuillonOSDInfo());
    auto detector = TKWBaseDisplayDetector::New<TKWQuillonDisplayDetector>(TGUID{}, rule, -1, nullptr);
    ASSERT_TRUE(detector->OSDDisplayDetector());
    TKWQuillonTrackerBaseDisplayDetectorSettings settings;

    // Draws once into a fresh canvas and keeps just the line lists and fills, so state changes
    // such as blending don't disturb the comparison. A line list stands for the layer, a fill for
    // the rule.
    auto kinds = [&](TKWBaseDisplayDetectorSettings* ASettings) {
        TKWAnalyticsCanvasRecorder canvas;
        detector->Draw(canvas, render, ASettings);
        std::vector<TKind> out;
        for (const auto& c : canvas.Calls)
            if (c.Kind == TKind::LineList || c.Kind == TKind::FillRect) out.push_back(c.Kind);
        return out;
    };
    EXPECT_EQ(kinds(&settings), (std::vector<TKind>{TKind::FillRect}));
    settings.OSDEnable = true;
    EXPECT_EQ(kinds(&settings), (std::vector<TKind>{TKind::FillRect}));  // its layers start hidden
    // The node is there because the enabled draw before it added the layer to the settings; Node
    // returns nullptr for an ID not yet added.
    settings.QuillonOSDSettings().Node("L*")->FVisible = true;
    EXPECT_EQ(kinds(&settings), (std::vector<TKind>{TKind::LineList, TKind::FillRect}));
    // without settings the last choice holds; settings that switch it off win over it
    EXPECT_EQ(kinds(nullptr), (std::vector<TKind>{TKind::FillRect}));
    settings.OSDEnable = false;
    EXPECT_EQ(kinds(&settings), (std::vector<TKind>{TKind::FillRect}));
    EXPECT_FALSE(detector->OSDEnable());
    // the rule was handed the settings every time
    auto* self = static_cast<TTestRule*>(rule->GetSelf());
    // Five draws came before this, and the fourth, at index 3, was the one without settings.
    ASSERT_EQ(self->Settings.size(), 5u);
    EXPECT_EQ(self->Settings[3], nullptr);

    // a rule without a layer has no layer detector
    EXPECT_FALSE(TKWBaseDisplayDetector::New<TKWQuillonDisplayDetector>(TGUID{}, Rule(false), -1, nullptr)->OSDDisplayDetector());
}

TEST(KWQuillonMotionInfo, SettingsTreeKeepsTheLayerChoiceAndDefaultsToShowing) {
    TKWQuillonTrackerBaseDisplayDetectorSettings settings;
    settings.OSDEnable = true;
    settings.ShowFigures = false;
    const IKWMotionInfoPtr rule = Rule(true);
    // Adds the layer's node directly, without a draw, so there is a visibility choice to save.
    settings.QuillonOSDSettings().UpDateNodes(rule.Query<IKWQuillonMotionInfo>()->GetQuillonOSDInfo()->GetLayerList());
    settings.QuillonOSDSettings().Node("L*")->FVisible = true;
    TKWQuillonTrackerBaseDisplayDetectorSettings back;
    back.LoadFromKWData(CreateKWDataFromBytes(settings.SaveToKWData()->SaveToBytes()));
    EXPECT_TRUE(back.OSDEnable);
    EXPECT_FALSE(back.ShowFigures);
    EXPECT_TRUE(back.ShowMask);
    ASSERT_TRUE(back.QuillonOSDSettings().Node("L*"));
    EXPECT_TRUE(back.QuillonOSDSettings().Node("L*")->FVisible);

    TKWQuillonTrackerBaseDisplayDetectorSettings empty;
    // Set against the defaults first, so the checks prove that loading an empty tree writes the
    // defaults instead of leaving the fields alone.
    empty.ShowMask = empty.ShowFigures = false;
    empty.OSDEnable = true;
    empty.LoadFromKWData(CreateKWData());
    EXPECT_TRUE(empty.ShowMask);
    EXPECT_TRUE(empty.ShowFigures);
    EXPECT_FALSE(empty.OSDEnable);
}

}  // namespace
}  // namespace kw::visual

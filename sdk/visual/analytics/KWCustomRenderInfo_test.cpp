/*
 * Checks the custom overlay layers step by step: the splitting of a command string, the calls that
 * drawing makes on a recording canvas, the settings that hide or show layers, and the pixels on a
 * real device. The first test feeds strings straight to a layer; the others build a data tree with
 * LayersItem and draw the info made from it, directly or through its display detector. The panels
 * are 640 pixels wide and the frames 320, so expected positions and sizes are twice those in the
 * commands.
 */
#include "sdk/visual/analytics/KWCustomRenderInfo.h"

#include <gtest/gtest.h>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

// DetectorItem has to run first, because it sets data, into which the layers and blocks are then
// written. The order of the pairs matters: the tests expect the names back in that order.
IKWDataPtr LayersItem(const std::vector<std::pair<std::string, std::string>>& ALayers,
                      const std::vector<std::pair<std::string, std::string>>& ABlocks = {}) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("FrameInfo", data);
    IKWDataPtr layers = data->WriteKWData("Layers");
    for (const auto& [name, commands] : ALayers) layers->WriteString(name, commands);
    IKWDataPtr osd = data->WriteKWData("OSD");
    for (const auto& [name, text] : ABlocks) osd->WriteString(name, text);
    return item;
}

TEST(KWCustomRenderInfo, CommandStringsSplitIntoNamedCommands) {
    const TKWCustomRenderLayer empty("a", nullptr, "\n;;\n; ;");
    EXPECT_TRUE(empty.LayerObjects().empty());
    // Five commands remain once spaces and the line break are trimmed. "bogus" keeps its place as
    // an entry with an empty name, so later indexes don't shift. The line count of 2 matches both
    // "line" commands, though the second is too short to draw.
    const TKWCustomRenderLayer layer("b", nullptr, "  frame_size_x 320;\nline 1 2 3 4 1 0 0 5 5;line 1;bogus;poly 1 2 3 4 0");
    ASSERT_EQ(layer.LayerObjects().size(), 5u);
    EXPECT_EQ(layer.LayerObjects()[0].Name, "frame_size_x");
    EXPECT_EQ(layer.LayerObjects()[0].Parameters, "320");
    EXPECT_EQ(layer.LayerObjects()[3].Name, "");  // no parameters: no command
    EXPECT_EQ(layer.LineCount(), 2);
}

TEST(KWCustomRenderInfo, TextsWithALeadingSpaceOverTheirBoxAndBlocksInOneBox) {
    // With a scale of 640 / 320 = 2, position 10,10 becomes 20,20 and font 12 becomes 24. The box
    // colour 0 0 0 128 becomes 0x80000000. No states are set on the info, and it then shows each
    // layer and block.
    const auto info = MakeMotionInfo<IKWCustomRenderInfo>(
        LayersItem({{"L", "frame_size_x 320;str 255 255 255 255 0 0 0 128 10 10 12 Hello World;str 1 2 3"}},
                   {{"Plate", "AB 123"}, {"Speed", "50"}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "FrameInfo");
    TKWAnalyticsCanvasRecorder rec;
    info->Draw(rec, CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false));
    // The cut "str 1 2 3" adds no box, and the blocks' own box is not a FillRect.
    const auto boxes = rec.Of(TKind::FillRect);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Color, 0x80000000u);
    EXPECT_EQ(boxes[0].Points[0], (D3DXVECTOR2{20, 20}));
    const auto texts = rec.Of(TKind::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].Text, " Hello World");
    EXPECT_EQ(texts[0].Color, 0xFFFFFFFFu);
    EXPECT_EQ(texts[0].FontHeight, 24);
    EXPECT_EQ(texts[0].TextRect, (TRect{20, 20, 640, 480}));
    EXPECT_EQ(texts[1].Text, "Plate:\r\nAB 123\r\nSpeed:\r\n50\r\n");
    EXPECT_EQ(texts[1].Format, uint32_t(DT_WORDBREAK));
    EXPECT_TRUE(texts[1].Flag);

    // texts switched off: neither the text nor its box
    info->SetRenderingText(false);
    TKWAnalyticsCanvasRecorder off;
    info->Draw(off, CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false));
    EXPECT_TRUE(off.Of(TKind::FillRect).empty());
    // The text left is that of the blocks, which the switch doesn't affect.
    EXPECT_EQ(off.Of(TKind::Text).size(), 1u);
}

TEST(KWCustomRenderInfo, NewLayersJoinTheSettingsHiddenUntilTheDialogShowsThem) {
    const auto info = MakeMotionInfo<IKWCustomRenderInfo>(
        LayersItem({{"Old", "frame_size_x 320;line 255 0 0 255 1 0 0 320 240"}, {"New", "frame_size_x 320;line 0 255 0 255 1 0 0 10 10"}}));
    ASSERT_TRUE(info);
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), info, -1, nullptr);
    auto base = CreateDisplayDetectorSettingsClass("FrameInfo");
    auto* settings = dynamic_cast<TKWCustomRenderDisplayDetectorSettings*>(base.get());
    ASSERT_TRUE(settings);
    // "New" is left out on purpose, so that drawing has to add it.
    settings->LayerStates = {{"Old", 1}};
    const auto rd = CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false);
    // Drawing also updates the settings, so the check of LayerStates below depends on this having
    // run once.
    auto lineColours = [&] {
        TKWAnalyticsCanvasRecorder rec;
        detector->Draw(rec, rd, settings);
        std::vector<uint32_t> out;
        for (const auto& c : rec.Of(TKind::LineList)) out.push_back(c.Vertices.at(0).color);
        return out;
    };
    EXPECT_EQ(lineColours(), std::vector<uint32_t>{0xFFFF0000});
    EXPECT_EQ(settings->LayerStates, (TKWNameStates{{"Old", 1}, {"New", 0}}));

    // the host's dialog: select all, then Ok; a dialog closed otherwise changes nothing
    TKWNameStates states = settings->LayerStates;
    // The form works on its own list, so SelectAll leaves states alone until the dialog is
    // accepted.
    EXPECT_FALSE(ExecuteCustomRenderLayersFrm("Layers", states, [](TKWCustomRenderLayersForm& AForm) {
        AForm.SelectAll();
        return false;
    }));
    EXPECT_EQ(states, settings->LayerStates);
    // Passes the settings' own list this time, so the next draw shows "New" as well.
    EXPECT_TRUE(ExecuteCustomRenderLayersFrm("Layers", settings->LayerStates, [](TKWCustomRenderLayersForm& AForm) {
        EXPECT_EQ(AForm.Caption(), "Layers");
        EXPECT_EQ(AForm.Items().size(), 2u);
        AForm.SelectAll();
        return true;
    }));
    EXPECT_EQ(lineColours(), (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00}));

    // the states survive the settings' tree
    TKWCustomRenderDisplayDetectorSettings loaded;
    loaded.LoadFromKWData(CreateKWDataFromBytes(settings->SaveToKWData()->SaveToBytes()));
    EXPECT_EQ(loaded.LayerStates, settings->LayerStates);
    EXPECT_TRUE(loaded.RenderTexts);
}

class KWCustomRenderOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(640, 480); }
};

TEST_F(KWCustomRenderOnDevice, OneRedDiagonalAndTheRestOfALayerAfterABadCommand) {
    const auto info = MakeMotionInfo<IKWCustomRenderInfo>(LayersItem({
        {"diagonal", "frame_size_x 320;line 255 0 0 255 1 0 0 320 240"},
        // the circle comes before the frame size: the layer ends there
        {"early", "circlef 0 0 255 255 30 160 120;frame_size_x 320"},
        // a cut line and a cut polygon are left out; the filled circle after them is drawn
        {"cut", "frame_size_x 0;frame_size_x 320;line 255 0;polyf 0 0 255 255 4 1 1;circlef 0 255 0 255 10 40 200"},
    }));
    ASSERT_TRUE(info);
    info->Draw(*Canvas, RenderData());
    const auto pic = Picture();
    int onDiagonal = 0;
    for (uint32_t x = 0; x < 640; ++x) onDiagonal += pic.At(x, uint32_t(x * 3 / 4)) == 0xFFFF0000 || pic.At(x, uint32_t((x * 3 + 3) / 4)) == 0xFFFF0000;
    // Nearly all of the 640 columns must hold red, while the upper limit on the next line proves a
    // thin line.
    EXPECT_GT(onDiagonal, 600);
    EXPECT_LT(Count(pic, 0xFFFF0000), 1000);
    // Blue is used by the early circle and the cut polygon, so this covers both.
    EXPECT_EQ(Count(pic, 0xFF0000FF), 0);
    // the green disc: radius 20 pixels around (80, 400)
    EXPECT_EQ(pic.At(80, 400), 0xFF00FF00u);
    // 15 pixels from the centre is inside the radius of 20; x = 110, at 30 pixels, is outside.
    EXPECT_EQ(pic.At(95, 400), 0xFF00FF00u);
    EXPECT_EQ(pic.At(110, 400), Clear);
    EXPECT_NEAR(Count(pic, 0xFF00FF00), 3.14159 * 20 * 20, 120);
}

}  // namespace
}  // namespace kw::visual

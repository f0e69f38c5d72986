/*
 * Checks the receiver's text from decoding through column layout to pixels. Layout is called
 * directly with panel heights, so its numbers need no canvas. The choice of columns is tested
 * through a display detector on a recording canvas, which brings in the detector's font set, and
 * the last test draws one line on a device.
 */
#include "sdk/visual/analytics/KWTCPEventReceiverInfo.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

// Both flags are written explicitly, so the defaults the parser uses for missing ones play no part
// here.
IKWDataPtr TextItem(const std::string& AText, bool AUtf8 = true, bool AFixed = false) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorTCPEventReceiver", data);
    IKWDataPtr overlay = data->WriteKWData("Overlay");
    overlay->WriteBoolean("UTF8", AUtf8), overlay->WriteBoolean("FixedFont", AFixed);
    overlay->WriteString("Text", AText);
    return item;
}

// Joins the numbered lines without a break after the last: Lines(2) is "event 0\r\nevent 1". The
// numbers tell which lines ended up in which column.
std::string Lines(int AN, const char* APrefix = "event ") {
    std::string s;
    for (int i = 0; i < AN; ++i) s += (i ? "\r\n" : "") + std::string(APrefix) + std::to_string(i);
    return s;
}

// The reference is good only while the info object is held; with a temporary pointer it must be
// used within the same expression.
TKWTCPEventReceiverInfo& Self(const IPtr<IKWTCPEventReceiverInfo>& AInfo) {
    return *static_cast<TKWTCPEventReceiverInfo*>(AInfo->GetSelf());
}

TEST(KWTCPEventReceiverInfo, ColumnsFillThePanelHeightInTheFontTheLineCountChooses) {
    const struct {
        int Lines;
        float Height;
        bool Fixed;
        int32_t Font, PerColumn;
        size_t Columns;
        // For 5 lines at height 100, 34 pixels are usable; 5 * 22 = 110 is too much, so the small
        // font gives 34 / 14 = 2 lines per column, and the columns hold 2, 2 and 1. The fixed row
        // expects the same numbers as the first because both faces share their heights.
        size_t LastColumnLines;
    } cases[] = {
        {10, 480, false, 22, 18, 1, 10},
        {30, 480, false, 14, 29, 2, 1},
        {5, 100, false, 14, 2, 3, 1},
        {10, 480, true, 22, 18, 1, 10},
        {1, 20, false, 14, 2, 1, 1},  // a panel lower than the margins
    };
    for (const auto& c : cases) {
        const auto info = MakeMotionInfo<IKWTCPEventReceiverInfo>(TextItem(Lines(c.Lines), true, c.Fixed));
        ASSERT_TRUE(info);
        const TKWTCPTextLayout l = Self(info).Layout(c.Height, TKWTCPEventReceiverDisplayDetector::FontSet);
        EXPECT_EQ(l.FontHeight, c.Font) << c.Lines << " " << c.Height;
        EXPECT_EQ(l.LinesPerColumn, c.PerColumn) << c.Lines << " " << c.Height;
        ASSERT_EQ(l.Columns.size(), c.Columns) << c.Lines << " " << c.Height;
        // Lines are joined by breaks with none at the end, so a column has one line more than it
        // has breaks.
        EXPECT_EQ(size_t(std::count(l.Columns.back().begin(), l.Columns.back().end(), '\n')) + 1, c.LastColumnLines);
    }
    // a final break adds no line
    EXPECT_EQ(Self(MakeMotionInfo<IKWTCPEventReceiverInfo>(TextItem("a\r\nb\r\n"))).LineCount(), 2);
    // UTF-8 bytes in the 8-bit string are taken as they came; code-page text is converted
    const std::string utf8 = "caf\xC3\xA9";
    // AnsiToUtf8 puts the bytes into the form they have after the tree has read them as code-page
    // text; the parser has to undo exactly that.
    EXPECT_EQ(Self(MakeMotionInfo<IKWTCPEventReceiverInfo>(TextItem(AnsiToUtf8(utf8), true))).Payload().FOverlayText, utf8);
    // Without the flag the string is kept as the tree returns it.
    EXPECT_EQ(Self(MakeMotionInfo<IKWTCPEventReceiverInfo>(TextItem(utf8, false))).Payload().FOverlayText, utf8);
}

TEST(KWTCPEventReceiverInfo, NewestColumnsThatFitAndTheLastOneAlways) {
    const auto rd = CreateRenderData(TKWDXRect{0, 0, 240, 100}, TKWRotationType::rt0, false);
    // Returns the column texts in drawing order, left to right, so the oldest shown comes first
    // and the newest last.
    auto drawn = [&](const std::string& AText) {
        TKWAnalyticsCanvasRecorder rec;
        auto detector = CreateDisplayDetector(TGUID::NewGuid(), MakeMotionInfo<IKWTCPEventReceiverInfo>(TextItem(AText)), -1, nullptr);
        detector->Draw(rec, rd, nullptr);
        std::vector<std::string> texts;
        for (const auto& c : rec.Of(TKind::Text)) texts.push_back(c.Text);
        return texts;
    };
    // 6 lines on 100 pixels: 3 columns of 2 in the small font; each measures 10 x 7 + 6 pixels
    // on the recording canvas, so all three fit in 240 pixels
    EXPECT_EQ(drawn(Lines(6, "ab ")), (std::vector<std::string>{"ab 0\r\nab 1", "ab 2\r\nab 3", "ab 4\r\nab 5"}));
    // columns 30 characters wide: only the newest fits
    EXPECT_EQ(drawn(Lines(4, "a long line of event text ")), (std::vector<std::string>{
                                                                   "a long line of event text 2\r\na long line of event text 3"}));
    // Empty text ends Draw before any box or text is put down.
    EXPECT_TRUE(drawn("").empty());
}

class KWTCPEventReceiverOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(320, 240); }
};

// One line needs 22 pixels, well below the usable height of a 240-pixel panel, so it is drawn in
// the normal font, and the height limits below follow from that.
TEST_F(KWTCPEventReceiverOnDevice, TextOnItsBoxAtThePanelsTopLeft) {
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), MakeMotionInfo<IKWTCPEventReceiverInfo>(TextItem("DOOR 3 OPEN")), -1,
                                          Canvas.get());
    detector->Draw(*Canvas, RenderData(), nullptr);
    const auto pic = Picture();
    const TRect ink = Ink(pic);
    EXPECT_EQ(ink.Left, 0);
    EXPECT_EQ(ink.Top, 0);
    EXPECT_GT(ink.Right, 60);   // eleven characters at 22 pixels
    EXPECT_LT(ink.Right, 200);
    EXPECT_GE(ink.Bottom, 20);
    EXPECT_LT(ink.Bottom, 40);
    // The border is opaque and starts in the panel's corner, so its colour can be compared
    // exactly.
    EXPECT_EQ(pic.At(0, 0), 0xFF606060u);  // the box's border
    EXPECT_GT(Count(pic, 0xFFFFFFFF, ink), 40);  // white glyph pixels
    // A spot near the lower right corner, inside the border and in the strip the box keeps free
    // after the text. It shows the bare box blended with the black behind it, hence the comparison
    // with a tolerance.
    EXPECT_TRUE(Near(pic.At(uint32_t(ink.Right - 2), uint32_t(ink.Bottom - 3)), OverBlack(0xA0202020)));
}

}  // namespace
}  // namespace kw::visual

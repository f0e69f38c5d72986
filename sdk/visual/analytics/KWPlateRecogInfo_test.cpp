/*
 * Feeds hand-built plate results to the plate display detector and checks what it paints. In most
 * tests a frame runs from a result tree through UpDate and Draw into a recording canvas, whose
 * calls are then compared by text, colour and position; the last test paints on a device and
 * counts pixels. The recorder tests run on a manual clock, so the time a plate stays on screen can
 * be stepped to the millisecond.
 */
#include "sdk/visual/analytics/KWPlateRecogInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/WinClock.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

// Tests fill this by position, so the field order matters: in {"AB 123", true, "lmdAway", 30, 45,
// 23} the numbers are Delay, ProcTime and CharSize. A field added in the middle would shift the
// values of the calls below without an error.
struct TPlate {
    const char* Plate = "AB 123";
    bool Valid = true;
    const char* Direction = "lmdApproach";
    int32_t Delay = 0, ProcTime = 0, CharSize = 0;
    int32_t Back = -1, Font = -1;  // -1: no "PlateColors"
    int32_t Group = -1;
    bool MMR = false;
};

// Optional nodes are left out, not written with a dummy value, so the detector meets a tree that
// really lacks them. Confidence is fixed at 87, which is where the "87%" in the expected texts
// comes from.
IKWDataPtr PlateItem(const TPlate& A) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorLicensePlateRecognition", data);
    data->WriteString("Plate", A.Plate), data->WriteBoolean("Valid", A.Valid), data->WriteString("Direction", A.Direction);
    data->WriteInteger("Confidence", 87), data->WriteInteger("ProcDelay", A.Delay), data->WriteInteger("ProcTime", A.ProcTime);
    data->WriteInteger("CharSize", A.CharSize);
    // Back alone decides whether the colours are written, so a test that sets it must set Font as
    // well.
    if (A.Back >= 0) {
        IKWDataPtr colors = data->WriteKWData("PlateColors");
        colors->WriteKWData("BackColor")->WriteInteger("ColorNameRGB", A.Back);
        colors->WriteKWData("FontColor")->WriteInteger("ColorNameRGB", A.Font);
    }
    if (A.Group >= 0) data->WriteInteger("GroupIndex", 0), data->WriteInteger("GroupColor", A.Group);
    // The node stays empty; its presence is what the hold test relies on for the second line of
    // text.
    if (A.MMR) data->WriteKWData("MMRData");
    return item;
}

class KWPlateRecog : public ::testing::Test {
protected:
    // The clock source is global. The previous one is kept and put back in TearDown, or later code
    // would read a Clock that died with its fixture.
    void SetUp() override { FSaved = SetClockSource(&Clock); }
    void TearDown() override { SetClockSource(FSaved); }
    // One frame: the detector takes the result and paints; the texts drawn.
    std::vector<std::string> Frame(TKWLPRDisplayDetector& ADetector, const TPlate& APlate, const char* AClass = nullptr) {
        IKWDataPtr item = PlateItem(APlate);
        if (AClass) item->WriteString("Class", AClass);
        ADetector.UpDate(MakeMotionInfo<IKWMotionInfo>(item), -1);
        TKWAnalyticsCanvasRecorder rec;
        // Settings is passed by address on each frame, so a flag changed by a test applies from
        // the next Frame call on.
        ADetector.Draw(rec, CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false), &Settings);
        std::vector<std::string> texts;
        for (const auto& c : rec.Of(TKind::Text)) texts.push_back(c.Text);
        // Last holds the latest frame only; read it before calling Frame again.
        Last = rec;
        return texts;
    }
    TManualClock Clock{1'000'000};
    TKWLPRDisplayDetectorSettings Settings;
    TKWAnalyticsCanvasRecorder Last;

private:
    IClockSource* FSaved = nullptr;
};

TEST_F(KWPlateRecog, InfoLinesDelayAndColours) {
    TKWLPRDisplayDetector d(TGUID::NewGuid(), nullptr);
    EXPECT_EQ(Frame(d, {}), (std::vector<std::string>{"AB 123", " (Approaching, 87%)"}));
    // no plate colours: grey characters on an opaque white box with a grey frame
    EXPECT_EQ(d.PlateBackColor(), 0xFFFFFFFFu);
    EXPECT_EQ(d.PlateTextColor(), 0xA0202020u);
    EXPECT_EQ(Last.Of(TKind::FillRect).at(0).Color, 0xFFFFFFFFu);
    EXPECT_EQ(Last.Of(TKind::Polygon).at(0).Color, 0xFF606060u);
    // Settings belongs to the fixture, so the long form stays on for the rest of this test.
    Settings.ShowAdvancedInfo = true;
    // The recognition time is 45 in both calls. A delay of 30 is left out and one of 60 is
    // printed, so the cutoff lies between the two.
    EXPECT_EQ(Frame(d, {"AB 123", true, "lmdAway", 30, 45, 23}).at(1),
              " (Moving away, Confidence: 87%, Character size: 23)\r\n(Recognition time: 45 ms)");
    EXPECT_EQ(Frame(d, {"AB 123", true, "lmdAway", 60, 45, 23}).at(1),
              " (Moving away, Confidence: 87%, Character size: 23)\r\n(Recognition time: 45 ms, Delay: 60 ms)");
    // advanced but nothing timed: the short line
    EXPECT_EQ(Frame(d, {"AB 123", true, "x"}).at(1), " (87%)");
    // the plate's own colours (0x00BBGGRR); equal ones count as none
    Frame(d, {"AB 123", true, "x", 0, 0, 0, 0x00FF0000, 0x000000FF});
    // Red and blue swap places on the way to ARGB: the background 0x00FF0000 is blue and becomes
    // 0x..0000FF with alpha A0, while the characters' 0x000000FF is red and becomes opaque
    // 0xFFFF0000.
    EXPECT_EQ(d.PlateBackColor(), 0xA00000FFu);
    EXPECT_EQ(d.PlateTextColor(), 0xFFFF0000u);
    // Characters in the colour of their background could not be read, so this pair ends in the
    // same white box as a plate without colours.
    Frame(d, {"AB 123", true, "x", 0, 0, 0, 0x123456, 0x123456});
    EXPECT_EQ(d.PlateBackColor(), 0xFFFFFFFFu);
}

TEST_F(KWPlateRecog, AListGroupFramesTheBoxInItsColourSixPixelsLower) {
    TKWLPRDisplayDetector d(TGUID::NewGuid(), nullptr);
    // The ninth value is Group; 0x000000FF is red in this byte order, hence the 0xFFFF0000 looked
    // for below.
    Frame(d, {"AB 123", true, "x", 0, 0, 0, -1, -1, 0x000000FF});
    const auto fills = Last.Of(TKind::FillRect);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].Points[0].y, 6);
    // Polygons are counted by colour, so one in another colour, such as the box's own grey frame,
    // does not disturb the count.
    int frames = 0;
    for (const auto& c : Last.Of(TKind::Polygon)) frames += c.Color == 0xFFFF0000u;
    EXPECT_EQ(frames, 6);
}

TEST_F(KWPlateRecog, AnInvalidResultKeepsThePlateUntilTheHoldRunsOut) {
    TKWLPRDisplayDetector gen1(TGUID::NewGuid(), nullptr);
    Frame(gen1, {"AB 123", true, "x", 0, 0, 0, -1, -1, -1, true});
    // The valid CD 456 at 1000 ms starts a new hold. The invalid result 1500 ms later still shows
    // it, so the limit is inclusive, and one more millisecond clears it, so an invalid result does
    // not extend the hold.
    Clock.Advance(1000);
    EXPECT_EQ(Frame(gen1, {"ZZ 999", false}).at(0), "AB 123");
    // a valid result without make and model keeps the older make-and-model line
    EXPECT_NE(Frame(gen1, {"CD 456"}).at(1).find("\r\n("), std::string::npos);
    Clock.Advance(1500);
    EXPECT_EQ(Frame(gen1, {"ZZ 999", false}).at(0), "CD 456");  // at 1.5 s still shown
    Clock.Advance(1);
    EXPECT_TRUE(Frame(gen1, {"ZZ 999", false}).empty());

    // the second-generation reader holds its plate 2.5 s
    auto v20 = CreateDisplayDetectorByClassName(TGUID::NewGuid(), "AlarmDetectorANPRv20", nullptr, -1, nullptr);
    auto* reader = dynamic_cast<TKWLPRDisplayDetector*>(v20.get());
    ASSERT_TRUE(reader);
    // This reader nests its plates as a list under "PlateData" instead of writing one plate
    // straight into the data. The item has the plain class name, with Version 0x20000 marking the
    // second generation.
    auto plateItem = [](const char* AText) {
        IKWDataPtr data;
        IKWDataPtr item = DetectorItem("AlarmDetectorANPR", data);
        data->WriteInteger("Version", 0x20000);
        IKWDataPtr plate = data->WriteKWData("PlateData")->AddKWData();
        plate->WriteString("Text", AText);
        return item;
    };
    // Draws before reading PlateMsg, so the message is the one left after a full update and paint.
    auto shown = [&](const char* AText) {
        reader->UpDate(MakeMotionInfo<IKWMotionInfo>(plateItem(AText)), -1);
        TKWAnalyticsCanvasRecorder rec;
        reader->Draw(rec, CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false), nullptr);
        return reader->PlateMsg();
    };
    EXPECT_EQ(shown("XY 42"), "XY 42");
    // 2000 ms lies within the hold of 2500 ms, and 2000 + 501 = 2501 ms is just past it. The
    // update in between therefore did not restart the hold.
    Clock.Advance(2000);
    EXPECT_EQ(shown(""), "XY 42");
    Clock.Advance(501);
    EXPECT_EQ(shown(""), "");
}

// The plate reader's own form: its direction under the box (no confidence: it sends none), and
// the outline it sends as an array of virtual corners drawn over the plate.
TEST_F(KWPlateRecog, TheReadersPlateShowsItsDirectionAndItsOutline) {
    auto v20 = CreateDisplayDetectorByClassName(TGUID::NewGuid(), "AlarmDetectorANPRv20", nullptr, -1, nullptr);
    auto* reader = dynamic_cast<TKWLPRDisplayDetector*>(v20.get());
    ASSERT_TRUE(reader);
    // A null ADirection leaves the key out of the tree, which is how an undecided direction is
    // tested.
    auto frame = [&](const char* ADirection) {
        IKWDataPtr data;
        IKWDataPtr item = DetectorItem("AlarmDetectorANPR", data);
        data->WriteInteger("Version", 0x20000);
        IKWDataPtr plate = data->WriteKWData("PlateData")->AddKWData();
        plate->WriteString("Text", "KP4739");
        if (ADirection) plate->WriteString("Direction", ADirection);
        // 4096 .. 8192 across a 640-pixel panel: 160 .. 320 pixels; 2048 .. 3072 down: 80 .. 120.
        plate->WriteKWData("PlateFrame")->AddInt16Array(std::vector<int16_t>{4096, 2048, 8192, 2048, 8192, 3072, 4096, 3072});
        reader->UpDate(MakeMotionInfo<IKWMotionInfo>(item), -1);
        TKWAnalyticsCanvasRecorder rec;
        reader->Draw(rec, CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false), nullptr);
        Last = rec;
        std::vector<std::string> texts;
        for (const auto& c : rec.Of(TKind::Text)) texts.push_back(c.Text);
        return texts;
    };
    EXPECT_EQ(frame("lmdApproach"), (std::vector<std::string>{"KP4739", "Approaching"}));
    // The search does not depend on which kind of call draws the outline: any call with at least
    // four points counts if its bounding box fits. Filled rectangles are skipped because a filled
    // box is no outline.
    bool outlined = false;
    for (const auto& c : Last.Calls) {
        if (c.Points.size() < 4 || c.Kind == TKind::FillRect) continue;
        // The limits start inverted, so the first point sets all four.
        float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
        for (const auto& p : c.Points) left = std::min(left, p.x), right = std::max(right, p.x), top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        // The tolerance of 1.5 pixels allows for rounding and line width. Both axes share one
        // scale, 16384 units for 640 pixels or 25.6 units a pixel: 4096 / 25.6 = 160 and 2048 /
        // 25.6 = 80.
        outlined = outlined || (std::abs(left - 160) <= 1.5f && std::abs(right - 320) <= 1.5f && std::abs(top - 80) <= 1.5f && std::abs(bottom - 120) <= 1.5f);
    }
    EXPECT_TRUE(outlined);
    EXPECT_EQ(frame("lmdAway").at(1), "Moving away");
    EXPECT_EQ(frame(nullptr), (std::vector<std::string>{"KP4739"}));  // undecided: no direction
}

// Needs no manual clock, since its single frame is drawn right after the update.
class KWPlateRecogOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(640, 480); }
};

TEST_F(KWPlateRecogOnDevice, ThePlateBoxAtTheTopCentreWithItsCharacters) {
    TKWLPRDisplayDetector d(TGUID::NewGuid(), Canvas.get());
    d.UpDate(MakeMotionInfo<IKWMotionInfo>(PlateItem({})), -1);
    d.Draw(*Canvas, RenderData(), nullptr);
    const auto pic = Picture();
    // Only the top 40 rows are searched, so ink further down cannot widen the box.
    const TRect box = Ink(pic, {0, 0, 640, 40});
    EXPECT_EQ(box.Top, 0);
    EXPECT_LT(std::abs((box.Left + box.Right) / 2 - 320), 3);
    EXPECT_GT(box.Width(), 60);
    // More white than ten full rows of the box, which the characters' edges alone could not give.
    EXPECT_GT(Count(pic, 0xFFFFFFFF, box), box.Width() * 10);  // the white box
    // The margin of 2 pixels keeps the frame out of the count: its grey 0x60 is below the limit of
    // 0x80 and would pass for characters.
    int dark = 0;  // the characters: dark pixels inside the box
    for (int32_t y = box.Top + 2; y < box.Bottom - 2; ++y)
        for (int32_t x = box.Left + 2; x < box.Right - 2; ++x) dark += (pic.At(uint32_t(x), uint32_t(y)) & 0xFF) < 0x80;
    EXPECT_GT(dark, 40);
    // Two widths account for the top and bottom edges; the count must exceed them, so the sides
    // have to be there too.
    EXPECT_GT(Count(pic, 0xFF606060, box), 2 * box.Width());  // its grey frame
}

}  // namespace
}  // namespace kw::visual

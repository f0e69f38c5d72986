/*
 * Checks the face tracker at three depths: parsed values with label geometry, statistics over two
 * updates, and rendered pixels. FacesItem builds the detector's data tree from a short list of
 * TFace and feeds all three tests. The first two need no device, as they call the objects directly
 * or draw into a recorder whose calls can be examined. The last one renders a face and reads the
 * picture back.
 */
#include "sdk/visual/analytics/KWFaceTrackerInfo.h"

#include <gtest/gtest.h>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

// A face as the tests describe it. A null Gender leaves the key out of the data, unlike an unknown
// name, and Lo below 0 leaves out the age group, so the label shows no range.
struct TFace {
    int64_t ID;
    const char* Gender;
    int32_t Age = 0;
    bool Frontal = false;
    TRect Box{40, 40, 140, 140};  // screen pixels of a 640-wide panel
    int32_t Lo = -1, Hi = -1;     // an age group when Lo >= 0
};

IKWDataPtr FacesItem(const std::vector<TFace>& AFaces) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlaramDetectorFaceTracker", data);
    IKWDataPtr faces = data->WriteKWData("FaceTrackerInfo")->WriteKWData("Faces");
    for (const TFace& f : AFaces) {
        IKWDataPtr face = faces->AddKWData();
        IKWDataPtr poly = face->WriteKWData("Face");
        const TPoint corners[] = {{f.Box.Left, f.Box.Top}, {f.Box.Right, f.Box.Top}, {f.Box.Right, f.Box.Bottom}, {f.Box.Left, f.Box.Bottom}};
        for (int i = 0; i < 4; ++i) {
            // Faces are given in screen pixels but parsed as virtual units, so the corners are
            // converted for a 640-wide panel. KRender has that width too, which brings the same
            // pixels back in Outline.
            const TPoint v = ConvertScreenToVirtual(corners[i], 640);
            poly->WriteInteger("X" + std::to_string(i + 1), v.X), poly->WriteInteger("Y" + std::to_string(i + 1), v.Y);
        }
        face->WriteInteger("TrackID", int32_t(f.ID));
        face->WriteInteger("Age", f.Age);
        if (f.Gender) face->WriteString("Gender", f.Gender);
        face->WriteBoolean("IsFrontal", f.Frontal);
        face->WriteBoolean("Tracked", true);
        // FrontalTime is not written, so it reads as 0 and the expected label ends in "Frontal:
        // 00:00.000".
        face->WriteInt64("TotalTime", 75500);
        if (f.Lo >= 0) {
            IKWDataPtr g = face->WriteKWData("AgeGroup");
            g->WriteInteger("Lo", f.Lo), g->WriteInteger("Hi", f.Hi);
        }
    }
    return item;
}

const TKWMotionInfoRenderingData KRender = CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false);

TEST(KWFaceTrackerInfo, LabelsTimesAndTheHeadMargins) {
    EXPECT_EQ(FormatFaceTime(75500), "01:15.500");
    EXPECT_EQ(FormatFaceTime(0), "00:00.000");
    const auto info = MakeMotionInfo<IKWFaceTrackerInfo>(FacesItem({{1, "IFT_GENDER_MALE", 30, true, {40, 40, 140, 140}, 25, 34},
                                                                   {2, "IFT_GENDER_SOMETHING"},
                                                                   {3, "IFT_GENDER_FEMALE", 0, false}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlaramDetectorFaceTracker");
    EXPECT_EQ(info->GetMaleCount(), 1);
    EXPECT_EQ(info->GetFemaleCount(), 1);
    TKWFaceFigure* male = info->GetFaceByIndex(0);
    EXPECT_EQ(male->LabelText(), "Male(Frontal, 25-34)");
    EXPECT_EQ(info->GetFaceByIndex(1)->Gender(), TIFTGender::IFT_GENDER_UNIDENTIFIED);
    EXPECT_EQ(info->GetFaceByIndex(1)->LabelText(), "Unknown");
    male->SetRenderOptions(TKWRenderFigureOptions{TKWRenderFigureOption::rfoAdvancedInfo});
    EXPECT_EQ(male->LabelText(), "Male(Frontal, 25-34)\n\rTotal: 01:15.500\n\rFrontal: 00:00.000");

    TKWFaceTrackerCustomizeInfo custom;
    custom.ScaleForHead = true;
    custom.CustomTextList = {"VIP", "Guest"};
    male->SetCustomizeInfo(custom);
    const auto v = male->Outline(KRender);
    // The box is 100 by 100, so each margin unit is 15: one to each side, three above, 1.1 below.
    // The top lands at -5, as Outline does not clip to the panel.
    EXPECT_NEAR(v[0].x, 40 - 15, 1e-4);
    EXPECT_NEAR(v[0].y, 40 - 45, 1e-4);
    EXPECT_NEAR(v[2].x, 140 + 15, 1e-4);
    EXPECT_NEAR(v[2].y, 140 + 16.5, 1e-4);
    EXPECT_EQ(male->LabelText(), "Guest (25-34)");  // track 1 of two texts
}

TEST(KWFaceTrackerInfo, StatisticsCountTracksPerGenderAndIgnoreAgeZero) {
    TKWFaceTrackerDisplayDetector detector(TGUID::NewGuid(), nullptr);
    detector.UpDate(MakeMotionInfo<IKWMotionInfo>(FacesItem({{1, "IFT_GENDER_MALE", 30}, {2, nullptr, 0}, {3, "bogus", 40}})), -1);
    // Track 1 comes back as female, which moves its count from male to female. Track 3 is absent
    // but still counted, since a missing face takes nothing off the statistics.
    detector.UpDate(MakeMotionInfo<IKWMotionInfo>(FacesItem({{1, "IFT_GENDER_FEMALE", 30}, {2, nullptr, 0}})), -1);
    EXPECT_EQ(detector.GetGenderStat(TIFTGender::IFT_GENDER_MALE), 0);
    EXPECT_EQ(detector.GetGenderStat(TIFTGender::IFT_GENDER_FEMALE), 1);
    EXPECT_EQ(detector.GetGenderStat(TIFTGender::IFT_GENDER_UNIDENTIFIED), 2);  // the missing and the unknown name
    EXPECT_EQ(detector.GetAgeStat(TIFTGender::IFT_GENDER_UNIDENTIFIED), 40);   // age 0 not averaged
    // The age average stays with the gender the track had when first seen.
    EXPECT_EQ(detector.GetAgeStat(TIFTGender::IFT_GENDER_MALE), 30);

    // hidden faces still count, and draw nothing
    TKWFaceTrackerCustomizeInfo custom;
    custom.DoNotShowFace = true;
    detector.SetCustomizeInfo(custom);
    TKWAnalyticsCanvasRecorder rec;
    detector.Draw(rec, KRender, nullptr);
    EXPECT_TRUE(rec.Of(TKind::FilledPolygon).empty());
    EXPECT_TRUE(rec.Of(TKind::Text).empty());
}

class KWFaceTrackerOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(640, 480); }
};

TEST_F(KWFaceTrackerOnDevice, AMaleFaceTintedBlueWithItsLabelUnderIt) {
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), MakeMotionInfo<IKWMotionInfo>(FacesItem({{1, "IFT_GENDER_MALE", 30, true}})),
                                          -1, Canvas.get());
    // Null settings take the fallbacks of Draw, which include the direction arrow checked at the
    // end.
    detector->Draw(*Canvas, RenderData(), nullptr);
    const auto pic = Picture();
    // The middle of the face shows only the fill, blended over black; Near allows for rounding.
    EXPECT_TRUE(Near(pic.At(90, 90), OverBlack(0x400000FF))) << std::hex << pic.At(90, 90);
    EXPECT_EQ(pic.At(90, 40), 0xFF0000FFu);  // the border
    // the label box under the lower edge, with white text in it
    const TRect label = Ink(pic, {0, 142, 640, 200});
    EXPECT_GT(label.Width(), 40);
    // The face spans 40 to 140, so the label has to be centred on 90, give or take rounding.
    EXPECT_LT(std::abs((label.Left + label.Right) / 2 - 90), 3);
    EXPECT_GT(Count(pic, 0xFFFFFFFF, label), 20);
    // the yellow arrow straight down from the box (rotation 0)
    EXPECT_GT(Count(pic, 0xFFFFFF00, {80, 150, 100, 240}), 20);
}

}  // namespace
}  // namespace kw::visual

/*
 * Checks which counts the two counters read, the label texts and where the object counter puts
 * them. Counter builds an item with a line and its crossings. Labels sends it through bytes,
 * creates the motion info and its display detector, draws on a recorder and returns the text calls
 * in drawing order. The tests therefore rely on "OUT" being drawn before "IN".
 */
#include "sdk/visual/analytics/KWCounterInfo.h"

#include <gtest/gtest.h>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"

namespace kw::visual {
namespace {

using TKind = TKWAnalyticsCanvasRecorder::TKind;

// A counting line from (0, 0) to (100, 0) on a panel where pixels are virtual units.
IKWDataPtr Counter(const char* AClass, const std::vector<std::pair<const char*, int32_t>>& ACrossings) {
    IKWDataPtr item = CreateKWData();
    item->WriteString("Class", AClass);
    IKWDataPtr data = item->WriteKWData("Data");
    IKWDataPtr lines = data->WriteKWData("Lines");
    // The two points share y = 0, so the middle of the line is (50, 0) and the sides are plainly
    // above and below.
    for (int32_t x : {0, 100}) {
        IKWDataPtr p = lines->AddKWData();
        p->WriteInteger("X", x), p->WriteInteger("Y", 0);
    }
    IKWDataPtr crossings = data->WriteKWData("Crossings");
    for (const auto& [name, value] : ACrossings) crossings->WriteInteger(name, value);
    return item;
}

const TKWMotionInfoRenderingData KRender = CreateRenderData({0, 0, 16384, 12288}, TKWRotationType::rt0, false);

std::vector<TKWAnalyticsCanvasRecorder::TCall> Labels(const char* AClass, const IKWDataPtr& AItem,
                                                        TKWBaseDisplayDetectorSettings* ASettings) {
    InitMotionInfoClassLists();
    // Saving to bytes and reading back makes the counter work on a tree that was parsed, not on
    // the one built here.
    const IKWMotionInfoPtr info = visual::CreateMotionInfo(CreateKWDataFromBytes(AItem->SaveToBytes()), nullptr);
    EXPECT_TRUE(info);
    auto detector = CreateDisplayDetectorByClassName(TGUID{}, AClass, info, -1, nullptr);
    TKWAnalyticsCanvasRecorder canvas;
    detector->Draw(canvas, KRender, ASettings);
    return canvas.Of(TKind::Text);
}

TEST(KWCounterInfo, PeopleCountersReadInAndOutOrTheTripwiresNames) {
    // The same counts under both pairs of names must give the same labels: "RTL" stands in for
    // "OUT" and "LTR" for "IN".
    for (const auto& crossings : {std::vector<std::pair<const char*, int32_t>>{{"IN", 5}, {"OUT", 3}},
                                  std::vector<std::pair<const char*, int32_t>>{{"LTR", 5}, {"RTL", 3}}}) {
        auto settings = CreateDisplayDetectorSettingsClass("AlarmDetectorPeopleCounter");
        auto* people = dynamic_cast<TKWPeopleCounterDisplayDetectorSettings*>(settings.get());
        ASSERT_TRUE(people);
        EXPECT_TRUE(people->ShowTripCounts);
        EXPECT_FALSE(people->ShowObjectType);
        const auto labels = Labels("AlarmDetectorPeopleCounter", Counter("AlarmDetectorPeopleCounter", crossings), people);
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_EQ(labels[0].Text, "OUT:3");
        EXPECT_EQ(labels[1].Text, "IN:5");
    }
}

TEST(KWCounterInfo, ObjectCountersShowTheFourClassesOrTheirSumOnEachSide) {
    // The totals 99 and 98 are decoys: the object counter must add up its own classes, 1 + 2 + 3 +
    // 4 = 10 out and 7 in. The other "In_" names are left out and must read as 0.
    const IKWDataPtr item = Counter("AlarmDetectorObjectCounter", {{"Out_Human", 1}, {"Out_Vehicle", 2}, {"Out_SmallObject", 3},
                                                                   {"Out_Other", 4}, {"In_Human", 7}, {"OUT", 99}, {"IN", 98}});
    TKWObjectCounterDisplayDetectorSettings settings;
    settings.ShowDetails = false;
    auto sums = Labels("AlarmDetectorObjectCounter", item, &settings);
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[0].Text, "All OUT : 10");
    EXPECT_EQ(sums[1].Text, "All IN : 7");
    // on opposite sides of the line, clear of its middle (50, 0)
    const TRect out = sums[0].TextRect, in = sums[1].TextRect;
    // Left + Right is twice the centre, so 100 means x = 50; the signs of Top + Bottom below tell
    // the sides apart.
    EXPECT_EQ(out.Left + out.Right, 100);
    EXPECT_EQ(in.Left + in.Right, 100);
    EXPECT_LT(out.Top + out.Bottom, 0);
    EXPECT_GT(in.Top + in.Bottom, 0);
    // the recorder measures 7 pixels a character, 15 a line: half a diagonal x 1.1 off the line
    const double expected = std::hypot(7.0 * 12, 15.0) / 2 * 1.1;
    // "All OUT : 10" has 12 characters, so it measures 84 x 15 and its centre belongs about 46.9
    // above the line. The tolerance of 1 allows for whole-pixel rectangles.
    EXPECT_NEAR((out.Top + out.Bottom) / 2.0, -expected, 1);

    settings.ShowDetails = true;
    const auto details = Labels("AlarmDetectorObjectCounter", item, &settings);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[1].Text, "IN\r\nHuman : 7\r\nVehicle : 0\r\nSmall Object : 0\r\nOther : 0");

    // its settings tree holds "ShowDetails" alone; the trip counts stay shown
    settings.ShowDetails = false;
    EXPECT_EQ(settings.SaveToKWData()->GetNames(), std::vector<std::string>{"ShowDetails"});
    TKWObjectCounterDisplayDetectorSettings back;
    back.LoadFromKWData(CreateKWDataFromBytes(settings.SaveToKWData()->SaveToBytes()));
    EXPECT_FALSE(back.ShowDetails);
    // ShowTripCounts is not in the saved tree; it is true because the people counter's settings
    // constructor sets it and loading leaves it alone.
    EXPECT_TRUE(back.ShowTripCounts);
}

}  // namespace
}  // namespace kw::visual

/*
 * Writes detector records to a CData tree and reads them back, then checks what the filtered
 * descriptions do. The round trip fills two list elements and compares a second record built from
 * the tree. The other test starts log recording before its calls and afterwards matches the
 * recorded lines in call order.
 */
#include "main/lib/base/fairy/detector_records.h"

#include <gtest/gtest.h>

#include <mutex>

#include "main/lib/base/fairy/fairy_test_support.h"

namespace kwlib {
namespace {

TEST(DetectorStates, RoundTripKeepsOrderAndFields) {
    DetectorStatesFairy states;
    const CGuid first = CGuid(std::string("{0F6C4A2E-8C54-4C0D-9B0B-5B7A8E3C2D11}"));
    const CGuid second = CGuid(std::string("{A1B2C3D4-0000-4C0D-9B0B-5B7A8E3C2D22}"));
    auto& a = states.Detectors.Add();
    a.State.Set("Normal");
    a.Description.Set("Entrance");
    a.DetectorID.value = first;
    auto& b = states.Detectors.Add();
    b.State.Set("Disabled");
    b.DetectorID.value = second;

    DetectorStatesFairy back;
    back.FromCData(states.ToCData());
    // Stops the test on a wrong count, as the lines below index elements 0 and 1.
    ASSERT_EQ(back.Detectors.Count(), 2u);
    EXPECT_EQ(back.Detectors[0].State.value, "Normal");
    EXPECT_EQ(back.Detectors[0].Description.value, "Entrance");
    EXPECT_EQ(back.Detectors[0].DetectorID.value, first);
    EXPECT_EQ(back.Detectors[1].State.value, "Disabled");
    EXPECT_EQ(back.Detectors[1].Description.value, "");
    EXPECT_EQ(back.Detectors[1].DetectorID.value, second);
}

// No record or item has a filtered description yet: each call logs one warning and gives nothing.
TEST(DetectorStates, FilteredDescriptionLogsAndIsEmpty) {
    test::RecordLogLines();
    DetectorStateExtendedFairy state;
    // The flags belong to the record's own item side; its State field keeps 0, so the second and
    // third log lines differ in their flags.
    state.SetFlags(0x21);
    const CData tree = state.ToCDataBlank(AFairyAccessFilter{0x10});
    EXPECT_EQ(tree.Count(), 0);
    CData target;
    // The call goes through the base because an override of the two-argument ToCDataBlank hides
    // the overload that takes a filter.
    static_cast<const AFairyItem&>(state.State).ToCDataBlank(tk::State, target, AFairyAccessFilter{0x10});
    EXPECT_EQ(target.Count(), 0);
    static_cast<const AFairyItem&>(state).ToCDataBlank(tk::State, target, AFairyAccessFilter{0x10});
    // The lock stays held to the end of the test and so covers the reads of the recorded lines.
    std::lock_guard<std::mutex> lock(test::Recorded().lock);
    ASSERT_EQ(test::Recorded().lines.size(), 3u);
    EXPECT_EQ(test::Recorded().lines[0].first, 2);
    EXPECT_EQ(test::Recorded().lines[0].second,
              "virtual CData ACDataFairy::ToCDataBlank(const AFairyAccessFilter&) const called but no implementation "
              "exists! (filter: 0x00000010)");
    EXPECT_EQ(test::Recorded().lines[1].second,
              "virtual void AFairyItem::ToCDataBlank(Token, CData&, const AFairyAccessFilter&) const called but no "
              "implementation exists! (flags: 0x00000000 filter: 0x00000010)");
    EXPECT_EQ(test::Recorded().lines[2].second,
              "virtual void AFairyItem::ToCDataBlank(Token, CData&, const AFairyAccessFilter&) const called but no "
              "implementation exists! (flags: 0x00000021 filter: 0x00000010)");
}

}  // namespace
}  // namespace kwlib

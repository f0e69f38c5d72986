/*
 * Checks how enumerations and nested record lists read, write, copy, reset and describe
 * themselves, mostly by comparing the shown text of a tree with a literal. The list tests share
 * one small record and a tree builder, and follow element identity, kept values and the is-set
 * flag through several reads. The last test checks the name tables of the detector records and the
 * log line for an unknown state.
 */
#include "main/lib/base/fairy/fairy_enum.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/detector_records.h"
#include "main/lib/base/fairy/fairy_test_support.h"

namespace kwlib {
namespace {

using test::Show;

// The order of the members is the order in the written tree, so the expected texts below have
// Lines before AlarmDirection.
struct CTripwire : CDataFairy<CTripwire> {
    CFairyNestedArray<CLineConfiguration> Lines{*this, tk::Lines};
    CEnumeration<CrossDirection::Enum> AlarmDirection{*this, tk::AlarmDirection, CrossDirection::Both,
                                                      CrossDirectionTable()};
};

// Builds one unnamed tree per entry of x0s. X1 is x0 + 100, so {1, 2} gives 101 and 102; without
// withX1 the key is absent, which lets a test tell kept values from defaults.
CData LinesTree(std::initializer_list<int> x0s, bool withX1) {
    CData tree;
    CData& list = *tree.AddData(tk::Lines);
    for (int x0 : x0s) {
        CData& line = *list.AddData();
        line.Add(tk::X0, int32_t{x0});
        if (withX1) line.Add(tk::X1, int32_t{x0 + 100});
    }
    return tree;
}

TEST(FairyEnumeration, ReadsOnlyExactNames) {
    struct {
        const char* label;
        std::function<void(CData&)> put;
        bool taken;
    } cases[] = {
        {"LeftToRight", [](CData& t) { t.Add(tk::AlarmDirection, "LeftToRight"); }, true},
        {"lower case", [](CData& t) { t.Add(tk::AlarmDirection, "lefttoright"); }, false},
        {"number 1", [](CData& t) { t.Add(tk::AlarmDirection, int32_t{1}); }, false},
        {"trailing blank", [](CData& t) { t.Add(tk::AlarmDirection, "LeftToRight "); }, false},
        {"empty text", [](CData& t) { t.Add(tk::AlarmDirection, ""); }, false},
        {"missing key", [](CData& t) { t.Add(tk::Mode, "LeftToRight"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh record for each case, so that a flag or value taken by one case can't hide a
        // failure in the next.
        CTripwire r;
        CData tree;
        c.put(tree);
        // The capture spans only the read: a refused name must leave the record alone without
        // printing anything.
        testing::internal::CaptureStderr();
        r.FromCData(tree);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(r.AlarmDirection.IsSet(), c.taken);
        EXPECT_EQ(r.AlarmDirection.Value(), c.taken ? CrossDirection::LeftToRight : CrossDirection::Both);
    }
}

TEST(FairyEnumeration, WritesNamesAndDescribesTheTable) {
    CTripwire r;
    r.AlarmDirection = CrossDirection::RightToLeft;
    EXPECT_EQ(Show(r.ToCData()), "{Lines:{},AlarmDirection:\"RightToLeft\"}");
    // 7 has no entry in the table, so writing falls back to the name of the default, Both.
    r.AlarmDirection = static_cast<CrossDirection::Enum>(7);
    EXPECT_EQ(Show(r.ToCData()), "{Lines:{},AlarmDirection:\"Both\"}");

    EnvironmentFairy env;
    CData blank;
    env.Environment.ToCDataBlank(tk::Environment, blank);
    EXPECT_EQ(Show(blank), R"({Environment:{Values:{"ceIndoor","ceOutdoor","ceTraffic","ceTesting"},Default:"ceOutdoor"}})");

    CData source;
    source.Add(tk::Environment, "ceTesting");
    env.FromCData(source);
    EXPECT_EQ(env.Environment.Value(), CameraEnvironment::ceTesting);
    // Goes through the conversion operator, not Value(), and shows that a negative enumerator
    // survives being held as int32_t.
    EXPECT_EQ(static_cast<int>(env.Environment), -1);
}

TEST(FairyEnumeration, UnlistedEntriesAndDefaultsOutsideTheTable) {
    enum Color : int { Red = 1, Green = 2, Blue = 3 };
    struct R : CDataFairy<R> {
        // Blue is the default but has no entry, which triggers the assertion; Green has an entry
        // that is not listed, so the description offers Red alone.
        CEnumeration<Color> Shade{*this, tk::Color, Blue, {{Red, "Red"}, {Green, "Green", false}}};
    } r;
    CData blank;
    testing::internal::CaptureStderr();
    r.Shade.ToCDataBlank(tk::Color, blank);
    // The 163 is the literal passed by CEnumerationBase::ToCDataBlank, not a position in the
    // source, so it must stay the same in both places.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "------------> ASSERTION FAILED at main/lib/base/fairy/fairy_enum:163 : false is false!\n");
    EXPECT_EQ(Show(blank), R"({Color:{Values:{"Red"},Default:""}})");
    EXPECT_EQ(Show(r.ToCData()), R"({Color:""})");  // neither value nor default has a name

    CData source;
    source.Add(tk::Color, "Green");
    r.FromCData(source);
    EXPECT_EQ(r.Shade.Value(), Green);  // unlisted names are still read
}

TEST(FairyEnumeration, CopyKeepsValuesOutsideTheTable) {
    EnvironmentFairy target;
    target.Environment = CameraEnvironment::ceTraffic;
    struct Wider : CDataFairy<Wider> {
        CEnumeration<CameraEnvironment::Enum> Environment{
            *this, tk::Environment, CameraEnvironment::ceIndoor,
            {{CameraEnvironment::ceIndoor, "ceIndoor"}, {static_cast<CameraEnvironment::Enum>(9), "ceSpace"}}};
    } wider;
    wider.Environment = static_cast<CameraEnvironment::Enum>(9);
    // Without withDefault the target keeps its own table, where 9 has no entry, so ceTraffic
    // stays.
    target.Environment.CopyFrom(wider.Environment, false);
    EXPECT_EQ(target.Environment.Value(), CameraEnvironment::ceTraffic);
    target.Environment.CopyFrom(wider.Environment, true);  // the table comes along first
    EXPECT_EQ(static_cast<int>(target.Environment.Value()), 9);
    EXPECT_EQ(target.Environment.Default(), CameraEnvironment::ceIndoor);
    EXPECT_EQ(target.Environment.Table().size(), 2u);
    EXPECT_FALSE(target.Environment.IsSet());
    // Reset goes back to the default that came with the copy, ceIndoor, and raises the flag that
    // the copy had left down.
    target.Reset();
    EXPECT_TRUE(target.Environment.IsSet());
    EXPECT_EQ(target.Environment.Value(), CameraEnvironment::ceIndoor);
}

TEST(FairyNestedArray, SameLengthReusesElementsOtherLengthRebuilds) {
    CTripwire r;
    // Zero elements against two trees is a change of length, so the list is built anew and the
    // second X1 becomes 2 + 100.
    r.FromCData(LinesTree({1, 2}, true));
    ASSERT_EQ(r.Lines.Count(), 2u);
    EXPECT_TRUE(r.Lines.IsSet());
    EXPECT_EQ(r.Lines[1].X1.value, 102);
    // Kept to prove that the next read reuses the element. It is valid only until a read with
    // another length, which destroys the old elements.
    const CLineConfiguration* first = &r.Lines[0];

    r.FromCData(LinesTree({5, 6}, false));
    EXPECT_EQ(&r.Lines[0], first);
    EXPECT_EQ(r.Lines[0].X0.value, 5);
    EXPECT_EQ(r.Lines[1].X1.value, 102);  // missing key: kept

    r.FromCData(LinesTree({7, 8, 9}, false));
    ASSERT_EQ(r.Lines.Count(), 3u);
    EXPECT_EQ(r.Lines[1].X0.value, 8);
    EXPECT_EQ(r.Lines[1].X1.value, 0);  // rebuilt with the defaults
    EXPECT_EQ(Show(r.ToCData()),
              "{Lines:{{X0:7,X1:0,Y0:0,Y1:0},{X0:8,X1:0,Y0:0,Y1:0},{X0:9,X1:0,Y0:0,Y1:0}},AlarmDirection:\"Both\"}");

    CTripwire fresh;
    fresh.FromCData(LinesTree({}, false));  // same (zero) length: nothing changed
    EXPECT_FALSE(fresh.Lines.IsSet());
    // Three elements against none differ in length, so unlike the read before, this one empties
    // the list and marks it set.
    r.FromCData(LinesTree({}, false));
    EXPECT_TRUE(r.Lines.Empty());
    EXPECT_TRUE(r.Lines.IsSet());
}

TEST(FairyNestedArray, NonTreeElementRaisesWithItsPositionAndLeavesNoHoles) {
    CData bad;
    CData& list = *bad.AddData(tk::Lines);
    list.AddData()->Add(tk::X0, int32_t{11});
    // Position 1 holds a plain number between two trees, so a read succeeds at 0, raises at 1 and
    // never gets to 2.
    list.Add(int32_t{3});
    list.AddData()->Add(tk::X0, int32_t{13});

    CTripwire rebuilt;
    // One element against three items forces the rebuilding path; the default element added here
    // is cleared before the first tree is read.
    rebuilt.Lines.Add();
    try {
        rebuilt.FromCData(bad);
        FAIL() << "no exception";
    } catch (const CDataException& e) {
        EXPECT_STREQ(e.what(), "Exception - Unknown index: 1");
    }
    ASSERT_EQ(rebuilt.Lines.Count(), 1u);  // the list ends before the failing place
    EXPECT_EQ(rebuilt.Lines[0].X0.value, 11);
    // MarkSet comes after the loop in FromCData, so the exception skips it although one element
    // was read.
    EXPECT_FALSE(rebuilt.Lines.IsSet());
    EXPECT_EQ(Show(rebuilt.ToCData()), "{Lines:{{X0:11,X1:0,Y0:0,Y1:0}},AlarmDirection:\"Both\"}");

    CTripwire sameLength;
    // Three elements match the three items, so this record is read in place. The values 90, 91 and
    // 92 show afterwards which elements were touched.
    for (int i = 0; i < 3; ++i) sameLength.Lines.Add().X0.value = 90 + i;
    EXPECT_THROW(sameLength.FromCData(bad), CDataException);
    ASSERT_EQ(sameLength.Lines.Count(), 3u);
    // Nothing is rolled back: the first element already has the new 11, while the last still has
    // its 92.
    EXPECT_EQ(sameLength.Lines[0].X0.value, 11);
    EXPECT_EQ(sameLength.Lines[2].X0.value, 92);
}

TEST(FairyNestedArray, CopiesMakeNewElementsAndDescriptionsShareOneOptionsTree) {
    CTripwire source;
    source.FromCData(LinesTree({1, 2}, false));  // X0 set, X1 unset
    // Writing the value directly leaves X1 unset, so the partial copy below must skip the 55 and
    // the whole copy must bring it.
    source.Lines[0].X1.value = 55;

    CTripwire partial;
    partial.Lines.CopyFrom(source.Lines, false);
    ASSERT_EQ(partial.Lines.Count(), 2u);
    EXPECT_NE(&partial.Lines[0], &source.Lines[0]);
    EXPECT_EQ(partial.Lines[0].X0.value, 1);
    EXPECT_EQ(partial.Lines[0].X1.value, 0);  // unset in the source: T's default
    EXPECT_FALSE(partial.Lines.IsSet());

    CTripwire whole;
    whole.CopyFrom(source);
    EXPECT_EQ(whole.Lines[0].X1.value, 55);

    CData blank;
    whole.Lines.ToCDataBlank(tk::Lines, blank);
    // Each of the two elements adds its four items to the same Options tree, so the keys appear
    // twice, eight entries in all.
    EXPECT_EQ(Show(blank),
              "{Lines:{Options:{X0:{Default:0},X1:{Default:0},Y0:{Default:0},Y1:{Default:0},"
              "X0:{Default:0},X1:{Default:0},Y0:{Default:0},Y1:{Default:0}}}}");

    whole.Reset();
    EXPECT_TRUE(whole.Lines.Empty());
    EXPECT_TRUE(whole.Lines.IsSet());
}

TEST(DetectorRecords, StateNamesAndTables) {
    // Recording has to start before the call below, whose log line is checked afterwards.
    test::RecordLogLines();
    EXPECT_STREQ(DetectorStateName(static_cast<DetectorState::Enum>(9)), "dsError");
    {
        // The recorded lines are read under their lock, which the inner block releases before the
        // table checks.
        std::lock_guard<std::mutex> lock(test::Recorded().lock);
        ASSERT_EQ(test::Recorded().lines.size(), 1u);
        EXPECT_EQ(test::Recorded().lines[0], (std::pair<int, std::string>(1, "Undefined state")));
    }
    const char* const states[] = {"dsNotConfigured", "dsInit",   "dsError",   "dsUnableToOperate",
                                  "dsNormal",        "dsSignal", "dsDisabled"};
    ASSERT_EQ(DetectorStateTable().size(), 7u);
    for (int i = 0; i < 7; ++i) {
        // Each entry's index equals its value, 0 to 6, so reordering the table or the enumerators
        // fails here.
        EXPECT_EQ(DetectorStateTable()[i].value, i);
        EXPECT_STREQ(DetectorStateTable()[i].name, states[i]);
    }
    ASSERT_EQ(DetectorEventTypeTable().size(), 3u);
    EXPECT_STREQ(DetectorEventTypeTable()[2].name, "detRestore");
    EXPECT_EQ(CrossDirectionTable()[0].value, CrossDirection::Both);
}

}  // namespace
}  // namespace kwlib

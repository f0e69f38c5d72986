// The tracking base: the filters, the configuration's modes, and the life of figure states.
#include "main/lib/vca/a_vca_tracking.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"
#include "main/lib/vca/vca_tripwire.h"

namespace kwlib {
namespace {

using Rig = test::TTrackerDetectorRig<CVCATripwire>;

// The configuration is taken by value, so the line configuration shared by the cases below stays
// without types.
CData WithTypes(CData config, std::initializer_list<const char*> types) {
    CData& list = *config.AddData(tk::ObjectTypes);
    for (const char* t : types) list.Add(t);
    return config;
}

// Covers two detector classes with different modes, one with no types configured and one with a
// single type that Reset must leave alone.
TEST(AVCATracking, ResetFillsEmptyTypesAndAlwaysTakesTheClassModes) {
    const CData line = test::LinesConfig({{0, 0, 16384, 0}});
    struct Case {
        const char* className;
        CData config;
        std::vector<CTrackerParameters::EFigureType> types;
        bool center, shadow;
    };
    const Case cases[] = {
        {"AlarmDetectorTripwire", line, {CTrackerParameters::Small, CTrackerParameters::Normal, CTrackerParameters::Large}, false, false},
        {"AlarmDetectorTrafficLine", WithTypes(line, {"Normal"}), {CTrackerParameters::Normal}, true, false},
    };
    for (const Case& c : cases) {
        Rig rig(c.className);
        CData config = c.config;
        // The configuration asks for the opposite of each class mode, so the checks below can pass
        // only if Reset overwrites both values.
        config.Add(tk::Center, !c.center);
        config.Add(tk::ShadowFilter, !c.shadow);
        ASSERT_TRUE(Succeeded(rig.Configure(config))) << c.className;
        const CVCATripwireConfiguration& k = rig.Analytic().config;
        EXPECT_EQ(k.ObjectTypes.values, c.types) << c.className;
        EXPECT_EQ(k.Center.value, c.center);
        EXPECT_EQ(k.ShadowFilter.value, c.shadow);
        EXPECT_TRUE(k.Center.IsSet() && k.ShadowFilter.IsSet());
    }
    // A failing Reset (no line) still takes the modes.
    Rig rig("AlarmDetectorTrafficLine");
    // This configuration has no lines, and its Center is the opposite of the class's. The expected
    // message comes from the tripwire's Reset, which runs the tracking base's Reset first, so the
    // modes are already copied when it fails.
    CData bad;
    bad.Add(tk::Center, false);
    const CommandResult r = rig.Analytic().SetConfiguration(bad);
    EXPECT_EQ(r.code, kApiOwnException);
    EXPECT_EQ(r.exception.message, "There must be at least one tripwire configured!");
    EXPECT_TRUE(rig.Analytic().config.Center.value);
    EXPECT_TRUE(rig.Analytic().config.Center.IsSet());
}

// Calls AcceptsFigure directly on hand-made figures, with one size class selected and the wanted
// colours changed from case to case.
TEST(AVCATracking, FigureFilterBySizeClassAndColour) {
    Rig rig("AlarmDetectorTripwire");
    ASSERT_TRUE(Succeeded(rig.Configure(WithTypes(test::LinesConfig({{0, 0, 100, 0}}), {"Large"}))));
    CVCATripwire& d = rig.Analytic();
    const auto figure = [](int32_t type, std::vector<int32_t> colours) {
        auto f = std::make_unique<CTrackerStateFigure>(int64_t{1});
        f->type = type;
        // Codes as the filter sees them, also codes the tracker's own table does not hold.
        for (int32_t c : colours) f->colours.push_back(ColorRecord{"", c, 0});
        return f;
    };
    struct Case {
        std::vector<int> wanted;  // empty: the initial list
        bool initial;
        int32_t type;
        std::vector<int32_t> colours;
        bool accepted;
    };
    // With the initial list, colours 1 and 4 are both absent and the figure is turned down, while
    // 4 and 12 pass on 12. With only 7 wanted, a lone 0 passes, but 0 with 4 does not, nor does a
    // figure without colours.
    const Case cases[] = {
        {{}, true, 3, {1, 4}, false},  {{}, true, 3, {4, 12}, true}, {{7}, false, 3, {0}, true},
        {{7}, false, 3, {0, 4}, false}, {{7}, false, 3, {}, false},   {{}, false, 3, {}, true},
        // Type 0 passes the type test whatever the selection; Normal is not in it.
        {{}, false, 0, {}, true},       {{}, false, 2, {}, false},
    };
    for (const Case& c : cases) {
        // An empty wanted list has two meanings here: the initial list if the case says so,
        // otherwise no colour restriction. The initial list is written out again because earlier
        // cases overwrite it.
        if (!c.initial) d.config.ObjectColors.value = c.wanted;
        else d.config.ObjectColors.value = {7, 11, 8, 9, 12, 10, 3, 5, 2, 0};
        EXPECT_EQ(d.AcceptsFigure(*figure(c.type, c.colours)), c.accepted)
            << "type " << c.type << " colours " << c.colours.size();
    }
    // The flag is set by AcceptsFigure itself, once a figure has passed the type test.
    EXPECT_TRUE(d.config.ObjectColors.IsSet());
}

// Follows two figures last seen at 10000, one that stops being tracked and one that the tracker
// removes.
TEST(AVCATracking, StatesCloseAfter15SecondsUnseenOrWhenRemoved) {
    Rig rig("AlarmDetectorTripwire");
    ASSERT_TRUE(Succeeded(rig.Configure(test::LinesConfig({{0, 0, 100, 0}}))));
    CVCATripwire& d = rig.Analytic();
    rig.script.See(1, {10, 10, 20, 20});
    rig.script.See(2, {30, 10, 40, 20});
    rig.Step(10000);
    ASSERT_EQ(d.FigureStates().size(), 2u);
    // Figure 1 stops being tracked; figure 2 is removed by the tracker.
    rig.script.See(1, {10, 10, 20, 20}).tracked = false;
    rig.script.Remove(2);
    // Figure 2 closes at once because its id is among the deleted ones; figure 1 has been unseen
    // for only 2000 ms.
    rig.Step(12000);
    EXPECT_EQ(d.FigureStates().size(), 1u);
    // The limit is now 25000 - 15000 = 10000, and a lastSeen of exactly 10000 is not below it, so
    // figure 1 stays.
    rig.Step(25000);
    EXPECT_EQ(d.FigureStates().count(1), 1u);
    EXPECT_TRUE(d.TakeClosedFigures(false).empty());  // Process took figure 2 already
    // One millisecond later the limit is 10001 and figure 1 closes. Process takes the closed list
    // before it updates the figures, so this state is still there for the test to take.
    rig.Step(25001);
    EXPECT_TRUE(d.FigureStates().empty());
    const FigureStateList closed = d.TakeClosedFigures(false);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]->figureId, 1);
    EXPECT_TRUE(d.TakeClosedFigures(false).empty());
}

TEST(AVCATracking, LongHistoriesAreExaminedFromTheirNewest2999Items) {
    test::CScriptedTracker script(16384, 16384);
    for (int i = 0; i < 5000; ++i) {
        script.See(9, {i % 50, 0, i % 50 + 4, 4});
        script.Publish(i * 40);
    }
    test::CRecordingReceiver receiver;
    CImageDataCache cache;
    CDetectorArgs args{&receiver, &cache, script.tracker};
    TAlarmDetectorTracker<CVCATripwire> detector(*FindAlarmDetectorKind("AlarmDetectorTripwire"), args, CGuid(), false);
    const auto state = script.tracker->GetState();
    // UpdateFigures is called without Process, so the index is the starting one, 5000 - 2999 =
    // 2001, before any path has moved it on.
    const FigureStateList active = detector.GetTypedAnalytics().UpdateFigures(*state);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]->historyIndex, 2001u);
    // The cut starts at 3000 items: 2999 are examined from index 0, while 3000 give 3000 - 2999 =
    // 1.
    EXPECT_EQ(FirstExaminedIndex(2999), 0u);
    EXPECT_EQ(FirstExaminedIndex(3000), 1u);
}

}  // namespace
}  // namespace kwlib

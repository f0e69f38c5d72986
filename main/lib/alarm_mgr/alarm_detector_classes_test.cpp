/*
 * Checks the detector configuration records and one tracker-based detector against fixed
 * expectations. The first three tests build records from the kind table, turn them into trees or
 * read trees into them, and compare key order, defaults and limits. The last one drives a detector
 * through Process, Configure and Activate in that order, with a recording receiver to count what
 * it reports.
 */
#include "main/lib/detector/alarm_detector_classes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "main/lib/alarm_mgr/testing/line_crossing_detector.h"
#include "main/lib/base/fairy/fairy_test_support.h"

namespace kwlib {
namespace {

using test::Show;

// Joins the key names of the top level in stored order, without descending into subtrees, so a
// comparison catches a moved key as well as a missing one. An empty tree gives an empty string.
std::string Keys(const CData& tree) {
    std::string keys;
    for (int i = 0; i < tree.Count(); ++i) keys += (i ? "," : "") + tree.GetKeyName(tree.At(i).key);
    return keys;
}

const std::string kCommonKeys =
    "Class,Version,DetectorClassID,BuiltIn,DetectorID,DisplayName,Description,ViolationTimeMs,RestoreDelayMs,FpsLimit,"
    "Enabled";

TEST(AlarmDetectorKinds, RecordsCarryTheClassDefaults) {
    EXPECT_EQ(AlarmDetectorKinds().size(), 21u);
    std::set<std::string> names;
    for (const CAlarmDetectorKind& kind : AlarmDetectorKinds()) {
        names.insert(kind.ClassName());
        // Compares addresses: the lookup has to return the table's own element, not an equal copy,
        // which is why the loop binds by reference.
        EXPECT_EQ(FindAlarmDetectorKind(kind.ClassName()), &kind);
        const CAlarmDetectorKindConfiguration record(kind, false, CGuid());
        const CData tree = record.ToCData();
        EXPECT_EQ(Keys(tree), kCommonKeys) << kind.kindWord;
        EXPECT_EQ(tree.GetString(tk::Class, ""), kind.ClassName());
        EXPECT_EQ(static_cast<uint32_t>(tree.GetInt(tk::DetectorClassID, 0)), DetectorClassId(kind.ClassName()));
        EXPECT_EQ(tree.GetString(tk::Description, ""), kind.description);
        EXPECT_FALSE(record.DetectorID.value.IsZero());
    }
    EXPECT_EQ(names.size(), 21u);
    // Near misses: the bare prefix, the bare suffix, a changed letter case and an extra leading
    // letter. The lookup must match the whole name exactly.
    for (const char* other : {"AlarmDetector", "Tripwire", "AlarmDetectortripwire", "XAlarmDetectorTripwire"})
        EXPECT_EQ(FindAlarmDetectorKind(other), nullptr) << other;

    struct Case {
        const char* className;
        bool builtIn;
        const char* displayName;
        long long violation, restore;
        double fps;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"AlarmDetectorIntelligentMotion", true, "Built-in Intelligent motion detector", 0, 0, 0.0},
             {"AlarmDetectorWrongTurn", false, "Wrong turn detector", 0, 0, 0.0},
             {"AlarmDetectorWrongWay", true, "Built-in Wrong way detector", 0, 0, 0.0},
             {"AlarmDetectorUTurn", false, "UTurn detector", 0, 0, 0.0},
             {"AlarmDetectorANPR", false, "ANPR detector", 0, 0, 0.0},
             {"AlarmDetectorWhiteLineViolation", false, "White line violation detector", 0, 0, 0.0},
             {"AlarmDetectorMotion", false, "Motion detector", 0, 3000, 7.0},
             {"AlarmDetectorSabotage", false, "Sabotage detector", 10000, 5000, 1.0},
             {"AlarmDetectorStolenObject", false, "Stolen object detector", 10000, 0, 5.0},
         }) {
        // With the built-in flag set the display name gains a prefix, as in "Built-in Wrong way
        // detector"; the wrong turn record, built without it, has none. Each className must be a
        // known kind, since the lookup gives null for others and its result is dereferenced here.
        const CAlarmDetectorKindConfiguration r(*FindAlarmDetectorKind(c.className), c.builtIn, CGuid());
        EXPECT_EQ(r.DisplayName.value, c.displayName);
        EXPECT_EQ(r.BuiltIn.value, c.builtIn);
        EXPECT_EQ(r.ViolationTimeMs.value, c.violation) << c.className;
        EXPECT_EQ(r.RestoreDelayMs.value, c.restore) << c.className;
        EXPECT_EQ(r.FpsLimit.value, c.fps) << c.className;
    }

    EXPECT_EQ(Keys(CAlarmDetectorSabotageConfiguration(false, CGuid()).ToCData()),
              kCommonKeys + ",IgnoreTooBright,IgnoreTooDark,IgnoreRedirect,IgnoreOutOfFocus");
    const CData sabotage = CAlarmDetectorSabotageConfiguration(false, CGuid()).ToCData();
    // Cuts the text from the first class-specific key to its end, closing brace included, so an
    // unexpected fifth key would fail too. If the key were missing, find would give npos and
    // substr would throw.
    EXPECT_EQ(Show(sabotage).substr(Show(sabotage).find("IgnoreTooBright")),
              "IgnoreTooBright:false,IgnoreTooDark:true,IgnoreRedirect:false,IgnoreOutOfFocus:false}");
    EXPECT_EQ(Keys(CAlarmDetectorStolenObjectConfiguration(false, CGuid()).ToCData()), kCommonKeys + ",Sensitivity");
    EXPECT_EQ(Keys(CAlarmDetectorIOConfiguration(false, CGuid()).ToCData()), kCommonKeys + ",InputPort");

    // A given identity is kept; the zero identity becomes a fresh one per record.
    const CGuid given = CGuid::Create();
    const CAlarmDetectorKind& tripwire = *FindAlarmDetectorKind("AlarmDetectorTripwire");
    EXPECT_EQ(CAlarmDetectorKindConfiguration(tripwire, false, given).DetectorID.value, given);
    EXPECT_NE(CAlarmDetectorKindConfiguration(tripwire, false, CGuid()).DetectorID.value,
              CAlarmDetectorKindConfiguration(tripwire, false, CGuid()).DetectorID.value);
}

TEST(AlarmDetectorKinds, OptionsDescribeEveryItemButTheTexts) {
    const CAlarmDetectorKindConfiguration record(*FindAlarmDetectorKind("AlarmDetectorMotion"), false, CGuid());
    CData options;
    record.ToCDataBlank(tk::Config, options);
    const CData& config = *options.GetData(tk::Config);
    EXPECT_EQ(Keys(config), "Version,DetectorClassID,BuiltIn,DetectorID,ViolationTimeMs,RestoreDelayMs,FpsLimit,Enabled");
    EXPECT_EQ(Show(*config.GetData(tk::ViolationTimeMs)), "{Default:0L,Minimum:0L,Maximum:60000000L}");
    // The default is the motion kind's own 3000 from the table above, while the bounds match those
    // of ViolationTimeMs. FpsLimit has a default but no bounds.
    EXPECT_EQ(Show(*config.GetData(tk::RestoreDelayMs)), "{Default:3000L,Minimum:0L,Maximum:60000000L}");
    EXPECT_EQ(Show(*config.GetData(tk::FpsLimit)), "{Default:7d}");
}

// Values out of limits or of a type the item does not take leave the previous value.
TEST(AlarmDetectorKinds, ReadsKeepThePreviousValueForRefusedValues) {
    struct Case {
        const char* what;
        void (*put)(CData&);
        long long expected;
    };
    // The upper limit is inclusive: 60000000 is taken and 60000001 refused. The 32-bit 77 is
    // refused for its type although it lies in range, while a double and a numeric text are
    // converted.
    for (const Case& c : std::initializer_list<Case>{
             {"above", [](CData& t) { t.Add(tk::ViolationTimeMs, int64_t{60000001}); }, 1234},
             {"negative", [](CData& t) { t.Add(tk::ViolationTimeMs, int64_t{-1}); }, 1234},
             {"32-bit", [](CData& t) { t.Add(tk::ViolationTimeMs, int32_t{77}); }, 1234},
             {"maximum", [](CData& t) { t.Add(tk::ViolationTimeMs, int64_t{60000000}); }, 60000000},
             {"double", [](CData& t) { t.Add(tk::ViolationTimeMs, 500.0); }, 500},
             {"text", [](CData& t) { t.Add(tk::ViolationTimeMs, "2500"); }, 2500},
             {"missing", [](CData&) {}, 1234},
         }) {
        CAlarmDetectorKindConfiguration record(*FindAlarmDetectorKind("AlarmDetectorTripwire"), false, CGuid());
        CData first;
        first.Add(tk::ViolationTimeMs, int64_t{1234});
        first.Add(tk::Enabled, false);
        record.FromCData(first);
        CData second;
        c.put(second);
        // Reads over the values of the first tree without resetting them, so 1234 survives when
        // the second tree is empty or its value is refused.
        record.FromCData(second);
        EXPECT_EQ(record.ViolationTimeMs.value, c.expected) << c.what;
        EXPECT_FALSE(record.Enabled.value) << c.what;  // not in the second tree: kept
    }
}

// The tracker-based wrapper: activation forces "FpsLimit" 0 and sets the state normal once; an
// analytics object that refused its configuration does not run.
TEST(TAlarmDetectorTracker, ActivationAndUnconfiguredRuns) {
    test::AlarmMgrComponents();
    // Declared before the detector, and so destroyed after it, because args passes it the
    // addresses of the receiver and the cache.
    test::CRecordingReceiver receiver;
    CImageDataCache cache;
    CDetectorArgs args;
    args.receiver = &receiver;
    args.cache = &cache;
    args.tracker = std::make_shared<CTracker>(&cache, nullptr, true);
    const CAlarmDetectorKind& kind = *FindAlarmDetectorKind("AlarmDetectorTrafficLine");
    TAlarmDetectorTracker<test::CLineCrossing> d(kind, args, CGuid(), false);
    EXPECT_EQ(d.GetBaseType(), DetectorBaseType::dbtTracker);
    CData status;
    // Starts as true so that the check below proves Process clears it even when it fails.
    bool alarm = true;
    const CommandResult unconfigured = d.Process(status, alarm);
    EXPECT_EQ(unconfigured.code, kApiOwnException);
    EXPECT_EQ(unconfigured.exception.message, "Detector is not configured!");
    EXPECT_FALSE(alarm);
    EXPECT_TRUE(status.Empty());

    CData config;
    config.Add(tk::FpsLimit, 7.0);
    config.AddData(tk::Lines)->AddData()->Add(tk::X1, 10);
    ASSERT_TRUE(Succeeded(d.Configure(config, false)));
    EXPECT_EQ(d.GetConfigurationObject().FpsLimit.value, 0.0);
    EXPECT_TRUE(d.GetConfigurationObject().FpsLimit.IsSet());
    EXPECT_EQ(d.GetInterval(), 0);
    EXPECT_EQ(d.GetDetectorState(), DetectorState::dsNormal);
    // Taken after Configure, so the comparisons below count only what Activate adds: one event and
    // no state change.
    const int changes = receiver.stateChanges;
    const std::size_t events = receiver.events.size();
    ASSERT_TRUE(Succeeded(d.Activate()));
    EXPECT_EQ(receiver.stateChanges, changes);  // already normal
    ASSERT_EQ(receiver.events.size(), events + 1);
    EXPECT_EQ(receiver.events.back()->EventCode.value, 2);
}

}  // namespace
}  // namespace kwlib

/*
 * Checks the behaviour detectors share, using CTestDetector with scripted steps: configuration and
 * its fallback, frame-rate throttling, the matching of signals with restores, and the resulting
 * states. A typical test shows a frame time through CLumaFrames, calls Configure, Run or one of
 * the Send methods, and compares what CRecordingReceiver collected with the state the detector
 * keeps. Configure sends events of its own, so the receiver is usually cleared before the part
 * being checked. Frame times are small host milliseconds, whereas events and statuses carry them
 * with 11644473600000 added.
 */
#include "main/lib/detector/a_alarm_detector_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/alarm_mgr/testing/test_detectors.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

using test::CLumaFrames;
using test::CRecordingReceiver;
using namespace test;

// Every call makes a separate descriptor, so a restore built from Figure(2) can match the signal
// of Figure(2) only by the ID value, not by pointer.
std::shared_ptr<CVCATrackerEventDescriptor> Figure(int64_t id) {
    auto d = std::make_shared<CVCATrackerEventDescriptor>();
    d->ID.value = id;
    return d;
}

CData Fps(double fps) {
    CData tree;
    tree.Add(tk::FpsLimit, fps);
    return tree;
}

// Tests on this fixture start configured, in dsNormal and with no recorded events: SetUp applies
// an empty tree, which keeps the default settings, and then drops the events that configuring
// produced.
class AlarmDetectorBase : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureVcaComponents();
        ASSERT_TRUE(Succeeded(d.Configure(CData(), false)));
        receiver.Clear();
    }
    // The order of these members matters: d is built from the addresses of the other two, and
    // since members are destroyed in reverse order, both outlive the detector.
    CLumaFrames frames;
    CRecordingReceiver receiver;
    CTestDetector d{&receiver, &frames.cache};
};

TEST(AlarmDetectorClass, IdentityNamesAndClassIds) {
    test::EnsureVcaComponents();
    // FNV-1 of the class names, checked against an independent computation.
    struct Case {
        const char* name;
        uint32_t id;
    };
    for (const Case& c : {Case{"AlarmDetectorANPR", 0x75536045}, Case{"AlarmDetectorLane", 0x39C40930},
                          Case{"AlarmDetectorStop", 0x913B9116}, Case{"AlarmDetectorEntry", 0xB9DB1566},
                          Case{"AlarmDetectorUTurn", 0xEBF2CF56}, Case{"AlarmDetectorMotion", 0x2DBF8D50},
                          Case{"AlarmDetectorRedStop", 0xD22ED693}, Case{"AlarmDetectorSabotage", 0xDDE84F72},
                          Case{"AlarmDetectorTripwire", 0xE20C17D4}, Case{"AlarmDetectorWrongWay", 0x8A6B4CDA},
                          Case{"AlarmDetectorIO", 0xF2F5CCC6}}) {
        AAlarmDetectorBaseConfiguration c1(c.name, "X", "", false, CGuid());
        // The class ID is held as a signed number, so hashes with the top bit set are negative;
        // the cast makes them comparable with the unsigned table values.
        EXPECT_EQ(static_cast<uint32_t>(c1.DetectorClassID.value), c.id) << c.name;
    }
    const CGuid given("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    AAlarmDetectorBaseConfiguration builtIn("AlarmDetectorTripwire", "Tripwire", "d", true, given);
    // These two get identical arguments, so only the generated identity can make their DetectorID
    // values differ.
    AAlarmDetectorBaseConfiguration own("AlarmDetectorTripwire", "Tripwire", "d", false, CGuid());
    AAlarmDetectorBaseConfiguration other("AlarmDetectorTripwire", "Tripwire", "d", false, CGuid());
    EXPECT_EQ(builtIn.DisplayName.value, "Built-in Tripwire detector");
    EXPECT_EQ(own.DisplayName.value, "Tripwire detector");
    EXPECT_EQ(builtIn.DetectorID.value, given);
    // A zero identity becomes a new random one.
    EXPECT_NE(own.DetectorID.value, CGuid());
    EXPECT_NE(own.DetectorID.value, other.DetectorID.value);
    // The exact text pins the names, order and types of the serialised items. The class ID appears
    // signed here: 0xE20C17D4 is 3792443348, and subtracting 4294967296 gives -502523948.
    EXPECT_EQ(test::Show(builtIn.ToCData()),
              "{Class:\"AlarmDetectorTripwire\",Version:131072,DetectorClassID:-502523948,BuiltIn:true,"
              "DetectorID:{01234567-89AB-CDEF-0123-456789ABCDEF},DisplayName:\"Built-in Tripwire detector\","
              "Description:\"d\",ViolationTimeMs:0L,RestoreDelayMs:0L,FpsLimit:0d,Enabled:true}");
}

TEST(AlarmDetectorClass, FpsLimitIntervals) {
    struct Case {
        double fps;
        int64_t interval;
    };
    // The interval is 1000 / fps cut down to whole milliseconds: 7 gives 142.86 and so 142, 3
    // gives 333. Zero, negative and NaN rates all mean no limit, expressed as interval 0.
    for (const Case& c : {Case{7.0, 142}, Case{4.0, 250}, Case{3.0, 333}, Case{1.0, 1000}, Case{0.0, 0}, Case{-2.0, 0},
                          Case{std::nan(""), 0},
                          // Below single precision's range: the rate rounds to 0, no limit.
                          Case{1e-50, 0},
                          // An interval beyond 64 bits never comes due again, without overflow.
                          Case{1e-30, std::numeric_limits<int64_t>::max()}})
        EXPECT_EQ(FpsLimitInterval(c.fps), c.interval) << c.fps;
}

// FpsLimit 4 over steps 100 ms apart: Process runs at 0, 300 and 600; the steps between push the
// last status again as predicted, with their own time.
TEST_F(AlarmDetectorBase, ThrottledStepsRepeatTheLastStatusAsPredicted) {
    // The 250 ms count from the last run, not along a fixed grid. After the run at 300, the step
    // at 500 is only 200 ms later and is skipped, while 600 is 300 ms later and runs; a grid of
    // multiples of 250 would have let 500 run.
    ASSERT_TRUE(Succeeded(d.Configure(Fps(4.0), false)));
    EXPECT_EQ(d.GetInterval(), 250);
    receiver.Clear();
    d.step = [&](CData& status, bool& alarm) {
        status.Add(tk::Value, d.runs);
        // A step cannot supply its own Predicted value: the expected texts below show a flag in
        // place of this string.
        status.Add(tk::Predicted, "replaced");
        alarm = true;
    };
    std::vector<std::string> seen;
    for (int64_t t = 0; t <= 600; t += 100) {
        // The three members differ so that the record shows which one it takes: the expected times
        // end in 005, 105 and so on, which is the second member, t + 5.
        frames.Show(CTimestampSet{t + 1, t + 5, t});
        bool alarm = false;
        d.Run(alarm);
        // Skipped steps push a record too, so the count follows the frames shown, seven in the
        // end, and not the three runs.
        ASSERT_EQ(receiver.statuses.size(), static_cast<std::size_t>(t / 100 + 1));
        const CData& record = receiver.statuses.back().tree;
        EXPECT_EQ(receiver.statuses.back().detector, d.GetDetectorId());
        EXPECT_EQ(record.GetString(tk::Class, ""), "AlarmDetectorIO");
        EXPECT_EQ(record.GetString(tk::DisplayName, ""), "IO detector");
        seen.push_back(test::Show(*record.GetData(tk::Data)));
        // Repeating a status does not repeat its alarm: the output is true only on steps where
        // Process ran.
        EXPECT_EQ(alarm, t % 300 == 0) << t;
    }
    const std::string e = "11644473600000";
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "{Value:1,Predicted:false,TimestampMs:t:11644473600005,Version:131072}",
                        "{Value:1,Predicted:true,TimestampMs:t:11644473600105,Version:131072}",
                        "{Value:1,Predicted:true,TimestampMs:t:11644473600205,Version:131072}",
                        "{Value:2,Predicted:false,TimestampMs:t:11644473600305,Version:131072}",
                        "{Value:2,Predicted:true,TimestampMs:t:11644473600405,Version:131072}",
                        "{Value:2,Predicted:true,TimestampMs:t:11644473600505,Version:131072}",
                        "{Value:3,Predicted:false,TimestampMs:t:11644473600605,Version:131072}",
                    }));
    EXPECT_EQ(d.runs, 3);
    EXPECT_EQ(test::Show(d.GetLastStatus()), "{Value:3,Predicted:false,TimestampMs:t:11644473600605,Version:131072}");
}

TEST_F(AlarmDetectorBase, AnEmptyStatusPushesNothingAndForgetsTheLastOne) {
    ASSERT_TRUE(Succeeded(d.Configure(Fps(4.0), false)));
    receiver.Clear();
    bool report = true;
    d.step = [&](CData& status, bool&) {
        // Once report is false the step still runs but leaves the status empty, which differs from
        // a throttled step, where this function is not called at all.
        if (report) status.Add(tk::Value, 1);
    };
    bool alarm;
    frames.Show(0);
    d.Run(alarm);
    report = false;
    // At 300 ms the 250 ms interval has passed, so this is a real run; its empty result replaces
    // the stored status.
    frames.Show(300);
    d.Run(alarm);
    EXPECT_TRUE(d.GetLastStatus().Empty());
    // Only 100 ms after the last run, this step is throttled and would normally repeat the stored
    // status. Nothing is stored any more, so the receiver stays at one record.
    frames.Show(400);
    d.Run(alarm);
    EXPECT_EQ(receiver.statuses.size(), 1u);
    EXPECT_EQ(d.runs, 2);
}

TEST(AlarmDetectorStates, RunDoesNothingWhileEnabledAndNotConfigured) {
    test::EnsureVcaComponents();
    CLumaFrames frames;
    CRecordingReceiver receiver;
    CTestDetector d(&receiver, &frames.cache);
    d.step = [](CData& status, bool&) { status.Add(tk::Value, 1); };
    // Starting from true shows whether Run leaves the output alone or resets it to false.
    bool alarm = true;
    d.Run(alarm);
    EXPECT_TRUE(alarm);  // not written
    EXPECT_EQ(d.runs, 0);
    EXPECT_TRUE(receiver.statuses.empty());
    EXPECT_TRUE(d.IsEnabled());
    EXPECT_FALSE(d.IsRunnable());
    // Disabled it runs (the manager does not schedule it then).
    d.SetEnabled(false);
    EXPECT_TRUE(d.GetConfigurationObject().Enabled.IsSet());
    // Being disabled takes precedence over the missing configuration in the reported state.
    EXPECT_EQ(d.GetDetectorState(), DetectorState::dsDisabled);
    EXPECT_TRUE(d.IsRunnable());
    d.Run(alarm);
    EXPECT_EQ(d.runs, 1);
}

// Each script runs on a configured detector (dsNormal) and lists the events that reach the
// receiver, then the state.
TEST_F(AlarmDetectorBase, SignalsAndRestoresMatchByCode) {
    struct Case {
        const char* what;
        std::function<void(CTestDetector&)> script;
        std::vector<std::string> events;
        DetectorState::Enum state;
        // Number of signals still waiting for their restore when the script ends.
        std::size_t open;
    };
    const CData none;
    // Expected texts read type:code:state, with the state as it stands once the event has taken
    // effect, so the restore that closes the last signal already shows dsNormal. Code 4 behaves
    // differently from the others: it first restores the open signals, which brings the state back
    // to dsNormal, and its own restore returns to that state and not to dsSignal. It is not listed
    // among the active signals either.
    const std::vector<Case> cases = {
        {"another code leaves the signal open",
         [&](CTestDetector& x) { x.SendSignal(100, none), x.SendRestore(101, none); },
         {"detSignal:100:dsSignal", "detRestore:101:dsSignal"}, DetectorState::dsSignal, 1},
        {"two signals need two restores",
         [&](CTestDetector& x) { x.SendSignal(100, none), x.SendSignal(100, none), x.SendRestore(100, none); },
         {"detSignal:100:dsSignal", "detSignal:100:dsSignal", "detRestore:100:dsSignal"}, DetectorState::dsSignal, 1},
        {"the second restore returns to normal",
         [&](CTestDetector& x) {
             // Equal signals are not merged. The first restore removes one of the two, so the
             // state stays dsSignal, and the second empties the list.
             x.SendSignal(100, none), x.SendSignal(100, none), x.SendRestore(100, none), x.SendRestore(100, none);
         },
         {"detSignal:100:dsSignal", "detSignal:100:dsSignal", "detRestore:100:dsSignal", "detRestore:100:dsNormal"},
         DetectorState::dsNormal, 0},
        {"a restore without a signal is still sent", [&](CTestDetector& x) { x.SendRestore(100, none); },
         {"detRestore:100:dsNormal"}, DetectorState::dsNormal, 0},
        {"unable to operate closes every alarm first",
         [&](CTestDetector& x) { x.SendSignal(100, none), x.SendSignal(101, none), x.SendSignal(4, none); },
         {"detSignal:100:dsSignal", "detSignal:101:dsSignal", "detRestore:100:dsSignal", "detRestore:101:dsNormal",
          "detSignal:4:dsUnableToOperate"},
         DetectorState::dsUnableToOperate, 0},
        {"and its restore returns to the saved state",
         [&](CTestDetector& x) { x.SendSignal(100, none), x.SendSignal(4, none), x.SendRestore(4, none); },
         {"detSignal:100:dsSignal", "detRestore:100:dsNormal", "detSignal:4:dsUnableToOperate",
          "detRestore:4:dsNormal"},
         DetectorState::dsNormal, 0},
        {"tracker restores close the signal of their figure only",
         [&](CTestDetector& x) {
             // Both signals share code 100, so the figure has to decide which one the restore
             // closes.
             x.SendTrackerSignal(100, Figure(1)), x.SendTrackerSignal(100, Figure(2)), x.SendTrackerRestore(100, Figure(2));
         },
         {"detSignal:100:dsSignal", "detSignal:100:dsSignal", "detRestore:100:dsSignal"}, DetectorState::dsSignal, 1},
        {"a tracker restore of a figure without a signal closes nothing",
         [&](CTestDetector& x) { x.SendTrackerSignal(100, Figure(1)), x.SendTrackerRestore(100, Figure(3)); },
         {"detSignal:100:dsSignal", "detRestore:100:dsSignal"}, DetectorState::dsSignal, 1},
        {"simple events leave the state", [&](CTestDetector& x) { x.SendSimpleEvent(112, none), x.SendTrackerSimpleEvent(101, Figure(1)); },
         {"detSimpleEvent:112:dsNormal", "detSimpleEvent:101:dsNormal"}, DetectorState::dsNormal, 0},
    };
    for (const Case& c : cases) {
        // A new detector for each script keeps signals left open by one case from changing the
        // next.
        CTestDetector x(&receiver, &frames.cache);
        ASSERT_TRUE(Succeeded(x.Configure(CData(), false)));
        receiver.Clear();
        c.script(x);
        EXPECT_EQ(receiver.EventTexts(), c.events) << c.what;
        EXPECT_EQ(x.GetStoredState(), c.state) << c.what;
        EXPECT_EQ(x.ActiveSignals().size(), c.open) << c.what;
    }
}

TEST_F(AlarmDetectorBase, TrackerRestoreKeepsTheOtherFigureOpenWithItsDescriptor) {
    d.SendTrackerSignal(100, Figure(1));
    d.SendTrackerSignal(100, Figure(2));
    d.SendTrackerRestore(100, Figure(2));
    ASSERT_EQ(d.ActiveSignals().size(), 1u);
    // The cast is to a reference, so it throws if the remaining signal is not a tracker event; the
    // one left must be that of figure 1.
    EXPECT_EQ(dynamic_cast<const CTrackerAlarmEvent&>(*d.ActiveSignals().front()).FigureId(), 1);
    ASSERT_EQ(receiver.trackerEvents.size(), 3u);
    EXPECT_EQ(receiver.trackerEvents[2]->FigureId(), 2);
    // The restore carries the descriptor of its own figure: the first item of its EventInfo is ID
    // 2, not the ID of the signal that stays open.
    EXPECT_EQ(receiver.trackerEvents[2]->ToCData().GetData(tk::EventInfo)->At(0).value.GetInt64(), 2);
}

TEST_F(AlarmDetectorBase, EventsCarryTheDetectorAndTheFrame) {
    // Three distinct times show which one an event uses: the second, 1000, gives the EventTime
    // 11644473601000 expected below.
    frames.Show(CTimestampSet{7, 1000, 9});
    CData payload;
    payload.Add(tk::Name, "p");
    d.SendSignal(100, payload);
    ASSERT_EQ(receiver.events.size(), 1u);
    const CAlarmEvent& e = *receiver.events[0];
    EXPECT_EQ(e.DetectorID.value, d.GetDetectorId());
    EXPECT_EQ(e.DetectorVersion.value, 0x20000);
    EXPECT_EQ(static_cast<uint32_t>(e.DetectorClassID.value), 0xF2F5CCC6u);
    EXPECT_EQ(e.EventTime.value, 11644473601000);
    EXPECT_EQ(test::Show(*e.EventInfo.value), "{Name:\"p\"}");
    EXPECT_NE(e.EventID.value, CGuid());
    // The detector is already in dsSignal, so an equal signal adds an event with its own ID but no
    // further state change.
    d.SendSignal(100, payload);
    EXPECT_NE(receiver.events[1]->EventID.value, e.EventID.value);
    // A state change is announced before it happens, once per change.
    EXPECT_EQ(receiver.stateChanges, 1);
}

// A signal raised at T closes itself at the first step later than T + 3 h.
TEST_F(AlarmDetectorBase, SignalsExpireAfterThreeHours) {
    const int64_t T = 5000;
    frames.Show(T);
    d.SendSignal(100, CData());
    d.SendTrackerSignal(101, Figure(8));
    bool alarm;
    // Three hours are 10800000 ms, and the limit itself still counts as open: at 10805000 both
    // signals stay, and at 10805001 both are closed in the order they were raised. The first
    // restore still reports dsSignal because the second signal is open at that moment.
    frames.Show(T + 10800000);
    d.Run(alarm);
    EXPECT_EQ(d.ActiveSignals().size(), 2u);
    frames.Show(T + 10800001);
    d.Run(alarm);
    EXPECT_TRUE(d.ActiveSignals().empty());
    EXPECT_EQ(receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal", "detSignal:101:dsSignal",
                                                               "detRestore:100:dsSignal", "detRestore:101:dsNormal"}));
    // Host times at the ends of the 64-bit range neither overflow nor expire anything early.
    d.SendSignal(100, CData());
    // The new signal was raised at 10805001. Subtracting that from the lowest 64-bit value would
    // wrap to a huge positive age, so the signal has to remain open here.
    frames.Show(std::numeric_limits<int64_t>::min());
    d.Run(alarm);
    EXPECT_EQ(d.ActiveSignals().size(), 1u);
    // Now the age really is far beyond three hours, so the signal closes.
    frames.Show(std::numeric_limits<int64_t>::max());
    d.Run(alarm);
    EXPECT_TRUE(d.ActiveSignals().empty());
}

TEST_F(AlarmDetectorBase, ANewConfigurationClosesTheOpenAlarms) {
    d.SendSignal(100, CData());
    d.SendTrackerSignal(100, Figure(3));
    receiver.Clear();
    ASSERT_TRUE(Succeeded(d.Configure(CData(), false)));
    EXPECT_TRUE(d.ActiveSignals().empty());
    // The restores come before the dsInit event, so subscribers see the old alarms end before the
    // new configuration starts.
    EXPECT_EQ(receiver.EventTexts(), (std::vector<std::string>{"detRestore:100:dsSignal", "detRestore:100:dsNormal",
                                                               "detSimpleEvent:5:dsInit", "detSimpleEvent:2:dsNormal"}));
}

TEST_F(AlarmDetectorBase, IsOperationalByState) {
    struct Case {
        const char* className;
        std::function<void(CTestDetector&)> put;
        bool operational;
    };
    // Code 4 makes a detector non-operational, except for the class AlarmDetectorSabotage, which
    // stays operational until it is also disabled. An open alarm or the init state does not count
    // against a detector.
    for (const Case& c : {
             Case{"AlarmDetectorIO", [](CTestDetector&) {}, true},
             Case{"AlarmDetectorIO", [](CTestDetector& x) { x.SendSignal(100, CData()); }, true},
             Case{"AlarmDetectorIO", [](CTestDetector& x) { x.SetStateInit(); }, true},
             Case{"AlarmDetectorIO", [](CTestDetector& x) { x.SendSignal(4, CData()); }, false},
             Case{"AlarmDetectorSabotage", [](CTestDetector& x) { x.SendSignal(4, CData()); }, true},
             Case{"AlarmDetectorSabotage", [](CTestDetector& x) { x.SendSignal(4, CData()), x.SetEnabled(false); }, false},
             Case{"AlarmDetectorIO", [](CTestDetector& x) { x.SetState(DetectorState::dsNotConfigured); }, false},
         }) {
        CTestDetector x(&receiver, &frames.cache, c.className);
        ASSERT_TRUE(Succeeded(x.Configure(CData(), false)));
        c.put(x);
        EXPECT_EQ(x.IsOperational(), c.operational) << c.className << " " << DetectorStateName(x.GetDetectorState());
    }
}

// A refused activation applies the previous settings again; when those are refused too the
// detector is not configured and says so. The previous settings are applied one level deep.
TEST_F(AlarmDetectorBase, RefusedActivationFallsBackOnce) {
    test::CCapturingLogger& log = test::FreshLog();
    CData first;
    first.Add(tk::DisplayName, "Door");
    first.Add(tk::FpsLimit, 2.0);
    ASSERT_TRUE(Succeeded(d.Configure(first, false)));
    receiver.Clear();
    // From here on activation fails for the new settings and for the fallback alike.
    d.failActivate = true;
    CData second;
    // The second tree changes only the name and leaves FpsLimit out.
    second.Add(tk::DisplayName, "Gate");
    const CommandResult r = d.Configure(second, false);
    // The caller is told why activation was refused, although the fallback has been tried in the
    // meantime.
    EXPECT_EQ(r.exception.message, "Port missing!");
    EXPECT_EQ(d.GetStoredState(), DetectorState::dsNotConfigured);
    // The fallback put the previous values back before its own activation failed.
    EXPECT_EQ(d.config.DisplayName.value, "Door");
    EXPECT_EQ(d.config.FpsLimit.value, 2.0);
    // The message ends in Door and not Gate, because the previous name is already back when it is
    // logged.
    const auto lines = log.With("Configuration failed and fallback config invalid! Door");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].source, "main/lib/detector/a_alarm_detector_base");
    // The source and position given in the log record are part of the expectation, so a change to
    // what the log call reports fails here.
    EXPECT_EQ(lines[0].line, 66);
    // Two failed activations produce a single dsInit event, and no event with code 2 follows
    // because neither reached dsNormal.
    EXPECT_EQ(receiver.EventTexts(), (std::vector<std::string>{"detSimpleEvent:5:dsInit"}));
    // A later good configuration starts over.
    d.failActivate = false;
    EXPECT_TRUE(Succeeded(d.Configure(second, false)));
    EXPECT_EQ(d.GetStoredState(), DetectorState::dsNormal);
}

TEST_F(AlarmDetectorBase, BadTreesAreIgnoredOrRaiseWithTheStateKept) {
    d.SendSignal(100, CData());
    receiver.Clear();
    CData wrong;
    wrong.Add(tk::ViolationTimeMs, int64_t{60000001});  // beyond its limit
    wrong.Add(tk::Enabled, new CGuid(CGuid::Create()));  // a GUID for a flag
    wrong.Add(tk::FpsLimit, "fast");
    wrong.Add(tk::Width, 3);  // no such item
    // Unusable items do not make Configure fail: each is passed over and its setting keeps the
    // default, as the values below show.
    ASSERT_TRUE(Succeeded(d.Configure(wrong, false)));
    EXPECT_EQ(d.config.ViolationTimeMs.value, 0);
    EXPECT_TRUE(d.config.Enabled.value);
    EXPECT_EQ(d.config.FpsLimit.value, 0.0);

    // The successful Configure above closed the first signal, so this one is the only one open
    // when the broken tree arrives.
    d.SendSignal(100, CData());
    receiver.Clear();
    CData broken;
    // A GUID value without a GUID behind it raises an exception, unlike the wrongly typed items
    // above, which are skipped.
    CData::CValue hollow;
    hollow.AssignGuid(nullptr);
    broken.AddItem(tk::DetectorID, std::move(hollow));
    EXPECT_THROW(d.Configure(broken, false), CDataException);
    // The exception leaves Configure before open alarms are closed or any event is sent, so the
    // signal and the dsSignal state survive.
    EXPECT_EQ(d.GetStoredState(), DetectorState::dsSignal);
    EXPECT_EQ(d.ActiveSignals().size(), 1u);
    EXPECT_TRUE(receiver.events.empty());
}

TEST(AlarmDetectorStates, WithoutAnImageCacheEventsHaveTimeZero) {
    test::EnsureVcaComponents();
    CRecordingReceiver receiver;
    CTestDetector d(&receiver, nullptr);
    // Configure sends events itself, so no signal is needed to obtain one. With a null cache the
    // host time counts as 0, which leaves just the added offset in EventTime.
    ASSERT_TRUE(Succeeded(d.Configure(CData(), false)));
    ASSERT_FALSE(receiver.events.empty());
    EXPECT_EQ(receiver.events[0]->EventTime.value, 11644473600000);
}

}  // namespace
}  // namespace kwlib

/*
 * Exercises the manager directly as C++ objects, without the C entry points: which detector
 * classes a product offers and registers, the life of detector instances, loading and writing
 * configurations, and the cycles that run tracker and detectors. Small helpers build requests,
 * configuration trees and frames. Most tests call ConfigureVirtual before anything else, since
 * CreateDetector refuses to work on an unconfigured manager and the tracker exists only
 * afterwards. Events are gathered through the two sinks given to the manager's constructor, and
 * trees are compared as the text that Show makes of them. The class counters and captured log
 * lines serve as the second witness that a refused or replaced detector left nothing behind.
 */
#include "main/lib/alarm_mgr/alarm_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/alarm_mgr/alarm_tree_items.h"
#include "main/lib/alarm_mgr/testing/line_crossing_detector.h"
#include "main/lib/alarm_mgr/testing/test_detectors.h"
#include "main/lib/vca/alarm_detector_red_stop.h"
#include "main/lib/tracker/tracker_test_support.h"
#include "main/lib/base/fairy/fairy_test_support.h"

namespace kwlib {
namespace {

// Collapses the offer into a set, so order and duplicates are lost. Tests that care about either
// check size(), front(), back() or an index on the vector itself.
std::set<std::string> Names(const std::vector<COfferedDetectorClass>& offered) {
    std::set<std::string> names;
    for (const auto& c : offered) names.insert(c.className);
    return names;
}

// Returns a reference into the vector passed in, so that vector has to outlive the result; the
// callers keep it in a local. A missing class throws, which fails the test at once with the class
// name as the message instead of reading a record that is not there.
const COfferedDetectorClass& Offered(const std::vector<COfferedDetectorClass>& offered, const std::string& name) {
    for (const auto& c : offered)
        if (c.className == name) return c;
    throw std::out_of_range(name);
}

TEST(CAlarmMgr, OffersTheClassesThisLibrarysProductHas) {
    // Default features stand for the library's own product: no video input, but tracker, people
    // counter and traffic classes are offered.
    const auto offered = CAlarmMgr::OfferedDetectorClasses(CProductFeatures{});
    const std::set<std::string> expected = {
        "AlarmDetectorMotion",          "AlarmDetectorEntry",         "AlarmDetectorTripwire",
        "AlarmDetectorDirection",       "AlarmDetectorIntelligentMotion", "AlarmDetectorPeopleCounter",
        "AlarmDetectorMultiTripwire",   "AlarmDetectorEmergencyLane", "AlarmDetectorForbiddenZone",
        "AlarmDetectorWhiteLineViolation", "AlarmDetectorWrongTurn",  "AlarmDetectorStop",
        "AlarmDetectorUTurn",           "AlarmDetectorWrongWay",      "AlarmDetectorLane",
        "AlarmDetectorTrafficLine"};
    // The size is checked on the vector because the set comparison after it would hide a class
    // offered twice.
    EXPECT_EQ(offered.size(), 16u);
    EXPECT_EQ(Names(offered), expected);
    // The features derived from a plain product type handler must lead to the same offer as
    // default-made ones, so the two ways of describing the product cannot drift apart.
    EXPECT_EQ(Names(CAlarmMgr::OfferedDetectorClasses(CProductFeatures::From(*std::make_unique<CProductTypeHandler>()))),
              expected);
    // First and last entry pin the order of the offer, which the set has dropped. The limits
    // differ by class: 1 for plain motion, 16 for intelligent motion.
    EXPECT_EQ(offered.front().className, "AlarmDetectorMotion");
    EXPECT_EQ(offered.front().instanceLimit, 1);
    EXPECT_FALSE(Offered(offered, "AlarmDetectorIntelligentMotion").builtIn);
    EXPECT_EQ(Offered(offered, "AlarmDetectorIntelligentMotion").instanceLimit, 16);
    EXPECT_EQ(offered.back().className, "AlarmDetectorTrafficLine");

    // Only classes whose detector is built enter the registry.
    const CAlarmMgr mgr;
    // Collects what a default manager registered. The set holds the same 16 names as the offer, in
    // another order of writing; a class offered but not registered, or the reverse, fails here.
    std::set<std::string> registered;
    for (const auto& [id, c] : mgr.GetDetectorClasses().All()) registered.insert(c->ClassName());
    EXPECT_EQ(registered, (std::set<std::string>{"AlarmDetectorDirection", "AlarmDetectorWrongWay", "AlarmDetectorStop",
                                                 "AlarmDetectorWhiteLineViolation",
                                                 "AlarmDetectorEmergencyLane", "AlarmDetectorEntry",
                                                 "AlarmDetectorForbiddenZone", "AlarmDetectorIntelligentMotion",
                                                 "AlarmDetectorLane", "AlarmDetectorTrafficLine", "AlarmDetectorTripwire",
                                                 "AlarmDetectorMotion", "AlarmDetectorUTurn",
                                                 "AlarmDetectorMultiTripwire", "AlarmDetectorWrongTurn",
                                                 "AlarmDetectorPeopleCounter"}));
    // An unregistered name gives a null class and no exception. Look-up goes by the id made from
    // the name, and the lower-case spelling shows that case counts.
    for (const char* missing : {"AlarmDetectorIO", "", "alarmdetectormotion"})
        EXPECT_EQ(mgr.FindDetectorClass(DetectorClassId(missing)), nullptr) << missing;
}

TEST(CAlarmMgr, PlateReaderAndFullProducts) {
    // Starts from the defaults and switches off the tracker, people counter and traffic groups,
    // which leaves two classes. Motion is still offered, but with the limit 0 where the default
    // product has 1.
    CProductFeatures plate;
    plate.isPlateReaderProduct = true;
    plate.hasTracker = plate.supportsPeopleCounter = plate.supportsTrafficDetectors = false;
    const auto plateClasses = CAlarmMgr::OfferedDetectorClasses(plate);
    EXPECT_EQ(Names(plateClasses), (std::set<std::string>{"AlarmDetectorANPR", "AlarmDetectorMotion"}));
    EXPECT_TRUE(Offered(plateClasses, "AlarmDetectorANPR").builtIn);
    EXPECT_EQ(Offered(plateClasses, "AlarmDetectorMotion").instanceLimit, 0);

    // Traffic detectors are off here so that the nine positions stay easy to name: four classes
    // from inputs and video, then the five tracker classes. Indexes 0, 2 and 3 pin the order;
    // intelligent motion is built in for this product, unlike in the default one.
    CProductFeatures full;
    full.hasIOPorts = full.hasVideoInput = full.supportsStolenObject = true;
    full.supportsTrafficDetectors = false;
    const auto fullClasses = CAlarmMgr::OfferedDetectorClasses(full);
    EXPECT_EQ(fullClasses.size(), 9u);  // IO, Motion, StolenObject, Sabotage and five tracker classes
    EXPECT_EQ(fullClasses[0].className, "AlarmDetectorIO");
    EXPECT_EQ(fullClasses[2].className, "AlarmDetectorStolenObject");
    EXPECT_EQ(fullClasses[3].className, "AlarmDetectorSabotage");
    EXPECT_TRUE(Offered(fullClasses, "AlarmDetectorIntelligentMotion").builtIn);
}

// With video input and the traffic detectors the red-stop class is registered; its detector
// keeps the initialising state when activated (its light has not been learnt yet).
TEST(CAlarmMgr, RedStopClassWithVideoInput) {
    // Only the video input is added to the defaults; the traffic detectors are already on there,
    // as the default offer shows.
    CProductFeatures features;
    features.hasVideoInput = true;
    const CAlarmMgr mgr(features);
    const auto* c = mgr.FindDetectorClass(DetectorClassId("AlarmDetectorRedStop"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->InstanceLimit(), 16);
    // Calls the registered factory directly instead of going through CreateDetector, so the
    // manager needs no configuration. The cast after it proves that the class name leads to the
    // real red-stop type and not to some other tracker detector.
    const auto detector = c->GetFactory()(CGuid::Create(), false);
    ASSERT_NE(dynamic_cast<CAlarmDetectorRedStop*>(detector.get()), nullptr);
    EXPECT_EQ(detector->GetBaseType(), DetectorBaseType::dbtTracker);
    EXPECT_EQ(detector->GetConfigurationObject().ToCData().GetString(tk::Class, ""), "AlarmDetectorRedStop");
    // Success from Activate does not mean the normal state: a caller has to read the state
    // separately.
    ASSERT_TRUE(Succeeded(detector->Activate()));
    EXPECT_NE(detector->GetDetectorState(), DetectorState::dsNormal);
}

// Whatever a product offers, every offered class has its detector built: all 21 classes of the
// library between the two kinds of product.
TEST(CAlarmMgr, EveryOfferedClassIsBuilt) {
    // Two products are needed because no single one offers everything: the plate reader flag
    // brings in a class that the full product lacks. The plate product is a copy of the full one,
    // so the flag is the sole difference between them.
    CProductFeatures full;
    full.hasIOPorts = full.hasVideoInput = full.supportsStolenObject = full.hasTracker = true;
    full.supportsPeopleCounter = full.supportsTrafficDetectors = true;
    CProductFeatures plate = full;
    plate.isPlateReaderProduct = true;
    std::set<std::string> all;
    for (const CProductFeatures& f : {full, plate}) {
        const CAlarmMgr mgr(f);
        // Checks the offer against the registry of a manager made with the same features; an
        // offered class without a factory would give a null look-up here.
        for (const auto& c : CAlarmMgr::OfferedDetectorClasses(f)) {
            EXPECT_NE(mgr.FindDetectorClass(DetectorClassId(c.className)), nullptr) << c.className;
            all.insert(c.className);
        }
    }
    EXPECT_EQ(all.size(), 21u);
    // The opposite direction: each known detector kind must be offered by at least one of the two
    // products, so a newly added kind that no offer lists fails here.
    for (const CAlarmDetectorKind& k : AlarmDetectorKinds()) EXPECT_TRUE(all.contains(k.ClassName())) << k.ClassName();
}

// Two different reasons give the same failure code: first no tracker is installed, then one is
// installed but has no configuration. Once SetConfiguration has run, the call succeeds and hands
// back the tracker's own values.
TEST(CAlarmMgr, TrackerConfigurationOnlyWhenConfigured) {
    CAlarmMgr mgr;
    CTrackerConfiguration out;
    EXPECT_EQ(mgr.GetTracker(out).code, kApiUnknownFailure);

    CImageDataCache cache;
    auto tracker = std::make_shared<CTracker>(&cache, nullptr, true);
    mgr.SetTrackerInstance(tracker);
    EXPECT_EQ(mgr.GetTracker(out).code, kApiUnknownFailure);  // not configured yet

    CTrackerConfiguration config;
    // Values that differ from a fresh record, so that the comparison at the end cannot pass on an
    // output left untouched.
    config.ShadowInfo.value = true;
    config.Masks.value = {{1, 2, 3, 4, 5, 6}};
    tracker->SetConfiguration(config);
    EXPECT_EQ(mgr.GetTracker(out).code, kApiSuccess);
    EXPECT_EQ(test::Show(out.ToCData()), test::Show(config.ToCData()));
}


using test::Show;

// Records do not move: the requests live on the heap.
std::unique_ptr<DetectorFairy> NewRequest(const CGuid& id, const char* className) {
    auto request = std::make_unique<DetectorFairy>();
    request->DetectorID.value = id;
    request->DetectorClass.value = className;
    return request;
}
// Hands out a reference that stays valid until the process ends, because the static vector owns
// the request. Growing the vector moves the pointers, not the records, so references from earlier
// calls survive later ones. This lets a test build a request inside the call that uses it.
const DetectorFairy& Create(const CGuid& id, const char* className) {
    static std::vector<std::unique_ptr<DetectorFairy>> kept;
    kept.push_back(NewRequest(id, className));
    return *kept.back();
}

// Keeps its records alive in the same way as Create, for the commands that take nothing but a
// detector id.
const DetectorIdFairy& IdOf(const CGuid& id) {
    static std::vector<std::unique_ptr<DetectorIdFairy>> kept;
    kept.push_back(std::make_unique<DetectorIdFairy>());
    kept.back()->DetectorID.value = id;
    return *kept.back();
}

// The full outcome of a command: code, exception class and exact message. Success is written with
// both texts empty, so a stray exception left in a successful result also fails.
struct Expected {
    ApiRetCode code;
    const char* name;
    const char* message;
};

// `what` names the step, since gtest reports the line inside this helper and not the line of the
// caller. The non-fatal checks let the steps after a wrong result still run.
void ExpectResult(const CommandResult& r, const Expected& e, const char* what) {
    EXPECT_EQ(r.code, e.code) << what;
    EXPECT_EQ(r.exception.exceptionClass, e.name) << what;
    EXPECT_EQ(r.exception.message, e.message) << what;
}

// Creation, deletion and look-ups with their exact results; the class counters follow the live
// instances.
TEST(CAlarmMgrInstances, ResultsAndCounters) {
    test::AlarmMgrComponents();
    CAlarmMgrWin mgr;
    // Replaces the library's classes by the test's line crossing, with small limits: with 2
    // tripwires allowed, the third one already meets the limit. The second class is registered as
    // built in.
    test::RegisterLineCrossingClass(mgr, "AlarmDetectorTripwire", 2);
    test::RegisterLineCrossingClass(mgr, "AlarmDetectorIntelligentMotion", 1, true);
    const CGuid a = CGuid::Create(), b = CGuid::Create(), c = CGuid::Create();
    const Expected ok{kApiSuccess, "", ""};
    // A request that is valid in itself is refused until the manager is configured; the same
    // request succeeds further down.
    ExpectResult(mgr.CreateDetector(Create(a, "AlarmDetectorTripwire")),
                 {kApiOwnException, "", "Alarm Manager is not configured!"}, "unconfigured");
    CVirtualFrameContext frame;
    // An empty tree is enough to make the manager configured. The class reference taken next is
    // kept to the end of the test, to read its counter after each step.
    mgr.ConfigureVirtual(CData(), frame.Frame());
    CDetectorClass& tripwire = *mgr.FindDetectorClass(DetectorClassId("AlarmDetectorTripwire"));

    ExpectResult(mgr.CreateDetector(Create(CGuid(), "AlarmDetectorTripwire")),
                 {kApiOwnException, "DetectorIdMissingExecption", "Unable to create detector without GUID!"}, "nil");
    // The refused requests use the id `a`, which the first successful creation then takes: a
    // refusal must not reserve the id or raise the counter.
    ExpectResult(mgr.CreateDetector(Create(a, "AlarmDetectorNothing")),
                 {kApiOwnException, "InvalidDetectorTypeException", "Detector class 'AlarmDetectorNothing' is invalid!"},
                 "class");
    ExpectResult(mgr.CreateDetector(Create(a, "")),
                 {kApiOwnException, "InvalidDetectorTypeException", "Detector class '' is invalid!"}, "empty class");
    ExpectResult(mgr.CreateDetector(Create(a, "AlarmDetectorTripwire")), ok, "first");
    ExpectResult(mgr.CreateDetector(Create(a, "AlarmDetectorTripwire")),
                 {kApiOwnException, "DetectorIdExistsException", "A detector with the same ID already exists!"}, "twice");
    // Still 1 after the refused duplicate: a is counted once.
    EXPECT_EQ(tripwire.instanceCount, 1);
    ExpectResult(mgr.CreateDetector(Create(b, "AlarmDetectorTripwire")), ok, "second");
    ExpectResult(mgr.CreateDetector(Create(c, "AlarmDetectorTripwire")),
                 {kApiOwnException, "DetectorLimitReachedException",
                  "Unable to create the specified detector: Detector instance limit reached!"},
                 "limit");
    // Deleting frees a place at once: two tripwires at the limit, b goes and the counter falls to
    // 1, then c, just refused, is accepted.
    ExpectResult(mgr.DeleteDetector(IdOf(b)), ok, "delete");
    EXPECT_EQ(tripwire.instanceCount, 1);
    ExpectResult(mgr.CreateDetector(Create(c, "AlarmDetectorTripwire")), ok, "room again");
    ExpectResult(mgr.DeleteDetector(IdOf(b)),
                 {kApiOwnException, "DetectorNotFoundException", "Detector ID does not exist!"}, "deleted");
    // The unknown-id message is worded differently for setting and deleting than for switching,
    // state and reset, and hosts can see the text, so each wording is pinned.
    ExpectResult(mgr.SetDetector(Create(b, "")), {kApiOwnException, "DetectorNotFoundException", "Detector ID does not exist!"},
                 "set unknown");
    // Both switch commands have one signature, so a pointer to member runs the same check over
    // them.
    for (auto op : {&CAlarmMgr::EnableDetector, &CAlarmMgr::DisableDetector})
        ExpectResult((mgr.*op)(IdOf(b)), {kApiOwnException, "DetectorNotFoundException", "Detector not found!"}, "switch");
    DetectorStateFairy state;
    ExpectResult(mgr.GetDetectorState(IdOf(b), state), {kApiOwnException, "DetectorNotFoundException", "Detector not found!"},
                 "state");
    ExpectResult(mgr.ResetDetector(b), {kApiOwnException, "DetectorNotFoundException", "Detector not found!"}, "reset");

    // Enabled but never configured: no reset. Configured: reset applies its own configuration.
    ExpectResult(mgr.ResetDetector(a),
                 {kApiOwnException, "DetectorNotConfiguredException", "The specified detector is not configured!"},
                 "reset unconfigured");
    // The class name stays empty because the detector already exists and has its class. The line
    // is needed: this test class refuses a configuration without one with "No line!".
    auto set = NewRequest(a, "");
    set->Config.value->AddData(tk::Lines)->AddData()->Add(tk::X1, 300);
    ExpectResult(mgr.SetDetector(*set), ok, "configure");
    ExpectResult(mgr.DisableDetector(IdOf(a)), ok, "disable");
    ExpectResult(mgr.GetDetectorState(IdOf(a), state), ok, "state");
    // Disabled is what GetDetectorState reports while the switch is off. The stored state
    // underneath is separate, as the check after the reset shows.
    EXPECT_EQ(state.State.value, DetectorState::dsDisabled);
    ExpectResult(mgr.SetDetector(*set), ok, "configure while disabled");  // enables it again
    EXPECT_TRUE(mgr.FindDetector(a)->IsEnabled());
    ExpectResult(mgr.DisableDetector(IdOf(a)), ok, "disable again");
    // Configured again with its own configuration, whose "Enabled" false it reads back.
    ExpectResult(mgr.ResetDetector(a), ok, "reset");
    // Switched off and normal at once: the reset brings the stored state back to normal, but the
    // configuration it applies again carries the switch, so the detector stays disabled.
    EXPECT_EQ(mgr.FindDetector(a)->GetStoredState(), DetectorState::dsNormal);
    EXPECT_FALSE(mgr.FindDetector(a)->IsEnabled());
    // The line with X1 = 300 must still be there, which shows that the reset went through the
    // detector's own configuration and did not fall back to defaults.
    CData written;
    mgr.FindDetector(a)->WriteConfiguration(written, tk::Config, false);
    EXPECT_EQ(written.GetData(tk::Config)->GetData(tk::Lines)->GetDataAt(0)->GetInt(tk::X1, 0), 300);

    // Defaults: a throw-away instance, not counted; an unregistered class is named in the error.
    CData defaults;
    // A request without an id is accepted here, unlike in CreateDetector. The counter still reads
    // 2 afterwards, for a and c: the instance made to read the defaults is not counted and does
    // not run into the limit, which is already reached.
    ExpectResult(mgr.GetDetectorDefaults(Create(CGuid(), "AlarmDetectorTripwire"), defaults), ok, "defaults");
    EXPECT_EQ(Show(*defaults.GetData(tk::ProvidedColors)), "{7,8,9,12,3,2,5}");
    EXPECT_EQ(defaults.GetData(tk::Config)->GetString(tk::DisplayName, ""), "Tripwire detector");
    EXPECT_EQ(tripwire.instanceCount, 2);
    test::CCapturingLogger& log = test::FreshLog();
    ExpectResult(mgr.GetDetectorDefaults(Create(CGuid(), "AlarmDetectorRedStop"), defaults),
                 {kApiOwnException, "InvalidDetectorTypeException", "Detector class 'AlarmDetectorRedStop' not found!"},
                 "unknown defaults");
    EXPECT_EQ(log.With("Detector class 'AlarmDetectorRedStop' not found!").size(), 1u);

    // A built-in detector stays through deletes.
    CDetectorClass& im = *mgr.FindDetectorClass(DetectorClassId("AlarmDetectorIntelligentMotion"));
    // An ordinary instance of a class registered as built in counts in instanceCount like others.
    // Deleting all detectors has to bring the counters of both classes back to 0, or later
    // creations would meet the limit too early.
    ExpectResult(mgr.CreateDetector(Create(CGuid::Create(), "AlarmDetectorIntelligentMotion")), ok,
                 "ordinary of a built-in class");
    EXPECT_EQ(im.instanceCount, 1);
    ExpectResult(mgr.DeleteAllDetectors(), ok, "delete all");
    EXPECT_EQ(mgr.DetectorCount(), 0u);
    EXPECT_EQ(tripwire.instanceCount, 0);
    EXPECT_EQ(im.instanceCount, 0);
}

// A stored configuration: bad entries are logged and skipped, the others loaded with their
// "Enabled"; loading again replaces them and frees the class counts.
TEST(CAlarmMgrInstances, LoadsAStoredConfiguration) {
    test::CCapturingLogger& log = test::AlarmMgrComponents();
    CAlarmMgrWin mgr;
    test::RegisterLineCrossingClass(mgr);
    const CGuid good = CGuid::Create(), refused = CGuid::Create();
    CData request;
    CData& root = *request.AddData(tk::Config);
    root.Add(tk::OsdLevel, 3);
    CData& list = *root.AddData(tk::Detectors);
    // Six entries, each taking another way through the loader: an integer where a tree is due
    // (index 0), no id (index 1), not configured, a class this manager does not have, a tripwire
    // without a line, and a good one that is switched off.
    list.Add(Token{0}, 5);
    list.AddData()->Add(tk::DetectorClass, "AlarmDetectorTripwire");
    CData* e = list.AddData();
    e->Add(tk::DetectorID, new CGuid(CGuid::Create()));
    e->Add(tk::DetectorClass, "AlarmDetectorTripwire");
    e->Add(tk::IsConfigured, false);
    e->AddData(tk::Config);
    e = list.AddData();
    e->Add(tk::DetectorID, new CGuid(CGuid::Create()));
    e->Add(tk::DetectorClass, "AlarmDetectorRedStop");
    e->Add(tk::IsConfigured, true);
    e->AddData(tk::Config);
    e = list.AddData();
    e->Add(tk::DetectorID, new CGuid(refused));
    e->Add(tk::DetectorClass, "AlarmDetectorTripwire");
    e->Add(tk::IsConfigured, true);
    e->AddData(tk::Config);  // no line: kept unconfigured
    e = list.AddData();
    e->Add(tk::DetectorID, new CGuid(good));
    e->Add(tk::DetectorClass, "AlarmDetectorTripwire");
    e->Add(tk::IsConfigured, true);
    e->AddData(tk::Config)->AddData(tk::Lines)->AddData()->Add(tk::X1, 9);
    e->Add(tk::Enabled, false);
    CVirtualFrameContext frame;
    ASSERT_TRUE(Succeeded(mgr.ConfigureVirtual(request, frame.Frame())));
    // Each outcome has its own log line. The total of 6 counts the malformed entries too, and the
    // indexes are positions in the stored list.
    for (const char* line :
         {"[AlarmMgr] Loading 6 detector(s)...", "[AlarmMgr] Invalid config at index 0!",
          "[AlarmMgr] Detector config without a guid at 1!", "[AlarmMgr] (AlarmDetectorTripwire) Not configured! Deleted.",
          "[AlarmMgr] (AlarmDetectorRedStop) Unable to create detector! Deleted. msg: Detector class 'AlarmDetectorRedStop' is "
          "invalid!",
          "[AlarmMgr] (AlarmDetectorTripwire) Unable to configure detector! msg: No line!",
          "[AlarmMgr] (AlarmDetectorTripwire) Loaded! Name: Tripwire detector"})
        EXPECT_FALSE(log.With(line).empty()) << line;
    // Two of six remain: the good one and the one without a line, which is kept so that it can be
    // configured later. The class counter agrees, so the entry deleted for not being configured
    // gave its place back.
    EXPECT_EQ(mgr.DetectorCount(), 2u);
    EXPECT_FALSE(mgr.FindDetector(good)->IsEnabled());
    EXPECT_EQ(mgr.FindDetector(refused)->GetDetectorState(), DetectorState::dsNotConfigured);
    EXPECT_EQ(mgr.GetOsdLevel(), 3);
    EXPECT_EQ(mgr.FindDetectorClass(DetectorClassId("AlarmDetectorTripwire"))->instanceCount, 2);

    // What it writes loads again; the unconfigured detector is written as such and dropped.
    const CData stored = mgr.BuildConfig(false);
    CAlarmMgrWin copy;
    test::RegisterLineCrossingClass(copy);
    ASSERT_TRUE(Succeeded(copy.ConfigureVirtual(stored, frame.Frame())));
    ASSERT_EQ(copy.DetectorCount(), 1u);
    CData original, loaded;
    mgr.FindDetector(good)->WriteConfiguration(original, tk::Config, true);
    copy.FindDetector(good)->WriteConfiguration(loaded, tk::Config, true);
    EXPECT_EQ(Show(loaded), Show(original));
    // The tracker's part of the configuration must survive the same round trip, although the
    // request never contained one.
    EXPECT_EQ(Show(*copy.BuildConfig(false).GetData(tk::Config)->GetData(tk::Tracker)),
              Show(*stored.GetData(tk::Config)->GetData(tk::Tracker)));

    log.Clear();
    // Loading a tree without detectors is not a no-op: it clears the two loaded before and sets
    // the class counter back to 0.
    ASSERT_TRUE(Succeeded(mgr.ConfigureVirtual(CData(), frame.Frame())));
    EXPECT_EQ(log.With("[AlarmMgr] No detectors to load").size(), 1u);
    EXPECT_EQ(mgr.DetectorCount(), 0u);
    EXPECT_EQ(mgr.FindDetectorClass(DetectorClassId("AlarmDetectorTripwire"))->instanceCount, 0);
}

// The workers' names; at destruction the manager lets go of its tracker before its detectors go.
TEST(CAlarmMgrInstances, WorkersAndTeardownOrder) {
    test::AlarmMgrComponents();
    // Stays at -1 if the detector's destructor never runs, so a leaked detector cannot pass for a
    // right count.
    long trackerHoldersAtDetectorEnd = -1;
    // A tracker detector that keeps a reference of its own and reads the use count in its
    // destructor body. At that moment its members and its base are still alive, so their
    // references are part of the number.
    class CHolder : public TAlarmDetectorTracker<test::CLineCrossing> {
    public:
        CHolder(const CDetectorArgs& args, const CGuid& id, long* out)
            : TAlarmDetectorTracker(*FindAlarmDetectorKind("AlarmDetectorTripwire"), args, id, false),
              m_tracker(args.tracker), m_out(out) {}
        ~CHolder() override { *m_out = m_tracker.use_count(); }

    private:
        std::shared_ptr<CTracker> m_tracker;
        long* m_out;
    };
    {
        // The inner scope ends the manager's life before the count is checked; the counter lives
        // outside because the detector writes to it while dying.
        CAlarmMgrWin mgr;
        EXPECT_EQ(mgr.DetectorsWorker().GetName(), "Detectors");
        EXPECT_EQ(mgr.TrackingWorker().GetName(), "Tracking");
        mgr.RegisterDetectorClass("AlarmDetectorTripwire", DetectorBaseType::dbtTracker, false, 16,
                                  [&](const CDetectorArgs& args, const CGuid& id, bool) {
                                      return std::make_shared<CHolder>(args, id, &trackerHoldersAtDetectorEnd);
                                  });
        CVirtualFrameContext frame;
        mgr.ConfigureVirtual(CData(), frame.Frame());
        // The tracker has to exist before the detector is created, since the factory arguments
        // carry it into the base class and into m_tracker.
        ASSERT_NE(mgr.GetTrackerInstance(), nullptr);
        ASSERT_TRUE(Succeeded(mgr.CreateDetector(Create(CGuid::Create(), "AlarmDetectorTripwire"))));
    }
    // Only the detector's own references were left: its base's, its analytics object's and its own.
    EXPECT_EQ(trackerHoldersAtDetectorEnd, 3);
}

// Exactly the 28 handled commands become callable.
TEST(CAlarmMgrInstances, BindsTwentyEightCommands) {
    CCameraCommander commander;
    CAlarmMgrWin mgr;
    mgr.RegisterCommandHandlers(commander);
    int callable = 0;
    // Walks the commands of the kit's set and counts those the commander can call after
    // registration. The names in the loop below must stay unbound, so that binding one by accident
    // shows even if another got lost and the sum stayed at 28.
    for (const auto& command : cc::AlarmManagerCommands(cc::EAlarmManagerSet::Kit))
        callable += commander.HasCommand(BuildAlarmManagerRequest(command.name, CData()));
    EXPECT_EQ(callable, 28);
    for (const char* unbound : {"GetBufferedEvents", "ActivateManualAlarm", "DeactivateManualAlarm",
                                "StartEventMonitoring", "StopEventMonitoring", "SetExternalAlarmState", "GetDetectorStates"})
        EXPECT_FALSE(commander.HasCommand(BuildAlarmManagerRequest(unbound, CData()))) << unbound;
}


// Cycles.

CData& AddEntry(CData& list, const CGuid& id, const char* className, bool enabled = true) {
    CData& e = *list.AddData();
    e.Add(tk::DetectorID, new CGuid(id));
    e.Add(tk::DetectorClass, className);
    e.Add(tk::IsConfigured, true);
    e.AddData(tk::Config);
    e.Add(tk::Enabled, enabled);
    return e;
}

// Sets all three time stamps of the context to the same t before the frame is taken. The context
// is changed by this, so its next frame keeps t until another call sets it.
CImageDataFrame FrameAt(CVirtualFrameContext& context, int64_t t) {
    context.times = {t, t, t};
    return context.Frame();
}

// A video detector with the identity it is created with.
class CIdentifiedVideo : public test::CTestVideo {
public:
    CIdentifiedVideo(const CDetectorArgs& args, const CGuid& id) : CTestVideo(args.receiver, args.cache) {
        // The base constructor receives only the receiver and the cache, so the id is written
        // here; FindDetector could not match this detector with the id of its entry otherwise.
        config.DetectorID.value = id;
    }
};

TEST(CAlarmMgrCycles, DoDetectorsRunsTheEnabledIOAndVideoDetectorsThatCanRun) {
    test::AlarmMgrComponents();
    CAlarmMgr mgr;
    // Both names get the same test detector and base type, so any difference in how their
    // instances are run comes from the class name alone.
    for (const char* name : {"AlarmDetectorIO", "AlarmDetectorSabotage"})
        mgr.RegisterDetectorClass(name, DetectorBaseType::dbtIO, false, 16,
                                  [name](const CDetectorArgs& a, const CGuid& id, bool builtIn) {
                                      return std::make_shared<test::CTestDetector>(a.receiver, a.cache, name, builtIn, id);
                                  });
    mgr.RegisterDetectorClass("AlarmDetectorMotion", DetectorBaseType::dbtVideo, false, 16,
                              [](const CDetectorArgs& a, const CGuid& id, bool) {
                                  return std::make_shared<CIdentifiedVideo>(a, id);
                              });
    CVirtualFrameContext context;
    // Nothing to run: ready, and the caller's flag stays as it was.
    for (bool flag : {false, true}) {
        // Run with both values because the flag is in and out: a cycle with nothing to do must
        // neither set it nor clear it.
        bool cycleRan = flag;
        EXPECT_TRUE(mgr.DoDetectors(cycleRan, FrameAt(context, 1000)));
        EXPECT_EQ(cycleRan, flag);
    }

    struct Case {
        const char* className;
        DetectorState::Enum state;
        bool enabled;
        int runs;
    };
    // Normal, signal and init states run; error, not configured and disabled do not. Unable to
    // operate stops the IO class but not the sabotage class, as the fourth value of the two rows
    // shows.
    const Case cases[] = {
        {"AlarmDetectorIO", DetectorState::dsNormal, true, 1},
        {"AlarmDetectorIO", DetectorState::dsSignal, true, 1},
        {"AlarmDetectorIO", DetectorState::dsInit, true, 1},
        {"AlarmDetectorIO", DetectorState::dsError, true, 0},
        {"AlarmDetectorIO", DetectorState::dsNotConfigured, true, 0},
        {"AlarmDetectorIO", DetectorState::dsUnableToOperate, true, 0},
        {"AlarmDetectorIO", DetectorState::dsNormal, false, 0},
        {"AlarmDetectorSabotage", DetectorState::dsUnableToOperate, true, 1},
    };
    CData request;
    CData& list = *request.AddData(tk::Config)->AddData(tk::Detectors);
    std::vector<CGuid> ids;
    for (const Case& c : cases) {
        ids.push_back(CGuid::Create());
        AddEntry(list, ids.back(), c.className, c.enabled);
    }
    const CGuid video = CGuid::Create();
    AddEntry(list, video, "AlarmDetectorMotion");
    ASSERT_TRUE(Succeeded(mgr.ConfigureVirtual(request, FrameAt(context, 1000))));
    auto io = [&](std::size_t i) { return std::static_pointer_cast<test::CTestDetector>(mgr.FindDetector(ids[i])); };
    // States are forced after loading, because configuring a detector sets its state itself. The
    // video detector keeps the state that loading gave it.
    for (std::size_t i = 0; i < std::size(cases); ++i) io(i)->SetState(cases[i].state);
    // Refers into the detector, which the manager keeps alive after the temporary pointer is gone.
    // The manager must not be configured again while this reference is in use.
    auto& analytics = std::static_pointer_cast<CIdentifiedVideo>(mgr.FindDetector(video))->analytics;

    bool cycleRan = false;
    EXPECT_TRUE(mgr.DoDetectors(cycleRan, FrameAt(context, 2000)));
    EXPECT_TRUE(cycleRan);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(io(i)->runs, cases[i].runs) << i << " " << cases[i].className;
    EXPECT_EQ(analytics.runs, 1);

    // Video detectors off: the IO detectors keep running.
    mgr.DisableVCA();
    EXPECT_TRUE(mgr.DoDetectors(cycleRan, FrameAt(context, 3000)));
    // One more run than after the first cycle for the IO detector, while the video detector stays
    // at 1.
    EXPECT_EQ(io(0)->runs, 2);
    EXPECT_EQ(analytics.runs, 1);
}

TEST(CAlarmMgrCycles, VideoStateOfTheFramesSwitchesVideoDetectors) {
    test::CCapturingLogger& log = test::AlarmMgrComponents();
    CAlarmMgr mgr;
    CVirtualFrameContext context;
    struct Step {
        int64_t t;
        bool usable, forceOff;
        bool disabledAfter;
    };
    // The steps share one manager, so each row depends on those before it. An unusable picture
    // switches off at once; switching on needs usable pictures for 5000 ms. After the forced stop
    // at 10000 the wait starts at 11000: 15000 is 4000 ms in and still off, 16000 is on. In the
    // last group the wait moves from 20000 back to 12000 and ends at 17000, not at 25000.
    const Step steps[] = {
        {0, false, false, true},      {500, false, false, true},
        {1000, true, false, true},    {3000, true, false, true},  {6000, true, false, false},  // 5000 ms after 1000
        {7000, false, false, true},   {8000, true, false, true},  {10000, true, true, true},   // forced off: the wait restarts
        {11000, true, false, true},   {15000, true, false, true}, {16000, true, false, false},
        // The clock goes back during the wait: it restarts at the earlier time instead of
        // keeping the detectors off until the clock is past the first start again.
        {17000, false, false, true},  {20000, true, false, true}, {12000, true, false, true},
        {17000, true, false, false},
    };
    for (const Step& s : steps) {
        mgr.SetVCAImage(FrameAt(context, s.t), s.usable, s.forceOff);
        EXPECT_EQ(mgr.IsVCADisabled(), s.disabledAfter) << s.t;
    }
    // Three each, because the log follows changes and not calls: off at 0, 7000 and the first
    // 17000, on at 6000, 16000 and the second 17000. The forced stop at 10000 finds the detectors
    // already off and logs nothing.
    EXPECT_EQ(log.With("[AlarmMgr] Video detectors disabled!").size(), 3u);
    EXPECT_EQ(log.With("[AlarmMgr] Video detectors reenabled!").size(), 3u);

    log.Clear();
    // The second call changes nothing and leaves no line. RestoreVCA switches on immediately,
    // without the 5000 ms of usable pictures that SetVCAImage asks for.
    mgr.DisableVCA();
    mgr.DisableVCA();
    mgr.RestoreVCA();
    EXPECT_EQ(log.With("[AlarmMgr] Video detectors disabled!").size(), 1u);
    EXPECT_EQ(log.With("[AlarmMgr] Video detectors reenabled!").size(), 1u);
    EXPECT_EQ(log.Lines().size(), 2u);
}

// The synthetic stream's current picture as a host hands it to the manager.
CImageDataFrame StreamFrame(const test::CSyntheticStream& stream) {
    CImageDataFrame f;
    // No pixels are copied: the frame points at the stream's own planes. The casts are needed
    // because the frame's pointers are not const.
    const CGrayPlane luma = stream.GetPlane(0, 0), chroma = stream.GetPlane(0, 3);
    f.frameId = stream.GetFrameId();
    f.luma = const_cast<uint8_t*>(luma.first);
    f.chroma = const_cast<uint8_t*>(chroma.first);
    f.width = luma.width, f.height = luma.rows;
    f.lumaPitch = luma.pitch, f.chromaPitch = chroma.pitch;
    const int64_t t = stream.Time();
    f.timestamps = {t, t, t};
    return f;
}

TEST(CAlarmMgrCycles, DoTrackerRunsOnlyWithAConfiguredTrackerAndHandsOnTheStateItStartedFrom) {
    test::AlarmMgrComponents();
    // Keeps the state given to the second sink, by pointer, so that the test can compare identity
    // and not just content.
    std::vector<std::shared_ptr<const CTrackerState>> handed;
    CAlarmMgr mgr({}, [&](AlarmData&&, std::shared_ptr<const CTrackerState> state) { handed.push_back(state); });
    test::CSyntheticStream stream(640, 480);
    std::vector<uint8_t> info = stream.Next();
    // Without a configured tracker the call returns false and leaves the flag alone. DoDetectors
    // differs here: with nothing to run it returns true.
    for (bool flag : {false, true}) {
        bool cycleRan = flag;
        EXPECT_FALSE(mgr.DoTracker(cycleRan, info.data(), info.size(), StreamFrame(stream), 3));
        EXPECT_EQ(cycleRan, flag);
    }
    EXPECT_TRUE(handed.empty());

    CVirtualFrameContext context;
    ASSERT_TRUE(Succeeded(mgr.ConfigureVirtual(CData(), context.Frame())));
    const std::shared_ptr<CTracker> tracker = mgr.GetTrackerInstance();
    ASSERT_TRUE(tracker);
    for (int i = 0; i < 3; ++i) {
        info = stream.Next();
        // Taken before the run, as the run replaces the tracker's current state. The sink has to
        // receive this very object: events belong to the state they were judged from, not to the
        // one that follows.
        const auto before = tracker->GetState();
        bool cycleRan = false;
        EXPECT_TRUE(mgr.DoTracker(cycleRan, info.data(), info.size(), StreamFrame(stream), 3));
        EXPECT_TRUE(cycleRan);
        // The sink is called once for each tracker run, so the size follows the loop.
        ASSERT_EQ(handed.size(), std::size_t(i + 1));
        EXPECT_EQ(handed.back(), before);
    }
}


// One event as a sink received it: the frame it came with and its tree.
struct CReceived {
    int frame;
    CData tree;
};

std::string Describe(const CReceived& r) { return std::to_string(r.frame) + ": " + Show(r.tree); }

// A stored configuration as a host keeps it: a tripwire on the upper half of the line x = 320
// (pixels of 640), an entry zone and an intelligent-motion (dwell) zone over the lower right.
CData SceneConfiguration(const CGuid& tripwire, const CGuid& entry, const CGuid& dwell) {
    CData request;
    CData& root = *request.AddData(tk::Config);
    CData& list = *root.AddData(tk::Detectors);
    CData& wire = *AddEntry(list, tripwire, "AlarmDetectorTripwire").GetData(tk::Config);
    CData& line = *wire.AddData(tk::Lines)->AddData();
    // Virtual units are 16384 for 640 pixels, 25.6 a pixel on both axes: x = 320 becomes 8192 and
    // y = 250 becomes 6400. Ending the line there keeps the third object of the scene, at y 360
    // and below, from crossing it.
    line.Add(tk::X0, 8192);
    line.Add(tk::Y0, 0);
    line.Add(tk::X1, 8192);
    line.Add(tk::Y1, 6400);  // 250 pixels down
    for (const auto& [id, className, violationMs] :
         {std::tuple{entry, "AlarmDetectorEntry", int64_t{1000}}, std::tuple{dwell, "AlarmDetectorIntelligentMotion", int64_t{1500}}}) {
        CData& zone = *AddEntry(list, id, className).GetData(tk::Config);
        // Corner points as x, y pairs: a rectangle from (9600, 7600) to (16383, 12287). In pixels
        // it starts at x = 375 and about y = 297, and it reaches the right and lower edges, since
        // 480 lines make 12288 units.
        zone.AddData(tk::Masks)->Add(Token{0}, new CInt16Array{9600, 7600, 16383, 7600, 16383, 12287, 9600, 12287});
        zone.Add(tk::ViolationTimeMs, violationMs);
    }
    root.Add(tk::OsdLevel, 2);
    return request;
}

// A tracker step is 1000 / 7 ms: 3.57 frames of 40 ms.
constexpr int kFramesPerTrackerStep = 4;

// A figure's box in a tracker record, virtual units.
struct CRecordedBox {
    int32_t x1, y1, x2, y2;
    int32_t Cx() const { return (x1 + x2) / 2; }
    int32_t Cy() const { return (y1 + y2) / 2; }
};

// The boxes a tracker record lists, by figure.
std::map<int64_t, CRecordedBox> Boxes(const CData& record) {
    std::map<int64_t, CRecordedBox> boxes;
    const CData& data = *record.GetData(tk::Data);
    if (data.FindData(tk::Figures) < 0) return boxes;
    const CData& figures = *data.GetData(tk::Figures);
    for (int i = 0; i < figures.Count(); ++i) {
        const CData& f = *figures.GetDataAt(i);
        if (!BoolOr(f, tk::Tracked, false)) continue;
        const CData& b = *f.GetData(tk::BoundingBox);
        boxes[f.At(f.Find(tk::Id)).value.GetInt64()] = {b.GetInt(tk::X1, 0), b.GetInt(tk::Y1, 0), b.GetInt(tk::X2, 0),
                                                        b.GetInt(tk::Y2, 0)};
    }
    return boxes;
}

// End to end: a host feeds a synthetic camera stream (frames and their motion records) to a
// manager loaded from a stored configuration; the real tracker follows the figures and the
// library's detectors judge them. Two figures cross the tripwire, one each way; a third drives
// into the zone and stops there.
TEST(CAlarmMgrCycles, StoredConfigurationOverAStreamThroughTheTracker) {
    test::AlarmMgrComponents();
    std::vector<CReceived> received;
    // Captured by reference: each event is stamped with the value the loop variable has when the
    // sink runs. It stays outside the loop because the sinks outlive single passes.
    int frame = 0;
    auto keep = [&](AlarmData& data) {
        for (const auto& [event, tree] : data.events) received.push_back({frame, *tree});
    };
    // Both sinks feed one list, so events from detector cycles and tracker cycles stand in the
    // order of their arrival.
    CAlarmMgr mgr([&](AlarmData&& d) { keep(d); }, [&](AlarmData&& d, std::shared_ptr<const CTrackerState>) { keep(d); });
    const CGuid tripwire = CGuid::Create(), entry = CGuid::Create(), dwell = CGuid::Create();

    // The configuration as GetConfig writes it is what the host stores and gives back.
    CVirtualFrameContext context;
    // A first manager turns the hand-written scene into the form GetConfig writes, with the values
    // it fills in. Without this step the comparison at the end would fail on those additions
    // instead of on real changes.
    CData stored;
    {
        CAlarmMgr scratch;
        ASSERT_TRUE(Succeeded(scratch.ConfigureVirtual(SceneConfiguration(tripwire, entry, dwell), context.Frame())));
        ASSERT_TRUE(Succeeded(scratch.GetConfig(stored)));
    }
    ASSERT_TRUE(Succeeded(mgr.ConfigureVirtual(stored, context.Frame())));
    ASSERT_EQ(mgr.DetectorCount(), 3u);

    test::CSyntheticStream stream(640, 480, -1, 2);
    // Position, velocity and size in pixels. The first two objects span y 40 to 104 and 140 to
    // 204, both within the tripwire's 250 pixels, and travel in opposite directions. The third
    // spans 360 to 424, passes below the wire and lies within the zone's height.
    stream.objects = {{40, 40, 6, 0, 64, 11}, {560, 140, -6, 0, 64, 12}, {40, 360, 5, 0, 64, 13}};
    constexpr int kFrames = 200;
    std::vector<std::map<int64_t, CRecordedBox>> boxes;
    for (frame = 0; frame < kFrames; ++frame) {
        // After 90 frames at 5 pixels the object is at 40 + 450 = 490, well inside the zone that
        // begins at 375, and it has to dwell there for the violation times to run out.
        if (frame == 90) stream.objects[2].vx = 0;  // the third stops inside the zone (x 490..554)
        const std::vector<uint8_t> info = stream.Next();
        bool cycleRan = false;
        // The tracker goes first, so that the detectors see the same frame after it has been
        // tracked.
        ASSERT_TRUE(mgr.DoTracker(cycleRan, info.data(), info.size(), StreamFrame(stream), 3));
        EXPECT_TRUE(mgr.DoDetectors(cycleRan, StreamFrame(stream)));
        // One entry a frame, so the index into `boxes` is the frame number. Between tracker steps
        // the metadata stays the same and the entry repeats.
        boxes.push_back(Boxes(mgr.GetTrackerInstance()->GetMetadata()));
    }
    std::string all;
    for (const auto& r : received) all += Describe(r) + "\n";

    // The figure the tracker made of each object: the box nearest to it around a frame where it
    // moves in view (the third is slower to be taken up as a figure).
    std::vector<int64_t> figureOf;
    struct Seen {
        int frame;
        int32_t px, py;  // the object's centre then
    };
    // Expected centres from start and speed: the first object starts with its centre at 72 and
    // moves 6 pixels a frame, so at frame 40 it is at 312, or 7987 virtual units. The second is at
    // 592 - 240 = 352 then, the third at 72 + 400 = 472 at frame 80.
    for (const Seen& seen : {Seen{40, 72 + 6 * 40, 72}, Seen{40, 592 - 6 * 40, 172}, Seen{80, 72 + 5 * 80, 392}}) {
        // Stays at -1 when no box was recorded around that frame. No figure has that id, so the
        // search for its crossing also gives -1 and the checks on the crossings stop the test.
        int64_t best = -1;
        int64_t bestDistance = INT64_MAX;
        for (int f = seen.frame - 2; f <= seen.frame + 2; ++f)
            for (const auto& [id, b] : boxes[std::size_t(f)]) {
                const int64_t dx = b.Cx() - seen.px * 16384 / 640, dy = b.Cy() - seen.py * 16384 / 640;
                if (dx * dx + dy * dy < bestDistance) bestDistance = dx * dx + dy * dy, best = id;
            }
        figureOf.push_back(best);
    }
    // Three different ids are required; two objects matched to one figure would make the
    // expectations below meaningless.
    ASSERT_EQ(std::set<int64_t>(figureOf.begin(), figureOf.end()).size(), 3u) << all;
    // The first frame from which `test` holds for the figure's recorded box.
    auto firstFrame = [&](int64_t figure, const std::function<bool(const CRecordedBox&)>& test) {
        // Scans frames in order and skips those in which the figure is missing. Returns -1 when
        // the condition never holds.
        for (std::size_t f = 0; f < boxes.size(); ++f) {
            auto found = boxes[f].find(figure);
            if (found != boxes[f].end() && test(found->second)) return static_cast<int>(f);
        }
        return -1;
    };
    // The tripwire signals once the whole box has passed the line.
    const int crossA = firstFrame(figureOf[0], [](const CRecordedBox& b) { return b.x1 >= 8192; });
    const int crossB = firstFrame(figureOf[1], [](const CRecordedBox& b) { return b.x2 <= 8192; });
    const int insideC = firstFrame(figureOf[2], [](const CRecordedBox& b) {
        return b.x1 >= 9600 && b.x2 <= 16383 && b.y1 >= 7600 && b.y2 <= 12287;
    });
    ASSERT_GT(crossA, 0);
    ASSERT_GT(crossB, 0);
    ASSERT_GT(insideC, 0);

    // Each detector's configuration events with the first frame, then exactly these.
    struct Expected {
        CGuid detector;
        int64_t figure;
        const char* type;
        int frame;  // -1: after the signal, any frame
    };
    // Violation times turned into frames of 40 ms: 1000 ms are 25 frames, 1500 ms are 37.5, cut to
    // 37. Signals stand before restores because the loop below looks up the signal's frame when it
    // checks the restore.
    const Expected expected[] = {
        {tripwire, figureOf[0], "detSignal", crossA},
        {tripwire, figureOf[1], "detSignal", crossB},
        {entry, figureOf[2], "detSignal", insideC + 25},
        {dwell, figureOf[2], "detSignal", insideC + 37},
        {tripwire, figureOf[0], "detRestore", -1},
        {tripwire, figureOf[1], "detRestore", -1},
        {entry, figureOf[2], "detRestore", -1},
        {dwell, figureOf[2], "detRestore", -1},
    };
    // Three detectors with two configuration events each make 6, plus the 8 listed here. Together
    // with the search for each listed event, this total rules out extra signals.
    ASSERT_EQ(received.size(), 6u + std::size(expected)) << all;
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(received[i].frame, 0);
        // Events come in pairs for each detector: code 5 at even places, then code 2 at odd ones.
        EXPECT_EQ(received[i].tree.GetInt(tk::EventCode, -1), i % 2 ? 2 : 5) << all;
    }
    std::map<std::pair<std::string, int64_t>, int> signalFrames;
    for (const Expected& e : expected) {
        // The search starts behind the six configuration events and matches detector, type and
        // figure, since the tripwire signals for two figures and the third figure signals in two
        // detectors.
        auto found = std::find_if(received.begin() + 6, received.end(), [&](const CReceived& r) {
            const CData& info = *r.tree.GetData(tk::EventInfo);
            return *r.tree.At(r.tree.Find(tk::DetectorID)).value.GetGuid() == e.detector &&
                   r.tree.GetString(tk::DetectorEventType, "") == e.type && info.At(info.Find(tk::ID)).value.GetInt64() == e.figure;
        });
        ASSERT_NE(found, received.end()) << e.type << " " << e.figure << "\n" << all;
        EXPECT_EQ(found->tree.GetInt(tk::EventCode, -1), 100);
        const auto key = std::make_pair(e.detector.ToString(), e.figure);
        // Signals are placed within one tracker step and remembered by detector and figure. A
        // restore has no fixed frame, it just has to come later than the signal under the same
        // key.
        if (e.frame >= 0) {
            EXPECT_NEAR(found->frame, e.frame, kFramesPerTrackerStep) << e.type << " " << e.figure << "\n" << all;
            signalFrames[key] = found->frame;
        } else {
            EXPECT_GT(found->frame, signalFrames[key]) << all;
        }
    }

    CData after;
    // Running 200 frames must not change what is stored: the configuration read back equals the
    // one loaded.
    ASSERT_TRUE(Succeeded(mgr.GetConfig(after)));
    EXPECT_EQ(Show(after), Show(stored));
}


// Which tree a stored configuration is read from; malformed trees leave as CDataException with
// the manager lock released.
TEST(CAlarmMgrInstances, ChoosesTheConfigurationRoot) {
    test::AlarmMgrComponents();
    // The level serves as a marker: each candidate subtree carries another value, so the level
    // read back tells which subtree was chosen.
    auto withLevel = [](int32_t level) {
        CData config;
        config.Add(tk::OsdLevel, level);
        return config;
    };
    struct Case {
        const char* name;
        CData request;
        int32_t osdLevel;
    };
    std::vector<Case> cases;
    {
        // With "Local" present the configuration inside "Dsp" wins, so 4 is read and not the 9
        // next to it.
        CData r;
        r.AddData(tk::Local);
        r.AddData(tk::Dsp)->AddData(tk::Config, withLevel(4));
        r.AddData(tk::Config, withLevel(9));
        cases.push_back({"Local, Dsp with Config", std::move(r), 4});
    }
    {
        // A "Dsp" without a "Config" falls back to the outer one.
        CData r;
        r.AddData(tk::Local);
        r.AddData(tk::Dsp);
        r.AddData(tk::Config, withLevel(5));
        cases.push_back({"Local, Dsp without Config", std::move(r), 5});
    }
    {
        // Without "Local" the "Dsp" tree is ignored, even though it has a configuration of its
        // own: 6, not 4.
        CData r;
        r.AddData(tk::Dsp)->AddData(tk::Config, withLevel(4));
        r.AddData(tk::Config, withLevel(6));
        cases.push_back({"Config", std::move(r), 6});
    }
    // No configuration at all is valid: the level is 0 and the manager still counts as configured.
    cases.push_back({"empty", CData(), 0});
    CVirtualFrameContext frame;
    for (const Case& c : cases) {
        CAlarmMgr mgr;
        ASSERT_TRUE(Succeeded(mgr.ConfigureVirtual(c.request, frame.Frame()))) << c.name;
        EXPECT_EQ(mgr.GetOsdLevel(), c.osdLevel) << c.name;
        EXPECT_TRUE(mgr.IsConfigured()) << c.name;
    }

    // "Local" makes "Dsp" compulsory: without it the load throws, although an outer "Config" is
    // there. The second tree fails deeper down, at a "Tracker" entry that has no "Config".
    CData noDsp;
    noDsp.AddData(tk::Local);
    noDsp.AddData(tk::Config, withLevel(6));
    CData trackerWithoutConfig;
    trackerWithoutConfig.AddData(tk::Config)->AddData(tk::Tracker);
    for (const CData* bad : {&noDsp, &trackerWithoutConfig}) {
        CAlarmMgr mgr;
        EXPECT_THROW(mgr.ConfigureVirtual(*bad, frame.Frame()), CDataException);
        // Another thread gets the lock.
        auto other = std::async(std::launch::async, [&] { return mgr.DetectorCount(); });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The failed load must leave no detectors behind.
        EXPECT_EQ(other.get(), 0u);
    }
}


TEST(CAlarmMgrInstances, FeaturesAndBuiltInDetectors) {
    test::CCapturingLogger& log = test::AlarmMgrComponents();
    for (bool tracker : {true, false}) {
        CData list;
        CAlarmMgr::GetFeatures(list, tracker);
        // The tracker flag adds two names after the first two; the rest of the list and its order
        // stay the same.
        EXPECT_EQ(Show(list), tracker ? R"({"Calibration","ExternalAlarm","Tracker","Tracker2","FeatureSizeBasedCategorisation","ColorCategorisation"})"
                                      : R"({"Calibration","ExternalAlarm","FeatureSizeBasedCategorisation","ColorCategorisation"})");
    }

    // A video-input product whose intelligent-motion class is built in: one instance after every
    // load, counted as built in.
    CProductFeatures video;
    video.hasVideoInput = true;
    video.supportsTrafficDetectors = false;
    CVirtualFrameContext frame;
    // The default product has the class as well, but not as built in, so it gets no instance of
    // its own accord.
    for (const auto& [features, expected] : {std::pair{video, 1u}, std::pair{CProductFeatures{}, 0u}}) {
        CAlarmMgr mgr(features);
        // The second load shows that the built-in instance is replaced and not added to: the count
        // stays at 1, and the log, cleared before each load, has one creation line again.
        for (int load = 0; load < 2; ++load) {
            log.Clear();
            ASSERT_TRUE(Succeeded(mgr.ConfigureVirtual(CData(), frame.Frame())));
            EXPECT_EQ(mgr.DetectorCount(), expected);
            EXPECT_EQ(log.With("[AlarmMgr] Built in detector created: AlarmDetectorIntelligentMotion.").size(), expected);
        }
        const CDetectorClass* c = mgr.FindDetectorClass(DetectorClassId("AlarmDetectorIntelligentMotion"));
        // Built-in instances have a counter of their own, so instanceCount stays at 0 although a
        // detector exists.
        EXPECT_EQ(c->builtInInstanceCount, static_cast<int32_t>(expected));
        EXPECT_EQ(c->instanceCount, 0);
        CData list;
        ASSERT_TRUE(Succeeded(mgr.GetDetectors(list)));
        ASSERT_EQ(list.Count(), static_cast<int>(expected));
        if (expected) {
            EXPECT_TRUE(BoolOr(*list.GetDataAt(0), tk::BuiltIn, false));
        }
    }
}


// A pinhole camera 10 m above the ground, tilted down by 20 degrees, focal length 12000 virtual
// units: a ground point (x across, y forward, z up, metres) in virtual image coordinates.
CPoint Camera(double x, double y, double z = 0) {
    // Turns the camera's axes by the tilt: `up` is the offset from the optical axis, `depth` the
    // distance along it. Image y grows downwards, hence the minus. Camera(-4, 15) has up -4.27 and
    // depth 17.52, which gives (5452, 11115). The ground point on the axis, about 27.5 m ahead,
    // lands at y = 8192.
    const double tilt = 20 * M_PI / 180, up = y * std::sin(tilt) + (z - 10) * std::cos(tilt);
    const double depth = y * std::cos(tilt) - (z - 10) * std::sin(tilt);
    return {int32_t(std::lround(8192 + 12000 * x / depth)), int32_t(std::lround(8192 - 12000 * up / depth))};
}

// 0 when both calibration answers carry the same information of a calibrated calibrator.
int CalibratedAnswers() {
    // Runs in a process of its own, where gtest checks would not reach the parent, so the outcome
    // is an exit code: 1 when a command failed, 2 when the answers differ, 3 when they agree but
    // show no calibrated grid.
    test::AlarmMgrComponents();
    CData tree;
    // Corners of a ground rectangle, 8 m wide and 30 m long, in order around it. The distances
    // given below, 0 to 1 and 0 to 3, have to agree with these coordinates.
    const CPoint p[4] = {Camera(-4, 15), Camera(4, 15), Camera(4, 45), Camera(-4, 45)};
    const Token keys[4][2] = {{tk::X0Virtual, tk::Y0Virtual}, {tk::X1Virtual, tk::Y1Virtual},
                              {tk::X2Virtual, tk::Y2Virtual}, {tk::X3Virtual, tk::Y3Virtual}};
    for (int k = 0; k < 4; ++k) {
        tree.Add(keys[k][0], p[k].x);
        tree.Add(keys[k][1], p[k].y);
    }
    tree.Add(tk::Distance01, 8.0);
    tree.Add(tk::Distance03, 30.0);
    CData& highs = *tree.AddData(tk::Highs);
    // Tops of two posts of 2 m, standing on corners 0 and 2; the height added after the loop is
    // theirs.
    for (const CPoint& top : {Camera(-4, 15, 2), Camera(4, 45, 2)}) {
        CData& h = *highs.AddData();
        h.Add(tk::X1Virtual, top.x);
        h.Add(tk::Y1Virtual, top.y);
    }
    tree.Add(tk::HighInMeter, 2.0);
    CAlarmMgr mgr;
    CVirtualFrameContext frame;
    mgr.ConfigureVirtual(CData(), frame.Frame());
    CData set, got;
    if (!Succeeded(mgr.SetCalibration(tree, set)) || !Succeeded(mgr.GetCalibration(got))) return 1;
    // The two answers nest differently: the set answer has "Info" at its root, the get answer
    // below "Config".
    const CData& info = *got.GetData(tk::Config)->GetData(tk::Info);
    if (Show(*set.GetData(tk::Info)) != Show(info)) return 2;
    return BoolOr(info, tk::Success, false) && info.FindData(tk::Grid) >= 0 ? 0 : 3;
}

// The calibration commands answer with the calibrator's information once it is calibrated. In a
// process of its own: the calibration in force is process-wide and stays once installed.
TEST(CAlarmMgrInstancesDeathTest, CalibrationAnswersCarryTheCalibratorsInformation) {
    // This style starts the test binary afresh for the child instead of going on from a fork,
    // which matters when the parent already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(CalibratedAnswers()), testing::ExitedWithCode(0), "");
}


// Statuses: one entry per detector that has learnt state, in the detectors' order.
TEST(CAlarmMgrInstances, StatusesOfTheDetectorsThatHaveOne) {
    test::AlarmMgrComponents();
    class CLearning : public test::CTestDetector {
    public:
        using CTestDetector::CTestDetector;
        CData GetStatus() const override {
            CData status;
            // An empty tree stands for "nothing learnt". The display name chooses it, so the test
            // can steer a detector through its configuration alone.
            if (config.DisplayName.value != "quiet") status.Add(tk::Width, 7);
            return status;
        }
    };
    CAlarmMgr mgr;
    mgr.RegisterDetectorClass("AlarmDetectorIO", DetectorBaseType::dbtIO, false, 16,
                              [](const CDetectorArgs& a, const CGuid& id, bool builtIn) {
                                  return std::make_shared<CLearning>(a.receiver, a.cache, "AlarmDetectorIO", builtIn, id);
                              });
    const CGuid ids[3] = {CGuid::Create(), CGuid::Create(), CGuid::Create()};
    CData request;
    CData& list = *request.AddData(tk::Config)->AddData(tk::Detectors);
    for (const CGuid& id : ids) AddEntry(list, id, "AlarmDetectorIO");
    // The middle of three is made quiet before loading, so that a gap in the list shows whether
    // the others keep their order and their own ids.
    list.GetDataAt(1)->GetData(tk::Config)->Add(tk::DisplayName, "quiet");
    CVirtualFrameContext frame;
    ASSERT_TRUE(Succeeded(mgr.ConfigureVirtual(request, frame.Frame())));
    CData statuses;
    mgr.GetStatuses(statuses);
    // Two entries for three detectors: the quiet one is left out altogether and not listed with
    // empty data.
    EXPECT_EQ(Show(statuses), "{{DetectorID:" + ids[0].ToString() + ",Data:{Width:7}},{DetectorID:" + ids[2].ToString() +
                                  ",Data:{Width:7}}}");
}

}  // namespace
}  // namespace kwlib

#include "main/lib/alarm_mgr/alarm_mgr.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/alarm_mgr/testing/line_crossing_detector.h"
#include "main/lib/base/fairy/fairy_test_support.h"

namespace kwlib {
namespace {

std::set<std::string> Names(const std::vector<COfferedDetectorClass>& offered) {
    std::set<std::string> names;
    for (const auto& c : offered) names.insert(c.className);
    return names;
}

const COfferedDetectorClass& Offered(const std::vector<COfferedDetectorClass>& offered, const std::string& name) {
    for (const auto& c : offered)
        if (c.className == name) return c;
    throw std::out_of_range(name);
}

TEST(CAlarmMgr, OffersTheClassesThisLibrarysProductHas) {
    const auto offered = CAlarmMgr::OfferedDetectorClasses(CProductFeatures{});
    const std::set<std::string> expected = {
        "AlarmDetectorMotion",          "AlarmDetectorEntry",         "AlarmDetectorTripwire",
        "AlarmDetectorDirection",       "AlarmDetectorIntelligentMotion", "AlarmDetectorPeopleCounter",
        "AlarmDetectorMultiTripwire",   "AlarmDetectorEmergencyLane", "AlarmDetectorForbiddenZone",
        "AlarmDetectorWhiteLineViolation", "AlarmDetectorWrongTurn",  "AlarmDetectorStop",
        "AlarmDetectorUTurn",           "AlarmDetectorWrongWay",      "AlarmDetectorLane",
        "AlarmDetectorTrafficLine"};
    EXPECT_EQ(offered.size(), 16u);
    EXPECT_EQ(Names(offered), expected);
    EXPECT_EQ(Names(CAlarmMgr::OfferedDetectorClasses(CProductFeatures::From(*std::make_unique<CProductTypeHandler>()))),
              expected);
    EXPECT_EQ(offered.front().className, "AlarmDetectorMotion");
    EXPECT_EQ(offered.front().instanceLimit, 1);
    EXPECT_FALSE(Offered(offered, "AlarmDetectorIntelligentMotion").builtIn);
    EXPECT_EQ(Offered(offered, "AlarmDetectorIntelligentMotion").instanceLimit, 16);
    EXPECT_EQ(offered.back().className, "AlarmDetectorTrafficLine");

    // Only classes whose detector is built enter the registry.
    const CAlarmMgr mgr;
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
    for (const char* missing : {"AlarmDetectorIO", "", "alarmdetectormotion"})
        EXPECT_EQ(mgr.FindDetectorClass(DetectorClassId(missing)), nullptr) << missing;
}

TEST(CAlarmMgr, PlateReaderAndFullProducts) {
    CProductFeatures plate;
    plate.isPlateReaderProduct = true;
    plate.hasTracker = plate.supportsPeopleCounter = plate.supportsTrafficDetectors = false;
    const auto plateClasses = CAlarmMgr::OfferedDetectorClasses(plate);
    EXPECT_EQ(Names(plateClasses), (std::set<std::string>{"AlarmDetectorANPR", "AlarmDetectorMotion"}));
    EXPECT_TRUE(Offered(plateClasses, "AlarmDetectorANPR").builtIn);
    EXPECT_EQ(Offered(plateClasses, "AlarmDetectorMotion").instanceLimit, 0);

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

TEST(CAlarmMgr, TrackerConfigurationOnlyWhenConfigured) {
    CAlarmMgr mgr;
    CTrackerConfiguration out;
    EXPECT_EQ(mgr.GetTracker(out).code, kApiUnknownFailure);

    CImageDataCache cache;
    auto tracker = std::make_shared<CTracker>(&cache, nullptr, true);
    mgr.SetTrackerInstance(tracker);
    EXPECT_EQ(mgr.GetTracker(out).code, kApiUnknownFailure);  // not configured yet

    CTrackerConfiguration config;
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
const DetectorFairy& Create(const CGuid& id, const char* className) {
    static std::vector<std::unique_ptr<DetectorFairy>> kept;
    kept.push_back(NewRequest(id, className));
    return *kept.back();
}

const DetectorIdFairy& IdOf(const CGuid& id) {
    static std::vector<std::unique_ptr<DetectorIdFairy>> kept;
    kept.push_back(std::make_unique<DetectorIdFairy>());
    kept.back()->DetectorID.value = id;
    return *kept.back();
}

struct Expected {
    ApiRetCode code;
    const char* name;
    const char* message;
};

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
    test::RegisterLineCrossingClass(mgr, "AlarmDetectorTripwire", 2);
    test::RegisterLineCrossingClass(mgr, "AlarmDetectorIntelligentMotion", 1, true);
    const CGuid a = CGuid::Create(), b = CGuid::Create(), c = CGuid::Create();
    const Expected ok{kApiSuccess, "", ""};
    ExpectResult(mgr.CreateDetector(Create(a, "AlarmDetectorTripwire")),
                 {kApiOwnException, "", "Alarm Manager is not configured!"}, "unconfigured");
    CVirtualFrameContext frame;
    mgr.ConfigureVirtual(CData(), frame.Frame());
    CDetectorClass& tripwire = *mgr.FindDetectorClass(DetectorClassId("AlarmDetectorTripwire"));

    ExpectResult(mgr.CreateDetector(Create(CGuid(), "AlarmDetectorTripwire")),
                 {kApiOwnException, "DetectorIdMissingExecption", "Unable to create detector without GUID!"}, "nil");
    ExpectResult(mgr.CreateDetector(Create(a, "AlarmDetectorNothing")),
                 {kApiOwnException, "InvalidDetectorTypeException", "Detector class 'AlarmDetectorNothing' is invalid!"},
                 "class");
    ExpectResult(mgr.CreateDetector(Create(a, "")),
                 {kApiOwnException, "InvalidDetectorTypeException", "Detector class '' is invalid!"}, "empty class");
    ExpectResult(mgr.CreateDetector(Create(a, "AlarmDetectorTripwire")), ok, "first");
    ExpectResult(mgr.CreateDetector(Create(a, "AlarmDetectorTripwire")),
                 {kApiOwnException, "DetectorIdExistsException", "A detector with the same ID already exists!"}, "twice");
    EXPECT_EQ(tripwire.instanceCount, 1);
    ExpectResult(mgr.CreateDetector(Create(b, "AlarmDetectorTripwire")), ok, "second");
    ExpectResult(mgr.CreateDetector(Create(c, "AlarmDetectorTripwire")),
                 {kApiOwnException, "DetectorLimitReachedException",
                  "Unable to create the specified detector: Detector instance limit reached!"},
                 "limit");
    ExpectResult(mgr.DeleteDetector(IdOf(b)), ok, "delete");
    EXPECT_EQ(tripwire.instanceCount, 1);
    ExpectResult(mgr.CreateDetector(Create(c, "AlarmDetectorTripwire")), ok, "room again");
    ExpectResult(mgr.DeleteDetector(IdOf(b)),
                 {kApiOwnException, "DetectorNotFoundException", "Detector ID does not exist!"}, "deleted");
    ExpectResult(mgr.SetDetector(Create(b, "")), {kApiOwnException, "DetectorNotFoundException", "Detector ID does not exist!"},
                 "set unknown");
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
    auto set = NewRequest(a, "");
    set->Config.value->AddData(tk::Lines)->AddData()->Add(tk::X1, 300);
    ExpectResult(mgr.SetDetector(*set), ok, "configure");
    ExpectResult(mgr.DisableDetector(IdOf(a)), ok, "disable");
    ExpectResult(mgr.GetDetectorState(IdOf(a), state), ok, "state");
    EXPECT_EQ(state.State.value, DetectorState::dsDisabled);
    ExpectResult(mgr.SetDetector(*set), ok, "configure while disabled");  // enables it again
    EXPECT_TRUE(mgr.FindDetector(a)->IsEnabled());
    ExpectResult(mgr.DisableDetector(IdOf(a)), ok, "disable again");
    // Configured again with its own configuration, whose "Enabled" false it reads back.
    ExpectResult(mgr.ResetDetector(a), ok, "reset");
    EXPECT_EQ(mgr.FindDetector(a)->GetStoredState(), DetectorState::dsNormal);
    EXPECT_FALSE(mgr.FindDetector(a)->IsEnabled());
    CData written;
    mgr.FindDetector(a)->WriteConfiguration(written, tk::Config, false);
    EXPECT_EQ(written.GetData(tk::Config)->GetData(tk::Lines)->GetDataAt(0)->GetInt(tk::X1, 0), 300);

    // Defaults: a throw-away instance, not counted; an unregistered class gives code 3.
    CData defaults;
    ExpectResult(mgr.GetDetectorDefaults(Create(CGuid(), "AlarmDetectorTripwire"), defaults), ok, "defaults");
    EXPECT_EQ(Show(*defaults.GetData(tk::ProvidedColors)), "{7,8,9,12,3,2,5}");
    EXPECT_EQ(defaults.GetData(tk::Config)->GetString(tk::DisplayName, ""), "Tripwire detector");
    EXPECT_EQ(tripwire.instanceCount, 2);
    test::CCapturingLogger& log = test::FreshLog();
    ExpectResult(mgr.GetDetectorDefaults(Create(CGuid(), "AlarmDetectorRedStop"), defaults), {kApiUnknownFailure, "", ""},
                 "unknown defaults");
    EXPECT_EQ(log.With("Detector class 'AlarmDetectorRedStop' not found!").size(), 1u);

    // A built-in detector stays through deletes.
    CDetectorClass& im = *mgr.FindDetectorClass(DetectorClassId("AlarmDetectorIntelligentMotion"));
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
    for (const char* line :
         {"[AlarmMgr] Loading 6 detector(s)...", "[AlarmMgr] Invalid config at index 0!",
          "[AlarmMgr] Detector config without a guid at 1!", "[AlarmMgr] (AlarmDetectorTripwire) Not configured! Deleted.",
          "[AlarmMgr] (AlarmDetectorRedStop) Unable to create detector! Deleted. msg: Detector class 'AlarmDetectorRedStop' is "
          "invalid!",
          "[AlarmMgr] (AlarmDetectorTripwire) Unable to configure detector! msg: No line!",
          "[AlarmMgr] (AlarmDetectorTripwire) Loaded! Name: Tripwire detector"})
        EXPECT_FALSE(log.With(line).empty()) << line;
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
    EXPECT_EQ(Show(*copy.BuildConfig(false).GetData(tk::Config)->GetData(tk::Tracker)),
              Show(*stored.GetData(tk::Config)->GetData(tk::Tracker)));

    log.Clear();
    ASSERT_TRUE(Succeeded(mgr.ConfigureVirtual(CData(), frame.Frame())));
    EXPECT_EQ(log.With("[AlarmMgr] No detectors to load").size(), 1u);
    EXPECT_EQ(mgr.DetectorCount(), 0u);
    EXPECT_EQ(mgr.FindDetectorClass(DetectorClassId("AlarmDetectorTripwire"))->instanceCount, 0);
}

// The workers' names; at destruction the manager lets go of its tracker before its detectors go.
TEST(CAlarmMgrInstances, WorkersAndTeardownOrder) {
    test::AlarmMgrComponents();
    long trackerHoldersAtDetectorEnd = -1;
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
        CAlarmMgrWin mgr;
        EXPECT_EQ(mgr.DetectorsWorker().GetName(), "Detectors");
        EXPECT_EQ(mgr.TrackingWorker().GetName(), "Tracking");
        mgr.RegisterDetectorClass("AlarmDetectorTripwire", DetectorBaseType::dbtTracker, false, 16,
                                  [&](const CDetectorArgs& args, const CGuid& id, bool) {
                                      return std::make_shared<CHolder>(args, id, &trackerHoldersAtDetectorEnd);
                                  });
        CVirtualFrameContext frame;
        mgr.ConfigureVirtual(CData(), frame.Frame());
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
    for (const auto& command : cc::AlarmManagerCommands(cc::EAlarmManagerSet::Kit))
        callable += commander.HasCommand(BuildAlarmManagerRequest(command.name, CData()));
    EXPECT_EQ(callable, 28);
    for (const char* unbound : {"GetBufferedEvents", "ActivateManualAlarm", "DeactivateManualAlarm",
                                "StartEventMonitoring", "StopEventMonitoring", "SetExternalAlarmState", "GetDetectorStates"})
        EXPECT_FALSE(commander.HasCommand(BuildAlarmManagerRequest(unbound, CData()))) << unbound;
}

}  // namespace
}  // namespace kwlib

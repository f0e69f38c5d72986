#include "main/lib/alarm_mgr/alarm_mgr.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "main/lib/base/fairy/fairy_test_support.h"

namespace kwlib {
namespace {

std::set<std::string> Names(const CAlarmMgr& mgr) {
    std::set<std::string> names;
    for (const auto& [id, descriptor] : mgr.GetDetectorClasses().All()) names.insert(descriptor->ClassName());
    return names;
}

TEST(CAlarmMgr, RegistersTheClassesThisLibraryOffers) {
    const CAlarmMgr mgr;
    const std::set<std::string> expected = {
        "AlarmDetectorMotion",          "AlarmDetectorEntry",         "AlarmDetectorTripwire",
        "AlarmDetectorDirection",       "AlarmDetectorIntelligentMotion", "AlarmDetectorPeopleCounter",
        "AlarmDetectorMultiTripwire",   "AlarmDetectorEmergencyLane", "AlarmDetectorForbiddenZone",
        "AlarmDetectorWhiteLineViolation", "AlarmDetectorWrongTurn",  "AlarmDetectorStop",
        "AlarmDetectorUTurn",           "AlarmDetectorWrongWay",      "AlarmDetectorLane",
        "AlarmDetectorTrafficLine"};
    EXPECT_EQ(Names(mgr), expected);
    EXPECT_EQ(Names(CAlarmMgr(CProductFeatures::From(*std::make_unique<CProductTypeHandler>()))), expected);

    const CDetectorClass* motion = mgr.FindDetectorClass(DetectorClassId("AlarmDetectorMotion"));
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->Kind(), 1u);  // instance limit
    EXPECT_EQ(motion->Version(), 0x20000);
    const CDetectorClass* im = mgr.FindDetectorClass(DetectorClassId("AlarmDetectorIntelligentMotion"));
    ASSERT_NE(im, nullptr);
    EXPECT_FALSE(im->Flag());
    EXPECT_EQ(im->Kind(), 16u);
    EXPECT_EQ(im->ClassName(), "AlarmDetectorIntelligentMotion");

    for (const char* missing : {"AlarmDetectorIO", "AlarmDetectorANPR", "AlarmDetectorSabotage",
                                "AlarmDetectorStolenObject", "AlarmDetectorRedStop", "", "alarmdetectormotion"})
        EXPECT_EQ(mgr.FindDetectorClass(DetectorClassId(missing)), nullptr) << missing;

    // The non-const look-up hands out the same descriptor.
    CAlarmMgr mutableMgr;
    const uint32_t stop = DetectorClassId("AlarmDetectorStop");
    EXPECT_EQ(mutableMgr.FindDetectorClass(stop), std::as_const(mutableMgr).FindDetectorClass(stop));
}

TEST(CAlarmMgr, PlateReaderAndFullProducts) {
    CProductFeatures plate;
    plate.isPlateReaderProduct = true;
    plate.hasTracker = plate.supportsPeopleCounter = plate.supportsTrafficDetectors = false;
    const CAlarmMgr plateMgr(plate);
    EXPECT_EQ(Names(plateMgr), (std::set<std::string>{"AlarmDetectorANPR", "AlarmDetectorMotion"}));
    EXPECT_TRUE(plateMgr.FindDetectorClass(DetectorClassId("AlarmDetectorANPR"))->Flag());
    EXPECT_EQ(plateMgr.FindDetectorClass(DetectorClassId("AlarmDetectorMotion"))->Kind(), 0u);

    CProductFeatures full;
    full.hasIOPorts = full.hasVideoInput = full.supportsStolenObject = true;
    full.supportsTrafficDetectors = false;
    const CAlarmMgr fullMgr(full);
    EXPECT_EQ(Names(fullMgr).size(), 9u);  // IO, Motion, StolenObject, Sabotage and five tracker classes
    for (const char* name : {"AlarmDetectorIO", "AlarmDetectorStolenObject", "AlarmDetectorSabotage"})
        EXPECT_NE(fullMgr.FindDetectorClass(DetectorClassId(name)), nullptr) << name;
    EXPECT_TRUE(fullMgr.FindDetectorClass(DetectorClassId("AlarmDetectorIntelligentMotion"))->Flag());
}

TEST(CAlarmMgr, TrackerConfigurationOnlyWhenConfigured) {
    CAlarmMgr mgr;
    CTrackerConfiguration out;
    EXPECT_EQ(mgr.GetTrackerConfiguration(out), kAlarmMgrNotAvailable);

    CImageDataCache cache;
    auto tracker = std::make_shared<CTracker>(&cache, nullptr, true);
    mgr.SetTracker(tracker);
    EXPECT_EQ(mgr.GetTrackerConfiguration(out), kAlarmMgrNotAvailable);  // not configured yet

    CTrackerConfiguration config;
    config.ShadowInfo.value = true;
    config.Masks.value = {{1, 2, 3, 4, 5, 6}};
    tracker->SetConfiguration(config);
    EXPECT_EQ(mgr.GetTrackerConfiguration(out), kAlarmMgrOk);
    EXPECT_EQ(test::Show(out.ToCData()), test::Show(config.ToCData()));
}

}  // namespace
}  // namespace kwlib

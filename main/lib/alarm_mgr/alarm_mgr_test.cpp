#include "main/lib/alarm_mgr/alarm_mgr.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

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

    // Only classes whose detector is built enter the registry; none of the analytics objects
    // these classes wrap is built yet.
    const CAlarmMgr mgr;
    EXPECT_TRUE(mgr.GetDetectorClasses().All().empty());
    for (const char* missing : {"AlarmDetectorIO", "AlarmDetectorMotion", "", "alarmdetectormotion"})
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

}  // namespace
}  // namespace kwlib

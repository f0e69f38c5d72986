#include "main/lib/alarm_mgr/alarm_mgr.h"

namespace kwlib {

namespace {

// Every class reports this version.
constexpr int32_t kDetectorClassVersion = 0x20000;

}  // namespace

CProductFeatures CProductFeatures::From(IProductTypeHandler& handler) {
    CProductFeatures f;
    f.hasIOPorts = handler.HasIOPorts();
    f.isPlateReaderProduct = handler.HasPlateReader();
    f.hasVideoInput = false;
    f.supportsStolenObject = handler.HasStolenObjectDetection();
    f.hasTracker = handler.HasTracker();
    f.supportsPeopleCounter = handler.HasPeopleCounter();
    f.supportsTrafficDetectors = handler.HasTrafficDetectors();
    return f;
}

CAlarmMgr::CAlarmMgr(const CProductFeatures& features) { RegisterDetectorClasses(features); }

// The factories join with the detector classes; until then a descriptor has an empty factory.
void CAlarmMgr::RegisterDetectorClass(const char* className, bool builtIn, uint32_t instanceLimit) {
    m_detectorClasses.Register(CDetectorClass::Factory{}, builtIn, instanceLimit, className, kDetectorClassVersion);
}

void CAlarmMgr::RegisterDetectorClasses(const CProductFeatures& f) {
    if (f.hasIOPorts) RegisterDetectorClass("AlarmDetectorIO", false, 1);
    if (f.isPlateReaderProduct) {
        RegisterDetectorClass("AlarmDetectorANPR", true, 1);
        RegisterDetectorClass("AlarmDetectorMotion", false, 0);
    } else {
        RegisterDetectorClass("AlarmDetectorMotion", false, 1);
        if (f.hasVideoInput) {
            if (f.supportsStolenObject) RegisterDetectorClass("AlarmDetectorStolenObject", false, 16);
            RegisterDetectorClass("AlarmDetectorSabotage", false, 1);
        }
    }
    if (f.hasTracker) {
        RegisterDetectorClass("AlarmDetectorEntry", false, 16);
        RegisterDetectorClass("AlarmDetectorTripwire", false, 16);
        RegisterDetectorClass("AlarmDetectorDirection", false, 16);
        RegisterDetectorClass("AlarmDetectorIntelligentMotion", !f.supportsTrafficDetectors, 16);
    }
    if (f.supportsPeopleCounter) RegisterDetectorClass("AlarmDetectorPeopleCounter", false, 16);
    if (f.supportsTrafficDetectors) {
        if (f.hasVideoInput) RegisterDetectorClass("AlarmDetectorRedStop", false, 16);
        for (const char* name :
             {"AlarmDetectorMultiTripwire", "AlarmDetectorEmergencyLane", "AlarmDetectorForbiddenZone",
              "AlarmDetectorWhiteLineViolation", "AlarmDetectorWrongTurn", "AlarmDetectorStop", "AlarmDetectorUTurn",
              "AlarmDetectorWrongWay", "AlarmDetectorLane", "AlarmDetectorTrafficLine"})
            RegisterDetectorClass(name, false, 16);
    }
}

const CDetectorClass* CAlarmMgr::FindDetectorClass(const uint32_t& nameHash) const {
    return m_detectorClasses.Find(nameHash).get();
}

CDetectorClass* CAlarmMgr::FindDetectorClass(const uint32_t& nameHash) {
    return m_detectorClasses.Find(nameHash).get();
}

void CAlarmMgr::SetTracker(std::shared_ptr<CTracker> tracker) {
    CAutoLock lock(m_managerLock);
    m_tracker = std::move(tracker);
}

std::shared_ptr<CTracker> CAlarmMgr::GetTracker() const {
    CAutoLock lock(m_managerLock);
    return m_tracker;
}

int32_t CAlarmMgr::GetTrackerConfiguration(CTrackerConfiguration& out) const {
    CAutoLock lock(m_managerLock);
    if (!m_tracker) return kAlarmMgrNotAvailable;
    const auto state = m_tracker->GetState();
    if (!state || state->status != 1) return kAlarmMgrNotAvailable;
    m_tracker->GetConfiguration(out);
    return kAlarmMgrOk;
}

}  // namespace kwlib

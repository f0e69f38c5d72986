// CAlarmMgr: the alarm manager that owns the detectors, the tracker and the image caches of one
// camera. This unit holds its detector-class registry and the tracker slot with the command that
// reports the tracker configuration; the detector runs and the command set build on it.
#pragma once

#include <cstdint>
#include <memory>

#include "main/lib/alarm_mgr/detector_class.h"
#include "main/lib/base/product_type_handler.h"
#include "main/lib/base/synchron_pthread.h"
#include "main/lib/tracker/tracker.h"

namespace kwlib {

// The product's answers that decide which detector classes exist. The defaults are this
// library's (product type "QVX-WIN").
struct CProductFeatures {
    bool hasIOPorts = false;
    bool isPlateReaderProduct = false;
    bool hasVideoInput = false;
    bool supportsStolenObject = false;
    bool hasTracker = true;
    bool supportsPeopleCounter = true;
    bool supportsTrafficDetectors = true;

    // The handler has no video-input query; a PC-side handler has no video input.
    static CProductFeatures From(IProductTypeHandler& handler);
};

// Result codes of the manager's commands.
enum EAlarmMgrResult : int32_t { kAlarmMgrOk = 0, kAlarmMgrNotAvailable = 3 };

class CAlarmMgr {
public:
    explicit CAlarmMgr(const CProductFeatures& features = CProductFeatures{});
    CAlarmMgr(const CAlarmMgr&) = delete;
    CAlarmMgr& operator=(const CAlarmMgr&) = delete;

    // The descriptor registered under `nameHash` (DetectorClassId of the class name), or null.
    // The registry keeps owning it; the set of classes never changes after construction, so
    // this reads without a lock.
    const CDetectorClass* FindDetectorClass(const uint32_t& nameHash) const;
    CDetectorClass* FindDetectorClass(const uint32_t& nameHash);
    const CDetectorClassRegistry& GetDetectorClasses() const noexcept { return m_detectorClasses; }

    void SetTracker(std::shared_ptr<CTracker> tracker);
    std::shared_ptr<CTracker> GetTracker() const;

    // `out` becomes a copy of the configuration in force: kAlarmMgrOk when the tracker exists and
    // its published state says configured, else kAlarmMgrNotAvailable and `out` is untouched.
    int32_t GetTrackerConfiguration(CTrackerConfiguration& out) const;

private:
    void RegisterDetectorClasses(const CProductFeatures& features);
    void RegisterDetectorClass(const char* className, bool builtIn, uint32_t instanceLimit);

    mutable CMutex m_managerLock{CMutex::kRecursive};
    std::shared_ptr<CTracker> m_tracker;
    CDetectorClassRegistry m_detectorClasses;
};

}  // namespace kwlib

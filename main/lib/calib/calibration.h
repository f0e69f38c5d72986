// Calibration component, registered as "CCalibration" and reached through
// GetComponent<CCalibration>(): the process-wide holder of the camera calibration in force.
//
// Users lock Lock(), read Calibrator(), make their calls and unlock; they never keep the
// calibrator after unlocking, because Calibrate deletes the one it replaces. A new
// calibration is built outside the lock (it can take seconds) and swapped in under it, so
// readers see the old or the new calibrator, never one half configured. A configuration the
// calibrator refuses leaves the calibration in force as it was.
#pragma once

#include <memory>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/component_repository.h"
#include "main/lib/base/synchron_pthread.h"
#include "main/lib/calib/calibrator3d.h"

namespace kwlib {

class CCalibration : public IComponent {
public:
    static CCalibration* Create() { return new CCalibration; }

    CCalibration();
    ~CCalibration() override = default;

    // Builds a calibrator from `configuration` and installs it when it ends configured;
    // returns whether it was installed. Exceptions of the configuration's reading propagate
    // and change nothing.
    bool Calibrate(const CData& configuration);

    const CMutex& Lock() const { return m_lock; }
    // Never null; valid while Lock() is held.
    CCalibrator3D* Calibrator() const noexcept { return m_current.get(); }

private:
    CMutex m_lock{CMutex::kRecursive};
    std::unique_ptr<CCalibrator3D> m_current;
};

}  // namespace kwlib

// Calibration component, registered as "CCalibration" and reached through
// GetComponent<CCalibration>(). The calibrators themselves are not part of this unit yet; the
// component holds only its lock so far.
#pragma once

#include "main/lib/base/component_repository.h"
#include "main/lib/base/synchron_pthread.h"

namespace kwlib {

class CCalibration : public IComponent {
public:
    CCalibration() = default;

    const CMutex& Lock() const { return m_lock; }

private:
    CMutex m_lock{CMutex::kRecursive};
};

}  // namespace kwlib

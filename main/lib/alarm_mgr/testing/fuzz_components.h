// The components a fuzz program of the alarm manager needs (logger, event server, calibration...),
// registered once per process.
#pragma once

#include "main/lib/base/component_repository.h"
#include "main/lib/base/startup.h"
#include "main/lib/calib/calibration.h"

namespace kwlib::test {

inline void RegisterFuzzComponents() {
    static const bool registered = [] {
        RegisterBaseComponents(*CComponentRepository::Instance());
        CComponentRepository::Instance()->Register<CCalibration>([] { return new CCalibration; }, "CCalibration");
        return true;
    }();
    (void)registered;
}

}  // namespace kwlib::test

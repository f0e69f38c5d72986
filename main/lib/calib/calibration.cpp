/*
 * Builds a new calibrator from a configuration, installs it under the lock if it ends configured,
 * and logs the start and the whole seconds taken.
 */
#include "main/lib/calib/calibration.h"

#include <chrono>

#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

constexpr char kSource[] = "main/lib/calib/calibration";

uint32_t TickCount() noexcept {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Gives null for a missing and for an inactive logger alike, so callers test one pointer.
ILogger* ActiveLogger() {
    ILogger* logger = GetComponent<ILogger>();
    return logger && logger->IsActive() ? logger : nullptr;
}

}  // namespace

CCalibration::CCalibration() : m_current(std::make_unique<CCalibrator3D>()) {}

bool CCalibration::Calibrate(const CData& configuration) {
    if (ILogger* logger = ActiveLogger()) logger->Log(4, kSource, 17, "%s", "[CALIB] Calibrating camera...");
    const uint32_t start = TickCount();
    auto fresh = std::make_unique<CCalibrator3D>();
    // An exception here leaves before the lock is taken, with m_current untouched.
    fresh->Configure(configuration);
    const bool installed = fresh->IsConfigured();
    {
        CAutoLock lock(m_lock);
        // After the swap, fresh owns the calibrator that was in force.
        if (installed) m_current.swap(fresh);
        const long long seconds = (int64_t{TickCount()} - int64_t{start}) / 1000;
        if (ILogger* logger = ActiveLogger()) logger->Log(4, kSource, 26, "[CALIB] Calibration finished! (%llds)", seconds);
    }
    // The replaced calibrator (or the refused one) goes outside the lock.
    fresh.reset();
    return installed;
}

}  // namespace kwlib

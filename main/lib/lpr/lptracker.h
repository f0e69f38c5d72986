// CLPTracker: follows licence plates over the frames of one camera and decides when a plate
// event is reported. This unit holds its event-resend settings; the tracks and their events
// build on it.
#pragma once

#include <cstdint>

namespace kwlib {

class CLPTracker {
public:
    CLPTracker() = default;
    CLPTracker(const CLPTracker&) = delete;
    CLPTracker& operator=(const CLPTracker&) = delete;

    // Whether plate events are repeated, the least time between two events of one track (ms)
    // and the most repeats per track. The plate-reader detector sets them from its configuration
    // before the first frame.
    void SetEventResend(bool enabled, int64_t delay, uint32_t maxCount) noexcept {
        eventResendEnabled = enabled;
        eventResendDelay = delay;
        eventResendMaxCount = maxCount;
    }
    void GetEventResend(bool& enabled, int64_t& delay, uint32_t& maxCount) const noexcept {
        enabled = eventResendEnabled;
        delay = eventResendDelay;
        maxCount = eventResendMaxCount;
    }

    const char* const* CurrentScope() const noexcept { return &currentScope; }

private:
    // Until the detector sets them: the detector configuration's defaults.
    bool eventResendEnabled = false;
    int64_t eventResendDelay = 1000;
    uint32_t eventResendMaxCount = 5;
    const char* currentScope = "CLPTracker::CLPTracker()";
};

}  // namespace kwlib

// CTrackerState: the immutable snapshot a tracker publishes after every cycle and every
// configuration, shared as shared_ptr<const CTrackerState> with the threads that read it.
//
// So far it carries the frame's time stamps, the frame size and the tracker status; the
// figures join it with the tracking step.
#pragma once

#include <cstdint>

#include "main/lib/base/utils.h"

namespace kwlib {

class CTracker;

class CTrackerState {
public:
    // A snapshot of the tracker's public state; the caller holds the tracker lock.
    explicit CTrackerState(const CTracker& tracker);

    // The first time stamp is the state's time.
    CTimestampSet times;
    int32_t width = 0;
    int32_t height = 0;
    // 0: not configured (also: the last configuration failed), 1: working.
    int32_t status = 0;
    // False for a state read back from tracker metadata.
    bool fromTracker = true;
};

}  // namespace kwlib

#include "main/lib/tracker/tracker_state.h"

#include "main/lib/tracker/tracker.h"

namespace kwlib {

CTrackerState::CTrackerState(const CTracker& tracker)
    : times(tracker.GetFrameTimes()),
      width(tracker.GetFrameWidth()),
      height(tracker.GetFrameHeight()),
      status(tracker.GetStatus()),
      fromTracker(true) {}

}  // namespace kwlib

#include "legacy/lib2x/tracker/TrackerInterface.h"

namespace ynq::tracker {

int CTrackerInterface::GetFrameWidth() const {
  CAutoLock lock(this);
  return frame_width_;
}

int CTrackerInterface::GetFrameHeight() const {
  CAutoLock lock(this);
  return frame_height_;
}

std::string CTrackerInterface::GetStatusName() const {
  switch (GetStatus()) {
  case 0:
    return "Not Configured";
  case 1:
    return "Initializing";
  default:
    return "Working";
  }
}

} // namespace ynq::tracker

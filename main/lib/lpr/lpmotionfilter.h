// CLPMotionFilter: which pixels of one pyramid level changed since they were last seen, so that
// the reader's expensive stages examine only changed parts of the detection area. The filter
// keeps a reference image of its level; a pixel is changed when the reference minus the current
// value lies outside -threshold .. threshold - 1, and only changed pixels (and their neighbours)
// are copied into the reference, so slow drifts below the threshold add up until they count.
#pragma once

#include <cstdint>

#include "main/lib/lpr/lpimage.h"
#include "main/lib/lpr/runlist.h"

namespace kwlib {

class CMipMapper;

class CLPMotionFilter {
public:
    CLPMotionFilter() = default;
    CLPMotionFilter(const CLPMotionFilter&) = delete;
    CLPMotionFilter& operator=(const CLPMotionFilter&) = delete;

    // Compares the level image (GetHalfLevel(level)) with the reference inside the area (runs
    // in pixels of that level; parts outside the level are ignored), rebuilds the changed runs,
    // widened by one pixel each way, and refreshes the reference there. A first call, or a new
    // level size, reports the whole area.
    void Update(CMipMapper& mipMapper, int32_t level, uint8_t threshold, CRunList& area);

    CRunList& ChangedRuns() noexcept { return changedRuns_; }
    // Compares pixel by pixel, never 32 at a time (tests compare the two).
    void UsePlainCompare(bool plain) noexcept { plainCompare_ = plain; }
    const CLPImage& Reference() const noexcept { return reference_; }

private:
    CLPImage reference_;
    CRunList changedRuns_;
    bool plainCompare_ = false;
};

}  // namespace kwlib

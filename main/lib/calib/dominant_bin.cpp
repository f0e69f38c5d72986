/*
 * Picks the largest count that passes both exclusions and its bin's own minimum share.
 */
#include "main/lib/calib/dominant_bin.h"

namespace kwlib {

namespace {

constexpr float kMinimumShare[kDominantBinCount] = {0.25f, 0.08f, 0.03f, 0.25f, 0.03f, 0.03f, 0.1f, 0.3f, 0.1f, 0.03f, 0.03f};

}  // namespace

int32_t PickDominantBin(int64_t total, int32_t& index, int32_t excluded1, int32_t excluded2, const int64_t (&counts)[kDominantBinCount]) noexcept {
    index = -1;
    int64_t best = 0;
    for (int32_t i = 0; i < kDominantBinCount; ++i) {
        if (counts[i] <= best || i == excluded1 || i == excluded2) continue;
        // A bin refused here leaves best alone, so it cannot block a smaller one. The float share
        // counts: 30 of 100 misses 0.3f, 25 meets 0.25f.
        if (static_cast<double>(counts[i]) < static_cast<double>(total) * static_cast<double>(kMinimumShare[i])) continue;
        index = i;
        best = counts[i];
    }
    return index;
}

}  // namespace kwlib

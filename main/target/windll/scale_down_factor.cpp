/*
 * Halves both sides while they stay even, then chooses between the last two sizes by their
 * distance from the target.
 */
#include "main/target/windll/scale_down_factor.h"

namespace kwlib {

int32_t ScaleDownFactor(int32_t target, int32_t longer, int32_t shorter) {
    if (target <= 0 || longer <= 0 || shorter <= 0) return 0;
    if (longer < target) return 1;
    int32_t factor = 1;
    while (longer > target && longer % 2 == 0 && shorter % 2 == 0) {
        longer /= 2;
        shorter /= 2;
        factor *= 2;
    }
    // Target 300 with 400 x 300 stops at 200: 300 - 200 <= 400 - 300, so 2 stays. Without a
    // halving longer >= target holds, so factor / 2 cannot give 0.
    return int64_t{target} - longer <= 2 * int64_t{longer} - target ? factor : factor / 2;
}

int32_t ScaleDownFactorInSamples(int32_t target, int32_t dxPixels, int32_t dyPixels, int32_t dxSamples,
                                 int32_t dySamples, int32_t sw, int32_t sh) {
    if (sw <= 0 || sh <= 0) return 0;
    return dxPixels >= dyPixels ? ScaleDownFactor(target / sw, dxSamples, dySamples)
                                : ScaleDownFactor(target / sh, dySamples, dxSamples);
}

}  // namespace kwlib

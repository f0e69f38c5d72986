// The power-of-two scale-down factor shared by the scale-down exports of both builds.
#pragma once

#include <cstdint>

namespace kwlib {

// The factor that brings the longer side nearest to target (same units as the sides), halving
// only while both sides stay even; a tie keeps the smaller picture. 1 when the longer side is
// already below target, 0 for non-positive input.
int32_t ScaleDownFactor(int32_t target, int32_t longer, int32_t shorter);

// The factor for a picture counted in samples of sw x sh pixels: the longer side is decided on
// the pixel sizes (ties go to the width) and the target divided by the sample size along it.
int32_t ScaleDownFactorInSamples(int32_t target, int32_t dxPixels, int32_t dyPixels, int32_t dxSamples,
                                 int32_t dySamples, int32_t sw, int32_t sh);

}  // namespace kwlib

#include "main/lib/imgproc/background_model.h"

#include <algorithm>
#include <cmath>

namespace kwlib {

void UpdateBackgroundModel(float rate, float rateFactor, float varianceFactor, float noiseFloor, float varianceCeiling,
                           bool binaryOutput, const CGrayPlane& frame, TCImageX<float, int>& mean,
                           TCImageX<float, int>& variance, TCImageX<unsigned char, int>& foreground,
                           int32_t& highVarianceCount, int32_t& foregroundCount) {
    highVarianceCount = 0;
    foregroundCount = 0;
    const float c = rate * rateFactor, keepMean = 1 - c, keepVariance = 1 - rate;
    for (int y = 0; y < mean.dy; ++y) {
        float* m = mean.GetWritePtr() + static_cast<std::ptrdiff_t>(y) * mean.stride;
        float* v = variance.GetWritePtr() + static_cast<std::ptrdiff_t>(y) * variance.stride;
        unsigned char* f = foreground.GetWritePtr() + static_cast<std::ptrdiff_t>(y) * foreground.stride;
        const uint8_t* p = frame.first + static_cast<std::ptrdiff_t>(y) * frame.pitch;
        int32_t high = 0, fg = 0;
        for (int x = 0; x < mean.dx; ++x) {
            const float diff = p[x] - m[x];
            const float d = diff * diff;
            const float kv = varianceFactor * v[x];
            float nv;
            if (d > noiseFloor && d > kv) {
                nv = keepMean * v[x] + c * d;
                ++fg;
                f[x] = binaryOutput ? 255 : static_cast<unsigned char>(std::sqrt(d - std::max(noiseFloor, kv)));
            } else {
                nv = keepVariance * v[x] + rate * d;
                f[x] = 0;
            }
            m[x] = keepMean * m[x] + c * p[x];
            high += nv > noiseFloor;
            v[x] = nv > varianceCeiling ? varianceCeiling : nv;
        }
        highVarianceCount += high;
        foregroundCount += fg;
    }
    if (binaryOutput) RemoveIsolatedPixels(foreground, foregroundCount);
}

}  // namespace kwlib

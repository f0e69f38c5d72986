// Per-pixel running Gaussian background model of the tracker.
#pragma once

#include <cstdint>

#include "main/lib/base/image_rw.h"
#include "main/lib/imgproc/image_cache.h"

namespace kwlib {

// Classifies every pixel of the mean image's size against the model (foreground when the
// squared difference D exceeds both noiseFloor and varianceFactor x variance), writes the
// foreground image and folds the frame into the model. Binary output: foreground = 255 and
// isolated pixels removed; otherwise the magnitude sqrt(D - max(noiseFloor, k x v)).
// The rows run on the widest vector unit the processor has; every form gives the same bits.
void UpdateBackgroundModel(float rate, float rateFactor, float varianceFactor, float noiseFloor, float varianceCeiling,
                           bool binaryOutput, const CGrayPlane& frame, TCImageX<float, int>& mean,
                           TCImageX<float, int>& variance, TCImageX<unsigned char, int>& foreground,
                           int32_t& highVarianceCount, int32_t& foregroundCount);

namespace background_model {

// The row kernels, selectable so that the tests can hold each of them against the others.
enum class TKernel { Scalar, SSE2, AVX2 };

bool KernelAvailable(TKernel kernel);
TKernel BestKernel();

// UpdateBackgroundModel with the given row kernel (which must be available).
void Update(TKernel kernel, float rate, float rateFactor, float varianceFactor, float noiseFloor,
            float varianceCeiling, bool binaryOutput, const CGrayPlane& frame, TCImageX<float, int>& mean,
            TCImageX<float, int>& variance, TCImageX<unsigned char, int>& foreground, int32_t& highVarianceCount,
            int32_t& foregroundCount);

}  // namespace background_model
}  // namespace kwlib

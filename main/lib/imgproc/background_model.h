// Per-pixel running Gaussian background model of the tracker.
#pragma once

#include <cstdint>

#include "main/lib/base/cdata/cdata.h"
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

// A running mean and variance per pixel of an 8-bit image that arrives at irregular times, and
// the mask of the pixels that deviate from it. Learning follows the real time between updates,
// so the model behaves alike at any frame rate. No lock: the owner serialises all calls.
class CBackgroundModel {
public:
    CBackgroundModel() = default;

    // Stores the settings, then resizes.
    void Setup(int32_t width, int32_t height, float sensitivity, bool meltinReduction, bool highVarianceReduction,
               bool alternativeVarianceHandling, bool forbidHighSensitivityStart, bool binaryOutputMode);
    // The settings from a tree: "Sensitivity" (a double, 70 otherwise), "HighVarianceReduction"
    // (true), "MeltinReduction" (false), "AlternativeVarianceHandling" (false),
    // "ForbidHighSensitivityStart" (true), "BinaryOutputMode" (true); a missing or mistyped item
    // takes the default in brackets. Then resizes.
    void Configure(const CData& settings, int32_t width, int32_t height);
    // New zeroed images of the size; the 32-frame accumulation starts over, without returning
    // to the learning state.
    void Resize(int32_t width, int32_t height);
    // Folds one image (taken at `now`, ms) into the model; returns the number of foreground
    // pixels, whose mask is `foreground` (0 while learning).
    int32_t Update(const CGrayPlane& image, const int64_t* now);

    int32_t width = 0, height = 0;
    TCImageX<float, int> mean;
    TCImageX<float, int> variance;
    TCImageX<unsigned char, int> foreground;
    int64_t lastTime = 0;
    float rateFactor = 0;
    int64_t holdOffEnd = 0;
    int64_t startEnd = 0;
    int32_t learnedFrames = 0;
    int32_t learningFrames = 32;
    float baseRate = 0.5f;
    float slowWeight = 0.025f;
    float sensitivity = 0;
    bool meltinReduction = false;
    bool highVarianceReduction = false;
    bool alternativeVarianceHandling = false;
    bool forbidHighSensitivityStart = true;
    bool binaryOutputMode = true;
    bool lowActivity = true;
    bool learning = true;
    float varianceFloor = 100;
    float varianceCap = 65000;
    float thresholdFactor = 56.25f;
    int32_t highVarianceCount = 0;
    bool configured = false;

    // The rate of the last update (after clamping); kept for inspection.
    float lastRate = 0;
};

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

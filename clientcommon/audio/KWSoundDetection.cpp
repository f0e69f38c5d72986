/*
 * Measures a block of 16-bit samples in one pass, summing squares for the RMS value and tracking
 * both extremes, which are then curved and can be read as a percentage.
 */
#include "clientcommon/audio/KWSoundDetection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kw {

namespace {
// The magnitude goes into pow because a negative base with a fractional exponent gives NaN; the
// sign is put back afterwards.
int16_t Curve(int32_t AValue) {
    double c = std::trunc(std::pow(std::abs(AValue) / 32768.0, 0.7) * 32768.0);
    // A full-scale negative sample curves to 32768, one past what the field holds.
    return int16_t(std::clamp(AValue < 0 ? -c : c, -32768.0, 32767.0));
}
}  // namespace

int32_t TKWAudioPeakValue::PeakValueInPercent() const {
    // Widened first, as 32768 does not fit int16_t. A peak of 6538 gives 653800 / 32768 = 19.
    return std::max(std::abs(int32_t(MinValue)), std::abs(int32_t(MaxValue))) * 100 / 32768;
}

int32_t TKWSoundDetection::CalculateRMSValue(const std::vector<uint8_t>& ADecodedFrameInS16LE) {
    TKWAudioPeakValue unused;
    return CalculateRMSValue(ADecodedFrameInS16LE, unused);
}

int32_t TKWSoundDetection::CalculateRMSValue(const std::vector<uint8_t>& ADecodedFrameInS16LE,
                                             TKWAudioPeakValue& APeakValue) {
    // Cleared before the early returns, so an empty or silent block leaves no old peaks.
    APeakValue.Zero();
    const size_t n = ADecodedFrameInS16LE.size() / 2;
    if (n == 0) return 0;
    const uint8_t* p = ADecodedFrameInS16LE.data();
    uint64_t sum = 0;
    int32_t lo = 0, hi = 0;
    for (size_t i = 0; i < n; ++i) {
        int32_t s = int16_t(uint16_t(p[2 * i]) | uint16_t(p[2 * i + 1]) << 8);
        sum += uint64_t(int64_t(s) * s);
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    if (sum == 0) return 0;
    APeakValue.MinValue = Curve(lo);
    APeakValue.MaxValue = Curve(hi);
    // Halves go to the even neighbour, as the rest of the kit rounds.
    return int32_t(std::nearbyint(std::sqrt(double(sum) / double(n))));
}

}  // namespace kw

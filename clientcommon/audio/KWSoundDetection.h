#pragma once
// Loudness of decoded audio: the RMS value of a block of 16-bit samples and its most negative and
// most positive samples passed through a loudness curve.

#include <cstdint>
#include <vector>

namespace kw {

struct TKWAudioPeakValue {
    int16_t MinValue = 0;  // the most negative sample (0 when none is negative)
    int16_t MaxValue = 0;  // the most positive sample (0 when none is positive)

    void Zero() { MinValue = MaxValue = 0; }
    int32_t PeakValueInPercent() const;
};

class TKWSoundDetection {
public:
    // The RMS value of the 16-bit little-endian samples (0 for none).
    static int32_t CalculateRMSValue(const std::vector<uint8_t>& ADecodedFrameInS16LE);
    // The same, with the curved peaks: each peak v becomes trunc((|v| / 32768)^0.7 * 32768) with
    // the sign of v.
    static int32_t CalculateRMSValue(const std::vector<uint8_t>& ADecodedFrameInS16LE, TKWAudioPeakValue& APeakValue);
};

}  // namespace kw

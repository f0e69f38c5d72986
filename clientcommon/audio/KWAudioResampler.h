#pragma once
// Converts one decoded audio frame to 16-bit little-endian mono samples at a requested rate, as
// the audio player plays them.

#include <cstdint>
#include <vector>

#include "clientcommon/audio/KWAudioDecoder.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWAudioResampler, Exception);

class TKWAudioResampler {
public:
    // The frame's samples as 16-bit mono at AOutputFrequency, read as if they ran at
    // AInputFrequency; empty for no frame or no samples. EKWAudioResampler when libswresample
    // refuses the conversion (a rate of 0 among others).
    static std::vector<uint8_t> ResampleFrame(const IKWAVFramePtr& AInputFrame, int32_t AInputFrequency,
                                              int32_t AOutputFrequency);
    // The frame's samples as 16-bit mono at their own rate (read as 8000 Hz to 8000 Hz).
    static std::vector<uint8_t> ConvertAudioToS16LE(const IKWAVFramePtr& AAVFrame) {
        return ResampleFrame(AAVFrame, 8000, 8000);
    }
};

}  // namespace kw

#pragma once
// The small records every audio unit shares: the codecs cameras send, the audio format of a
// stream, frame sequence numbers and their gap rule, the maps to FFmpeg codec IDs and WAVE format
// tags, and a source's peak level as the player reports it.

#include <cstdint>
#include <vector>

#include "common/KWData.h"
#include "platform/Guid.h"
#include "platform/TypInfo.h"

namespace kw {

enum TKWAudioCodec : uint8_t {
    acUnknown = 0,
    acG711_PCMU = 1,
    acG711_PCMA = 2,
    acG726_16_ADPCM = 3,
    acG726_24_ADPCM = 4,
    acG726_32_ADPCM = 5,
    acG726_40_ADPCM = 6,
    acAAC = 7,
    acPCM_S16 = 8,
    acUnsupported = 9,
};

struct TKWAudioFormat {
    TKWAudioCodec AudioCodec = acUnknown;
    int32_t SampleRate = 0;  // Hz
    int32_t BitRate = 0;     // bit/s
    std::vector<uint8_t> ExtraData;  // for AAC the decoder configuration

    static TKWAudioFormat Create(TKWAudioCodec AAudioCodec, int32_t ASampleRate, int32_t ABitRate,
                                 std::vector<uint8_t> AExtraData = {}) {
        return TKWAudioFormat{AAudioCodec, ASampleRate, ABitRate, std::move(AExtraData)};
    }
    static TKWAudioFormat CreateFromKWData(const IKWDataPtr& AData) {
        TKWAudioFormat f;
        f.LoadFromKWData(AData);
        return f;
    }
    bool IsEqual(const TKWAudioFormat& ACompareWith) const {
        return AudioCodec == ACompareWith.AudioCodec && BitRate == ACompareWith.BitRate &&
               SampleRate == ACompareWith.SampleRate && ExtraData == ACompareWith.ExtraData;
    }
    // "AudioCodec" (member name), "SampleRate", "BitRate", "ExtraData" (the bytes as a string).
    IKWDataPtr SaveToKWData() const;
    // Missing keys read as acUnknown, 0, 0 and no extra data.
    void LoadFromKWData(const IKWDataPtr& AData);
};

// Rates outside 1..192000 Hz are refused where samples are counted or filled: a hostile rate
// would turn a short gap into gigabytes of filler.
constexpr int32_t kMaxAudioSampleRate = 192000;
inline bool IsValidAudioSampleRate(int32_t ARate) { return ARate > 0 && ARate <= kMaxAudioSampleRate; }

// A frame's 16-bit sequence number; 0 means the frame has none.
using TKWAudioFrameID = uint16_t;
constexpr TKWAudioFrameID NoAudioFrameID = 0;

// The FFmpeg codec ID (0 for none) and the WAVE format tag (0 for none) of an audio codec.
int32_t AudioCodecToAVCodecID(TKWAudioCodec ACodec);
uint16_t AudioCodecToWaveFormatTag(TKWAudioCodec ACodec);
inline bool IsAACWaveFormatTag(uint16_t ATag) { return ATag == 255; }
// Frames missing between two sequence numbers; 32768 when only one of them is known. Numbers run
// 1..65535 and skip 0 when they wrap, so 65535 followed by 1 is no gap.
uint32_t GetAudioFrameIDGap(TKWAudioFrameID AFrameID, TKWAudioFrameID APreviousFrameID);

// A source's last peak level in percent, as the player hands them out.
struct TKWAudioSourcePeakValue {
    TGUID AudioSourceID;
    int32_t PeakValue = 0;
};

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TKWAudioCodec, "acUnknown", "acG711_PCMU", "acG711_PCMA", "acG726_16_ADPCM", "acG726_24_ADPCM",
                 "acG726_32_ADPCM", "acG726_40_ADPCM", "acAAC", "acPCM_S16", "acUnsupported");

/*
 * Converts an audio format to and from a keyed data tree, maps codecs to the numeric identifiers
 * of FFmpeg and WAVE, and works out how many frames are missing between two sequence numbers.
 * Saving and loading must use the same keys. Both maps return 0 for codecs they do not list, and
 * the audio decoder relies on that to refuse a format.
 */
#include "clientcommon/audio/KWAudioCommon.h"

namespace kw {

IKWDataPtr TKWAudioFormat::SaveToKWData() const {
    IKWDataPtr d = CreateKWData();
    d->WriteEnum("AudioCodec", AudioCodec);
    d->WriteInteger("SampleRate", SampleRate);
    d->WriteInteger("BitRate", BitRate);
    // The length is passed explicitly because extra data is binary and may hold zero bytes, which
    // would cut a C string short.
    d->WriteString("ExtraData", std::string_view(reinterpret_cast<const char*>(ExtraData.data()), ExtraData.size()));
    return d;
}

void TKWAudioFormat::LoadFromKWData(const IKWDataPtr& AData) {
    AudioCodec = AData->ReadEnumDef("AudioCodec", acUnknown);
    SampleRate = AData->ReadInteger("SampleRate", 0);
    BitRate = AData->ReadInteger("BitRate", 0);
    std::string extra = AData->ReadString("ExtraData", {});
    ExtraData.assign(extra.begin(), extra.end());
}

int32_t AudioCodecToAVCodecID(TKWAudioCodec ACodec) {
    switch (ACodec) {
        case acG711_PCMU: return 0x10006;
        case acG711_PCMA: return 0x10007;
        case acG726_16_ADPCM:
        case acG726_24_ADPCM:
        case acG726_32_ADPCM:
        // The four variants share one ID, so the decoder tells them apart by bits per coded
        // sample.
        case acG726_40_ADPCM: return 0x1100B;
        case acAAC: return 0x15002;
        case acPCM_S16: return 0x10000;
        default: return 0;
    }
}

uint16_t AudioCodecToWaveFormatTag(TKWAudioCodec ACodec) {
    switch (ACodec) {
        case acG711_PCMU: return 7;
        case acG711_PCMA: return 6;
        case acG726_16_ADPCM:
        case acG726_24_ADPCM:
        case acG726_32_ADPCM:
        case acG726_40_ADPCM: return 69;
        case acAAC: return 255;
        case acPCM_S16: return 1;
        default: return 0;
    }
}

uint32_t GetAudioFrameIDGap(TKWAudioFrameID AFrameID, TKWAudioFrameID APreviousFrameID) {
    if (AFrameID == 0 && APreviousFrameID == 0) return 0;
    if (AFrameID == 0 || APreviousFrameID == 0) return 32768;
    if (AFrameID == APreviousFrameID) return 0;
    if (AFrameID > APreviousFrameID) return uint32_t(AFrameID) - APreviousFrameID - 1;
    // On a wrap one of the two subtracted is the skipped number 0. For 2 after 65535: 2 - 65535 -
    // 2 = -65535, masked to 1, the missing frame 1. A late frame also lands here: 4 after 5 gives
    // -3, masked to 65533.
    return uint32_t(int32_t(AFrameID) - int32_t(APreviousFrameID) - 2) & 0xFFFF;
}

}  // namespace kw

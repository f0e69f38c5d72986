// libFuzzer target over the audio frame and frame list stream forms: the first byte chooses the
// reader. Nothing may crash; whatever reads must save, and read back to the same bytes; a read
// frame is decoded and converted for playback (undecodable bytes give no samples, not a crash).

#include <cstdint>
#include <cstdlib>
#include <exception>

#include "clientcommon/audio/KWAudioFrame.h"
#include "clientcommon/audio/KWAudioResampler.h"
#include "clientcommon/audio/KWSoundDetection.h"
#include "platform/WinDebug.h"

using namespace kw;

namespace {
std::vector<uint8_t> Save(const IKWAudioFramesPtr& AList) {
    TMemoryStream s;
    AList->SaveToStream(s);
    return s.Bytes();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        SetDebugOutputSink(nullptr);  // decoders log every packet they refuse
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    TMemoryStream in(std::vector<uint8_t>(data + 1, data + size));
    IKWAudioFrameListPtr list;
    try {
        if (data[0] & 1) {
            list = CreateAudioFrameListFromStream(in);
        } else {
            list = Create<TKWAudioFrameList, IKWAudioFrameList>(CreateAudioFrameFromStream(in));
        }
    } catch (const std::exception&) {
        return 0;
    }
    // Read fields all fit their 16-bit forms, so saving cannot fail.
    const std::vector<uint8_t> first = Save(list);
    TMemoryStream again(first);
    if (Save(CreateAudioFrameListFromStream(again)) != first) std::abort();

    IKWAudioDecoderPtr decoder;
    for (int32_t i = 0; i < list->GetCount() && i < 4; ++i) {
        try {
            IKWAVFramePtr f = list->GetFrame(i)->DecodeFrame(decoder);
            std::vector<uint8_t> pcm = TKWAudioResampler::ResampleFrame(f, 8000, 32000);
            TKWAudioPeakValue peak;
            (void)TKWSoundDetection::CalculateRMSValue(pcm, peak);
        } catch (const std::exception&) {
            decoder = nullptr;
        }
    }
    return 0;
}

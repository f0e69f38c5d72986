/*
 * Turns one decoded frame into 16-bit mono bytes in a single call that keeps nothing between
 * frames. Samples that already fit are copied; otherwise a libswresample context is built, fed,
 * drained and freed, so no filter history carries over from the frame before. A frame without
 * samples gives an empty vector, a refused setup throws, and an oversized output is logged and
 * gives an empty vector.
 */
#include "clientcommon/audio/KWAudioResampler.h"

#include <cstring>

#include "common/KWDebugOutput.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace kw {

namespace {

// No sensible frame converts to more than this many samples; a larger count comes from hostile
// rates and would only allocate memory.
constexpr int64_t kMaxOutputSamples = int64_t(1) << 24;

// Frees the context on every way out of ResampleFrame, including the throws after allocation.
struct TSwrHolder {
    SwrContext* Ctx = nullptr;
    ~TSwrHolder() { swr_free(&Ctx); }
};

}  // namespace

std::vector<uint8_t> TKWAudioResampler::ResampleFrame(const IKWAVFramePtr& AInputFrame, int32_t AInputFrequency,
                                                      int32_t AOutputFrequency) {
    std::vector<uint8_t> result;
    const AVFrame* f = AInputFrame ? AInputFrame->GetAVFrame() : nullptr;
    if (!f || f->nb_samples <= 0 || !f->extended_data || !f->extended_data[0]) return result;

    const bool mono = f->ch_layout.nb_channels == 1;
    if (AInputFrequency == AOutputFrequency && f->format == AV_SAMPLE_FMT_S16 && mono) {
        result.resize(size_t(f->nb_samples) * 2);
        std::memcpy(result.data(), f->extended_data[0], result.size());
        return result;
    }

    AVChannelLayout inLayout{};
    // A layout without a channel order says only how many channels there are, so the default for
    // that count is used: 2 becomes stereo.
    if (f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && f->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&inLayout, &f->ch_layout);
    else
        av_channel_layout_default(&inLayout, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1);
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_MONO;
    TSwrHolder swr;
    int r = swr_alloc_set_opts2(&swr.Ctx, &outLayout, AV_SAMPLE_FMT_S16, AOutputFrequency, &inLayout,
                                AVSampleFormat(f->format), AInputFrequency, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (r < 0 || !swr.Ctx) throw EKWAudioResampler("Cannot allocate SwrContext");
    if (AInputFrequency <= 0 || AOutputFrequency <= 0 || swr_init(swr.Ctx) < 0)
        throw EKWAudioResampler("Cannot initialize SwrContext");

    int64_t n = 0;
    try {
        n = av_rescale_rnd(swr_get_delay(swr.Ctx, AInputFrequency) + f->nb_samples, AOutputFrequency, AInputFrequency,
                           AV_ROUND_UP);
        if (n > kMaxOutputSamples) throw EKWAudioResampler("Too many output samples");
    } catch (const std::exception& e) {
        DebugPrintException(e);
        n = 0;
    }
    if (n <= 0) return result;
    // n is an upper bound: 160 samples from 8000 to 32000 Hz give 640, or 1280 bytes. The vector
    // keeps that length, and whatever the converter does not fill stays zero, which is silence.
    result.assign(size_t(n) * 2, 0);
    uint8_t* out = result.data();
    int got = swr_convert(swr.Ctx, &out, int(n), const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    int64_t done = got > 0 ? got : 0;
    // What the converter still holds back belongs to this frame too.
    while (got >= 0 && done < n) {
        out = result.data() + done * 2;
        got = swr_convert(swr.Ctx, &out, int(n - done), nullptr, 0);
        if (got <= 0) break;
        done += got;
    }
    return result;
}

}  // namespace kw

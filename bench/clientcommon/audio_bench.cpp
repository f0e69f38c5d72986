// Camera audio on one core: 60 s of G.711 mu-law at 8000 Hz in 20 ms frames, paired in one run
// with libavcodec and libswresample called directly on the same bytes (persistent contexts, no
// per-frame objects). Counters: "RealTime", seconds of audio ours processes per wall second
// (from its median), and "vs_peer" (paired_bench.h).
//
// - To AAC: TKWAudioTranscoder (decode, resample, FIFO, encode) against pcm_mulaw decode +
//   swr_convert + audio FIFO + the aac encoder.
// - To 16-bit mono at 32000 Hz for playback: frame decode + TKWAudioResampler (a converter per
//   frame, as the player calls it) against pcm_mulaw decode + one persistent swr context.
// Why the peers equal ours: the same mu-law bytes in, the same output sample format, rate and
// channels out; the playback form's converter per frame is the one step only ours takes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "clientcommon/audio/KWAudioResampler.h"
#include "clientcommon/audio/KWAudioTestMedia.h"
#include "clientcommon/audio/KWAudioTranscoder.h"
#include "bench/paired_bench.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

using namespace kw;

// Runs the same 3000 prepared frames through two pairs of functions, one of ours and one on the
// libraries directly, and lets kwbench::Paired time each pair. Every function opens its own codec
// state, works through all frames, adds up the output size so that the work is kept, and releases
// what it opened. The frames are the only state shared between runs. The real-time counter is
// derived from a counter of the paired run, so it is set last.
constexpr int kSeconds = 60, kFrameSamples = 160;
const TKWAudioFormat kMuLaw{acG711_PCMU, 8000, 64000, {}};

// Built on the first call and kept, so whichever function runs first builds the list and later
// runs only read it. 60 * 8000 / 160 gives 3000 frames. Times advance by 20 per frame, the tone's
// start advances by 160 samples so that each frame continues the last, and the IDs start at 1 and
// can never be 0.
const std::vector<IKWAudioFramePtr>& Frames() {
    static const std::vector<IKWAudioFramePtr> frames = [] {
        std::vector<IKWAudioFramePtr> r;
        for (int f = 0; f < kSeconds * 8000 / kFrameSamples; ++f) {
            r.push_back(Create<TKWAudioFrame, IKWAudioFrame>(TUTCTime(1'000'000 + f * 20), TKWAudioFrameID(f % 65535 + 1),
                                                             kMuLaw, audiotest::MuLawTone(f * kFrameSamples, kFrameSamples)));
        }
        return r;
    }();
    return frames;
}

// Must run after Paired, which provides "ours_ms". Reading an absent counter yields 0, and the
// check then reports 0 instead of dividing by it. For example, 30 ms for the 60 s of audio gives
// 60000 / 30 = 2000.
void SetRealTime(benchmark::State& state) {
    const double ms = state.counters["ours_ms"];
    state.counters["RealTime"] = ms > 0 ? kSeconds * 1000.0 / ms : 0;
}

// Copies the frame into a packet that av_new_packet allocates, because the decoder wants padding
// after the data. The decoder takes its own reference, so the packet is released at once and can
// be reused. The caller must then receive until the decoder has no more output.
void SendFrame(AVCodecContext* ADecoder, AVPacket* APacket, const IKWAudioFramePtr& AFrame) {
    const auto& d = AFrame->GetData();
    av_new_packet(APacket, int(d.size()));
    std::memcpy(APacket->data, d.data(), d.size());
    avcodec_send_packet(ADecoder, APacket);
    av_packet_unref(APacket);
}

AVCodecContext* OpenMuLawDecoder() {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    // Raw mu-law carries no header, so the channel layout and rate have to be set before the
    // decoder is opened.
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->sample_rate = 8000;
    avcodec_open2(ctx, c, nullptr);
    return ctx;
}

void G711ToAAC_Transcoder() {
    AVFormatContext* fmt = nullptr;
    // The mp4 context exists only to supply a stream for Initialize; no header or file is written.
    avformat_alloc_output_context2(&fmt, nullptr, "mp4", nullptr);
    AVStream* st = avformat_new_stream(fmt, avcodec_find_encoder(AV_CODEC_ID_AAC));
    st->codecpar->codec_id = AV_CODEC_ID_AAC;
    TKWAudioTranscoder t;
    t.Initialize(st, kMuLaw);
    size_t bytes = 0;
    for (auto& f : Frames()) {
        double time = double(f->GetFrameTime());
        for (auto& p : t.Transcode(f, time)) bytes += size_t(p->size);
    }
    benchmark::DoNotOptimize(bytes);
    // The stream belongs to fmt and is freed with it, so the transcoder that was given it is shut
    // down first.
    t.Deinitialize();
    avformat_free_context(fmt);
}

// Each 160-sample frame is decoded to 16-bit, converted to float and put into the FIFO, which
// hands the encoder blocks of its own frame size. With AAC's 1024 samples, the seventh input frame
// brings the FIFO to 1120, one block is encoded and 96 samples remain. Over the run 480000 samples
// make 468 blocks, and the last 768 samples stay in the FIFO.
void G711ToAAC_LibavDirect() {
    AVCodecContext* dec = OpenMuLawDecoder();
    const AVCodec* ec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* enc = avcodec_alloc_context3(ec);
    av_channel_layout_default(&enc->ch_layout, 1);
    enc->sample_rate = 8000;
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->bit_rate = 48000;
    enc->time_base = {1, 8000};
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(enc->priv_data, "aac_coder", "fast", 0);  // the coder ours uses
    avcodec_open2(enc, ec, nullptr);
    SwrContext* swr = nullptr;
    // Input and output rates are both 8000, so this context changes only the sample format.
    swr_alloc_set_opts2(&swr, &enc->ch_layout, AV_SAMPLE_FMT_FLTP, 8000, &enc->ch_layout, AV_SAMPLE_FMT_S16, 8000, 0,
                        nullptr);
    swr_init(swr);
    AVAudioFifo* fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, 4096);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    // frame_size is known only after avcodec_open2, and av_frame_get_buffer needs the sample
    // count, format and layout set before it allocates.
    out->nb_samples = enc->frame_size;
    out->format = enc->sample_fmt;
    out->sample_rate = 8000;
    av_channel_layout_copy(&out->ch_layout, &enc->ch_layout);
    av_frame_get_buffer(out, 0);
    std::vector<float> conv(kFrameSamples * 2);
    size_t bytes = 0;
    for (auto& f : Frames()) {
        SendFrame(dec, pkt, f);
        while (avcodec_receive_frame(dec, in) == 0) {
            uint8_t* o = reinterpret_cast<uint8_t*>(conv.data());
            int n = swr_convert(swr, &o, int(conv.size()), const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
            av_audio_fifo_write(fifo, reinterpret_cast<void**>(&o), n);
            while (av_audio_fifo_size(fifo) >= enc->frame_size) {
                // The encoder may still hold a reference to the buffer of the previous block; this
                // gives the frame a buffer of its own before it is overwritten.
                av_frame_make_writable(out);
                av_audio_fifo_read(fifo, reinterpret_cast<void**>(out->data), enc->frame_size);
                avcodec_send_frame(enc, out);
                // pkt is shared with SendFrame, which leaves it empty, so it can receive encoder
                // output here and must be released again before the next input frame.
                while (avcodec_receive_packet(enc, pkt) == 0) {
                    bytes += size_t(pkt->size);
                    av_packet_unref(pkt);
                }
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    av_frame_free(&in);
    av_frame_free(&out);
    av_packet_free(&pkt);
    av_audio_fifo_free(fifo);
    swr_free(&swr);
    avcodec_free_context(&enc);
    avcodec_free_context(&dec);
}

void G711ToS16_32k_Resampler() {
    IKWAudioDecoderPtr dec;
    size_t bytes = 0;
    for (auto& f : Frames()) {
        IKWAVFramePtr av = f->DecodeFrame(dec);
        const int n = av->GetAVFrame()->nb_samples;
        // Multiplying before dividing keeps the integer result exact: 160 samples become 640.
        bytes += TKWAudioResampler::ResampleFrame(av, n, n * 32000 / 8000).size();
    }
    benchmark::DoNotOptimize(bytes);
}

void G711ToS16_32k_LibswresampleDirect() {
    AVCodecContext* dec = OpenMuLawDecoder();
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 32000, &mono, AV_SAMPLE_FMT_S16, 8000, 0, nullptr);
    swr_init(swr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* in = av_frame_alloc();
    // Room for 160 * 4 samples of 2 bytes plus 256 spare bytes, 768 samples in all. The context
    // persists across frames and holds back some samples for its filter, so a call need not return
    // exactly 640.
    std::vector<uint8_t> out(kFrameSamples * 4 * 2 + 256);
    size_t bytes = 0;
    for (auto& f : Frames()) {
        SendFrame(dec, pkt, f);
        while (avcodec_receive_frame(dec, in) == 0) {
            uint8_t* o = out.data();
            // swr_convert takes the capacity in samples per channel, not bytes, hence the division
            // by 2.
            int n = swr_convert(swr, &o, int(out.size() / 2), const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
            bytes += size_t(n) * 2;
        }
    }
    benchmark::DoNotOptimize(bytes);
    av_frame_free(&in);
    av_packet_free(&pkt);
    swr_free(&swr);
    avcodec_free_context(&dec);
}

void BM_G711ToAAC(benchmark::State& state) {
    kwbench::Paired(state, G711ToAAC_Transcoder, G711ToAAC_LibavDirect);
    SetRealTime(state);
}
// UseManualTime makes the library report the times handed to it instead of its own clock, which
// would cover both sides of the pair.
BENCHMARK(BM_G711ToAAC)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_G711ToS16At32k(benchmark::State& state) {
    kwbench::Paired(state, G711ToS16_32k_Resampler, G711ToS16_32k_LibswresampleDirect);
    SetRealTime(state);
}
BENCHMARK(BM_G711ToS16At32k)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

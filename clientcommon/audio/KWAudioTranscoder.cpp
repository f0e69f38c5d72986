/*
 * Re-encodes audio frames as mono packets for the codec an output stream names. Transcode decodes
 * a frame, ToFIFO resamples it into a sample FIFO, and Encode cuts the FIFO into frames of the
 * size the encoder wants, so one input may yield no packet or several. Initialize has to succeed
 * first; Flush ends the run, and Transcode then returns nothing until the next Initialize.
 * FFIFOTimeStart and FFIFOTimeEnd carry the clock in milliseconds, with a start of 0 meaning that
 * no time is set yet. The free functions decode or encode without this state.
 */
#include "clientcommon/audio/KWAudioTranscoder.h"

#include <cmath>
#include <cstring>

#include "platform/WinDebug.h"
#include "clientcommon/media/KWAVCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kw {


namespace {
void Debug(const char* AText) { OutputDebugString(std::string("[AudioTranscoder] ") + AText); }
}  // namespace

// ---- Decoding ------------------------------------------------------------------------------

IKWAVFramePtr DecodeAudioFrame(const IKWAudioFramePtr& AFrame, IKWAudioDecoderPtr& ADecoder) {
    if (!AFrame) return nullptr;
    try {
        return AFrame->DecodeFrame(ADecoder);
    } catch (const Exception& e) {
        OutputDebugString(e.what());
        // The decoder is the caller's, passed by reference. Dropping it keeps the state left by
        // the failed frame away from the next one, which arrives here with a null decoder.
        ADecoder = nullptr;
        return nullptr;
    }
}

// ---- Encoder helpers -----------------------------------------------------------------------

TAVCodecContextPtr OpenAudioEncoder(int32_t ACodecID, int32_t ASampleRate, int32_t ABitRate, int ASampleFormat) {
    const AVCodec* codec = avcodec_find_encoder(AVCodecID(ACodecID));
    // The rate is checked before it becomes a divisor and the denominator of the time base below.
    if (!codec || ASampleRate <= 0) return nullptr;
    TAVCodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) return nullptr;
    av_channel_layout_default(&c->ch_layout, 1);
    c->sample_rate = ASampleRate;
    c->sample_fmt = AVSampleFormat(ASampleFormat);
    c->bit_rate = ABitRate;
    c->time_base = AVRational{1, ASampleRate};
    // Whole bits per sample: 32000 bit/s at 8000 Hz gives 4.
    c->bits_per_coded_sample = ABitRate / ASampleRate;
    if (AVCodecOpen(c.get(), codec) != 0) return nullptr;
    return c;
}

// Returns the first non-empty packet the encoder makes from the silence, or null. If that takes
// the flush further down, the encoder is left draining and accepts no further frames, so a context
// passed here should not be counted on for more encoding.
TAVPacketPtr EncodeSilentSamples(AVCodecContext* AEncoder, int64_t ASamples) {
    if (!AEncoder || ASamples <= 0 || ASamples > (1 << 20)) return nullptr;
    TAVFramePtr f(av_frame_alloc());
    TAVPacketPtr pkt(av_packet_alloc());
    if (!f || !pkt) return nullptr;
    f->format = AEncoder->sample_fmt;
    f->nb_samples = int(ASamples);
    f->sample_rate = AEncoder->sample_rate;
    if (av_channel_layout_copy(&f->ch_layout, &AEncoder->ch_layout) < 0 || av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    // Silence depends on the sample format (unsigned 8-bit rests at 0x80, not 0), and a new frame
    // buffer holds undefined data.
    av_samples_set_silence(f->extended_data, 0, f->nb_samples, f->ch_layout.nb_channels, AVSampleFormat(f->format));
    f->pts = 0;
    if (avcodec_send_frame(AEncoder, f.get()) < 0) return nullptr;
    if (avcodec_receive_packet(AEncoder, pkt.get()) == 0 && pkt->size > 0) return pkt;
    // Encoders with a delay hand their first packet out only when flushed.
    avcodec_send_frame(AEncoder, nullptr);
    while (avcodec_receive_packet(AEncoder, pkt.get()) == 0)
        if (pkt->size > 0) return pkt;
    return nullptr;
}

// ---- Transcoder ----------------------------------------------------------------------------

TKWAudioTranscoder::~TKWAudioTranscoder() { Deinitialize(); }

// Takes the codec from the stream and then overwrites the stream's parameters with those of the
// opened encoder. FValid is set last, so after a failure Transcode and Flush return nothing; a
// FIFO allocated by then is freed by the next Deinitialize.
bool TKWAudioTranscoder::Initialize(AVStream* AAudioStream, const TKWAudioFormat& AAudioFormat, bool AGlobalHeader) {
    Deinitialize();
    if (!AAudioStream || AAudioFormat.SampleRate <= 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AAudioStream->codecpar->codec_id);
    if (!codec) return false;
    TAVCodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) return false;
    av_channel_layout_default(&c->ch_layout, 1);
    c->sample_rate = AAudioFormat.SampleRate;
    c->time_base = AVRational{1, AAudioFormat.SampleRate};
    if (AGlobalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->id == AV_CODEC_ID_AAC) {
        // AAC gets its global header whatever AGlobalHeader says: the codec configuration then
        // goes into the extradata instead of the packets.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Six bits a sample, whatever BitRate the format asks for: 8000 Hz gives 48000 bit/s.
        c->bit_rate = int64_t(AAudioFormat.SampleRate) * (1 * 6144 / 1024);
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // The greedy coder encodes these mono rates more than twice as fast as the default
        // two-loop search, with little to lose at six bits a sample.
        if (c->priv_data) av_opt_set(c->priv_data, "aac_coder", "fast", 0);
    } else {
        c->bit_rate = AAudioFormat.BitRate;
        c->sample_fmt = AV_SAMPLE_FMT_S16;
    }
    if (AVCodecOpen(c.get(), codec) != 0) return false;
    // One sample is enough to start with, because ToFIFO grows the FIFO before each write. The
    // format must be the encoder's, as samples pass through unconverted from here on.
    FFIFO = av_audio_fifo_alloc(c->sample_fmt, 1, 1);
    if (!FFIFO) {
        Debug("Could not allocate FIFO.");
        return false;
    }
    // This has to follow the opening of the codec, which settles the frame size and extradata
    // copied here.
    if (avcodec_parameters_from_context(AAudioStream->codecpar, c.get()) < 0) return false;
    FSampleRate = AAudioFormat.SampleRate;
    FOutputContext = std::move(c);
    FValid = true;
    return true;
}

// Can be called in any state and repeatedly: Initialize starts with it and the destructor ends
// with it, and each pointer is cleared once freed.
void TKWAudioTranscoder::Deinitialize() {
    if (FOutputContext && !FFlushed) {
        // Whatever the encoder still holds is dropped (a writer that keeps its file flushes first).
        avcodec_send_frame(FOutputContext.get(), nullptr);
        TAVPacketPtr p(av_packet_alloc());
        while (p && avcodec_receive_packet(FOutputContext.get(), p.get()) == 0) av_packet_unref(p.get());
    }
    swr_free(&FResampleContext);
    FResamplerFor = nullptr;
    if (FFIFO) av_audio_fifo_free(FFIFO);
    FFIFO = nullptr;
    FOutputContext.reset();
    FDecoder = nullptr;
    FValid = false;
    FFlushed = false;
}

void TKWAudioTranscoder::ClearFIFO() {
    if (FFIFO) av_audio_fifo_reset(FFIFO);
}

// Moves the clock over ASampleCount samples that do not pass through the FIFO and gives the caller
// their time. With start and end at 1000, 160 samples at 8000 Hz get time 1000 and both move to
// 1020. With no time set, AFrameTime stays as passed and the clock starts 20 ms after it. Start
// and end come out equal, as for an empty FIFO.
void TKWAudioTranscoder::UpdateFIFOTimes(double& AFrameTime, int64_t ASampleCount) {
    double d = double(ASampleCount) / FSampleRate * 1000.0;
    if (FFIFOTimeStart != 0) {
        AFrameTime = std::round(FFIFOTimeStart);
        FFIFOTimeStart = FFIFOTimeEnd = FFIFOTimeEnd + d;
    } else {
        FFIFOTimeStart = FFIFOTimeEnd = AFrameTime + d;
    }
}

IKWAVFramePtr TKWAudioTranscoder::DecodeFrame(const IKWAudioFramePtr& AFrame) { return DecodeAudioFrame(AFrame, FDecoder); }

bool TKWAudioTranscoder::ToFIFO(const AVFrame& AFrame) {
    auto* out = FOutputContext.get();
    // The converter is kept between frames so that its filter history joins them without a break.
    // It is rebuilt when the decoder changes, since its input format is taken from the first frame
    // that decoder delivers.
    if (!FResampleContext || FResamplerFor != FDecoder) {
        swr_free(&FResampleContext);
        AVChannelLayout inLayout{};  // the copy below frees what the target held
        if (AFrame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && AFrame.ch_layout.nb_channels > 0)
            av_channel_layout_copy(&inLayout, &AFrame.ch_layout);
        else
            av_channel_layout_default(&inLayout, AFrame.ch_layout.nb_channels > 0 ? AFrame.ch_layout.nb_channels : 1);
        int r = swr_alloc_set_opts2(&FResampleContext, &out->ch_layout, out->sample_fmt, out->sample_rate, &inLayout,
                                    AVSampleFormat(AFrame.format), AFrame.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (r < 0 || !FResampleContext) {
            Debug("Could not allocate resample context.");
            return false;
        }
        if (swr_init(FResampleContext) < 0) {
            Debug("Could not open resample context.");
            swr_free(&FResampleContext);
            return false;
        }
        FResamplerFor = FDecoder;
    }
    // Room for what the converter still holds plus this frame, rounded up: 160 samples from 8000
    // to 16000 Hz need 320 when nothing is pending.
    int64_t n = av_rescale_rnd(swr_get_delay(FResampleContext, AFrame.sample_rate) + AFrame.nb_samples,
                               out->sample_rate, AFrame.sample_rate, AV_ROUND_UP);
    if (n <= 0 || n > (1 << 22)) return false;
    uint8_t** buf = nullptr;
    if (av_samples_alloc_array_and_samples(&buf, nullptr, 1, int(n), out->sample_fmt, 0) < 0) {
        Debug("Could not allocate converted input samples.");
        return false;
    }
    int got = swr_convert(FResampleContext, buf, int(n), const_cast<const uint8_t**>(AFrame.extended_data),
                          AFrame.nb_samples);
    bool ok = got >= 0;
    if (!ok) Debug("Could not convert input samples.");
    // A count of 0 is no failure: the converter has kept the input and gives it out with a later
    // frame.
    if (ok && got > 0) {
        ok = av_audio_fifo_realloc(FFIFO, av_audio_fifo_size(FFIFO) + got) >= 0;
        if (!ok) Debug("Could not reallocate FIFO.");
        ok = ok && av_audio_fifo_write(FFIFO, reinterpret_cast<void**>(buf), got) == got;
        if (!ok) Debug("Could not write data to FIFO.");
    }
    if (ok) {
        // The end moves by the samples really written, not by the length of the input frame.
        FFIFOTimeEnd += double(got) / FSampleRate * 1000.0;
    }
    // The samples and the array of plane pointers are separate allocations; the samples go first
    // because they are reached through the array.
    av_freep(&buf[0]);
    av_freep(&buf);
    return ok;
}

// APacketTime goes in as the time of AFrame and comes out as the time of the first packet
// returned; with no packet it is unchanged. The input time counts only while the clock is unset,
// and later times follow from the sample count.
std::vector<TAVPacketPtr> TKWAudioTranscoder::Transcode(const IKWAudioFramePtr& AFrame, double& APacketTime) {
    std::vector<TAVPacketPtr> result;
    if (!FValid || FFlushed) return result;
    IKWAVFramePtr decoded = DecodeFrame(AFrame);
    if (!decoded || decoded->GetAVFrame()->nb_samples <= 0) return result;
    // Set before ToFIFO, which adds the new samples to the end time.
    if (FFIFOTimeStart == 0) FFIFOTimeStart = FFIFOTimeEnd = APacketTime;
    if (!ToFIFO(*decoded->GetAVFrame())) return result;
    return Encode(false, APacketTime);
}

std::vector<TAVPacketPtr> TKWAudioTranscoder::Flush(double& APacketTime) {
    if (!FValid || FFlushed || FFIFOTimeStart == 0) return {};
    // Encode is about to put the encoder into draining, after which it takes no more frames. The
    // flag keeps Transcode from sending any and Deinitialize from flushing again.
    FFlushed = true;
    return Encode(true, APacketTime);
}

std::vector<TAVPacketPtr> TKWAudioTranscoder::Encode(bool AFlush, double& APacketTime) {
    std::vector<TAVPacketPtr> result;
    auto* out = FOutputContext.get();
    // A frame size of 0 means the encoder takes any number of samples, as PCM does; the whole FIFO
    // then goes out as one frame.
    const int frameSize = out->frame_size;
    // Every packet the encoder hands out belongs to the result (the store grows as needed).
    auto receive = [&] {
        for (;;) {
            TAVPacketPtr p(av_packet_alloc());
            if (!p || avcodec_receive_packet(out, p.get()) != 0) break;
            result.push_back(std::move(p));
        }
    };
    int64_t taken = 0;
    // At the end the samples short of a whole encoder frame go out as a last, shorter one.
    const bool smallLast = out->codec && (out->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    // For AAC with 1024 samples a frame, inputs of 160 at the same rate wait until the seventh
    // makes 1120; one frame goes out and 96 samples stay for the next call.
    while (av_audio_fifo_size(FFIFO) >= (frameSize > 0 && !(AFlush && smallLast) ? frameSize : 1)) {
        int n = frameSize > 0 ? std::min(frameSize, av_audio_fifo_size(FFIFO)) : av_audio_fifo_size(FFIFO);
        TAVFramePtr f(av_frame_alloc());
        if (!f) {
            Debug("Could not allocate output frame.");
            break;
        }
        f->nb_samples = n;
        f->format = out->sample_fmt;
        f->sample_rate = out->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &out->ch_layout);
        if (av_frame_get_buffer(f.get(), 0) < 0) {
            Debug("Could allocate output frame samples.");
            break;
        }
        if (av_audio_fifo_read(FFIFO, reinterpret_cast<void**>(f->data), n) < n) break;
        // Counted before sending, because the samples have left the FIFO even if the encoder
        // refuses them.
        taken += n;
        f->pts = AV_NOPTS_VALUE;
        if (avcodec_send_frame(out, f.get()) < 0) {
            Debug("Could not encode frame.");
            continue;
        }
        receive();
    }
    if (AFlush) {
        // What the encoder still holds back: the recording's last samples.
        if (avcodec_send_frame(out, nullptr) == 0) receive();
    }
    // The start moves only when a packet comes out. Samples an encoder swallows at first leave it
    // in place, so the first packet still gets the time of the first input. 1024 samples at 8000
    // Hz then move it by 128 ms.
    if (!result.empty()) {
        APacketTime = std::round(FFIFOTimeStart);
        FFIFOTimeStart += double(taken) / FSampleRate * 1000.0;
    }
    return result;
}

// The samples of padding the encoder puts before the real audio, or 0 while no encoder is open.
int64_t TKWAudioTranscoder::EncoderDelay() const {
    return FOutputContext ? std::max(0, FOutputContext->initial_padding) : 0;
}

}  // namespace kw

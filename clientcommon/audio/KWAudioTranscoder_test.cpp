/*
 * Drives the transcoder with mu-law tones and judges its packets by decoding them again with
 * FFmpeg, so that packets which merely come out in the right number do not pass. TAACTrack
 * supplies the stream whose codec parameters Initialize fills, and DecodedSamples needs them
 * filled before it can read the packets. The last two tests hand decoded frames straight to the
 * resampler and check bytes, length and pitch.
 */
#include "clientcommon/audio/KWAudioTranscoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "clientcommon/audio/KWAudioResampler.h"
#include "clientcommon/audio/KWAudioTestMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace kw;
using kw::audiotest::MuLawTone;

namespace {

// In milliseconds, and far below 2^53, so a double holds such stamps exactly and the tests may
// compare packet times with EXPECT_EQ.
constexpr TUTCTime kT0 = 13'400'000'000'000;
const TKWAudioFormat kMuLaw{acG711_PCMU, 8000, 64000, {}};

// An mp4 muxer with one AAC track, as the export writers give the transcoder.
struct TAACTrack {
    AVFormatContext* Ctx = nullptr;
    AVStream* Stream = nullptr;
    TAACTrack() {
        avformat_alloc_output_context2(&Ctx, nullptr, "mp4", nullptr);
        Stream = avformat_new_stream(Ctx, avcodec_find_encoder(AV_CODEC_ID_AAC));
        Stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        Stream->codecpar->codec_id = AV_CODEC_ID_AAC;
    }
    // Frees the stream together with the context. The tests declare the track before its
    // transcoder, so the transcoder is destroyed first, while the stream still exists.
    ~TAACTrack() { avformat_free_context(Ctx); }
};

// FFmpeg's own AAC decoder over the packets, with the track's decoder configuration.
int DecodedSamples(const AVCodecParameters* APar, const std::vector<TAVPacketPtr>& APackets, double* ARMS = nullptr) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, APar);
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVFrame* f = av_frame_alloc();
    int total = 0;
    double sum = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(c, f) == 0) {
            // FFmpeg's AAC decoder gives planar float, so plane 0 holds the whole signal of this
            // one-channel track.
            for (int i = 0; i < f->nb_samples; ++i) sum += std::pow(reinterpret_cast<float*>(f->data[0])[i], 2);
            total += f->nb_samples;
        }
    };
    for (auto& p : APackets) {
        EXPECT_EQ(avcodec_send_packet(c, p.get()), 0);
        drain();
    }
    // The null packet ends the input, and the decoder then hands over what it still holds.
    avcodec_send_packet(c, nullptr);
    drain();
    if (ARMS) *ARMS = total ? std::sqrt(sum / total) : 0;
    av_frame_free(&f);
    avcodec_free_context(&c);
    return total;
}

TEST(KWAudioTranscoderTest, MuLawBecomesAACThatFFmpegDecodes) {
    TAACTrack track;
    TKWAudioTranscoder t;
    ASSERT_TRUE(t.Initialize(track.Stream, kMuLaw));
    AVCodecContext* out = t.OutputContext();
    EXPECT_EQ(out->sample_rate, 8000);
    EXPECT_EQ(out->ch_layout.nb_channels, 1);
    EXPECT_EQ(out->bit_rate, 48000);  // six bits per sample
    EXPECT_EQ(track.Stream->codecpar->sample_rate, 8000);
    EXPECT_GT(track.Stream->codecpar->extradata_size, 0);

    std::vector<TAVPacketPtr> all;
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {  // 2 s in 40 ms frames
        // The stamps jitter; the packets follow the sample clock from the first frame on.
        TUTCTime stamp = kT0 + i * 40 + (i % 3) * 7;
        // The stamps run kT0, +47, +94, +120 ms and so on, while 320 samples at 8000 Hz last
        // exactly 40 ms.
        IKWAudioFramePtr f = Create<TKWAudioFrame, IKWAudioFrame>(stamp, TKWAudioFrameID(i + 1), kMuLaw,
                                                                  MuLawTone(i * 320, 320));
        double time = double(stamp);
        // time goes in as the frame's stamp and comes back as the first packet's time, so it is
        // kept only when packets came out.
        auto packets = t.Transcode(f, time);
        if (!packets.empty()) times.push_back(time);
        for (auto& p : packets) all.push_back(std::move(p));
    }
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times[0], double(kT0));
    // One encoder frame is 1024 samples, 128 ms at 8000 Hz. None of the jittered stamps lies at
    // that distance from kT0, so a time copied from a frame would fail here.
    EXPECT_EQ(times[1], std::round(double(kT0) + 1024 * 1000.0 / 8000));
    double rms = 0;
    int samples = DecodedSamples(track.Stream->codecpar, all, &rms);
    EXPECT_EQ(samples, int(all.size()) * 1024);
    // 50 frames of 320 are 16000 samples: 15 x 1024 = 15360 go to the encoder and 640 stay queued,
    // as Flush is not called.
    EXPECT_GE(samples, 13 * 1024);  // 15 encoder frames in, less the encoder's delay
    EXPECT_NEAR(rms, 0.3 / std::sqrt(2.0), 0.05);  // the tone's level survives
}

TEST(KWAudioTranscoderTest, OneLongFrameGivesAllItsPackets) {
    // 3 s in one frame: 23 AAC frames in one call, more than a fixed store of 16 would hold.
    TAACTrack track;
    TKWAudioTranscoder t;
    ASSERT_TRUE(t.Initialize(track.Stream, kMuLaw));
    double time = double(kT0);
    auto packets = t.Transcode(Create<TKWAudioFrame, IKWAudioFrame>(kT0, TKWAudioFrameID(1), kMuLaw, MuLawTone(0, 24000)), time);
    EXPECT_GE(packets.size(), 20u);
    EXPECT_EQ(DecodedSamples(track.Stream->codecpar, packets), int(packets.size()) * 1024);
    // The end of the clock also counts the 448 samples that fill no encoder frame (24000 - 23 x
    // 1024).
    EXPECT_NEAR(t.FIFOTimeEndMs() - double(kT0), 3000.0, 1.0);
}

TEST(KWAudioTranscoderTest, UndecodableFramesGiveNoPackets) {
    TAACTrack track;
    TKWAudioTranscoder t;
    ASSERT_TRUE(t.Initialize(track.Stream, kMuLaw));
    double time = double(kT0);
    EXPECT_TRUE(t.Transcode(nullptr, time).empty());
    EXPECT_TRUE(t.Transcode(CreateAudioFrame(1, {acUnsupported, 8000, 0, {}}, "ab", 2, kT0), time).empty());
    EXPECT_TRUE(t.Transcode(CreateAudioFrame(1, {acAAC, 8000, 0, {}}, "garbage!", 8, kT0), time).empty());
    EXPECT_EQ(t.FIFOTimeStartMs(), 0);  // the clock starts only with samples
    TKWAudioTranscoder none;
    EXPECT_FALSE(none.Initialize(track.Stream, {acG711_PCMU, 0, 64000, {}}));
}

TEST(KWAudioResamplerTest, MonoSixteenBitAtItsOwnRateIsCopied) {
    std::vector<uint8_t> pcm{1, 2, 3, 4, 5, 6};
    IKWAVFramePtr f = CreateAudioDecoder({acPCM_S16, 8000, 0, {}})->DecodeData(pcm);
    ASSERT_TRUE(f);
    EXPECT_EQ(TKWAudioResampler::ResampleFrame(f, 8000, 8000), pcm);
    EXPECT_TRUE(TKWAudioResampler::ResampleFrame(nullptr, 8000, 8000).empty());
}

TEST(KWAudioResamplerTest, MuLawToThePlayersRateKeepsTheToneAndTheLength) {
    IKWAVFramePtr f = CreateAudioDecoder(kMuLaw)->DecodeData(MuLawTone(0, 800, 500));
    ASSERT_TRUE(f);
    // As the player asks for it: the sample count as input rate.
    std::vector<uint8_t> out = TKWAudioResampler::ResampleFrame(f, 800, 800 * 32000 / 8000);
    ASSERT_EQ(out.size(), 3200u * 2);
    int crossings = 0;
    int16_t prev = 0;
    for (size_t i = 0; i < out.size() / 2; ++i) {
        int16_t s = int16_t(out[2 * i] | out[2 * i + 1] << 8);
        if (i > 0 && (prev < 0) != (s < 0)) ++crossings;
        prev = s;
    }
    // 50 periods with two sign changes each; the 3 leave room for the edges of the signal.
    EXPECT_NEAR(crossings, 100, 3);  // 500 Hz for 0.1 s
    // An input rate of 0 raises, while a nil frame gives an empty result in the test above.
    EXPECT_THROW(TKWAudioResampler::ResampleFrame(f, 0, 32000), EKWAudioResampler);
}

}  // namespace

/*
 * Exercises the audio decoder against real FFmpeg codecs: exact G.711 sample values, the G.726
 * setup, formats that must be refused, recovery after bad input, and reuse of a decoder by audio
 * frames. The G.711 test compares the output with two expansion functions written here
 * independently of FFmpeg, and then pins those functions to known values.
 */
#include "clientcommon/audio/KWAudioDecoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "clientcommon/audio/KWAudioFrame.h"
#include "clientcommon/audio/KWAudioResampler.h"
#include "common/KWTestDebugLines.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

using namespace kw;

namespace {

// The expansion rules of ITU-T G.711 (as in the ITU's reference code), to 16-bit linear.
int16_t MuLawExpand(uint8_t u) {
    // Mu-law bytes are stored inverted. Byte 0x00 becomes 0xFF: (15 * 8 + 132) << 7 = 32256, and
    // with the sign bit set the result is 132 - 32256 = -32124.
    u = uint8_t(~u);
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}
int16_t ALawExpand(uint8_t a) {
    // A-law bytes have alternate bits flipped, and here a set sign bit means positive. Byte 0xAA
    // becomes 0xFF: segment 7, (240 + 264) << 6 = 32256.
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    t = seg == 0 ? t + 8 : (t + 0x108) << (seg - 1);
    return int16_t((a & 0x80) ? t : -t);
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& AS16) {
    std::vector<int16_t> r(AS16.size() / 2);
    // The low byte comes first, and the cast brings back the sign: bytes 0x00, 0x80 give -32768.
    for (size_t i = 0; i < r.size(); ++i) r[i] = int16_t(AS16[2 * i] | AS16[2 * i + 1] << 8);
    return r;
}

TEST(KWAudioDecoderTest, G711DecodesToTheStandardExpansion) {
    // G.711 has only 256 codes, so one packet covers the whole table, and sample i must be the
    // expansion of byte i.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
    for (TKWAudioCodec codec : {acG711_PCMU, acG711_PCMA}) {
        SCOPED_TRACE(int(codec));
        IKWAudioDecoderPtr d = CreateAudioDecoder({codec, 8000, 64000, {}});
        IKWAVFramePtr f = d->DecodeData(all);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->GetAVFrame()->nb_samples, 256);
        std::vector<int16_t> got = Samples(TKWAudioResampler::ConvertAudioToS16LE(f));
        ASSERT_EQ(got.size(), 256u);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(got[size_t(i)], codec == acG711_PCMU ? MuLawExpand(uint8_t(i)) : ALawExpand(uint8_t(i))) << i;
    }
    // Anchors from the standard's tables.
    EXPECT_EQ(MuLawExpand(0x00), -32124);
    EXPECT_EQ(MuLawExpand(0xFF), 0);
    EXPECT_EQ(ALawExpand(0xD5), 8);
    EXPECT_EQ(ALawExpand(0xAA), 32256);
}

TEST(KWAudioDecoderTest, G726OpensWithTheVariantsBitsPerSample) {
    // 40 kbit/s over 8000 Hz: five bits per sample.
    const std::pair<TKWAudioCodec, int> cases[] = {
        {acG726_16_ADPCM, 2}, {acG726_24_ADPCM, 3}, {acG726_32_ADPCM, 4}, {acG726_40_ADPCM, 5}};
    for (auto [codec, bits] : cases) {
        // The format's bit rate is 0 on purpose: the decoder must take the rate from the codec
        // variant, not from the caller.
        IKWAudioDecoderPtr d = CreateAudioDecoder({codec, 8000, 0, {}});
        AVCodecContext* c = d->GetAVCodecContext();
        EXPECT_EQ(c->bits_per_coded_sample, bits) << int(codec);
        EXPECT_EQ(c->sample_rate, 8000);
        EXPECT_EQ(c->bit_rate, bits * 8000);
        // 40 bytes of 40 kbit/s G.726 are 64 samples.
        if (bits == 5) {
            // 40 bytes are 320 bits, and 320 / 5 = 64.
            IKWAVFramePtr f = d->DecodeData(std::vector<uint8_t>(40, 0x5A));
            ASSERT_TRUE(f);
            EXPECT_EQ(f->GetAVFrame()->nb_samples, 64);
        }
    }
}

TEST(KWAudioDecoderTest, FormatsThatCannotOpenRaise) {
    struct {
        TKWAudioFormat Format;
        const char* Text;  // nullptr: any decoder error
    } cases[] = {
        {{acUnknown, 8000, 64000, {}}, "ERROR: Cannot validate audio codec (0)"},
        {{acUnsupported, 8000, 64000, {}}, "ERROR: Cannot validate audio codec (9)"},
        {{TKWAudioCodec(200), 8000, 64000, {}}, "ERROR: Cannot validate audio codec (200)"},
        {{acG711_PCMU, 0, 64000, {}}, nullptr},
        {{acG726_32_ADPCM, -8000, 0, {}}, nullptr},
    };
    // The failure line is reached only when no exception came. The last two cases have a known
    // codec but a rate of 0 or below, so they get past the codec check and fail on the rate.
    for (auto& c : cases) {
        try {
            CreateAudioDecoder(c.Format);
            ADD_FAILURE() << int(c.Format.AudioCodec) << " at " << c.Format.SampleRate;
        } catch (const EKWAudioDecoder& e) {
            if (c.Text) {
                EXPECT_STREQ(e.what(), c.Text);
            }
        }
    }
}

TEST(KWAudioDecoderTest, UndecodableBytesGiveNoFrameAndTheDecoderGoesOn) {
    TKWTestDebugLines lines;
    IKWAudioDecoderPtr d = CreateAudioDecoder({acAAC, 8000, 48000, {}});
    // Neither the filler bytes nor the empty block may throw; both must come back as nil, with at
    // least one debug line.
    EXPECT_FALSE(d->DecodeData(std::vector<uint8_t>(50, 0xFF)));
    EXPECT_FALSE(d->DecodeData({}));
    EXPECT_GE(lines.Count("ERROR: Decode failed ("), 1);
    // Odd PCM bytes: the decoder still takes the next packet.
    IKWAudioDecoderPtr pcm = CreateAudioDecoder({acPCM_S16, 8000, 0, {}});
    // One byte is half of a 16-bit sample. The four bytes that follow must give two whole samples,
    // which shows that nothing of the failed packet is left over.
    EXPECT_FALSE(pcm->DecodeData({0x01}));
    IKWAVFramePtr f = pcm->DecodeData({0x01, 0x02, 0x03, 0x04});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetAVFrame()->nb_samples, 2);
}

TEST(KWAudioDecoderTest, AFrameReplacesTheCallersDecoderOnlyWhenTheFormatDiffers) {
    const uint8_t bytes[4] = {0x10, 0x20, 0x30, 0x40};
    IKWAudioFramePtr f8 = CreateAudioFrame(1, {acG711_PCMU, 8000, 64000, {}}, bytes, 4, 1000);
    IKWAudioFramePtr f8b = CreateAudioFrame(2, {acG711_PCMU, 8000, 64000, {}}, bytes, 4, 1001);
    IKWAudioFramePtr f16 = CreateAudioFrame(3, {acG711_PCMU, 16000, 64000, {}}, bytes, 4, 1002);
    IKWAudioDecoderPtr dec;
    ASSERT_TRUE(f8->DecodeFrame(dec));
    // A plain pointer is enough to compare identity while dec holds the object. It must not be
    // used after the 16000 Hz frame below, which makes dec let go of that decoder.
    IKWAudioDecoder* first = dec.Get();
    ASSERT_TRUE(f8b->DecodeFrame(dec));
    EXPECT_EQ(dec.Get(), first);
    IKWAVFramePtr out = f16->DecodeFrame(dec);
    ASSERT_TRUE(out);
    EXPECT_EQ(dec->GetAudioFormat().SampleRate, 16000);
    EXPECT_EQ(dec->GetAVCodecContext()->sample_rate, 16000);
}

}  // namespace

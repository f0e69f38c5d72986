/*
 * Exercises the FFmpeg codec wrappers end to end: error codes turned into exceptions, opening and
 * closing, log routing, decoding and frame release. Encode makes its own input, so the decode
 * tests need no media files: it feeds synthetic frames to an encoder and returns copied packets,
 * which a Decoder then takes one block at a time. Decoder opens its context on construction and
 * closes and frees it on destruction, so a test that stops at a failed ASSERT still releases it.
 */
#include "clientcommon/media/KWAVCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/KWTestDebugLines.h"
#include "clientcommon/media/KWTestFrames.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kw {
namespace {

using test::At;
using test::FillPlane;
using test::MakeFrame;

// FFmpeg's negative form and the plain positive errno must end in the same exception:
// AVERROR(ENOMEM), which is -12, and 12 both give EAVCodecNoMemory with ErrorCode 12. Codes
// without a class of their own, such as 5, raise the base class and keep the code as it was
// passed.
TEST(KWAVCodec, CheckAVErrorRaisesTheFamilyMember) {
    struct Case {
        int code;
        const char* className;
        int32_t errorCode;
        const char* message;
    };
    const Case cases[] = {
        {AVERROR(ENOMEM), "EAVCodecNoMemory", 12, "AVCodec error: Not enough memory"},
        {12, "EAVCodecNoMemory", 12, "AVCodec error: Not enough memory"},
        {AVERROR(EINVAL), "EAVCodecInvalidArgument", 22, "AVCodec error: Invalid argument"},
        {22, "EAVCodecInvalidArgument", 22, "AVCodec error: Invalid argument"},
        {AVERROR_INVALIDDATA, "EAVCodecError", AVERROR_INVALIDDATA, "AVCodec error code: -1094995529"},
        {5, "EAVCodecError", 5, "AVCodec error code: 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Catching the base class by reference keeps the thrown object's real type, so ClassName
        // can tell the family members apart.
        try {
            CheckAVError(c.code);
            ADD_FAILURE() << "no exception";
        } catch (const EAVCodecError& e) {
            EXPECT_STREQ(e.ClassName(), c.className);
            EXPECT_EQ(e.ErrorCode(), c.errorCode);
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_NO_THROW(CheckAVError(0));
    EXPECT_THROW(CheckAVAllocated(nullptr), EAVCodecNoMemory);
}

// A refused open throws and leaves the context with the caller, so the test still frees it at the
// end. Closing a null context is no error and returns 0.
TEST(KWAVCodec, OpenRefusesMissingArguments) {
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    EXPECT_THROW(AVCodecOpen(ctx, nullptr), EAVCodecInvalidArgument);
    EXPECT_THROW(AVCodecOpen(nullptr, avcodec_find_decoder(AV_CODEC_ID_MJPEG)), EAVCodecInvalidArgument);
    EXPECT_EQ(AVCodecClose(nullptr), 0);
    avcodec_free_context(&ctx);
}

// Decoders on several threads open and close their codecs at the same time (and the first call
// starts FFmpeg's log route).
TEST(KWAVCodec, OpenAndCloseFromSeveralThreads) {
    // Both threads count into this, so it is atomic; it is read only after both joins, when no
    // thread can change it any more. Each pass uses a context of its own, so what the threads
    // share is the codec library and the wrappers' global state.
    std::atomic<int> failures{0};
    auto work = [&] {
        for (int i = 0; i < 20; ++i) {
            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
            AVCodecContext* ctx = avcodec_alloc_context3(codec);
            if (AVCodecOpen(ctx, codec) != 0 || AVCodecClose(ctx) != 0) ++failures;
            avcodec_free_context(&ctx);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
}

TEST(KWAVCodec, ErrorTextIsFFmpegs) {
    EXPECT_EQ(AVErrorText(AVERROR_INVALIDDATA), "Invalid data found when processing input");
}

TEST(KWAVCodec, FFmpegLogLinesGoToTheDebugOutput) {
    // The log route has to be in place before av_log is called, or the lines would go to FFmpeg's
    // default output.
    InitAVCodec();
    TKWTestDebugLines lines;
    // This text has no line end, so it is held until the next call brings one. The two calls must
    // come out as one line, "first 1 half", with a single prefix.
    av_log(nullptr, AV_LOG_ERROR, "first %d ", 1);
    av_log(nullptr, AV_LOG_ERROR, "half\n");
    av_log(nullptr, AV_LOG_INFO, "below the level\n");
    EXPECT_EQ(lines.Count("[FFmpeg] first 1 half"), 1);
    EXPECT_EQ(lines.Count("below the level"), 0);
}

// Encoded packets of a codec from frames of a moving gray pattern.
struct TEncoded {
    // In the order the encoder delivers them, which with B-frames is coding order and not display
    // order.
    std::vector<std::vector<uint8_t>> packets;
    int width = 64, height = 48;
};

TEncoded Encode(AVCodecID AId, AVPixelFormat AFormat, int AFrames, int ABFrames) {
    TEncoded out;
    const AVCodec* codec = avcodec_find_encoder(AId);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = out.width;
    ctx->height = out.height;
    ctx->pix_fmt = AFormat;
    ctx->time_base = {1, 25};
    // With 0 B-frames packets follow display order; with 1, a later reference picture can be coded
    // before the B-frame that needs it.
    ctx->max_b_frames = ABFrames;
    ctx->gop_size = 12;
    ctx->color_range = AVCOL_RANGE_JPEG;
    EXPECT_EQ(AVCodecOpen(ctx, codec), 0);
    AVPacket* pkt = av_packet_alloc();
    // Takes packets until the encoder reports that it has none ready or is finished. The bytes are
    // copied because pkt is reused and its buffer is released on each round.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out.packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < AFrames; ++i) {
        auto frame = MakeFrame(out.width, out.height, AFormat);
        av_frame_make_writable(frame.get());
        // A ramp that moves: the same shade sits 4 pixels further left in each frame. With 8
        // frames the largest value is 60 + 63 + 7 * 4 = 151, so nothing wraps.
        FillPlane(frame.get(), 0, out.width, out.height, [i](int x, int) { return static_cast<uint8_t>(60 + x + i * 4); });
        FillPlane(frame.get(), 1, out.width / 2, out.height / 2, [](int, int) { return 128; });
        FillPlane(frame.get(), 2, out.width / 2, out.height / 2, [](int, int) { return 128; });
        frame->pts = i;
        frame->color_range = AVCOL_RANGE_JPEG;
        EXPECT_EQ(avcodec_send_frame(ctx, frame.get()), 0);
        drain();
    }
    // A null frame tells the encoder that the input has ended, so it releases the pictures it
    // still holds. Without this the packet count could fall short of the frame count.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    AVCodecClose(ctx);
    avcodec_free_context(&ctx);
    return out;
}

struct Decoder {
    explicit Decoder(AVCodecID AId) {
        const AVCodec* codec = avcodec_find_decoder(AId);
        ctx = avcodec_alloc_context3(codec);
        // Has to be set before the open. Frame threading would delay pictures by itself and upset
        // the count of held-back ones.
        ctx->thread_count = 1;
        EXPECT_EQ(AVCodecOpen(ctx, codec), 0);
    }
    ~Decoder() {
        AVCodecClose(ctx);
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
    }
    // Returns the wrapper's status and sets AGot to 1 when a picture came out, 0 when none did.
    // The previous picture is unreferenced first, so a frame is valid only until the next call.
    int Decode(const std::vector<uint8_t>& AData, int& AGot) {
        av_frame_unref(frame);
        return avcodec_decode_video(ctx, frame, AGot, AData.data(), static_cast<int>(AData.size()));
    }
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = av_frame_alloc();
};

TEST(KWAVCodec, DecodeVideoGivesThePictureOfABlock) {
    const TEncoded enc = Encode(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUV420P, 1, 0);
    ASSERT_EQ(enc.packets.size(), 1u);
    Decoder dec(AV_CODEC_ID_MJPEG);
    // Starts at a value the wrapper does not report, so a call that left it unset would fail the
    // checks.
    int got = -1;
    ASSERT_EQ(dec.Decode(enc.packets[0], got), 0);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(dec.frame->width, enc.width);
    EXPECT_EQ(dec.frame->height, enc.height);
    // Frame 0 holds 60 + 10 + 0 = 70 at column 10; the tolerance covers JPEG's loss.
    EXPECT_NEAR(At(dec.frame, 0, 10, 10), 70, 3);
}

TEST(KWAVCodec, DecodeVideoReportsBadBlocks) {
    Decoder dec(AV_CODEC_ID_MJPEG);
    int got = -1;
    const std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_LT(dec.Decode(garbage, got), 0);
    EXPECT_EQ(got, 0);
    // A null pointer with a size, and a negative size, are refused as invalid arguments.
    EXPECT_EQ(avcodec_decode_video(dec.ctx, dec.frame, got, nullptr, 10), AVERROR(EINVAL));
    EXPECT_EQ(avcodec_decode_video(dec.ctx, dec.frame, got, garbage.data(), -1), AVERROR(EINVAL));
}

// With B-frames the decoder holds the first picture back until the next reference arrives: that
// is no error, and every picture still comes out, one per later block.
TEST(KWAVCodec, DecodeVideoOfAHoldingDecoderLosesNoPicture) {
    const TEncoded enc = Encode(AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, 8, 1);
    ASSERT_EQ(enc.packets.size(), 8u);
    Decoder dec(AV_CODEC_ID_MPEG4);
    // Of 8 blocks the first yields nothing and the other 7 yield one picture each. The last
    // picture stays in the decoder, since the test never flushes it.
    int pictures = 0, heldBack = 0;
    for (const auto& block : enc.packets) {
        int got = -1;
        ASSERT_EQ(dec.Decode(block, got), 0);
        pictures += got;
        heldBack += got == 0;
    }
    EXPECT_EQ(heldBack, 1);
    EXPECT_EQ(pictures, 7);
}

TEST(KWAVCodec, FreeAndUnrefFrameTakesNil) {
    AVFrame* frame = av_frame_alloc();
    // The pointer is taken by reference and set to null, which makes the second call a call on
    // null that must do nothing.
    FreeAndUnrefFrame(frame);
    EXPECT_EQ(frame, nullptr);
    FreeAndUnrefFrame(frame);
}

}  // namespace
}  // namespace kw

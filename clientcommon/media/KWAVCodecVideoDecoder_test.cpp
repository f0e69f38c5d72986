// The FFmpeg decoders held to libavcodec's own decode of the same packets.
#include "clientcommon/media/KWAVCodecVideoDecoder.h"

#include <gtest/gtest.h>

#include "clientcommon/media/KWMediaTestClips.h"

namespace kw {
namespace {

using PF = TKWPixelFormat;
using test::MemOf;

// Ties a test encoder to the codec id for the reference decode and to the factory under test.
struct ClipCase {
    const char* encoder;
    AVCodecID codec;
    IKWVideoDecoderPtr (*create)(TKWPixelFormat, int32_t);
};

// Both sides decode the same packets, so the luma must match byte for byte. The images are asked
// for in 4:2:0 at full size, so no scaling can alter the samples.
TEST(AVCodecVideoDecoder, DecodesClipsAsLibavcodecDoes) {
    const ClipCase cases[] = {
        {"mpeg4", AV_CODEC_ID_MPEG4, &CreateMPEG4VideoDecoder},
        {"mpeg2video", AV_CODEC_ID_MPEG2VIDEO, &CreateMPEG2VideoDecoder},
        {"libx264", AV_CODEC_ID_H264, &CreateH264VideoDecoder},
        {"libx265", AV_CODEC_ID_HEVC, &CreateH265VideoDecoder},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.encoder);
        const test::TPackets packets = test::EncodeClip(c.encoder, 176, 144, 6);
        // A missing encoder counts as a failure, yet the loop goes on to test the remaining
        // codecs.
        if (packets.empty()) {
            ADD_FAILURE() << "no encoder " << c.encoder;
            continue;
        }
        std::vector<AVFrame*> ref = test::ReferenceDecode(c.codec, packets);
        // Equal counts let index i pair a packet with its reference picture, and show that this
        // clip loses no picture on the way.
        ASSERT_EQ(ref.size(), packets.size());
        IKWVideoDecoderPtr decoder = c.create(PF::pfYUV420Block, 1);
        for (size_t i = 0; i < packets.size(); ++i) {
            TKWAcquirePerformance hints;
            // The hint on the first packet sends the decoder through hardware planning. No adapter
            // was set, so it stays in software.
            hints.KeyFrame = i == 0;
            IKWImagePtr image = decoder->DecodeFrame(MemOf(packets[i]), TKWRotationType::rt0, &hints);
            ASSERT_EQ(image->GetWidthInPixels(), 176);
            ASSERT_EQ(image->GetHeightInPixels(), 144);
            ASSERT_EQ(image->GetPixelFormat(), PF::pfYUV420Block);
            // Compared row by row over the 176 picture bytes, because the padding behind each row
            // is undefined and the line sizes may differ.
            for (int y = 0; y < 144; ++y)
                ASSERT_EQ(std::memcmp(image->GetPtrOfPixelRow(y), ref[i]->data[0] + y * ref[i]->linesize[0], 176), 0)
                    << "frame " << i << " row " << y;
        }
        test::FreeFrames(ref);
    }
}

// Covers exact division, rounding up to even and clamping. 1920x1080 by 3 divides evenly; 1282x722
// by 2 gives 641x361 and becomes 642x362; 0 acts as 1; 9 acts as 8, so 176x144 gives 22x18.
TEST(AVCodecVideoDecoder, ScaleDownSizes) {
    struct Case {
        int w, h, scale, outW, outH;
    } cases[] = {{1920, 1080, 3, 640, 360}, {1282, 722, 2, 642, 362}, {176, 144, 0, 176, 144}, {176, 144, 9, 22, 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " / " << c.scale);
        const test::TPackets packets = test::EncodeClip("mpeg4", c.w, c.h, 1);
        ASSERT_EQ(packets.size(), 1u);
        // RGB differs from what the codec gives out, so even the case at scale 1 goes through the
        // scaler instead of being adopted.
        IKWVideoDecoderPtr decoder = CreateMPEG4VideoDecoder(PF::pfRGB, c.scale);
        IKWImagePtr image = decoder->DecodeFrame(MemOf(packets[0]), TKWRotationType::rt0, nullptr);
        EXPECT_EQ(image->GetWidthInPixels(), c.outW);
        EXPECT_EQ(image->GetHeightInPixels(), c.outH);
        EXPECT_EQ(image->GetPixelFormat(), PF::pfRGB);
        // The decoder must report the clamped factor, not the requested one.
        EXPECT_EQ(decoder->GetScaleDown(), c.scale < 1 ? 1 : c.scale > 8 ? 8 : c.scale);
    }
}

// Checks the path without a copy, then a quarter turn, which has to go through the filter graph
// and swaps width and height.
TEST(AVCodecVideoDecoder, SameFormatAtFullSizeIsAdoptedAndNamedRotation) {
    const test::TPackets packets = test::EncodeClip("mpeg4", 64, 48, 1);
    IKWVideoDecoderPtr decoder = CreateMPEG4VideoDecoder(PF::pfYUV420Block, 1);
    IKWImagePtr image = decoder->DecodeFrame(MemOf(packets[0]), TKWRotationType::rt0, nullptr);
    // The decoder's own picture, with what only the decoder writes into a frame; a scaled copy
    // would be a fresh frame without a picture type.
    EXPECT_EQ(image->GetAVFrame()->pict_type, AV_PICTURE_TYPE_I);
    EXPECT_EQ(decoder->GetScaleDown(), 1);

    IKWImagePtr turned = CreateMPEG4VideoDecoder(PF::pfYUV420Block, 1)->DecodeFrame(MemOf(packets[0]), TKWRotationType::rt90, nullptr);
    // The 64x48 picture lies on its side after the turn, so its width is the former height.
    EXPECT_EQ(turned->GetWidthInPixels(), 48);
    EXPECT_EQ(turned->GetRotationType(), TKWRotationType::rt90);
}

TEST(AVCodecVideoDecoder, BadPacketsRaiseAndTheNextFrameDecodes) {
    const test::TPackets packets = test::EncodeClip("mpeg4", 64, 48, 2);
    IKWVideoDecoderPtr decoder = CreateMPEG4VideoDecoder(PF::pfYUV420Block, 1);
    // One good frame first, so the codec holds a reference picture that the bad blocks must not
    // destroy.
    decoder->DecodeFrame(MemOf(packets[0]), TKWRotationType::rt0, nullptr);
    const std::vector<uint8_t> garbage(500, 0x00);
    // The zero bytes are really sent to the codec. The empty and the null block stop in
    // DecodePicture, since an empty packet would start draining.
    for (const IKWMemPtr& bad : {MemOf(garbage), CreateKWMem(), IKWMemPtr()}) {
        try {
            decoder->DecodeFrame(bad, TKWRotationType::rt0, nullptr);
            // Reached when the bad block raised nothing.
            ADD_FAILURE();
        } catch (const EKWVideoDecoderUnableToDecodeFrame& e) {
            EXPECT_STREQ(e.what(), "Unable to decode video frame");
        }
    }
    // No hints were given, so no flush took place in between, and the clip's second packet must
    // still decode.
    EXPECT_EQ(decoder->DecodeFrame(MemOf(packets[1]), TKWRotationType::rt0, nullptr)->GetWidthInPixels(), 64);
}

// The same codec and mode run on an interlaced and a progressive clip, so just the picture's own
// flag can make the difference.
TEST(AVCodecVideoDecoder, MPEG2DeinterlacesOnlyInterlacedPictures) {
    for (bool interlaced : {true, false}) {
        const test::TPackets packets = test::EncodeClip("mpeg2video", 176, 144, 1, interlaced);
        ASSERT_EQ(packets.size(), 1u);
        // Created as the class itself, because the interface pointer from the factory does not
        // offer DeinterlaceWanted.
        auto decoder = Create<TKWAVCodecVideoDecoder>(vfCustomVideoMPEG2, dmAuto, 1, PF::pfYUV420Block,
                                                      avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO));
        IKWImagePtr image = decoder->DecodeFrame(MemOf(packets[0]), TKWRotationType::rt0, nullptr);
        EXPECT_EQ(decoder->DeinterlaceWanted(), interlaced);
        // Deinterlacing must keep the full height, not reduce the picture to one field.
        EXPECT_EQ(image->GetHeightInPixels(), 144);
    }
}

TEST(AVCodecVideoDecoder, HardwareRequestsGetSoftwarePicturesAndUnmappedFormatsNothing) {
    const test::TPackets packets = test::EncodeClip("mpeg4", 64, 48, 1);
    // Without hints no hardware planning runs, so the software format chosen in the constructor
    // must come out.
    IKWImagePtr image = CreateMPEG4VideoDecoder(PF::pfDXVA, 1)->DecodeFrame(MemOf(packets[0]), TKWRotationType::rt0, nullptr);
    EXPECT_EQ(image->GetPixelFormat(), KWVideoFeatures().ImageFormat);
    EXPECT_FALSE(image->GetIsHWImage());
    // A format without an FFmpeg form gives a null image and no exception, even for a good packet.
    EXPECT_EQ(CreateMPEG4VideoDecoder(PF::pfNone, 1)->DecodeFrame(MemOf(packets[0]), TKWRotationType::rt0, nullptr),
              nullptr);
}

TEST(MJPEGVideoDecoder, HeaderFramesGoToFFmpegAndLibraryFramesToTheLibrary) {
    // Encoded as full-range 4:2:0, so the picture must be relabelled to count as the plain 4:2:0
    // asked for below.
    const test::TPackets jpeg = test::EncodeClip("mjpeg", 64, 48, 1, false, AV_PIX_FMT_YUVJ420P);
    ASSERT_EQ(jpeg.size(), 1u);
    // A header of 112 bytes, zero except for the three values written below at offsets 0, 8 and
    // 24.
    std::vector<uint8_t> framed(112, 0);
    const uint32_t version = 2, headerSize = 112;
    const uint16_t format = 3;
    std::memcpy(&framed[0], &version, 4);
    std::memcpy(&framed[8], &headerSize, 4);
    std::memcpy(&framed[24], &format, 2);
    framed.insert(framed.end(), jpeg[0].begin(), jpeg[0].end());
    IKWMemPtr frame = MemOf(framed);
    // Confirms that the built header is recognised; otherwise the frame would take the library
    // path and the test would prove nothing about FFmpeg.
    ASSERT_TRUE(IsMJPEGHeaderFrame(frame));
    IKWVideoDecoderPtr decoder = CreateMJPEGVideoDecoder(PF::pfYUV420Block, 1);
    IKWImagePtr image = decoder->DecodeFrame(frame, TKWRotationType::rt0, nullptr);
    EXPECT_EQ(image->GetWidthInPixels(), 64);
    EXPECT_EQ(image->GetPixelFormat(), PF::pfYUV420Block);
    EXPECT_THROW(decoder->DecodeFrame(nullptr, TKWRotationType::rt0, nullptr), EKWVideoDecoder);
}

}  // namespace
}  // namespace kw

namespace kw {
namespace {

// A field pair: u32 L, the first field's picture, the second's.
std::vector<uint8_t> FieldPair(const std::vector<uint8_t>& AFirst, const std::vector<uint8_t>& ASecond, int64_t ALength = -1) {
    // A negative ALength writes the first field's true size; another value lets a test write a
    // length that does not fit the data.
    const uint32_t length = ALength < 0 ? static_cast<uint32_t>(AFirst.size()) : static_cast<uint32_t>(ALength);
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &length, 4);
    b.insert(b.end(), AFirst.begin(), AFirst.end());
    b.insert(b.end(), ASecond.begin(), ASecond.end());
    return b;
}

// Works on hand-made frames without a codec, so a mistake in the row order shows up directly.
TEST(PrentilFields, WeavingPutsTheSecondFieldsRowsFirst) {
    // Each row gets a value that names its origin: base plus 10 per plane plus the row number.
    // With bases 100 and 200 the largest is 221, which still fits a byte.
    auto make = [](uint8_t base) {
        AVFrame* f = av_frame_alloc();
        f->width = 8;
        f->height = 4;
        f->format = AV_PIX_FMT_YUV420P;
        av_frame_get_buffer(f, 0);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? 2 : 4); ++y) std::memset(f->data[p] + y * f->linesize[p], base + 10 * p + y, p ? 4 : 8);
        return f;
    };
    AVFrame* first = make(100);
    AVFrame* second = make(200);
    AVFrame* out = av_frame_alloc();
    out->width = 8;
    out->height = 8;
    out->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(out, 1);
    // Passed in the order the decoder uses, the second field as the even one.
    WeaveFields(out, second, first, 4);
    // Row 4 must hold 202, row 2 of the second field, and row 5 must hold 102, row 2 of the first.
    for (int y = 0; y < 8; ++y) EXPECT_EQ(out->data[0][y * out->linesize[0]], (y % 2 ? 100 : 200) + y / 2) << y;
    // Looks at the last of the four chroma bytes, so a copy that stops short of the chroma width
    // is caught too.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(out->data[1][y * out->linesize[1] + 3], (y % 2 ? 110 : 210) + y / 2) << y;
    for (AVFrame* f : {first, second, out}) av_frame_free(&f);
}

// Two 72-row pictures stand for the fields, and a plain decode of the same packets gives the rows
// to expect.
TEST(PrentilFields, PairsDecodeWovenAtFullScaleAndAsTheFirstFieldBelow) {
    const test::TPackets fields = test::EncodeClip("libx264", 176, 72, 2);
    ASSERT_EQ(fields.size(), 2u);
    std::vector<AVFrame*> ref = test::ReferenceDecode(AV_CODEC_ID_H264, fields);
    ASSERT_EQ(ref.size(), 2u);
    const IKWMemPtr pair = MemOf(FieldPair(fields[0], fields[1]));

    IKWImagePtr image = CreatePrentilH264VideoDecoder(PF::pfYUV420Block, 1)->DecodeFrame(pair, TKWRotationType::rt0, nullptr);
    ASSERT_EQ(image->GetWidthInPixels(), 176);
    // Twice the 72 rows of a field, so the two were woven.
    ASSERT_EQ(image->GetHeightInPixels(), 144);
    // The deinterlacer keeps the rows of one field as they are and fills the other's.
    bool secondKept = true, firstKept = true;
    // Output rows 2i are held against the second field and rows 2i+1 against the first, matching
    // the weave order.
    for (int i = 0; i < 72; ++i) {
        secondKept &= std::memcmp(image->GetPtrOfPixelRow(2 * i), ref[1]->data[0] + i * ref[1]->linesize[0], 176) == 0;
        firstKept &= std::memcmp(image->GetPtrOfPixelRow(2 * i + 1), ref[0]->data[0] + i * ref[0]->linesize[0], 176) == 0;
    }
    // Either field may be the one the deinterlacer keeps, so one complete match is enough.
    EXPECT_TRUE(secondKept || firstKept);

    // Gray works here although a woven pair refuses it: above scale-down 1 the first field goes
    // through the ordinary path, which scales into the requested format.
    for (PF f : {PF::pfGray, PF::pfYUV420Block}) {
        IKWImagePtr half = CreatePrentilH264VideoDecoder(f, 2)->DecodeFrame(pair, TKWRotationType::rt0, nullptr);
        // 176 divided by 2, while the vertical factor is halved to 1 and leaves the 72 rows alone.
        EXPECT_EQ(half->GetWidthInPixels(), 88);
        EXPECT_EQ(half->GetHeightInPixels(), 72);  // a field has half the rows already
        EXPECT_EQ(half->GetPixelFormat(), f);
    }
    test::FreeFrames(ref);
}

// Each case breaks the pair in one way and must raise the decoder's exception with its exact text.
TEST(PrentilFields, BadPairsRaise) {
    const test::TPackets fields = test::EncodeClip("libx264", 176, 72, 2);
    // Same height but 160 wide instead of 176, for a second field that decodes well and still does
    // not fit the first.
    const test::TPackets other = test::EncodeClip("libx264", 160, 72, 1);
    ASSERT_EQ(fields.size(), 2u);
    // In the second case the length is one byte more than the block has. With no second field the
    // length is right, but the empty remainder gives no picture.
    struct Case {
        const char* name;
        IKWMemPtr mem;
        PF format;
        const char* message;
    } cases[] = {
        {"length past the block", MemOf(FieldPair(fields[0], fields[1], 1 << 30)), PF::pfYUV420Block, "Unable to decode video frame"},
        {"length of the whole block", MemOf(FieldPair(fields[0], {}, fields[0].size() + 1)), PF::pfYUV420Block, "Unable to decode video frame"},
        {"three bytes", MemOf(std::vector<uint8_t>{1, 0, 0}), PF::pfYUV420Block, "Unable to decode video frame"},
        {"second field of another size", MemOf(FieldPair(fields[0], other[0])), PF::pfYUV420Block, "Unable to decode video frame"},
        {"no second field", MemOf(FieldPair(fields[0], {})), PF::pfYUV420Block, "Unable to decode video frame"},
        {"gray pair", MemOf(FieldPair(fields[0], fields[1])), PF::pfGray, "Invalid PixelFormat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // A new decoder for each case, so that no state left by one failure can influence the
            // next.
            CreatePrentilH264VideoDecoder(c.format, 1)->DecodeFrame(c.mem, TKWRotationType::rt0, nullptr);
            ADD_FAILURE();
        } catch (const EKWAVCodecVideoDecoder& e) {
            // The cases share one exception type, so the text tells a refused format from a failed
            // decode.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace kw

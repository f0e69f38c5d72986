/*
 * Checks the decoder against pictures that are encoded on the spot and decoded a second time by a
 * reference path. The first test covers weaving, turning and scaling of split pictures, the second
 * the cases where rows must stay in decoded order, and the third the refusals and the decoder's
 * state after them. Luma rows are compared byte for byte, except after scaling, where a mean
 * difference is used.
 */
#include "clientcommon/media/KWBoschVideoDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "clientcommon/media/KWMediaTestClips.h"

namespace kw {
namespace {

using PF = TKWPixelFormat;
using test::MemOf;

// Holds one encoded picture and its reference decode. ref stays null unless exactly one frame came
// out, so tests assert on it before calling Row. The destructor frees ref.
struct H263Picture {
    test::TPackets packets;
    AVFrame* ref = nullptr;
    H263Picture(int w, int h) : packets(test::EncodeClip("h263", w, h, 1)) {
        std::vector<AVFrame*> frames = test::ReferenceDecode(AV_CODEC_ID_H263, packets);
        if (frames.size() == 1) ref = frames[0];
    }
    ~H263Picture() { av_frame_free(&ref); }
    // linesize can exceed the picture width through padding, so callers compare just the visible
    // width of a row.
    const uint8_t* Row(int y) const { return ref->data[0] + y * ref->linesize[0]; }
};

TEST(BoschVideoDecoder, SplitPicturesAreWovenAtFullScale) {
    H263Picture picture(704, 576);
    ASSERT_NE(picture.ref, nullptr);
    IKWImagePtr image = CreateBoschH263VideoDecoder(PF::pfYUV420Block, 1)
                            ->DecodeFrame(MemOf(picture.packets[0]), TKWRotationType::rt90, nullptr);
    ASSERT_EQ(image->GetWidthInPixels(), 576);  // woven pictures are turned
    ASSERT_EQ(image->GetHeightInPixels(), 704);
    EXPECT_EQ(image->GetRotationType(), TKWRotationType::rt0);  // but never tagged

    image = CreateBoschH263VideoDecoder(PF::pfYUV420Block, 1)->DecodeFrame(MemOf(picture.packets[0]), TKWRotationType::rt0, nullptr);
    ASSERT_EQ(image->GetWidthInPixels(), 704);
    ASSERT_EQ(image->GetHeightInPixels(), 576);
    for (int i = 0; i < 288; ++i) {
        // Row i of the upper half must land on an even row and row 288 + i on the odd row after
        // it. For i = 1, decoded rows 1 and 289 become image rows 2 and 3.
        ASSERT_EQ(std::memcmp(image->GetPtrOfPixelRow(2 * i), picture.Row(i), 704), 0) << i;
        ASSERT_EQ(std::memcmp(image->GetPtrOfPixelRow(2 * i + 1), picture.Row(288 + i), 704), 0) << i;
    }

    // Scale-down 2: the top field alone, halved across.
    image = CreateBoschH263VideoDecoder(PF::pfYUV420Block, 2)->DecodeFrame(MemOf(picture.packets[0]), TKWRotationType::rt0, nullptr);
    ASSERT_EQ(image->GetWidthInPixels(), 352);
    ASSERT_EQ(image->GetHeightInPixels(), 288);
    // Column x is held against source column 2x in the same row, since the height is not reduced.
    // Scaled samples need not match exactly, so the mean over 101376 samples must stay below 4.
    double diff = 0;
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 352; ++x) diff += std::abs(image->GetPtrOfPixelRow(y)[x] - picture.Row(y)[2 * x]);
    EXPECT_LT(diff / (352 * 288), 4.0);
}

TEST(BoschVideoDecoder, SmallAndPlainPicturesComeOutAsDecoded) {
    struct Case {
        // Each case misses one condition for weaving: 352x288 is split but has fewer than 480
        // rows, while 704x576 is tall enough but not of the split format.
        int w, h;
        TKWVideoFormat format;
    } cases[] = {{352, 288, vfBoschH263}, {704, 576, vfH263Interlace}};
    for (const Case& c : cases) {
        H263Picture picture(c.w, c.h);
        ASSERT_NE(picture.ref, nullptr);
        IKWVideoDecoderPtr decoder = c.format == vfBoschH263 ? CreateBoschH263VideoDecoder(PF::pfYUV420Block, 1)
                                                             : CreateH263InterlaceVideoDecoder(PF::pfYUV420Block, 1);
        IKWImagePtr image = decoder->DecodeFrame(MemOf(picture.packets[0]), TKWRotationType::rt0, nullptr);
        EXPECT_EQ(decoder->GetVideoFormat(), c.format);
        ASSERT_EQ(image->GetHeightInPixels(), c.h);
        for (int y = 0; y < c.h; ++y) ASSERT_EQ(std::memcmp(image->GetPtrOfPixelRow(y), picture.Row(y), c.w), 0) << y;
    }
}

TEST(BoschVideoDecoder, RefusesFormatsAndBadBlocksAndStaysUsable) {
    H263Picture picture(352, 288);
    // The block itself is valid, so the exception can only come from the pixel format check.
    for (PF f : {PF::pfBool, PF::pfYUV, PF::pfDXVA}) {
        try {
            CreateBoschH263VideoDecoder(f, 1)->DecodeFrame(MemOf(picture.packets[0]), TKWRotationType::rt0, nullptr);
            ADD_FAILURE();
        } catch (const EKWBoschVideoDecoder& e) {
            EXPECT_STREQ(e.what(), "TKWBoschVideoDecoder.DecodeFrame: Invalid PixelFormat");
        }
    }
    // One decoder takes all the bad blocks and then a good one, which shows that a refused block
    // does not end its use.
    IKWVideoDecoderPtr decoder = CreateBoschH263VideoDecoder(PF::pfRGB, 1);
    const std::vector<uint8_t> half(picture.packets[0].begin(), picture.packets[0].begin() + 3);
    // Zeros and a packet cut to three bytes reach the codec and yield no picture. The null pointer
    // is turned into an error before the codec is called.
    for (const IKWMemPtr& bad : {MemOf(std::vector<uint8_t>(400, 0)), MemOf(half), CreateKWMem(), IKWMemPtr()}) {
        try {
            decoder->DecodeFrame(bad, TKWRotationType::rt0, nullptr);
            ADD_FAILURE();
        } catch (const EKWBoschVideoDecoder& e) {
            EXPECT_STREQ(e.what(), "Unable to decode video frame");
        }
    }
    EXPECT_EQ(decoder->DecodeFrame(MemOf(picture.packets[0]), TKWRotationType::rt0, nullptr)->GetWidthInPixels(), 352);
}

}  // namespace
}  // namespace kw

// The own codec through the support library's exports, checked against FFmpeg's MJPEG decoder.
#include "clientcommon/media/KWVideoCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "clientcommon/media/KWAVCodecVideoDecoder.h"
#include "clientcommon/media/KWMediaTestClips.h"

namespace kw {
namespace {

using PF = TKWPixelFormat;
using test::MemOf;

// A smooth packed 4:2:2 card.
IKWImagePtr Card(int w, int h) {
    // Four bytes hold two neighbouring pixels: luma at 0 and 2, shared chroma at 1 and 3. Pixel
    // column 5 of row 3 is the second luma of group 2: 40 + (5 + 3) % 160 = 48. The inner loop
    // runs w / 2 times, so w has to be even for the last column to be filled. At the fixture's
    // 64x48 the luma sum peaks at 63 + 47 = 110, so the brightness ramp does not wrap.
    IKWImagePtr image = CreateKWImageBySizeInPixels(PF::pfYUYV, w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = image->GetPtrOfPixelRow(y);
        for (int x = 0; x < w / 2; ++x) {
            row[4 * x] = static_cast<uint8_t>(40 + (2 * x + y) % 160);
            row[4 * x + 1] = static_cast<uint8_t>(100 + x % 40);
            row[4 * x + 2] = static_cast<uint8_t>(40 + (2 * x + 1 + y) % 160);
            row[4 * x + 3] = static_cast<uint8_t>(150 - y % 40);
        }
    }
    return image;
}

// Valid for packed YUYV alone: x = 5 gives byte (5 / 2) * 4 + 2 = 10. On a planar or gray image
// the same arithmetic would read unrelated bytes, which is why the tests assert the pixel format
// first.
uint8_t Luma(const IKWImagePtr& i, int x, int y) { return i->GetPtrOfPixelRow(y)[(x / 2) * 4 + (x & 1) * 2]; }

TEST(OwnCodecDecoder, PlanarAndHardwareRequestsDecodeAsPackedYUYV) {
    // Gray is kept as asked; the planar and hardware formats are replaced by packed YUYV. A caller
    // therefore has to look at PixelFormat() or at the image instead of relying on what it
    // requested.
    for (PF asked : {PF::pfYUV420Block, PF::pfDXVA, PF::pfYUYV, PF::pfGray}) {
        auto decoder = Create<TKWVideoDecoder>(vfSTDMJPEG, asked, 2);
        const PF expected = asked == PF::pfGray ? PF::pfGray : PF::pfYUYV;
        EXPECT_EQ(decoder->PixelFormat(), expected);
        // What the library receives: the tree in its stream form.
        IKWDataPtr read = CreateKWDataFromBytes([&] {
            // The bytes are copied out while mem is still held, then parsed again, so the checks
            // below cover the names and values that survive serialisation and not just the tree in
            // memory.
            IKWMemPtr mem = decoder->ConfigTree()->SaveToKWMem();
            return std::vector<uint8_t>(mem->GetBytePtr(), mem->GetBytePtr() + mem->GetSize());
        }());
        // The default of -99 makes a missing or renamed entry show up as a mismatch.
        EXPECT_EQ(read->ReadInteger("PixelFormat", -99), static_cast<int32_t>(expected));
        EXPECT_EQ(read->ReadInteger("ScaleDown", -99), 2);
    }
}

// GoogleTest constructs the fixture anew for each test, so every test starts from its own source
// card and cannot see changes another one made to it.
class OwnCodec : public ::testing::Test {
protected:
    static constexpr int kW = 64, kH = 48;
    IKWImagePtr source = Card(kW, kH);
    IKWMemPtr Encode(int quality) {
        IKWMemPtr frame;
        EncodeImageToMJPEG(source, quality, frame);
        return frame;
    }
};

TEST_F(OwnCodec, ReEncodedFrameDecodesHereAndInFFmpeg) {
    IKWMemPtr frame = Encode(85);
    // 112 bytes is the header alone, so a larger size means that some payload was written.
    ASSERT_GT(frame->GetSize(), 112);
    EXPECT_EQ(GetVideoFormatOfFrame(frame), vfSTDMJPEG);
    EXPECT_FALSE(IsMJPEGHeaderFrame(frame));  // the library's own header: not for FFmpeg's decoder
    TSize size;
    GetFrameSize(frame, size);
    EXPECT_EQ(size, (TSize{kW, kH}));

    IKWImagePtr image;
    // Planar output is requested on purpose; the packed result asserted next is also what Luma
    // needs to index the rows correctly.
    DecodeImage(frame, TKWRotationType::rt0, PF::pfYUV420Block, image, 1);
    ASSERT_EQ(image->GetPixelFormat(), PF::pfYUYV);
    ASSERT_EQ(image->GetWidthInPixels(), kW);
    double here = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) here += std::abs(Luma(image, x, y) - Luma(source, x, y));
    // The bound is a mean absolute luma error per pixel: over 64 * 48 = 3072 pixels the summed
    // difference has to stay below 9216. JPEG is lossy, so an exact comparison would fail.
    EXPECT_LT(here / (kW * kH), 3.0);

    // The payload is a plain JPEG: FFmpeg's decoder sees the same picture.
    int32_t w, h, kind;
    TKWVideoFormat format;
    bool key;
    IKWMemPtr payload;
    MapFramePayload(frame, w, h, format, kind, key, payload);
    EXPECT_EQ(format, vfSTDMJPEG);
    EXPECT_EQ(w, kW);
    // The payload becomes a list of one packet, copied because the reference decoder takes byte
    // vectors and not the mapped block.
    test::TPackets packets{std::vector<uint8_t>(payload->GetBytePtr(), payload->GetBytePtr() + payload->GetSize())};
    std::vector<AVFrame*> ref = test::ReferenceDecode(AV_CODEC_ID_MJPEG, packets);
    ASSERT_EQ(ref.size(), 1u);
    double there = 0;
    // FFmpeg may pad its rows, so the row start comes from linesize and not from the width. Plane
    // 0 is luma with one byte per pixel, unlike the packed source, which goes through Luma.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) there += std::abs(ref[0]->data[0][y * ref[0]->linesize[0] + x] - Luma(source, x, y));
    EXPECT_LT(there / (kW * kH), 3.0);
    test::FreeFrames(ref);
}

TEST_F(OwnCodec, QualityReachesTheEncoder) {
    // Under another key both would be written at the encoder's default quality.
    EXPECT_LT(Encode(20)->GetSize(), Encode(95)->GetSize());
}

// A quarter turn swaps the sides: the 64x48 card comes out 48 wide and 64 high. The RGB request
// raises nothing but returns the picture unturned and marked rt0, so a caller has to read
// GetRotationType() to know whether turning is still left to do.
TEST_F(OwnCodec, QuarterTurnAppliesToPackedResultsOnly) {
    IKWMemPtr frame = Encode(85);
    IKWImagePtr turned;
    DecodeImage(frame, TKWRotationType::rt90, PF::pfYUYV, turned, 1);
    EXPECT_EQ(turned->GetRotationType(), TKWRotationType::rt90);
    EXPECT_EQ(turned->GetWidthInPixels(), kH);
    EXPECT_EQ(turned->GetHeightInPixels(), kW);
    IKWImagePtr rgb;
    DecodeImage(frame, TKWRotationType::rt90, PF::pfRGB, rgb, 1);
    EXPECT_EQ(rgb->GetPixelFormat(), PF::pfRGB);
    EXPECT_EQ(rgb->GetRotationType(), TKWRotationType::rt0);
    EXPECT_EQ(rgb->GetWidthInPixels(), kW);
}

TEST_F(OwnCodec, FailedDecodesRaise) {
    IKWMemPtr frame = Encode(85);
    // 300 bytes are more than a whole header, so this case fails on its content and not on its
    // length.
    std::vector<uint8_t> garbage(300, 0x5A);
    // Keeps the 112-byte header and 8 bytes of payload: the header can still be read, but the
    // picture data breaks off almost at once.
    std::vector<uint8_t> truncated(frame->GetBytePtr(), frame->GetBytePtr() + 120);
    struct Case {
        const char* name;
        IKWMemPtr mem;
        const char* message;
    } cases[] = {
        {"nil", nullptr, "DecodeImage: No image decoded"},
        {"empty", CreateKWMem(), "DecodeImage: Invalid frame"},
        {"garbage", MemOf(garbage), "DecodeImage: No image decoded"},
        {"cut after the header", MemOf(truncated), "DecodeImage: No image decoded"},
    };
    // Built directly and not through CreateVideoDecoder, which raises its own "Invalid frame" for
    // nil as well as for empty blocks. The texts compared here thus come from DecodeFrame, where
    // nil and empty differ. One decoder serves all cases, so the last check can show that failures
    // do not spoil it.
    auto decoder = Create<TKWVideoDecoder, IKWVideoDecoder>(vfSTDMJPEG, PF::pfYUYV, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decoder->DecodeFrame(c.mem, TKWRotationType::rt0, nullptr);
            ADD_FAILURE() << "decoded";
        } catch (const EKWVideoDecoder& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(decoder->DecodeFrame(frame, TKWRotationType::rt0, nullptr)->GetWidthInPixels(), kW);  // still usable
}

TEST_F(OwnCodec, ReferencedRequestsForceKeyFramesUntilOneIsStored) {
    IKWDataPtr config = CreateKWData();
    config->WriteInteger("Width", kW);
    config->WriteInteger("Height", kH);
    config->WriteInteger("JPEGQuality", 80);
    // The interval is far longer than the three frames encoded below, so that it does not bring in
    // a key frame of its own.
    config->WriteInteger("IFrameInterval", 1000);
    IKWVideoEncoderPtr diff = CreateVideoEncoder(vfSTDMJPEGDIFF, config);
    auto first = diff->EncodeFrame(source, 0, frReferencedFrame);
    EXPECT_EQ(first.FrameReference, frReferencedFrame);  // forced: nothing stored yet
    EXPECT_TRUE(first.ToStore);
    auto second = diff->EncodeFrame(source, 0, frReferencedFrame);
    EXPECT_EQ(second.FrameReference, frUnreferencedFrame);  // a key frame is stored: a difference
    EXPECT_TRUE(second.ToStore);
    // ToStore and FrameReference are separate answers: the second frame is to be stored although
    // it is a difference, while this one, requested as unreferenced, is not to be stored.
    auto third = diff->EncodeFrame(source, 0, frUnreferencedFrame);
    EXPECT_FALSE(third.ToStore);

    IKWVideoEncoderPtr mjpeg = CreateMJPEGVideoEncoder(kW, kH, 80);
    // A nil image has to surface as the codec's own exception, both from an encoder object and
    // from the one-shot function.
    EXPECT_THROW(mjpeg->EncodeFrame(nullptr, 0, frReferencedFrame), EKWVideoDecoder);
    IKWMemPtr frame;
    EXPECT_THROW(EncodeImageToMJPEG(nullptr, 85, frame), EKWVideoDecoder);
}

TEST(OwnCodecLayers, PlainFramesAreOneLayer) {
    IKWMemPtr frame = MemOf(std::vector<uint8_t>(300, 1));
    EXPECT_EQ(GetFrameLayerCount(CreateKWMem()), 1);
    EXPECT_EQ(GetFrameLayerCount(frame), 1);
    std::vector<IKWMemPtr> layers;
    DecomposeFrameToLayers(frame, 0, layers);
    ASSERT_EQ(layers.size(), 1u);
    // The layer is the very same memory object, not a copy, so changing it would change the frame.
    EXPECT_EQ(layers[0].Get(), frame.Get());
    std::vector<int32_t> sizes;
    GetFrameLayerSizes(frame, 0, sizes);
    EXPECT_EQ(sizes, std::vector<int32_t>{300});
    // Starting from 5x5 proves that an empty frame makes the function write 0x0 and not just leave
    // the output alone.
    TSize size{5, 5};
    GetFrameSize(CreateKWMem(), size);
    EXPECT_EQ(size, (TSize{0, 0}));
    // The single payload byte cannot describe a picture, so 704x576 can only come from the
    // wrapper's own fields.
    GetFrameSize(MemOf(test::Wrap(0x8002, 704, 576, {1})), size);
    EXPECT_EQ(size, (TSize{704, 576}));
}

}  // namespace
}  // namespace kw

namespace kw {
namespace {

TEST(OwnCodecReEncode, PlanarPicturesOfFFmpegDecodersReEncodeFaithfully) {
    // The frame objects re-encode what the FFmpeg decoders give (planar 4:2:0, padded rows): the
    // library must see the picture, not the planes read as its macroblocks.
    const test::TPackets clip = test::EncodeClip("mpeg4", 96, 64, 1);
    IKWImagePtr decoded = CreateMPEG4VideoDecoder(TKWPixelFormat::pfYUV420Block, 1)
                              ->DecodeFrame(test::MemOf(clip.at(0)), TKWRotationType::rt0, nullptr);
    ASSERT_EQ(decoded->GetPixelFormat(), TKWPixelFormat::pfYUV420Block);
    IKWMemPtr frame;
    EncodeImageToMJPEG(decoded, 90, frame);
    int32_t w, h, kind;
    TKWVideoFormat format;
    bool key;
    IKWMemPtr payload;
    MapFramePayload(frame, w, h, format, kind, key, payload);
    ASSERT_NE(payload, nullptr);
    std::vector<AVFrame*> ref = test::ReferenceDecode(
        AV_CODEC_ID_MJPEG, {std::vector<uint8_t>(payload->GetBytePtr(), payload->GetBytePtr() + payload->GetSize())});
    ASSERT_EQ(ref.size(), 1u);
    // Guards the loops below, which read 96 luma bytes from each row.
    ASSERT_EQ(ref[0]->width, 96);
    double diff = 0;
    // The reference is the decoded MPEG-4 picture, not the original clip, so the loss of the first
    // encoding does not count. The first plane of the planar image is luma, hence the plain [x].
    // The limit of 4.0 allows a total difference below 6144 * 4 = 24576.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            diff += std::abs(ref[0]->data[0][y * ref[0]->linesize[0] + x] - decoded->GetPtrOfPixelRow(y)[x]);
    EXPECT_LT(diff / (96 * 64), 4.0);
    test::FreeFrames(ref);
}

}  // namespace
}  // namespace kw

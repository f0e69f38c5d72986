// The codec and frame exports as the kit calls them: libjpeg makes and reads the JPEGs, the
// host's frames come from libavutil.
#include "main/target/windll/kit/codec_api.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/codec/codec.h"
#include "main/lib/codec/codec_test_support.h"
#include "main/lib/codec/testing/oldmjpeg_test_encoder.h"
#include "main/lib/codec/video_frame_header.h"
#include "main/target/windll/image/kit_test_support.h"

namespace kwlib {
namespace {

using test::Collect;
using test::Host;
using test::Word;
using Buffers = std::vector<std::vector<uint8_t>>;

// A smooth RGB test card, 3 bytes per pixel, with a different hue on the left half.
std::vector<uint8_t> TestCard(int w, int h, int shift = 0) {
    // The width is widened to size_t before multiplying, so the byte count is not computed in int.
    // The caller owns the returned card, which holds w * h * 3 bytes without row padding.
    std::vector<uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            // Red is a flat 200 on the left half and runs through 60..159 on the right. With w =
            // 160 and shift 0, x = 99 gives 159 and x = 100 falls back to 60. A non-negative shift
            // keeps all three channels inside a byte and moves only the red ramp and the green
            // one.
            p[0] = static_cast<uint8_t>(x < w / 2 ? 200 : 60 + (x + shift) % 100);
            p[1] = static_cast<uint8_t>(40 + (y * 2 + shift) % 150);
            p[2] = static_cast<uint8_t>(90 + (x + y) % 80);
        }
    return rgb;
}

// RGB samples as libjpeg decodes them.
std::vector<uint8_t> LibjpegDecode(const uint8_t* data, std::size_t size, int& w, int& h) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    // The standard error manager ends the process on a fatal decoding error, so a broken JPEG
    // stops the whole test program here instead of failing one expectation.
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    // libjpeg reads the caller's bytes in place, so data must stay alive until the decompressor is
    // finished.
    jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
    jpeg_read_header(&c, TRUE);
    // This has to stand between the two calls around it: reading the header fills in default
    // output settings, and starting the decompression fixes them.
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    w = static_cast<int>(c.output_width);
    h = static_cast<int>(c.output_height);
    std::vector<uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    // jpeg_read_scanlines advances output_scanline itself, so the row pointer is derived from it
    // anew each time. All rows must be read before jpeg_finish_decompress, which treats a partly
    // read picture as an error.
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = &rgb[static_cast<std::size_t>(c.output_scanline) * w * 3];
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return rgb;
}

// PSNR of an RGB (B, G, R, x) library image against the packed RGB card.
double Psnr(const CKWImage& image, const std::vector<uint8_t>& rgb) {
    // The card must hold at least as many pixels as the image, because the loops take their bounds
    // from the image alone. Callers therefore check the dimensions first.
    double se = 0;
    const int w = image.GetDx(), h = image.GetDy();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TTRGB& p = *image.GetPtrAs<TTRGB>(x, y);
            const uint8_t* q = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            // Channels are paired by name, so the different byte orders of image and card do not
            // matter. The operands are promoted to int, which lets a difference go negative before
            // it is squared.
            se += std::pow(p.r - q[0], 2) + std::pow(p.g - q[1], 2) + std::pow(p.b - q[2], 2);
        }
    const double mse = se / (3.0 * w * h);
    // Identical pictures would divide by zero and get 99 instead. Otherwise a mean squared error
    // of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Gives the binary stream form that the config exports take. The bytes are copied out because the
// memory block ends with this function.
std::vector<uint8_t> Serialized(const CData& tree) {
    CKWMem block;
    block.WriteCData(tree);
    return std::vector<uint8_t>(block.GetPtr(), block.GetPtr() + block.GetSize());
}

// The record only points into the vector. The vector must outlive it and must not be resized
// meanwhile, so a temporary must not be passed.
KWLibBuffer Record(const std::vector<uint8_t>& bytes) { return {bytes.data(), static_cast<uint32_t>(bytes.size())}; }

// A frame of `size` bytes whose header holds the given fields (the rest 0x5A).
std::vector<uint8_t> HeaderFrame(std::size_t size, uint16_t format, uint16_t difference, uint32_t frameKind,
                                 uint32_t headerSize) {
    // The frame needs at least 76 bytes, since the last field written covers bytes 72 to 75. The
    // non-zero filling makes a reader that looks at a wrong offset return a conspicuous value.
    std::vector<uint8_t> f(size, 0x5A);
    PutLE32(f.data() + 8, headerSize);
    PutLE16(f.data() + 24, format);
    PutLE16(f.data() + 26, difference);
    // The readers return this field as the key flag. The value 7 rather than 1 shows that it is
    // passed on unchanged and not reduced to a truth value.
    PutLE16(f.data() + 28, 7);
    PutLE32(f.data() + 32, 640);
    PutLE32(f.data() + 36, 480);
    PutLE32(f.data() + 72, frameKind);
    return f;
}

// Fixture with the helpers that carry a picture through the exports: CardImage makes the source,
// Encoder and Encode turn it into frame bytes, and Decode reads them back. Handles the helpers
// return are destroyed by the test that asked for them.
class CodecApi : public test::KitTest {
protected:
    // The card in an RGB image over a host frame.
    KWLibImage* CardImage(int w, int h, int shift = 0) {
        const std::vector<uint8_t> rgb = TestCard(w, h, shift);
        // The image takes over the host frame, so destroying the image also releases the frame.
        // The round-trip test counts on this in its release balance.
        KWLibImage* image = kwlib_kwimage_create_avframe(test::NewHostFrame(w, h, kPixelFormatRGB), kPixelFormatRGB);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The card is packed R, G, B while TTRGB starts with blue, hence the reversed
                // indices in the assignment.
                const uint8_t* q = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                *image->GetPtrAs<TTRGB>(x, y) = TTRGB{q[2], q[1], q[0], 0};
            }
        return image;
    }
    KWLibEncoder* Encoder(int format, int w, int h) {
        KWLibEncoder* encoder = kwlib_encoder_create(format);
        // The serialized bytes get a name of their own because the record merely refers to them
        // during the config call.
        const std::vector<uint8_t> config =
            Serialized(test::CodecConfig({{tk::Width, w}, {tk::Height, h}, {tk::JPEGQuality, 90}}));
        const KWLibBuffer record = Record(config);
        kwlib_encoder_config(encoder, &record);
        return encoder;
    }
    static std::vector<uint8_t> Encode(KWLibEncoder* encoder, KWLibImage* image, int forceFull = 0) {
        Buffers out;
        kwlib_encoder_process(encoder, &out, &Collect, image, forceFull);
        // One image must give exactly one callback. The check does not abort, so the next line
        // returns an empty frame rather than index into an empty list.
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? std::vector<uint8_t>{} : out[0];
    }
    static void Decode(KWLibDecoder** slot, KWLibImage* image, const std::vector<uint8_t>& frame) {
        // The slot is passed by address because the call may create a decoder in it or replace the
        // one it holds.
        kwlib_decoder_process(slot, image, frame.data(), static_cast<int32_t>(frame.size()));
    }
    // Frame kind and difference flag as the frame-information function reads them.
    static std::pair<int32_t, int32_t> KindAndDifference(const std::vector<uint8_t>& frame) {
        // Kind and difference start at -1 because a refused frame leaves the outputs alone. The
        // result is then {-1, -1}, which cannot be mistaken for the {0, 0} of a key frame.
        int32_t w = 0, h = 0, format = 0, difference = -1, key = 0, kind = -1, payloadSize = 0;
        const void* payload = nullptr;
        kwlib_getFrameInfo2(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, &format, &difference, &key,
                            &kind, &payload, &payloadSize);
        return {kind, difference};
    }
};

TEST_F(CodecApi, WrappedJpegKeepsItsBytesBehindTheHeader) {
    const std::vector<uint8_t> jpeg = test::LibjpegCompress(TestCard(640, 480), 640, 480, JCS_RGB, 80);
    Buffers out;
    kwlib_copyAndAddHeader(&out, &Collect, jpeg.data(), static_cast<int32_t>(jpeg.size()));
    ASSERT_EQ(out.size(), 1u);
    const std::vector<uint8_t>& frame = out[0];
    ASSERT_EQ(frame.size(), jpeg.size() + 112);
    EXPECT_EQ(Word(frame, 0), 2u);
    EXPECT_EQ(Word(frame, 4), jpeg.size() + 112);
    EXPECT_EQ(Word(frame, 8), 112u);
    EXPECT_EQ(GetLE64(frame.data() + 16), 0u);
    EXPECT_EQ(GetLE16(frame.data() + 24), 3);
    EXPECT_EQ(GetLE16(frame.data() + 26), 0);
    EXPECT_EQ(GetLE16(frame.data() + 28), 0);
    EXPECT_EQ(GetLE16(frame.data() + 30), 1);
    // The caller passes no dimensions, so 640 and 480 can only have come from the JPEG data
    // itself.
    EXPECT_EQ(Word(frame, 32), 640u);
    EXPECT_EQ(Word(frame, 36), 480u);
    EXPECT_EQ(GetLE16(frame.data() + 64), 0);
    // The JPEG is carried over byte for byte and not encoded again, so any JPEG reader can start
    // at offset 112.
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), frame.begin() + 112));
    int w = 0, h = 0;
    LibjpegDecode(frame.data() + 112, frame.size() - 112, w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    // Our own decoder takes the wrapped frame too.
    KWLibDecoder* decoder = nullptr;
    KWLibImage* image = kwlib_kwimage_create();
    // The slot is still null here, so the call must choose a decoder from the format field that
    // the wrapper wrote.
    Decode(&decoder, image, frame);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(image->GetDxInPixels(), 640);
    kwlib_decoder_destroy(&decoder);
    EXPECT_EQ(decoder, nullptr);
    kwlib_kwimage_destroy(image);

    // Not a JPEG, or nothing: reported, no callback.
    const std::vector<uint8_t> junk(300, 0x11);
    for (const std::vector<uint8_t>& bad : {junk, std::vector<uint8_t>{}}) {
        // Reports pile up until cleared. Clearing them in each round ties the count of one to this
        // single call.
        ClearReports();
        out.clear();
        kwlib_copyAndAddHeader(&out, &Collect, bad.empty() ? nullptr : bad.data(), static_cast<int32_t>(bad.size()));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(Callbacks().size(), 1u);
    }
}

TEST_F(CodecApi, EncodeDecodeRoundTripsIntoHostFrames) {
    constexpr int W = 160, H = 96;
    const std::vector<uint8_t> card = TestCard(W, H);
    for (int format : {3, 7}) {
        // The frame counts start anew for each format, so the balance at the end of the loop body
        // covers one encoder and decoder pair.
        Host().Reset();
        KWLibEncoder* encoder = Encoder(format, W, H);
        ASSERT_NE(encoder, nullptr);
        KWLibImage* source = CardImage(W, H);
        const std::vector<uint8_t> frame = Encode(encoder, source);
        KWLibDecoder* decoder = kwlib_decoder_create(format);
        // B, G, R in memory, as the library's RGB samples keep them.
        CData tree = test::CodecConfig({{tk::PixelFormat, kPixelFormatRGB}});
        tree.Add(tk::SwapRGB, true);
        const std::vector<uint8_t> config = Serialized(tree);
        const KWLibBuffer record = Record(config);
        kwlib_decoder_config(decoder, &record);
        KWLibImage* decoded = kwlib_kwimage_create();
        Decode(&decoder, decoded, frame);
        // These checks abort the test on failure because Psnr reads the pixels as TTRGB and
        // indexes the card by the image's size.
        ASSERT_EQ(decoded->GetPixelFormat(), kPixelFormatRGB) << format;
        ASSERT_EQ(decoded->GetDx(), W);
        ASSERT_EQ(decoded->GetDy(), H);
        // JPEG is lossy, so closeness is tested instead of equality. Exchanged red and blue would
        // fail: on the left half red is 200 and blue at most 169, an error of at least 31 in two
        // channels, which alone keeps the result below 24 dB.
        EXPECT_GT(Psnr(*decoded, card), 30.0) << format;
        // The decoded picture lies in a frame of the host.
        AVFrame* frameOfImage = kwlib_kwimage_get_avframe(decoded);
        ASSERT_NE(frameOfImage, nullptr);
        EXPECT_EQ(frameOfImage->width, W);
        // Equal addresses prove that the image uses the host frame's memory directly and not a
        // copy of it.
        EXPECT_EQ(static_cast<void*>(frameOfImage->data[0]), decoded->GetPtrAs<void>());
        kwlib_kwimage_destroy(decoded);
        kwlib_kwimage_destroy(source);
        kwlib_decoder_destroy(&decoder);
        kwlib_encoder_destroy(&encoder);
        EXPECT_EQ(encoder, nullptr);
        // The balance holds only once both images, the decoder and the encoder are gone, so this
        // must follow all four destroy calls. The source adds one because its frame was made by
        // the test and not through the registered allocator.
        EXPECT_EQ(Host().ReleasedCount(), Host().allocated.size() + 1) << format;  // + the wrapped source
        EXPECT_TRUE(Callbacks().empty());
    }
}

TEST_F(CodecApi, ForceFullMakesTheDifferenceEncoderWriteAKeyFrame) {
    constexpr int W = 160, H = 96;
    KWLibEncoder* encoder = Encoder(7, W, H);
    KWLibImage* still = CardImage(W, H);
    // A new encoder has no earlier picture to refer to, so its first frame is a key frame even
    // without forceFull.
    EXPECT_EQ(KindAndDifference(Encode(encoder, still)), (std::pair<int32_t, int32_t>{0, 0}));
    const auto next = KindAndDifference(Encode(encoder, still));
    EXPECT_NE(next.first, 0);
    EXPECT_EQ(next.second, 1);
    // The picture is still unchanged, so without the flag this would be another difference frame
    // like the one before.
    EXPECT_EQ(KindAndDifference(Encode(encoder, still, 1)), (std::pair<int32_t, int32_t>{0, 0}));
    // Format 3 writes whole frames either way.
    KWLibEncoder* mjpeg = Encoder(3, W, H);
    // Only the difference flag is compared, because for formats other than 7 the reported kind is
    // derived from that same flag.
    EXPECT_EQ(KindAndDifference(Encode(mjpeg, still)).second, 0);
    EXPECT_EQ(KindAndDifference(Encode(mjpeg, still)).second, 0);
    kwlib_encoder_destroy(&mjpeg);
    kwlib_encoder_destroy(&encoder);
    kwlib_kwimage_destroy(still);
}

TEST_F(CodecApi, DecoderOfAnotherFormatIsReplacedInItsSlot) {
    constexpr int W = 160, H = 96;
    KWLibEncoder* encoder = Encoder(7, W, H);
    KWLibImage* source = CardImage(W, H);
    const std::vector<uint8_t> key = Encode(encoder, source);
    // The order of the two calls matters: the same encoder writes the key frame first and then,
    // for the same picture, a frame that refers to it.
    const std::vector<uint8_t> difference = Encode(encoder, source);
    KWLibDecoder* slot = kwlib_decoder_create(3);
    ASSERT_NE(slot, nullptr);
    KWLibImage* image = kwlib_kwimage_create();
    Decode(&slot, image, key);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetVideoFormat(), 7);
    EXPECT_EQ(image->GetDxInPixels(), W);
    EXPECT_EQ(image->GetDyInPixels(), H);
    // The decoder now in the slot has just decoded the key frame, so it already holds the picture
    // this frame builds on.
    Decode(&slot, image, difference);
    EXPECT_TRUE(Callbacks().empty());

    // A frame of a format without decoder: logged, slot and image kept.
    KWLibDecoder* before = slot;
    void* pixels = image->GetPtrAs<void>();
    ClearReports();
    // With 200 bytes the frame is longer than its header, so it is turned away for its format 5
    // and not for its length.
    Decode(&slot, image, HeaderFrame(200, 5, 0, 0, 112));
    EXPECT_EQ(slot, before);
    EXPECT_EQ(image->GetPtrAs<void>(), pixels);
    const auto lines = Lines();
    // An unknown format is only logged, once by the decoder factory and once by the decoding call.
    // It does not reach the error callback, unlike a damaged frame.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "CreateDecoder: Unknown video format 5");
    EXPECT_EQ(lines[1].second, "DecodeFrame: invalid video format: (5)");
    EXPECT_TRUE(Callbacks().empty());

    // The base image of a format-7 decoder; others ignore it, null handles too.
    KWLibDecoder* fresh = kwlib_decoder_create(7);
    // This decoder has never seen a key frame, so the base image must be set before the difference
    // frame is decoded.
    kwlib_decoder_setBaseImage(fresh, image);
    KWLibImage* decoded = kwlib_kwimage_create();
    Decode(&fresh, decoded, difference);
    EXPECT_EQ(decoded->GetDxInPixels(), W);
    EXPECT_TRUE(Callbacks().empty());
    kwlib_decoder_setBaseImage(nullptr, image);
    KWLibDecoder* mjpeg = kwlib_decoder_create(3);
    kwlib_decoder_setBaseImage(mjpeg, nullptr);
    EXPECT_TRUE(Callbacks().empty());

    kwlib_decoder_destroy(&mjpeg);
    kwlib_decoder_destroy(&fresh);
    kwlib_decoder_destroy(&slot);
    kwlib_decoder_destroy(nullptr);
    kwlib_encoder_destroy(&encoder);
    kwlib_kwimage_destroy(decoded);
    kwlib_kwimage_destroy(image);
    kwlib_kwimage_destroy(source);
}

TEST_F(CodecApi, ScaleDownFromTheConfigurationTreeAndUnreadableTreesKeepSettings) {
    constexpr int W = 160, H = 96;
    KWLibEncoder* encoder = Encoder(3, W, H);
    KWLibImage* source = CardImage(W, H);
    const std::vector<uint8_t> frame = Encode(encoder, source);
    KWLibDecoder* decoder = kwlib_decoder_create(3);
    const std::vector<uint8_t> half = Serialized(test::CodecConfig({{tk::ScaleDown, 2}}));
    const std::vector<uint8_t> junk(40, 0xEE);
    KWLibBuffer record = Record(half);
    kwlib_decoder_config(decoder, &record);
    // Junk and the empty record both read as an empty tree, which names no setting and so must
    // change none. Null data is accepted here only because the size is 0.
    record = Record(junk);
    kwlib_decoder_config(decoder, &record);
    record = {nullptr, 0};
    kwlib_decoder_config(decoder, &record);
    EXPECT_TRUE(Callbacks().empty());
    KWLibImage* image = kwlib_kwimage_create();
    Decode(&decoder, image, frame);
    // The halved size, 80 x 48, shows that the ScaleDown of the first record survived the two
    // later calls. Had they restored the defaults, the picture would be 160 x 96.
    EXPECT_EQ(image->GetDxInPixels(), W / 2);
    EXPECT_EQ(image->GetDyInPixels(), H / 2);
    kwlib_decoder_destroy(&decoder);
    kwlib_encoder_destroy(&encoder);
    kwlib_kwimage_destroy(image);
    kwlib_kwimage_destroy(source);
}

TEST_F(CodecApi, UnknownFormatsMakeNoCoder) {
    EXPECT_EQ(kwlib_decoder_create(5), nullptr);
    // Format 0 can be decoded but not encoded, so the two factories differ in the formats they
    // accept.
    EXPECT_EQ(kwlib_encoder_create(0), nullptr);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (std::pair<int, std::string>{1, "CreateDecoder: Unknown video format 5"}));
    EXPECT_EQ(lines[1], (std::pair<int, std::string>{1, "CreateEncoder: Unknown video format 0"}));
    EXPECT_TRUE(Callbacks().empty());
}

TEST_F(CodecApi, FrameInformationRules) {
    struct Case {
        // Each row gives the header fields to write, the frame length, and then the expected
        // format, kind and payload offset. The width, height and key flag are the same in every
        // row.
        uint16_t format, difference;
        uint32_t kind, headerSize;
        std::size_t size;
        int32_t expectedFormat, expectedKind, payloadAt;
    } cases[] = {
        {7, 1, 0, 112, 300, 7, 1, 112},    // a difference frame of kind 0 reads 1
        {7, 0, 5, 112, 300, 7, 5, 112},
        {7, 0, 0, 112, 300, 7, 0, 112},
        {3, 1, 9, 112, 300, 3, 1, 112},    // other formats: the difference flag
        {3, 0, 9, 40, 300, 3, 0, 64},      // header size below 64
        {3, 0, 9, 301, 300, 3, 0, 64},     // header size beyond the frame
        {3, 0, 0, 300, 300, 3, 0, 300},    // an empty payload
        {0xFFFF, 0, 0, 112, 200, -1, 0, 112},  // the format is sign-extended
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> frame = HeaderFrame(c.size, c.format, c.difference, c.kind, c.headerSize);
        int32_t w = 0, h = 0, format = 0, difference = 0, key = 0, kind = 0, payloadSize = 0;
        const void* payload = nullptr;
        kwlib_getFrameInfo2(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, &format, &difference, &key, &kind,
                            &payload, &payloadSize);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        EXPECT_EQ(format, c.expectedFormat);
        EXPECT_EQ(difference, c.difference);
        EXPECT_EQ(key, 7);
        EXPECT_EQ(kind, c.expectedKind) << c.format << "/" << c.difference << "/" << c.kind;
        // A stored header size counts only from 64 up to the frame length. For 300 bytes, 300 is
        // accepted and leaves an empty payload, while 301 falls back to 64 and leaves 236 bytes.
        EXPECT_EQ(static_cast<const uint8_t*>(payload) - frame.data(), c.payloadAt) << c.headerSize;
        EXPECT_EQ(payloadSize, static_cast<int32_t>(c.size) - c.payloadAt);
        const KWLibBuffer record = Record(frame);
        // In the 0xFFFF row the result is -1, the same value a too short frame gives, so -1 alone
        // does not tell the two apart.
        EXPECT_EQ(kwlib_getVideoFormat(&record), c.expectedFormat);

        // No row expects -9, so a kind that was never written cannot pass by accident.
        int32_t kind1 = -9;
        Buffers out;
        kwlib_getFrameInfo1(&record, &w, &h, &format, &difference, &key, &kind1, &out, &Collect);
        EXPECT_EQ(kind1, c.expectedKind);
        // The callback runs exactly once even when the payload is empty, as in the row whose
        // header fills the whole frame.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(std::equal(out[0].begin(), out[0].end(), frame.begin() + c.payloadAt));
        EXPECT_EQ(out[0].size(), c.size - c.payloadAt);
    }
    EXPECT_TRUE(Callbacks().empty());
}

TEST_F(CodecApi, LayeredFramesSplitInOrderAndJoinBack) {
    using namespace oldtest;
    const Encoded e = EncodeOldMJPEG(MakeTestPicture(32, 32), EncodeOptions{});
    const CKWMem made = MakeOldFrame(4, 32, 32, e.payload);
    const std::vector<uint8_t> frame(made.GetPtr(), made.GetPtr() + made.GetSize());
    const KWLibBuffer record = Record(frame);
    EXPECT_EQ(kwlib_getLayerCount(&record), 4);
    // The -1 marks let the later check for non-negative sizes show that all four entries were
    // written.
    int32_t sizes[4] = {-1, -1, -1, -1};
    kwlib_getLayerSizes(&record, sizes);
    Buffers layers[4];
    void* users[4] = {&layers[0], &layers[1], &layers[2], &layers[3]};
    // A lambda converts to a plain function pointer only without captures, so the list it fills
    // must be static. It keeps its content between runs of the test and is therefore cleared
    // first.
    static std::vector<void*> order;
    order.clear();
    const KWLibDataCallback inOrder = [](void* user, const void* data, uint32_t size) {
        order.push_back(user);
        Collect(user, data, size);
    };
    ASSERT_EQ(kwlib_decomposeToLayers(&record, users, inOrder), 4);
    // The user pointers identify the layers, so comparing them in sequence proves the order of the
    // callbacks.
    EXPECT_EQ(order, std::vector<void*>(users, users + 4));
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(layers[k].size(), 1u);
        EXPECT_GE(sizes[k], 0);
    }
    KWLibBuffer parts[4];
    const KWLibBuffer* partPointers[4];
    for (int k = 0; k < 4; ++k) {
        // The records point into the collected layers, which must stay unchanged until the join
        // has returned.
        parts[k] = Record(layers[k][0]);
        partPointers[k] = &parts[k];
    }
    Buffers joined;
    kwlib_composeFromLayers(&joined, &Collect, partPointers, 4);
    ASSERT_EQ(joined.size(), 1u);
    // Splitting and joining must lose nothing: the result equals the original frame in every byte,
    // header included.
    EXPECT_EQ(joined[0], frame);

    // A frame without layers: no callback, sizes untouched.
    const std::vector<uint8_t> mjpeg = HeaderFrame(300, 3, 0, 0, 112);
    const KWLibBuffer plain = Record(mjpeg);
    order.clear();
    EXPECT_EQ(kwlib_decomposeToLayers(&plain, users, inOrder), 0);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(kwlib_getLayerCount(&plain), 0);
    int32_t untouched[4] = {11, 22, 33, 44};
    kwlib_getLayerSizes(&plain, untouched);
    EXPECT_EQ(std::vector<int32_t>(untouched, untouched + 4), (std::vector<int32_t>{11, 22, 33, 44}));
    EXPECT_TRUE(Callbacks().empty());
}

// Hostile frames: every function checks before it reads and gives its failure value.
TEST_F(CodecApi, FramesTooShortOrPointingOutsideAreRefused) {
    using namespace oldtest;
    const Encoded e = EncodeOldMJPEG(MakeTestPicture(32, 32), EncodeOptions{});
    const CKWMem made = MakeOldFrame(4, 32, 32, e.payload, true, {0, 1});
    std::vector<uint8_t> listPastEnd(made.GetPtr(), made.GetPtr() + made.GetSize());
    // The field at offset 88 counts from the end of the 112-byte header. The sum 0x7FFFFF70 still
    // fits a signed 32-bit integer, but adding another 144 would not, so the bounds check has to
    // withstand values near that limit.
    PutLE32(listPastEnd.data() + 88, 0x7FFFFF00u);  // the layer table would lie far behind the frame
    std::vector<uint8_t> layerPastEnd(made.GetPtr(), made.GetPtr() + made.GetSize());
    // Here the table itself stays inside the frame, and only one entry, at byte 92 of the table,
    // is raised to 256 MiB. The refusal must come from checking the layers against the frame
    // length.
    PutLE32(layerPastEnd.data() + 112 + GetLE32(layerPastEnd.data() + 88) + 92, 0x10000000u);
    const std::vector<uint8_t> shortFrame = HeaderFrame(111, 4, 0, 0, 112);
    for (const std::vector<uint8_t>* frame :
         std::initializer_list<const std::vector<uint8_t>*>{&shortFrame, &listPastEnd, &layerPastEnd}) {
        const KWLibBuffer record = Record(*frame);
        int32_t sizes[4] = {11, 22, 33, 44};
        kwlib_getLayerSizes(&record, sizes);
        if (frame != &layerPastEnd) {  // a table inside the frame has sizes to report, even false ones
            EXPECT_EQ(std::vector<int32_t>(sizes, sizes + 4), (std::vector<int32_t>{11, 22, 33, 44}));
        }
        Buffers out[4];
        void* users[4] = {&out[0], &out[1], &out[2], &out[3]};
        // No layer may be handed out before the whole table has been checked, so a bad frame
        // yields no callback at all instead of the first few layers.
        EXPECT_EQ(kwlib_decomposeToLayers(&record, users, &Collect), 0);
        for (const Buffers& b : out) EXPECT_TRUE(b.empty());
    }
    const KWLibBuffer shortRecord = Record(shortFrame);
    EXPECT_EQ(kwlib_getVideoFormat(&shortRecord), -1);
    EXPECT_EQ(kwlib_getLayerCount(&shortRecord), 0);

    // Seven different start values, and a payload pointer aimed at w, reveal a write to any
    // output, even one that merely swaps two of them.
    int32_t w = 1, h = 2, format = 3, difference = 4, key = 5, kind = 6, payloadSize = 7;
    const void* payload = &w;
    // Only the stated size varies, the bytes stay the same. 111 is one below the limit, 64 shows
    // that the smallest payload offset is not enough, and -5 must not turn into a huge unsigned
    // length.
    for (int32_t size : {111, 64, 0, -5}) {
        ClearReports();
        kwlib_getFrameInfo2(shortFrame.data(), size, &w, &h, &format, &difference, &key, &kind, &payload, &payloadSize);
        ExpectOneCapture("kwlib_getFrameInfo2", "Invalid range");
    }
    EXPECT_EQ(std::vector<int32_t>({w, h, format, difference, key, kind, payloadSize}),
              (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(payload, &w);
    ClearReports();
    Buffers out;
    kwlib_getFrameInfo1(&shortRecord, &w, &h, &format, &difference, &key, &kind, &out, &Collect);
    // A refused frame gives no callback, which distinguishes it from a valid frame with an empty
    // payload, where one call with size 0 arrives.
    EXPECT_TRUE(out.empty());
    ExpectOneCapture("kwlib_getFrameInfo1", "Invalid range");

    // Layer counts outside 1..4, and a missing layer.
    const std::vector<uint8_t> layer = HeaderFrame(120, 4, 0, 0, 112);
    const KWLibBuffer part = Record(layer);
    const KWLibBuffer* five[5] = {&part, &part, &part, &part, &part};
    const KWLibBuffer* missing[2] = {&part, nullptr};
    // The arrays decay to pointers inside std::pair, which gives the three entries one common
    // type. The list of five really has five valid entries, so only the count can be the reason
    // for refusing it.
    for (auto [layers, count] : {std::pair{five, 5}, std::pair{five, 0}, std::pair{missing, 2}}) {
        ClearReports();
        kwlib_composeFromLayers(&out, &Collect, layers, count);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(Callbacks().size(), 1u) << count;
    }

    // A decoder fed a cut frame or a negative size reports and stays usable.
    KWLibDecoder* decoder = kwlib_decoder_create(3);
    KWLibImage* image = kwlib_kwimage_create();
    // The frame passes the header check, but the 38 bytes behind the header are filling and no
    // JPEG, so the failure comes from the decoder itself.
    const std::vector<uint8_t> cut = HeaderFrame(150, 3, 0, 0, 112);
    ClearReports();
    Decode(&decoder, image, cut);
    EXPECT_EQ(Callbacks().size(), 1u);
    // Reports are not cleared between these three calls, so the expected count rises by one with
    // each.
    kwlib_decoder_process(&decoder, image, cut.data(), -1);
    EXPECT_EQ(Callbacks().size(), 2u);
    kwlib_decoder_process(nullptr, image, cut.data(), 150);
    EXPECT_EQ(Callbacks().size(), 3u);
    // After the failures the slot still holds its decoder and the image has received no picture.
    EXPECT_NE(decoder, nullptr);
    EXPECT_TRUE(image->IsEmpty());
    kwlib_decoder_destroy(&decoder);
    kwlib_kwimage_destroy(image);
}

}  // namespace
}  // namespace kwlib

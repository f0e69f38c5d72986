// The full build's codec and frame exports over memory blocks and images: libjpeg makes and
// reads the JPEGs.
#include "main/target/windll/full/codec_api.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/codec/codec.h"
#include "main/lib/codec/codec_test_support.h"
#include "main/lib/codec/video_frame_header.h"
#include "main/target/windll/export_test_support.h"

namespace kwlib {
namespace {

// The memory block reaches the tree's serial form through weak hooks (see kwimage_api_test).
[[maybe_unused]] const CDataReadBudget cLinkTheSerialForm = GetCDataReadBudget();

// Each channel varies in its own way, so swapped channels or a shifted picture would raise the
// error measured later. Red is a flat 200 in the left half and a ramp in the right, green changes
// with the row and blue along the diagonal. For w = 160, pixel (0, 0) is 200, 40, 90 and pixel
// (80, 0) is 140, 40, 90.
std::vector<uint8_t> Card(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x < w / 2 ? 200 : 60 + x % 100);
            p[1] = uint8_t(40 + (y * 2) % 150);
            p[2] = uint8_t(90 + (x + y) % 80);
        }
    return rgb;
}

// The result is a copy, so a test can edit it while the block keeps its own bytes; the header test
// patches such a copy and later still uses the block as a format-3 frame.
std::vector<uint8_t> Bytes(KWLibMem* m) {
    const auto* p = reinterpret_cast<const uint8_t*>(kwlib_kwmem_getPtr(m));
    return std::vector<uint8_t>(p, p + kwlib_kwmem_getSize(m));
}

// The caller owns the block and has to destroy it.
KWLibMem* ConfigBlock(const CData& tree) {
    KWLibMem* block = kwlib_kwmem_create1();
    block->WriteCData(tree);
    return block;
}

class FullCodecExports : public test::ExportTest {
protected:
    static KWLibFullImage* CardImage(int w, int h) {
        const std::vector<uint8_t> rgb = Card(w, h);
        KWLibFullImage* image = kwlib_kwimage_createBySizeInPixels(kPixelFormatRGB, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Card stores red first, while the pixel is filled from q[2] down to q[0], so red
                // goes into the third member. The caller destroys the image.
                const uint8_t* q = &rgb[(size_t(y) * w + x) * 3];
                *image->GetPtrAs<TTRGB>(x, y) = TTRGB{q[2], q[1], q[0], 0};
            }
        return image;
    }
};

TEST_F(FullCodecExports, EncodeThenDecodeThroughBlocksAndTheHandleSlot) {
    constexpr int W = 160, H = 96;
    KWLibEncoder* encoder = kwlib_encoder_create(3);
    ASSERT_NE(encoder, nullptr);
    KWLibMem* config = ConfigBlock(test::CodecConfig({{tk::Width, W}, {tk::Height, H}, {tk::JPEGQuality, 90}}));
    kwlib_encoder_config(encoder, config);
    KWLibFullImage* source = CardImage(W, H);
    KWLibMem* frame = kwlib_kwmem_create1();
    kwlib_encoder_process(encoder, frame, source, 1);
    // The message after << is evaluated only when the assertion fails, so Callbacks()[0] is not
    // read from an empty list.
    ASSERT_TRUE(Callbacks().empty()) << Callbacks()[0];
    const std::vector<uint8_t> bytes = Bytes(frame);
    ASSERT_GT(bytes.size(), 112u);

    // The payload is a JPEG libjpeg reads at the frame's size.
    int w = 0, h = 0, format = 0, difference = 0, key = 0, base = 0, payloadSize = 0;
    const unsigned char* payload = nullptr;
    kwlib_getFrameInfo2(bytes.data(), int(bytes.size()), &w, &h, &format, &difference, &key, &base, &payload, &payloadSize);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_EQ(format, 3);
    EXPECT_EQ(kwlib_getVideoFormat(frame), 3);
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    // The error manager has to be attached before this call, because libjpeg reports failures
    // during creation through it too.
    jpeg_create_decompress(&c);
    // libjpeg reads straight from this memory without copying it, so bytes has to stay alive and
    // unchanged until the decompressor is destroyed. Only the header is read, so no scanlines need
    // finishing first.
    jpeg_mem_src(&c, payload, static_cast<unsigned long>(payloadSize));
    ASSERT_EQ(jpeg_read_header(&c, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(int(c.image_width), W);
    EXPECT_EQ(int(c.image_height), H);
    jpeg_destroy_decompress(&c);

    // A null slot gets a decoder of the frame's format; the picture comes back close.
    KWLibDecoder* decoder = nullptr;
    CData tree = test::CodecConfig({{tk::PixelFormat, kPixelFormatRGB}});
    tree.Add(tk::SwapRGB, true);
    KWLibFullImage* decoded = kwlib_kwimage_create();
    // Configuring needs an existing decoder, and this first call is what creates one in the null
    // slot. The picture that gets compared comes from the second call, after the RGB tree has been
    // applied.
    kwlib_decoder_process(&decoder, decoded, bytes.data(), int(bytes.size()));
    ASSERT_NE(decoder, nullptr);
    KWLibMem* decoderConfig = ConfigBlock(tree);
    kwlib_decoder_config(decoder, decoderConfig);
    kwlib_decoder_process(&decoder, decoded, bytes.data(), int(bytes.size()));
    ASSERT_EQ(kwlib_kwimage_getPixelFormat(decoded), kPixelFormatRGB);
    const std::vector<uint8_t> card = Card(W, H);
    double se = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const TTRGB& p = *decoded->GetPtrAs<TTRGB>(x, y);
            const uint8_t* q = &card[(size_t(y) * W + x) * 3];
            // The byte operands are promoted to int before the subtraction, so a negative
            // difference does not wrap.
            se += std::pow(p.r - q[0], 2) + std::pow(p.g - q[1], 2) + std::pow(p.b - q[2], 2);
        }
    // This is the peak signal-to-noise ratio over 3 * 160 * 96 = 46080 channel values. The 30 dB
    // limit equals a mean squared error of 65025 / 1000, about 65, or roughly 8 levels per
    // channel. JPEG is lossy, so an exact match cannot be asked for.
    EXPECT_GT(10 * std::log10(255.0 * 255.0 / (se / (3.0 * W * H))), 30.0);
    EXPECT_TRUE(Callbacks().empty());

    // A format-7 frame replaces the slot's format-3 decoder.
    KWLibEncoder* diff = kwlib_encoder_create(7);
    // The same configuration block serves both encoders, and the next call overwrites frame with
    // the format-7 result. The earlier format-3 bytes survive only in the copy.
    kwlib_encoder_config(diff, config);
    kwlib_encoder_process(diff, frame, source, 1);
    // Only the address is kept, for the comparison below; the old decoder is not used again once
    // the slot has been replaced.
    KWLibDecoder* before = decoder;
    kwlib_decoder_process(&decoder, decoded, reinterpret_cast<unsigned char*>(kwlib_kwmem_getPtr(frame)),
                          kwlib_kwmem_getSize(frame));
    EXPECT_NE(decoder, before);
    EXPECT_EQ(decoder->GetVideoFormat(), 7);
    kwlib_decoder_setBaseImage(decoder, source);
    EXPECT_TRUE(Callbacks().empty());

    kwlib_decoder_destroy(&decoder);
    EXPECT_EQ(decoder, nullptr);
    // The first destroy set the slot to null, and a second one on that null slot has to be
    // accepted.
    kwlib_decoder_destroy(&decoder);
    kwlib_encoder_destroy(&encoder);
    kwlib_encoder_destroy(&diff);
    EXPECT_EQ(encoder, nullptr);
    for (KWLibMem* m : {config, frame, decoderConfig}) kwlib_kwmem_destroy(m);
    kwlib_kwimage_destroy(source);
    kwlib_kwimage_destroy(decoded);
}

TEST_F(FullCodecExports, WrappedJpegAndTheHeaderFields) {
    const std::vector<uint8_t> jpeg = test::LibjpegCompress(Card(64, 48), 64, 48, JCS_RGB, 80);
    KWLibMem* frame = kwlib_kwmem_create1();
    kwlib_copyAndAddHeader(frame, jpeg.data(), int(jpeg.size()));
    std::vector<uint8_t> bytes = Bytes(frame);
    // The wrapped frame is 112 header bytes followed by the unchanged JPEG. The 32-bit field at
    // offset 4 counts both parts, not just the payload.
    ASSERT_EQ(bytes.size(), jpeg.size() + 112);
    EXPECT_EQ(GetLE32(bytes.data() + 4), jpeg.size() + 112);
    EXPECT_EQ(GetLE16(bytes.data() + 30), 1);
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), bytes.begin() + 112));

    // A header size of 40 puts the payload at 64; format 7, difference 1, kind 0 gives base 1.
    PutLE32(bytes.data() + 8, 40);
    PutLE16(bytes.data() + 24, 7);
    PutLE16(bytes.data() + 26, 1);
    // Offset 72 lies 8 bytes into the payload, which now starts at 64. The patched fields have to
    // agree with each other for base to come out as 1.
    PutLE32(bytes.data() + 72, 0);
    KWLibMem* block = kwlib_kwmem_create2(int(bytes.size()) + 100);
    // The frame sits 100 bytes into a larger block, so a reader that took offsets from the block's
    // start instead of the view's would find the filler.
    std::memcpy(kwlib_kwmem_getPtr(block) + 100, bytes.data(), bytes.size());
    KWLibMem* view = kwlib_kwmem_create1();
    kwlib_kwmem_map(view, block, 100, int(bytes.size()));
    KWLibMem* payload = kwlib_kwmem_create1();
    int w, h, format, difference, key, base;
    kwlib_getFrameInfo1(view, &w, &h, &format, &difference, &key, &base, payload);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(format, 7);
    EXPECT_EQ(base, 1);
    // Equal addresses show that the payload is a view into the same memory and not a copy, so the
    // block has to outlive every use of it.
    EXPECT_EQ(kwlib_kwmem_getPtr(payload), kwlib_kwmem_getPtr(view) + 64);
    EXPECT_EQ(kwlib_kwmem_getSize(payload), int(bytes.size()) - 64);
    kwlib_getFrameInfo1(nullptr, &w, &h, &format, &difference, &key, &base, payload);  // does nothing
    EXPECT_TRUE(Callbacks().empty());

    // A format-3 frame has no layers and leaves the array as it was.
    KWLibMem* layers[4] = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(kwlib_getLayerCount(frame), 0);
    EXPECT_EQ(kwlib_decomposeToLayers(frame, layers), 0);
    for (KWLibMem* l : layers) EXPECT_EQ(l, nullptr);

    // Short frames are refused, not read past their end.
    KWLibMem* shortFrame = kwlib_kwmem_create2(50);
    const unsigned char* p = nullptr;
    int n = 0;
    kwlib_getFrameInfo1(shortFrame, &w, &h, &format, &difference, &key, &base, payload);
    kwlib_getFrameInfo2(bytes.data(), 50, &w, &h, &format, &difference, &key, &base, &p, &n);
    // One report for each of the two readers. The 50 bytes given are fewer than the 112 of a full
    // header.
    EXPECT_EQ(Callbacks().size(), 2u);
    EXPECT_EQ(kwlib_getVideoFormat(shortFrame), -1);
    kwlib_copyAndAddHeader(frame, bytes.data() + 200, 100);  // not a JPEG
    // The count rises by exactly one, for the refused JPEG, which also shows that
    // kwlib_getVideoFormat answered -1 for the short frame without a report.
    EXPECT_EQ(Callbacks().size(), 3u);
    for (KWLibMem* m : {frame, block, view, payload, shortFrame}) kwlib_kwmem_destroy(m);
}

}  // namespace
}  // namespace kwlib

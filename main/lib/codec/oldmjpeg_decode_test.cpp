/*
 * Compares decoded pictures byte for byte with expected ones, for four pixel formats at factors 1,
 * 2, 4 and 8. An encoding's payload goes through Decode, while the encoding itself goes through
 * ReferenceDecode and then Expected, and SamePixels compares the two images. Both images start out
 * filled with one byte value, so a pixel the decoder leaves out shows as a difference. The fixture
 * makes one picture and one encoding for its whole suite, and tests that damage the payload work
 * on a copy. The remaining tests cover damaged headers, truncated payloads, refused formats and
 * factors, and the view mapping the block writers rely on.
 */
#include "main/lib/codec/oldmjpeg_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "main/lib/base/image_convert.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/codec/testing/oldmjpeg_test_encoder.h"

namespace kwlib {
namespace {

using oldtest::Encoded;
using oldtest::EncodeOptions;
using oldtest::Reference;

// Marks bytes nobody has written. The tests for untouched pixels look for this value directly.
constexpr uint8_t kFill = 0xAB;

// The fill goes row by row through GetPtr, so it makes no assumption that rows follow each other
// without a gap.
CKWImage NewImage(int format, int w, int h) {
    CKWImage img;
    img.CreateBySizeInPixels(format, w, h);
    for (int y = 0; y < img.GetDy(); ++y) std::memset(img.GetImpl()->GetPtr(0, y), kFill, size_t(img.GetImpl()->GetRowSize()));
    return img;
}

// The colour sums leave the byte range at both ends: Y = U = 0 gives -58112 >> 8 = -227, which
// becomes 0, and Y = U = 255 gives 480, which becomes 255.
inline uint8_t Clamp8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// What a correct decoder writes: from the reference planes, through the image layer's
// macroblock writers at full size and the output formulas when reduced.
CKWImage Expected(int format, int f, const Encoded& e, const Reference& r) {
    // The size comes from the luminance plane of the reference, so it is already the reduced size
    // when f is above 1.
    CKWImage img = NewImage(format, r.yw, r.yh);
    auto px = [&](int x, int y) { return r.y[size_t(y) * r.yw + x]; };
    // At full size a chrominance sample covers 2 x 2 pixels, so pixel (5, 3) reads column 2 of row
    // 1. When reduced, the chrominance planes are read with one sample per pixel.
    auto cu = [&](int x, int y) { return f == 1 ? r.u[size_t(y / 2) * r.cw + x / 2] : r.u[size_t(y) * r.cw + x]; };
    auto cv = [&](int x, int y) { return f == 1 ? r.v[size_t(y / 2) * r.cw + x / 2] : r.v[size_t(y) * r.cw + x]; };
    // Full-size RGB, YUYV and UYVY are written by ConvertBlock, so the expected image takes over
    // whatever that writer does with chrominance between pixels. Full-size YUV uses the per-pixel
    // loop below.
    if (f == 1 && format != kPixelFormatYUV) {
        for (int m = 0; m < e.columns * e.rows; ++m) {
            const int mx = m % e.columns, my = m / e.columns;
            TTYUV420Block b;
            // Bit 0 of q selects the right half of the macroblock and bit 1 the lower half, so
            // block 3 starts at (8, 8).
            for (int q = 0; q < 4; ++q)
                for (int i = 0; i < 64; ++i) b.y[q][i] = px(mx * 16 + (q & 1) * 8 + i % 8, my * 16 + (q >> 1) * 8 + i / 8);
            for (int i = 0; i < 64; ++i) {
                b.u[i] = r.u[size_t(my * 8 + i / 8) * r.cw + mx * 8 + i % 8];
                b.v[i] = r.v[size_t(my * 8 + i / 8) * r.cw + mx * 8 + i % 8];
            }
            // Width in elements of the view: a YUYV or UYVY element holds two pixels, so 8 of them
            // span the 16 pixels of a macroblock, and the x offset counts in the same unit.
            const int sw = format == kPixelFormatRGB ? 16 : 8;
            if (format == kPixelFormatRGB) {
                TCImageView<TTRGB> v;
                v.MapRect(ViewOf<TTRGB>(*img.GetImpl()), mx * sw, my * 16, sw, 16);
                ConvertBlock(v, b);
            } else if (format == kPixelFormatYUYV) {
                TCImageView<TTYUYV> v;
                v.MapRect(ViewOf<TTYUYV>(*img.GetImpl()), mx * sw, my * 16, sw, 16);
                ConvertBlock(v, b);
            } else {
                TCImageView<TTUYVY> v;
                v.MapRect(ViewOf<TTUYVY>(*img.GetImpl()), mx * sw, my * 16, sw, 16);
                ConvertBlock(v, b);
            }
        }
        return img;
    }
    for (int y = 0; y < r.yh; ++y)
        for (int x = 0; x < r.yw; ++x) {
            const int Y = px(x, y), U = cu(x, y), V = cv(x, y);
            if (format == kPixelFormatYUV) {
                img.GetPtrAs<TTYUV>(0, y)[x] = {uint8_t(Y), uint8_t(U), uint8_t(V), 0};
            } else if (format == kPixelFormatRGB) {
                // Each constant is 128 times the chrominance factors of its line (454 x 128 =
                // 58112, 271 x 128 = 34688, 359 x 128 = 45952), so U = V = 128 gives a grey equal
                // to Y. The shift rounds down; no half is added.
                img.GetPtrAs<TTRGB>(0, y)[x] = {Clamp8((256 * Y + 454 * U - 58112) >> 8),
                                                Clamp8((256 * Y - 88 * U - 183 * V + 34688) >> 8),
                                                Clamp8((256 * Y + 359 * V - 45952) >> 8), 0};
            } else if (x % 2 == 0) {
                // One element covers pixels x and x + 1, so odd x writes nothing. The shared
                // chrominance is the mean rounded up at a half: 100 and 101 give 101. Reading x +
                // 1 needs an even width, which holds even at factor 8, where a macroblock is 2
                // pixels wide.
                const uint8_t Y1 = px(x + 1, y), U2 = uint8_t((U + cu(x + 1, y) + 1) >> 1),
                              V2 = uint8_t((V + cv(x + 1, y) + 1) >> 1);
                if (format == kPixelFormatYUYV)
                    img.GetPtrAs<TTYUYV>(0, y)[x / 2] = {uint8_t(Y), U2, Y1, V2};
                else
                    img.GetPtrAs<TTUYVY>(0, y)[x / 2] = {U2, uint8_t(Y), V2, Y1};
            }
        }
    return img;
}

// Byte-wise equality of the first w x h pixels of two images of one format.
::testing::AssertionResult SamePixels(const CKWImage& a, const CKWImage& b) {
    // Must come before the loops, which take their limits from a alone and index b with them.
    if (a.GetPixelFormat() != b.GetPixelFormat() || a.GetDx() != b.GetDx() || a.GetDy() != b.GetDy())
        return ::testing::AssertionFailure() << "geometry differs";
    for (int y = 0; y < a.GetDy(); ++y) {
        const auto* ra = static_cast<const uint8_t*>(a.GetImpl()->GetPtr(0, y));
        const auto* rb = static_cast<const uint8_t*>(b.GetImpl()->GetPtr(0, y));
        for (int i = 0; i < a.GetImpl()->GetRowSize(); ++i)
            if (ra[i] != rb[i])
                return ::testing::AssertionFailure() << "row " << y << " byte " << i << ": " << int(ra[i]) << " vs " << int(rb[i]);
    }
    return ::testing::AssertionSuccess();
}

// w and h are the full-size dimensions. A false result is recorded without ending the test, and
// the image then still holds the fill, so the comparison that follows fails as well.
CKWImage Decode(int format, int f, const std::vector<uint8_t>& payload, int w, int h) {
    CKWImage img = NewImage(format, w / f, h / f);
    EXPECT_TRUE(DecodeOldMJPEGFrame(*img.GetImpl(), f, payload.data(), int64_t(payload.size())));
    return img;
}

// The picture and its encoding are static because they are built once for the suite; a test that
// changed them would affect the ones that run after it.
class OldMJPEGFrame : public ::testing::Test {
protected:
    // 5 x 3 macroblocks in batches of 2 (two full batches and a remainder per row).
    static void SetUpTestSuite() {
        picture = new oldtest::Picture(oldtest::MakeTestPicture(80, 48));
        EncodeOptions o;
        o.batch = 2;
        encoded = new Encoded(oldtest::EncodeOldMJPEG(*picture, o));
    }
    static void TearDownTestSuite() {
        delete picture;
        delete encoded;
    }
    static oldtest::Picture* picture;
    static Encoded* encoded;
};
oldtest::Picture* OldMJPEGFrame::picture = nullptr;
Encoded* OldMJPEGFrame::encoded = nullptr;

// Three encodings: the usual one, a fine one whose values need the 16-bit escapes of every
// value code, and a coarse one of the zig-zag tables of version 0.
TEST_F(OldMJPEGFrame, AllSixteenDecodersReproduceTheReference) {
    EncodeOptions fine, coarse;
    // Batches of 3 split the 5 macroblocks of a row into 3 and 2, while the 7 of the coarse
    // encoding is more than a row holds.
    fine.mode = 0, fine.quality = 99, fine.batch = 3;
    coarse.version = 0, coarse.quality = 30, coarse.batch = 7;
    const Encoded others[] = {oldtest::EncodeOldMJPEG(*picture, fine), oldtest::EncodeOldMJPEG(*picture, coarse)};
    // The cast gives the list one element type; without it Encoded* and const Encoded* would not
    // deduce.
    for (const Encoded* e : {static_cast<const Encoded*>(encoded), &others[0], &others[1]}) {
        for (int f : {1, 2, 4, 8}) {
            const Reference ref = oldtest::ReferenceDecode(*e, f);
            for (int format : {kPixelFormatRGB, kPixelFormatYUV, kPixelFormatYUYV, kPixelFormatUYVY}) {
                SCOPED_TRACE(::testing::Message() << "format " << format << " factor " << f << " quality " << e->quality);
                EXPECT_TRUE(SamePixels(Decode(format, f, e->payload, 80, 48), Expected(format, f, *e, ref)));
            }
        }
    }
    // Guards the purpose of the fine encoding: a signed byte ends at 127, so a stored magnitude
    // above 200 shows that it has values too large for the one-byte form.
    int16_t largest = 0;
    for (int16_t v : others[0].stored) largest = std::max<int16_t>(largest, int16_t(std::abs(v)));
    EXPECT_GT(largest, 200);
}

// The vector forms each CPU limit allows decode every full-size output as the reference does.
TEST_F(OldMJPEGFrame, EveryCpuLimitReproducesTheReferenceAtFullSize) {
    EncodeOptions fine;
    fine.mode = 0, fine.quality = 99, fine.batch = 3;
    const Encoded other = oldtest::EncodeOldMJPEG(*picture, fine);
    // The limit outlives this test, so it is saved here and put back at the end. EXPECT, unlike
    // ASSERT, lets a mismatch pass on to that last line.
    const TConvertCpu limit = ConvertCpuLimit();
    for (const Encoded* e : {static_cast<const Encoded*>(encoded), &other}) {
        const Reference ref = oldtest::ReferenceDecode(*e, 1);
        for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX512}) {
            SetConvertCpuLimit(cap);
            for (int format : {kPixelFormatRGB, kPixelFormatYUV, kPixelFormatYUYV, kPixelFormatUYVY}) {
                SCOPED_TRACE(::testing::Message() << "limit " << int(cap) << " format " << format << " quality " << e->quality);
                EXPECT_TRUE(SamePixels(Decode(format, 1, e->payload, 80, 48), Expected(format, 1, *e, ref)));
            }
        }
    }
    SetConvertCpuLimit(limit);
}

TEST_F(OldMJPEGFrame, FullSizeLuminanceIsCloseToTheSourcePicture) {
    const CKWImage img = Decode(kPixelFormatYUV, 1, encoded->payload, 80, 48);
    double se = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 80; ++x) {
            const double d = img.GetPtrAs<TTYUV>(0, y)[x].y - picture->y[size_t(y) * 80 + x];
            se += d * d;
        }
    // Peak signal-to-noise ratio over 3840 pixels. The bound of 30 dB allows a mean squared error
    // of about 65, or roughly 8 levels per pixel.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (80 * 48)));
    EXPECT_GT(psnr, 30.0);
}

TEST_F(OldMJPEGFrame, MissingRingLayersDecodeAsZeroRings) {
    EncodeOptions o;
    o.batch = 2;
    o.ring[0] = o.ring[1] = o.ring[2] = false;
    const Encoded dcOnly = oldtest::EncodeOldMJPEG(*picture, o);
    // Only the stored values are cleared, keeping the DC at each multiple of 64. The payload in
    // this copy still has its rings, which is why the decoder is given dcOnly.payload below.
    Encoded zeroed = *encoded;
    for (size_t i = 0; i < zeroed.stored.size(); ++i)
        if (i % 64 != 0) zeroed.stored[i] = 0;
    // Factor 8 reads no ring stream, so the payloads with and without rings must give the same
    // picture.
    EXPECT_TRUE(SamePixels(Decode(kPixelFormatYUV, 8, dcOnly.payload, 80, 48), Decode(kPixelFormatYUV, 8, encoded->payload, 80, 48)));
    for (int f : {1, 2, 4}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(SamePixels(Decode(kPixelFormatYUV, f, dcOnly.payload, 80, 48),
                               Expected(kPixelFormatYUV, f, zeroed, oldtest::ReferenceDecode(zeroed, f))));
    }
}

TEST(OldMJPEGFrameBatches, BatchSizeDoesNotChangeThePicture) {
    // 1280 pixels make one row of 80 macroblocks: five batches of 16, or 30, 30 and a remainder of
    // 20. The DC predictors must carry on from batch to batch for the two pictures to agree.
    const oldtest::Picture pic = oldtest::MakeTestPicture(1280, 16, 3);
    EncodeOptions a, b;
    a.batch = 16;
    b.batch = 30;
    a.mode = b.mode = 0;
    a.quality = b.quality = 60;
    const Encoded ea = oldtest::EncodeOldMJPEG(pic, a), eb = oldtest::EncodeOldMJPEG(pic, b);
    EXPECT_TRUE(SamePixels(Decode(kPixelFormatRGB, 1, ea.payload, 1280, 16), Decode(kPixelFormatRGB, 1, eb.payload, 1280, 16)));
}

TEST_F(OldMJPEGFrame, PixelsBeyondWholeMacroblocksStayUnwritten) {
    // The payload describes 80 x 48, so 10 columns on the right and 8 rows at the bottom belong to
    // no macroblock and must keep the fill.
    CKWImage img = NewImage(kPixelFormatYUV, 90, 56);
    ASSERT_TRUE(DecodeOldMJPEGFrame(*img.GetImpl(), 1, encoded->payload.data(), int64_t(encoded->payload.size())));
    for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 90; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(&img.GetPtrAs<TTYUV>(0, y)[x]);
            if (x >= 80 || y >= 48) {
                ASSERT_EQ(p[0], kFill) << x << "," << y;
            }
        }
}

TEST_F(OldMJPEGFrame, UnknownQuantisationModeWritesNothing) {
    std::vector<uint8_t> p = encoded->payload;
    // Bytes 108 and 109 hold the quantisation mode; a 16-bit write leaves the quality at 110 as it
    // was.
    PutLE16(p.data() + 108, 2);
    CKWImage img = NewImage(kPixelFormatRGB, 80, 48);
    EXPECT_FALSE(DecodeOldMJPEGFrame(*img.GetImpl(), 1, p.data(), int64_t(p.size())));
    EXPECT_EQ(img.GetPtrAs<uint8_t>()[0], kFill);
}

// Hostile payload fields are refused before they reach memory they do not describe.
TEST_F(OldMJPEGFrame, PayloadsThatBreakTheirBoundsAreRefused) {
    // offset is a byte position in the payload header: stream offsets start at 16, decoded lengths
    // at 40 and table offsets at 64, four bytes apart, then batch size, width and height at 96,
    // 100 and 104. So 44 is the length of the second stream, where 3 bytes cannot hold one DC
    // difference for each of 15 macroblocks.
    struct Case {
        const char* name;
        int offset;
        uint32_t value;
    } cases[] = {
        {"batch 0", 96, 0},
        {"negative batch", 96, 0xffffffffu},
        {"wider than the image", 100, 96},
        {"taller than the image", 104, 64},
        {"negative width", 100, 0x80000000u},
        {"stream 1 past the end", 16, 0x7fffffffu},
        {"stream 6 past the end", 36, 100000},
        {"negative stream offset", 20, 0xfffffff0u},
        {"decoded length past the bits", 40, 0xfffffff0u},
        {"DC stream too short", 44, 3},
        {"ring stream too short", 52, 10},
        {"table past the end", 64, 0x7ffffff0u},
        {"table 4 inside the header", 76, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case keeps a single field wrong at a time.
        std::vector<uint8_t> p = encoded->payload;
        PutLE32(p.data() + c.offset, c.value);
        CKWImage img = NewImage(kPixelFormatUYVY, 80, 48);
        // Factor 1 is needed here because it reads all six streams; at a smaller size the wrong
        // offset of stream 6 would not be looked at.
        EXPECT_THROW(DecodeOldMJPEGFrame(*img.GetImpl(), 1, p.data(), int64_t(p.size())), CException);
    }
    // Every truncation of the payload fails cleanly or decodes.
    for (size_t cut = 0; cut < encoded->payload.size(); cut += 37) {
        CKWImage img = NewImage(kPixelFormatYUV, 10, 6);
        // Lengths 0, 37, 74 and so on are tried, and either result is accepted. Only CException is
        // caught, so an exception of another type fails the test.
        try {
            DecodeOldMJPEGFrame(*img.GetImpl(), 8, encoded->payload.data(), int64_t(cut));
        } catch (const CException&) {
        }
    }
}

TEST(OldMJPEGFrameDispatch, RefusesOtherFormatsAndFactors) {
    const Encoded e = oldtest::EncodeOldMJPEG(oldtest::MakeTestPicture(16, 16), EncodeOptions{});
    CKWImage gray = NewImage(kPixelFormatGray, 16, 16);
    // Written out instead of using EXPECT_THROW because the message is checked too; it tells a
    // refused format from a refused factor or payload.
    try {
        DecodeOldMJPEGFrame(*gray.GetImpl(), 1, e.payload.data(), int64_t(e.payload.size()));
        FAIL();
    } catch (const CException& ex) {
        EXPECT_NE(std::strstr(ex.what(), "Invalid pixelformat"), nullptr) << ex.what();
    }
    CKWImage rgb = NewImage(kPixelFormatRGB, 16, 16);
    for (int f : {0, 3, 16}) EXPECT_THROW(DecodeOldMJPEGFrame(*rgb.GetImpl(), f, e.payload.data(), int64_t(e.payload.size())), CException);
}

TEST(OldMJPEGMapRect, ViewWithoutBufferLeavesNoBuffer) {
    TCImageView<TTRGB> empty, target;
    target.Create(4, 4);
    // The target already owns a 4 x 4 buffer. Mapping an empty view has to drop it and leave a
    // null pointer, not an offset from null.
    target.MapRect(empty, 0, 0, 2, 2);
    EXPECT_EQ(target.storage, nullptr);
    EXPECT_EQ(target.ptr, nullptr);
    TCImageView<TTRGB> source;
    source.Create(8, 8);
    target.MapRect(source, 2, 3, 4, 4);
    // The pointer moves by elements, 2 across plus 3 strides down, and the use count of 2 below
    // shows that both views share the source's buffer instead of copying it.
    EXPECT_EQ(target.ptr, source.ptr + 2 + 3 * source.stride);
    EXPECT_EQ(target.x0, 2);
    EXPECT_EQ(target.y0, 3);
    EXPECT_EQ(target.storage.use_count(), 2);
}

}  // namespace
}  // namespace kwlib

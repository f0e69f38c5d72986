/*
 * Turns an old MJPEG payload into a picture of RGB, YUV, YUYV or UYVY samples, at full size or
 * reduced 2, 4 or 8 times a side. Pixel format and factor are run-time values at the entry point
 * and template arguments below it. For each frame the header gives the quantization tables and the
 * bounds to check. Six streams are then read batch by batch along each macroblock row, and each
 * batch is placed, dequantized, inversely transformed and written. The streams and the moving
 * macroblock view carry over from one batch to the next, so batches must run in picture order.
 */
#include "main/lib/codec/oldmjpeg_decode.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "main/lib/base/exception.h"
#include "main/lib/base/image_convert.h"
#include "main/lib/codec/idct.h"
#include "main/lib/codec/oldmjpeg_entropy.h"
#include "main/lib/codec/oldmjpeg_tables.h"

namespace kwlib {

namespace {

constexpr const char* kDecodeSource = "main/target/windll/codec/oldmjpeg_decode";

// The noreturn mark lets the default case of DecodeAtFactor end here without a return value.
[[noreturn]] void RaiseRange(const char* function) { KWLIB_RAISE(CException, kDecodeSource, function, kMsgInvalidRange); }

// Samples per macroblock row of output: 2-pixel samples for the packed 4:2:2 formats.
template <class T>
constexpr int kPixelsPerSample = TPixelTraits<T>::kSampleDx;

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Mean of a g x g group at (x, y) of an 8 x 8 block, + 128, limited to a byte.
inline uint8_t GroupMean(const int16_t* block, int x, int y, int g) {
    int sum = 0;
    for (int r = 0; r < g; ++r)
        for (int c = 0; c < g; ++c) sum += block[8 * (y + r) + x + c];
    const int n = g * g;
    // Division truncates towards zero, so it can't be swapped for a shift: for g = 2 and a sum of
    // -7, (-7 + 2) / 4 is -1 and the result 127, while a shift by 2 would give -2 and 126.
    return Clamp8((sum + n / 2) / n + 128);
}

// Fixed point with 8 fraction bits. The constants take the chroma offset of 128 out in advance:
// 45952 = 359 * 128, 34688 = (88 + 183) * 128, 58112 = 454 * 128. No rounding term is added, so
// the shift rounds down: y 100, u 128, v 228 gives r = 61500 >> 8 = 240, g = 7300 >> 8 = 28, b =
// 100.
inline void PutPixels(TTRGB* s, int y, int u, int v) {
    s->r = Clamp8((256 * y + 359 * v - 45952) >> 8);
    s->g = Clamp8((256 * y - 88 * u - 183 * v + 34688) >> 8);
    s->b = Clamp8((256 * y + 454 * u - 58112) >> 8);
    s->x = 0;
}
// The fourth byte is 0 as in the full-size writer, never what the new buffer held.
inline void PutPixels(TTYUV* s, int y, int u, int v) {
    *s = {static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(v), 0};
}

// Writes one macroblock's reduced output (n x n pixels, planes of n x n bytes).
template <class T>
void WriteReduced(const TCImageView<T>& mb, int n, const uint8_t* y, const uint8_t* u, const uint8_t* v) {
    for (int r = 0; r < n; ++r) {
        T* row = mb.Row(r);
        const uint8_t *yr = y + n * r, *ur = u + n * r, *vr = v + n * r;
        if constexpr (std::is_same_v<T, TTRGB> || std::is_same_v<T, TTYUV>) {
            for (int c = 0; c < n; ++c) PutPixels(row + c, yr[c], ur[c], vr[c]);
        } else {
            // n is 8, 4 or 2 here, so pixels always pair up. Each pair keeps both luminance values
            // and shares one chroma mean with halves rounded up: 100 and 101 give 101.
            for (int c = 0; c < n / 2; ++c) {
                const uint8_t y0 = yr[2 * c], y1 = yr[2 * c + 1];
                const uint8_t cu = static_cast<uint8_t>((ur[2 * c] + ur[2 * c + 1] + 1) >> 1);
                const uint8_t cv = static_cast<uint8_t>((vr[2 * c] + vr[2 * c + 1] + 1) >> 1);
                if constexpr (std::is_same_v<T, TTYUYV>)
                    row[c] = {y0, cu, y1, cv};
                else
                    row[c] = {cu, y0, cv, y1};
            }
        }
    }
}

inline __m128i LevelShifted(const int16_t* samples) {
    // The saturating add matters for samples near the top of the range: 32700 + 128 stays at 32767
    // and later packs to 255, where a wrapping add would turn negative and pack to 0.
    return _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)), _mm_set1_epi16(128));
}

// A full-size macroblock straight from its transformed samples into YUV pixels: the image
// layer's 4:2:0 writer's result (each sample + 128 limited to a byte, the chroma of each 2 x 2
// group repeated, fourth byte 0) without the byte macroblock between.
void WriteYUVMacroblock(TTYUV* out, int stride, const int16_t blocks[384]) {
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r) {
        // The blocks lie one after another, 64 samples each: four of luminance in reading order,
        // then U at 256 and V at 320. Row 10 starts at 128 + 16 = 144, which is row 2 of the lower
        // left block; the block to its right is 64 samples on.
        const int16_t* left = blocks + (r >> 3) * 128 + (r & 7) * 8;
        const __m128i y = _mm_packus_epi16(LevelShifted(left), LevelShifted(left + 64));
        const __m128i u8 = _mm_packus_epi16(LevelShifted(blocks + 256 + (r >> 1) * 8), zero);
        const __m128i v8 = _mm_packus_epi16(LevelShifted(blocks + 320 + (r >> 1) * 8), zero);
        // Doubling each byte repeats chroma across, and r >> 1 above repeats it down.
        const __m128i u = _mm_unpacklo_epi8(u8, u8), v = _mm_unpacklo_epi8(v8, v8);
        // Two rounds of interleaving build the pixels: bytes into Y U and V 0 pairs, then those
        // 16-bit pairs into Y U V 0, four pixels to a store.
        const __m128i yuLow = _mm_unpacklo_epi8(y, u), yuHigh = _mm_unpackhi_epi8(y, u);
        const __m128i vLow = _mm_unpacklo_epi8(v, zero), vHigh = _mm_unpackhi_epi8(v, zero);
        __m128i* row = reinterpret_cast<__m128i*>(out + static_cast<std::ptrdiff_t>(r) * stride);
        _mm_storeu_si128(row + 0, _mm_unpacklo_epi16(yuLow, vLow));
        _mm_storeu_si128(row + 1, _mm_unpackhi_epi16(yuLow, vLow));
        _mm_storeu_si128(row + 2, _mm_unpacklo_epi16(yuHigh, vHigh));
        _mm_storeu_si128(row + 3, _mm_unpackhi_epi16(yuHigh, vHigh));
    }
}

// Byte k of a YUV row of 16 pixels from a row's 16 luminance bytes (0..15) and its 8 U and 8 V
// bytes (64..79); the fourth bytes are masked to 0.
struct YUVRowIndex {
    // The alignment is required by the aligned load in WriteYUVMacroblockAVX512. Pixel 5 gets the
    // indices 5, 66 and 74: its own luminance and entry 2 of both U and V. Its fourth index stays
    // 0, which would pick the first luminance byte if the mask did not clear it.
    alignas(64) uint8_t index[64];
    constexpr YUVRowIndex() : index{} {
        for (int k = 0; k < 16; ++k) {
            index[4 * k] = static_cast<uint8_t>(k);
            index[4 * k + 1] = static_cast<uint8_t>(64 + k / 2);
            index[4 * k + 2] = static_cast<uint8_t>(72 + k / 2);
        }
    }
};
constexpr YUVRowIndex kYUVRowIndex;

// The same pixels as WriteYUVMacroblock, one 64-byte store a row.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void WriteYUVMacroblockAVX512(TTYUV* out, int stride,
                                                                                      const int16_t blocks[384]) {
    const __m512i index = _mm512_load_si512(kYUVRowIndex.index);
    for (int r = 0; r < 16; ++r) {
        const int16_t* left = blocks + (r >> 3) * 128 + (r & 7) * 8;
        const __m128i y = _mm_packus_epi16(LevelShifted(left), LevelShifted(left + 64));
        const int16_t* u = blocks + 256 + (r >> 1) * 8;
        // U goes into the low and V into the high 8 bytes, the order the index table counts on
        // with its 64 and 72.
        const __m128i uv = _mm_packus_epi16(LevelShifted(u), LevelShifted(u + 64));
        // Index bit 6 selects the second source. The casts leave the upper 48 bytes of both
        // sources undefined, which is harmless only because the indices stay within 0..15 and
        // 64..79. Each hexadecimal 7 in the mask keeps three bytes of a pixel and zeroes the
        // fourth.
        const __m512i row = _mm512_maskz_permutex2var_epi8(0x7777777777777777ull, _mm512_castsi128_si512(y), index,
                                                           _mm512_castsi128_si512(uv));
        _mm512_storeu_si512(out + static_cast<std::ptrdiff_t>(r) * stride, row);
    }
}

// Full-size macroblock: YUV directly, the others through the image layer's 4:2:0 writers.
template <class T>
void WriteOldMJPEGBlock(const TCImageView<T>& mb, const int16_t blocks[384], bool wide) {
    if constexpr (std::is_same_v<T, TTYUV>) {
        if (wide)
            WriteYUVMacroblockAVX512(mb.ptr, mb.stride, blocks);
        else
            WriteYUVMacroblock(mb.ptr, mb.stride, blocks);
    } else {
        (void)wide;
        TTYUV420Block out;
        LevelShiftMacroblock(reinterpret_cast<uint8_t*>(&out), blocks);
        ConvertBlock(mb, out);
    }
}

// Built once a frame and shared by its batches. Full-size decoding uses the placements made from
// the two tables, reduced decoding the tables themselves.
struct Tables {
    int16_t luminance[64];
    int16_t chrominance[64];
    OldMJPEGPlacement placement[2];  // luminance, chrominance
};

// Decodes count macroblocks from the batch's coefficient arrays and leaves mb just past the last
// one, so that the next batch of the row carries on there. The caller moves it back at the end of
// the row.
template <class T, int F>
void DecodeOldMJPEGBatch(TCImageView<T>& mb, const OldMJPEGBatch& batch, int count, const Tables& q) {
    // Reused for every macroblock and never cleared here, so the placement functions must set all
    // 64 coefficients of a block before the transform reads them.
    alignas(16) int16_t blocks[6][64];
    const int16_t* dc = batch.dc.data();
    const int16_t* r1 = batch.ring1.data();
    const int16_t* r2 = batch.ring2.data();
    const int16_t* r3 = batch.ring3.data();
    constexpr int n = 16 / F;  // output pixels per macroblock side
    const int mbWidth = n / kPixelsPerSample<T>;
    [[maybe_unused]] const bool wide = F == 1 && std::is_same_v<T, TTYUV> && Avx512Allowed(TAvx512Extra::VBMI);
    // The vector forms are chosen once a batch rather than once a block.
    [[maybe_unused]] const bool widePlace = F == 1 && Avx512Allowed(TAvx512Extra::VL);
    const TIdct8x8 idct = ChosenIdct8x8();
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < 6; ++b) {
            if constexpr (F == 1) {
                PlaceAndDequantize(blocks[b], dc, r1, r2, r3, q.placement[b < 4 ? 0 : 1], widePlace);
            } else if constexpr (F == 2) {
                PlaceAndDequantize4x4(blocks[b], dc, r1, r2, b < 4 ? q.luminance : q.chrominance);
            } else {
                // This branch steps the pointers itself: one DC and three first-ring values a
                // block, at factor 8 as well as at 4, so that the next block starts at its own
                // values.
                PlaceAndDequantizeFirst(blocks[b], F == 4 ? 4 : 1, dc, r1, b < 4 ? q.luminance : q.chrominance);
                dc += 1;
                r1 += 3;
            }
            idct(blocks[b]);
        }
        if constexpr (F == 1) {
            WriteOldMJPEGBlock(mb, &blocks[0][0], wide);
        } else {
            // Reduced sizes still run the whole 8 x 8 transform and then average. A luminance
            // block yields h x h pixels from F x F groups. At factor 2, pixel (2, 1) of block 3 is
            // the mean of the group at (4, 2) and goes to y[8 * (4 + 1) + 4 + 2] = y[46].
            uint8_t y[n * n], u[n * n], v[n * n];
            constexpr int h = n / 2;  // quarter side
            for (int b = 0; b < 4; ++b)
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < h; ++c) y[n * ((b >> 1) * h + r) + (b & 1) * h + c] = GroupMean(blocks[b], F * c, F * r, F);
            // A chroma block spans the whole macroblock at half resolution, so its groups are half
            // as wide: single samples at factor 2, 4 x 4 at factor 8.
            constexpr int g = F / 2;
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) {
                    u[n * r + c] = GroupMean(blocks[4], g * c, g * r, g);
                    v[n * r + c] = GroupMean(blocks[5], g * c, g * r, g);
                }
            WriteReduced(mb, n, y, u, v);
        }
        mb.ptr += mbWidth;
        mb.x0 += mbWidth;
    }
}

}  // namespace

// Raises unless the header's sizes and stream ranges fit a payload of size bytes. It has to run
// before the streams are opened and before batchSize is used as a divisor.
void CheckOldMJPEGPayload(const OldMJPEGPayloadHeader& header, int64_t size) {
    if (header.width < 0 || header.height < 0 || header.batchSize < 1) RaiseRange("DecodeOldMJPEGFrame");
    // Each DC value takes at least one byte of its decoded stream, each byte at least one bit
    // of the payload after the stream's start.
    const uint64_t columns = uint64_t(header.width / 16), rows = uint64_t(header.height / 16);
    // A width of 1000000 with a height of 8 has no whole macroblock, so the stream lengths alone
    // would not limit it. Adding one to each count does: 62501 * 1 needs at least 7813 payload
    // bytes.
    const uint64_t mbs = columns * rows;
    // Also a picture without whole macroblocks in one direction stays within the payload's means.
    if ((columns + 1) * (rows + 1) > uint64_t(size) * 8) RaiseRange("DecodeOldMJPEGFrame");
    for (int n = 0; n < 3; ++n) {
        const int64_t at = header.streamOffset[n];
        const uint64_t length = header.decodedLength[n];
        // The first stream must hold four values a macroblock, the other two one each: 352 x 288
        // has 22 * 18 = 396 macroblocks and needs 1584, 396 and 396. The offset is tested before
        // size - at is formed, so that difference is never negative when converted to unsigned.
        if (length < (n == 0 ? 4 : 1) * mbs || at < 0 || at > size || length > uint64_t(size - at) * 8)
            RaiseRange("DecodeOldMJPEGFrame");
    }
}

// Fills both tables from the mode, or returns false and leaves them untouched for a mode other
// than 0 and 1. The version picks the pair of base sets in mode 1 only.
bool MakeOldMJPEGQuantTables(int16_t luminance[64], int16_t chrominance[64], int mode, int quality, int version) {
    if (mode == 0) {
        MakeStandardQuantTable(luminance, quality, false);
        MakeStandardQuantTable(chrominance, quality, true);
        return true;
    }
    if (mode == 1) {
        const bool zigzag = version <= 1;
        InterpolateQuantTable(luminance, zigzag ? QuantSet::A : QuantSet::C, quality, version);
        InterpolateQuantTable(chrominance, zigzag ? QuantSet::B : QuantSet::D, quality, version);
        return true;
    }
    return false;
}

// Returns false only for an unknown quantization mode, before any pixel is written; bad ranges
// raise instead. When decoded is given, its streams are used in place of own and the payload's
// streams are not decoded again.
template <class T, int F>
bool DecodeOldMJPEGFrame(TCImageView<T>& view, const uint8_t* payload, int64_t size, OldMJPEGStream* decoded) {
    const OldMJPEGPayloadHeader header = OldMJPEGPayloadHeader::Read(payload, size);
    Tables q;
    if (!MakeOldMJPEGQuantTables(q.luminance, q.chrominance, header.quantMode, header.quality, header.version))
        return false;
    q.placement[0].Make(q.luminance);
    q.placement[1].Make(q.chrominance);
    CheckOldMJPEGPayload(header, size);
    // Only whole macroblocks count: a width of 100 gives 6 columns, and the 4 pixels past 96
    // belong to none.
    const int columns = header.width / 16, rows = header.height / 16;
    constexpr int n = 16 / F;
    const int mbWidth = n / kPixelsPerSample<T>, mbHeight = n;
    // The macroblock grid must lie inside the output.
    if (int64_t{columns} * mbWidth > view.dx || int64_t{rows} * mbHeight > view.dy) RaiseRange("DecodeOldMJPEGFrame");
    // An empty grid succeeds even with a null view, so this comes before the pointer check.
    if (columns == 0 || rows == 0) return true;
    if (!view.ptr) RaiseRange("DecodeOldMJPEGFrame");

    OldMJPEGStream own[6];
    OldMJPEGStream* streams = decoded ? decoded : own;
    if (!decoded) DecodeOldMJPEGStreams(streams, header, payload, size, F);
    // The smaller value keeps a huge batchSize from sizing the buffers and still holds any count
    // used below: 45 columns in batches of 8 give 5 full ones and a rest of 5, while a batchSize
    // of 60 gives none and a rest of 45.
    const int capacity = std::min(header.batchSize, columns);
    OldMJPEGBatch batch(capacity);
    const int full = columns / header.batchSize, rest = columns % header.batchSize;

    TCImageView<T> mb;
    mb.MapRect(view, 0, 0, mbWidth, mbHeight);
    for (int r = 0; r < rows; ++r) {
        // The extra last turn handles the rest, so a batch never runs over the end of a macroblock
        // row.
        for (int b = 0; b <= full; ++b) {
            const int count = b < full ? header.batchSize : rest;
            if (count == 0) continue;
            DecodeBatchCoefficients(batch, streams, count, F);
            DecodeOldMJPEGBatch<T, F>(mb, batch, count, q);
        }
        // The batches have moved mb right by the whole row. This takes that back and goes down one
        // macroblock height; ptr, x0 and y0 must change together to describe the same place.
        mb.x0 -= columns * mbWidth;
        mb.ptr += static_cast<std::ptrdiff_t>(mb.stride) * mbHeight - columns * mbWidth;
        mb.y0 += mbHeight;
    }
    return true;
}

#define KWLIB_OLD_MJPEG_FRAME(T)                                                           \
    template bool DecodeOldMJPEGFrame<T, 1>(TCImageView<T>&, const uint8_t*, int64_t, OldMJPEGStream*); \
    template bool DecodeOldMJPEGFrame<T, 2>(TCImageView<T>&, const uint8_t*, int64_t, OldMJPEGStream*); \
    template bool DecodeOldMJPEGFrame<T, 4>(TCImageView<T>&, const uint8_t*, int64_t, OldMJPEGStream*); \
    template bool DecodeOldMJPEGFrame<T, 8>(TCImageView<T>&, const uint8_t*, int64_t, OldMJPEGStream*);
// The template bodies exist only in this source file, so a new format or factor needs its
// instantiation here as well as a case in the switches below.
KWLIB_OLD_MJPEG_FRAME(TTRGB)
KWLIB_OLD_MJPEG_FRAME(TTYUV)
KWLIB_OLD_MJPEG_FRAME(TTYUYV)
KWLIB_OLD_MJPEG_FRAME(TTUYVY)
#undef KWLIB_OLD_MJPEG_FRAME

namespace {
template <class T>
bool DecodeAtFactor(CKWImageImplBase& image, int factor, const uint8_t* payload, int64_t size, OldMJPEGStream* decoded) {
    TCImageView<T>& view = ViewOf<T>(image);
    switch (factor) {
        case 1: return DecodeOldMJPEGFrame<T, 1>(view, payload, size, decoded);
        case 2: return DecodeOldMJPEGFrame<T, 2>(view, payload, size, decoded);
        case 4: return DecodeOldMJPEGFrame<T, 4>(view, payload, size, decoded);
        case 8: return DecodeOldMJPEGFrame<T, 8>(view, payload, size, decoded);
        default: RaiseRange("DecodeOldMJPEGFrame");
    }
}
}  // namespace

// Picks the sample type from the image's own pixel format; formats other than these four raise, as
// do factors other than 1, 2, 4 and 8.
bool DecodeOldMJPEGFrame(CKWImageImplBase& image, int factor, const uint8_t* payload, int64_t size,
                         OldMJPEGStream* decoded) {
    switch (image.GetPixelFormat()) {
        case kPixelFormatRGB: return DecodeAtFactor<TTRGB>(image, factor, payload, size, decoded);
        case kPixelFormatYUV: return DecodeAtFactor<TTYUV>(image, factor, payload, size, decoded);
        case kPixelFormatYUYV: return DecodeAtFactor<TTYUYV>(image, factor, payload, size, decoded);
        case kPixelFormatUYVY: return DecodeAtFactor<TTUYVY>(image, factor, payload, size, decoded);
        default: KWLIB_RAISE(CException, kDecodeSource, "DecodeOldMJPEGFrame", "Invalid pixelformat");
    }
}

}  // namespace kwlib

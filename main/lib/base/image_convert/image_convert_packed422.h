// The 4:2:2 writers shared by the YUYV and UYVY targets; kY0, kU, kY1, kV are the byte
// positions inside the target sample.
#pragma once

#include "main/lib/base/image_convert/image_convert_common.h"
#include "main/lib/base/image_convert/image_convert_packed422_avx2.h"

namespace kwlib::convert {

// Y4 and Y5: target sample j takes the luminance of pixels 2j and 2j+1 and their rounded
// chroma means.
template <class D, int kY0, int kU, int kY1, int kV, bool kScalar = false>
void YUVToPacked422(const TCImageView<TTYUV>& s, const TCImageView<D>& d) {
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(y));
        int done = 0;
#if KWLIB_CONVERT_SSE2
        if constexpr (!kScalar) done = sse2::YUVRowToPacked422<kU == 0>(in, out, d.dx);
#endif
        for (int j = done; j < d.dx; ++j) {
            const uint8_t* p = in + 8 * j;
            out[4 * j + kY0] = p[0];
            out[4 * j + kY1] = p[4];
            out[4 * j + kU] = static_cast<uint8_t>((p[1] + p[5] + 1) >> 1);
            out[4 * j + kV] = static_cast<uint8_t>((p[2] + p[6] + 1) >> 1);
        }
    }
}

// M4 and M5 (also the per-macroblock writers): 16 rows of 8 samples with the chroma row r / 2
// replicated, then the row pairs (1, 2), (3, 4) and (5, 6) blended 3:1 and 1:3.
template <class D, int kY0, int kU, int kY1, int kV>
void BlockToPacked422Scalar(uint8_t* out, std::ptrdiff_t pitchBytes, const TTYUV420Block& block) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&block);
    for (int r = 0; r < 16; ++r) {
        uint8_t* row = out + r * pitchBytes;
        for (int j = 0; j < 8; ++j) {
            row[4 * j + kY0] = b[BlockY(2 * j, r)];
            row[4 * j + kY1] = b[BlockY(2 * j + 1, r)];
            row[4 * j + kU] = block.u[(r >> 1) * 8 + j];
            row[4 * j + kV] = block.v[(r >> 1) * 8 + j];
        }
    }
    for (int upper = 1; upper <= 5; upper += 2) {
        uint8_t* q = out + upper * pitchBytes;
        uint8_t* p = q + pitchBytes;
        for (int j = 0; j < 8; ++j)
            for (int at : {kU, kV}) {
                const int blended = (3 * q[4 * j + at] + p[4 * j + at] + 2) >> 2;
                q[4 * j + at] = static_cast<uint8_t>(blended);
                p[4 * j + at] = static_cast<uint8_t>((blended + 3 * p[4 * j + at] + 2) >> 2);
            }
    }
}

template <class D, int kY0, int kU, int kY1, int kV>
void BlockToPacked422(uint8_t* out, std::ptrdiff_t pitchBytes, const TTYUV420Block& block) {
#if KWLIB_CONVERT_SSE2
    sse2::BlockToPacked422<kU == 0>(out, pitchBytes, block);
#else
    BlockToPacked422Scalar<D, kY0, kU, kY1, kV>(out, pitchBytes, block);
#endif
}

template <class D, int kY0, int kU, int kY1, int kV, bool kScalar = false>
void Block420ToPacked422(const TCImageView<TTYUV420Block>& s, const TCImageView<D>& d) {
#if KWLIB_CONVERT_SSE2
    // Past the caches only when source and target are more than they hold comfortably.
    const bool stream = StreamsPastCaches(static_cast<std::size_t>(d.stride) * 4 * static_cast<std::size_t>(d.dy) +
                                          sizeof(TTYUV420Block) * static_cast<std::size_t>(s.stride) * static_cast<std::size_t>(s.dy));
    // Two blocks at a time into a small buffer, then whole 64-byte target lines written past
    // the caches without reading the lines first.
    if (!kScalar && stream && reinterpret_cast<uintptr_t>(d.ptr) % 64 == 0 && d.stride % 16 == 0) {
        const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(d.stride) * 4;
        alignas(64) uint8_t pair[16][64];
        for (int by = 0; by < s.dy; ++by) {
            uint8_t* first = reinterpret_cast<uint8_t*>(d.Row(by * 16));
            int bx = 0;
            for (; bx + 2 <= s.dx; bx += 2) {
                sse2::PrefetchBlocks(&s.At(bx, by), 2);
                sse2::BlockToPacked422<kU == 0>(pair[0], 64, s.At(bx, by));
                sse2::BlockToPacked422<kU == 0>(pair[0] + 32, 64, s.At(bx + 1, by));
                for (int r = 0; r < 16; ++r) {
                    auto* out = reinterpret_cast<__m128i*>(first + r * pitch + 32 * bx);
                    const auto* in = reinterpret_cast<const __m128i*>(pair[r]);
                    for (int i = 0; i < 4; ++i) _mm_stream_si128(out + i, _mm_load_si128(in + i));
                }
            }
            for (; bx < s.dx; ++bx) sse2::BlockToPacked422<kU == 0>(first + 32 * bx, pitch, s.At(bx, by));
        }
        _mm_sfence();
        return;
    }
#endif
    const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(d.stride) * 4;
    for (int by = 0; by < s.dy; ++by)
        for (int bx = 0; bx < s.dx; ++bx) {
#if KWLIB_CONVERT_SSE2
            if constexpr (!kScalar) sse2::PrefetchBlocks(&s.At(bx, by), 1);
#endif
            uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(by * 16) + bx * 8);
            if constexpr (kScalar) BlockToPacked422Scalar<D, kY0, kU, kY1, kV>(out, pitch, s.At(bx, by));
            else BlockToPacked422<D, kY0, kU, kY1, kV>(out, pitch, s.At(bx, by));
        }
}

}  // namespace kwlib::convert

/*
 * Shrinks the luminance of a UYVY picture by adding up f x f blocks and shifting the sums down to
 * a byte. Source rows are read in order, and one row of running sums is kept per output row,
 * cleared before each. With SSE2, factors from 4 up sum eight source bytes at a time; factor 2,
 * and builds without SSE2, take the plain loop, with the same results.
 */
#include "main/lib/codec/uyvy_gray_scale_down.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "main/lib/base/exception.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kwlib {

void ScaleDownUYVY_To_Gray(TCImageView<TTGray>& destination, const TCImageView<TTUYVY>& source, int factor) {
    // Base-2 logarithm of the f x f values in a block: factor 8 covers 64 values, so the shift is
    // 6.
    int shift = 0;
    switch (factor) {
        case 2: shift = 2; break;
        case 4: shift = 4; break;
        case 8: shift = 6; break;
        case 16: shift = 8; break;
        case 32: shift = 10; break;
        case 64: shift = 12; break;
        default:
            // The released builds' source name and line, as their error reports carry them.
            ::kwlib::RaiseException<CException>("scaledown parameter is not 2,4,8,16,32,64", "ScaleDownUYVY_To_Gray",
                                                "main/target/windll/codec/utils/scale_down", 77);
    }
    // dx counts samples of two pixels. With dx = 100 and factor 16, 200 / 16 gives 12 columns and
    // the last 8 pixels are left out.
    const int columns = (2 * source.dx) / factor;
    const int rows = source.dy / factor;
    const int samplesPerBlock = factor / 2;  // one sample holds two luminance values
    // Row by row in address order: each source row adds its luminance to the column sums.
#if defined(__SSE2__)
    if (samplesPerBlock >= 2) {
        // Two samples (8 bytes) at a time: their luminance bytes summed by one SAD per half register.
        const int chunks = columns * samplesPerBlock / 2, perColumn = samplesPerBlock / 2;
        // 64-bit sums, because the SAD instruction delivers its two results in 64-bit halves.
        std::vector<uint64_t> sums(static_cast<std::size_t>(chunks) + 1);
        // In a little-endian 16-bit lane of U Y V Y the luminance is the high byte; the mask
        // clears the chroma.
        const __m128i luma = _mm_set1_epi16(static_cast<short>(0xFF00)), zero = _mm_setzero_si128();
        for (int Y = 0; Y < rows; ++Y) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (int y = 0; y < factor; ++y) {
                const auto* in = reinterpret_cast<const uint8_t*>(source.Row(Y * factor + y));
                int c = 0;
                for (; c + 2 <= chunks; c += 2) {
                    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * c));
                    auto* at = reinterpret_cast<__m128i*>(sums.data() + c);
                    _mm_storeu_si128(at, _mm_add_epi64(_mm_loadu_si128(at), _mm_sad_epu8(_mm_and_si128(x, luma), zero)));
                }
                // One chunk is left over when their number is odd, as with factor 4 and an odd
                // number of columns.
                for (; c < chunks; ++c) {
                    const TTUYVY* p = reinterpret_cast<const TTUYVY*>(in + 8 * c);
                    sums[c] += uint32_t{p[0].y0} + p[0].y1 + p[1].y0 + p[1].y1;
                }
            }
            uint8_t* out = reinterpret_cast<uint8_t*>(destination.Row(Y));
            for (int X = 0; X < columns; ++X) {
                uint64_t sum = 0;
                // An output column spans several chunks: 4 at factor 16.
                for (int k = 0; k < perColumn; ++k) sum += sums[static_cast<std::size_t>(X) * perColumn + k];
                out[X] = static_cast<uint8_t>(sum >> shift);
            }
        }
        return;
    }
#endif
    // The largest sum, 64 x 64 x 255 = 1044480, fits 32 bits easily.
    std::vector<uint32_t> sums(static_cast<std::size_t>(columns));
    for (int Y = 0; Y < rows; ++Y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int y = 0; y < factor; ++y) {
            const TTUYVY* s = source.Row(Y * factor + y);
            for (int X = 0; X < columns; ++X, s += samplesPerBlock) {
                uint32_t sum = 0;
                for (int k = 0; k < samplesPerBlock; ++k) sum += uint32_t{s[k].y0} + s[k].y1;
                sums[X] += sum;
            }
        }
        uint8_t* out = reinterpret_cast<uint8_t*>(destination.Row(Y));
        // A block of all 255 gives exactly 255, so the cast loses nothing.
        for (int X = 0; X < columns; ++X) out[X] = static_cast<uint8_t>(sums[X] >> shift);
    }
}

}  // namespace kwlib

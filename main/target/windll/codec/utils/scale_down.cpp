/*
 * Shrinks a UYVY picture to gray by averaging the luminance of each factor x factor block of
 * pixels; chroma is not read. One array of column sums is cleared per output row, gathers `factor`
 * source rows and is then divided by a shift. The destination must already hold at least the
 * computed columns and rows.
 */
#include "main/target/windll/codec/utils/scale_down.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "main/lib/base/exception.h"

namespace kwlib {

void ScaleDownUYVY_To_Gray(TCImageView<TTGray>& destination, const TCImageView<TTUYVY>& source, int factor) {
    // log2(factor * factor): factor 8 averages 64 pixels, so its shift is 6.
    int shift = 0;
    switch (factor) {
        case 2: shift = 2; break;
        case 4: shift = 4; break;
        case 8: shift = 6; break;
        case 16: shift = 8; break;
        case 32: shift = 10; break;
        case 64: shift = 12; break;
        default:
            ::kwlib::RaiseException<CException>("scaledown parameter is not 2,4,8,16,32,64", "ScaleDownUYVY_To_Gray",
                                                "main/target/windll/codec/utils/scale_down", 77);
    }
    // dx counts two-pixel samples: 50 samples at factor 8 give 12 columns, and the last 4 pixels
    // are dropped.
    const int columns = (2 * source.dx) / factor;
    const int rows = source.dy / factor;
    const int samplesPerBlock = factor / 2;  // one sample holds two luminance values
    // Row by row in address order: each source row adds its luminance pairs to the column sums.
    std::vector<uint32_t> sums(static_cast<std::size_t>(columns));
    for (int Y = 0; Y < rows; ++Y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int y = 0; y < factor; ++y) {
            const TTUYVY* s = source.Row(Y * factor + y);
            if (samplesPerBlock == 1) {
                for (int X = 0; X < columns; ++X) sums[X] += uint32_t{s[X].y0} + s[X].y1;
                continue;
            }
            for (int X = 0; X < columns; ++X, s += samplesPerBlock) {
                uint32_t sum = 0;
                for (int k = 0; k < samplesPerBlock; ++k) sum += uint32_t{s[k].y0} + s[k].y1;
                sums[X] += sum;
            }
        }
        uint8_t* out = &destination.Row(Y)->y;
        // Rounds down. The largest sum, 255 * 4096 = 1044480, fits the 32-bit word.
        for (int X = 0; X < columns; ++X) out[X] = static_cast<uint8_t>(sums[X] >> shift);
    }
}

}  // namespace kwlib

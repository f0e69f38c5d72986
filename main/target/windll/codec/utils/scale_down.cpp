#include "main/target/windll/codec/utils/scale_down.h"

#include <cstdint>

#include "main/lib/base/exception.h"

namespace kwlib {

void ScaleDownUYVY_To_Gray(TCImageView<TTGray>& destination, const TCImageView<TTUYVY>& source, int factor) {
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
    const int columns = (2 * source.dx) / factor;
    const int rows = source.dy / factor;
    const int samplesPerBlock = factor / 2;  // one sample holds two luminance values
    for (int Y = 0; Y < rows; ++Y) {
        uint8_t* out = &destination.Row(Y)->y;
        for (int X = 0; X < columns; ++X) {
            uint32_t sum = 0;
            for (int y = 0; y < factor; ++y) {
                const TTUYVY* s = source.Row(Y * factor + y) + X * samplesPerBlock;
                for (int k = 0; k < samplesPerBlock; ++k) sum += uint32_t{s[k].y0} + s[k].y1;
            }
            out[X] = static_cast<uint8_t>(sum >> shift);
        }
    }
}

}  // namespace kwlib

// Conversions into TTUYVY.
#pragma once

#include "main/lib/base/image_convert/image_convert_packed422.h"

namespace kwlib::convert {

// Y5.
inline void YUVToUYVY(const TCImageView<TTYUV>& s, const TCImageView<TTUYVY>& d) {
    YUVToPacked422<TTUYVY, 1, 0, 3, 2>(s, d);
}

// S5: Y0 U Y1 V becomes U Y0 V Y1.
inline void YUYVToUYVY(const TCImageView<TTYUYV>& s, const TCImageView<TTUYVY>& d) {
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(y));
        for (int x = 0; x < 4 * d.dx; x += 2) {
            out[x] = in[x + 1];
            out[x + 1] = in[x];
        }
    }
}

// M5.
inline void Block420ToUYVY(const TCImageView<TTYUV420Block>& s, const TCImageView<TTUYVY>& d) {
    Block420ToPacked422<TTUYVY, 1, 0, 3, 2>(s, d);
}

}  // namespace kwlib::convert

// Conversions into TBool8.
#pragma once

#include "main/lib/base/image_convert/image_convert_common.h"

namespace kwlib::convert {

// G0: 1 where the gray value is not 0.
inline void GrayToBool(const TCImageView<TTGray>& s, const TCImageView<TBool8>& d) {
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(y));
        for (int x = 0; x < d.dx; ++x) out[x] = in[x] != 0;
    }
}

}  // namespace kwlib::convert

// Reduces a UYVY picture to a luminance-only gray picture smaller by a power-of-two factor:
// each output byte is the truncated mean of the f x f luminance values it covers.
#pragma once
#include "main/lib/base/kwimage_impl.h"

namespace kwlib {

// Writes (2 x source.dx) / f columns and source.dy / f rows; partial blocks at the right and
// bottom are not used. Factors other than 2, 4, 8, 16, 32, 64 raise before anything is written.
// The caller guarantees a destination of that many columns and rows.
void ScaleDownUYVY_To_Gray(TCImageView<TTGray>& destination, const TCImageView<TTUYVY>& source, int factor);

}  // namespace kwlib

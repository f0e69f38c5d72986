#pragma once
// Whole-image helpers of the tracker's gray work images.
#include <algorithm>

#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

inline void FillGray(TCImageView<TTGray>& image, uint8_t value) {
  for (int y = 0; y < image.dy; ++y)
    std::fill(image.Row(y), image.Row(y) + image.dx, TTGray{value});
}

// `to` made at the source's size.
inline void CopyGray(const TCImageView<TTGray>& from, TCImageView<TTGray>& to) {
  to.Create(from.dx, from.dy);
  for (int y = 0; y < from.dy; ++y)
    std::copy(from.Row(y), from.Row(y) + from.dx, to.Row(y));
}

} // namespace ynq

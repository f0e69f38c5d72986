#pragma once
// Gray-plane resampling of the 2.x image pyramid: power-of-two box means, subsampling and
// pixel repetition.
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

// Each target pixel is the rounded mean (sum + k * k / 2) / (k * k) of the k x k source block it
// covers, over the whole blocks only (k = 2, 4, ..., 128). False, with nothing written, for
// another k or a target smaller than (source dx / k) x (source dy / k).
bool ScaleDownGray(const TCImageView<TTGray>& target, const TCImageView<TTGray>& source, int k);

// A factor of 0 or -1 counts as 1. Target size: factor x the source's for a positive factor, the
// source's divided by -factor for a negative one; with allocate the target is made at that size,
// else it must have at least that size (false, nothing written). Factor 1 copies; -2 ... -128
// (powers of two) take box means; other negative factors take every k-th pixel; positive ones
// repeat each pixel into a k x k block.
bool ResampleGray(int factor, TCImageView<TTGray>& target, const TCImageView<TTGray>& source, bool allocate);

} // namespace ynq

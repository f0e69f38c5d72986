// Decoded 4:2:0 planes into the codec's YUV family of layouts, with the values libjpeg's own
// output would have: chroma smoothed to every pixel by libjpeg's "fancy" 2 x 2 upsampling
// (3:1 towards the nearer chroma row, then 3:1 towards the nearer column, rounding 8 and 7 on
// alternate pixels; edge rows and columns repeat), then
// - YUV: one 4-byte sample per pixel, fourth byte 0xFF (what libjpeg's RGBX output leaves);
// - YUYV and UYVY: the pixel pairs' luminance and their rounded chroma means;
// - YUV420Block: luminance in macroblocks, the rounded chroma means of 2 x 2 pixels.
#pragma once

#include "main/lib/base/kwimage_impl.h"
#include "main/lib/codec/jpeg_coder.h"

namespace kwlib {

// Picture rows [first, end) into a view of the planes' size (in its own samples: a width of
// 4:2:2 samples or macroblocks); 4:2:2 needs an even width, macroblocks whole macroblocks and
// rows that start and end on them.
void PlanesToYUV(const JpegPlanes& planes, const TCImageView<TTYUV>& view, int first, int end);
void PlanesToYUYV(const JpegPlanes& planes, const TCImageView<TTYUYV>& view, int first, int end);
void PlanesToUYVY(const JpegPlanes& planes, const TCImageView<TTUYVY>& view, int first, int end);
void PlanesToBlock420(const JpegPlanes& planes, const TCImageView<TTYUV420Block>& view, int first, int end);
// The same one chroma value at a time, without vector instructions.
void PlanesToBlock420Scalar(const JpegPlanes& planes, const TCImageView<TTYUV420Block>& view, int first, int end);

}  // namespace kwlib

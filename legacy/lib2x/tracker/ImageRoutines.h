#pragma once
// Image routines shared by the 2.x background models, tracker and image detectors: two 3 x 3
// gradient (edge) images, border clearing of gray images and packed bit masks, run-based
// dilation and erosion of binary images (0 and 255), a 1-D erosion of a bit mask and the
// sensitivity scale. Sizes are the caller's: these routines report nothing.
#include <cstdint>

#include "legacy/lib2x/base/KWData.h"
#include "legacy/lib2x/geometry/Geometry.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

// An edge pixel in the 4-byte RGB sample's bytes, so the image shows as a picture: byte 0 (b) a
// display value, 1 (g) the horizontal gradient + 128, 2 (r) the vertical gradient + 128, 3 (x)
// the gradient magnitude.
using TTEdge = TTRGB;

// Resized to the input's size when they differ; every pixel off the outermost ring computed,
// and with `finishBorder` a 2-pixel neutral frame.
void MakeEdgeImage(TCImageView<TTEdge>& out, const TCImageView<TTGray>& in, bool finishBorder);
// The second gradient scaling, always with the neutral frame.
void MakeEdgeImageSum(TCImageView<TTEdge>& out, const TCImageView<TTGray>& in);
// The neutral pixel (0, 128, 128, 0) into the 2-pixel frame.
void FillEdgeBorder(TCImageView<TTEdge>& image);

void ClearImageBorder(TCImageView<TTGray>& image, int n);
// Packed bits, row after row, 32-bit words, the first pixel of a word its most significant bit.
void ClearBitMaskBorder(uint32_t* mask, int width, int height);
// The whole mask as one line: its first and last bit cleared, then every set bit with a clear
// neighbour (judged before the pass).
void ErodeBitMaskRow(int totalBits, uint32_t* mask);

// One line of `length` pixels `step` apart: runs of non-zero pixels bridging gaps of up to n
// zeros, grown by n on both sides (never past the line's ends), set to 255.
void DilateRun(uint8_t* line, int length, std::ptrdiff_t step, int n);
// The mirror: runs of pixels that are not 255 (bridging up to n 255s) set to 0.
void ErodeRun(uint8_t* line, int length, std::ptrdiff_t step, int n);
// Rows then columns.
void SeparableFilter(TCImageView<TTGray>& image, int n);
void SeparableErode(TCImageView<TTGray>& image, int n);
// A 2-pixel frame cleared, then erosion by 2 inside it.
void ErodeInside(TCImageView<TTGray>& image);

// 0 -> low, 50 -> middle, 100 -> high, linear between, extrapolated outside.
float ScaleBySensitivity(float low, float middle, float high, float sensitivity);

CKWData PointToKWData(const TCPoint<int32_t>& point);

} // namespace ynq

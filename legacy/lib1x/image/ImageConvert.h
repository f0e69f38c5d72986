#pragma once
// Conversions between the 1.x pixel types. ConvertToNew (a member of the implementation) offers
// every pair of the conversion matrix: gray, RGB, YUV and the packed types among each other and to
// and from the 4:2:0 block type, the Bool8 type to and from gray (and to RGB), the RGB Bayer type to
// RGB and YUYV, the YUV Bayer block type to gray, RGB, YUV, YUYV and the block type. The Bayer types are never
// produced; those pairs and the pairs not named raise EFormat. RGB Bayer to YUYV refuses, with an
// EException naming Convert<unsigned char>, a source under 4 x 4 pixels, a first sample or target
// not 4-byte aligned and an odd width, checked in that order.
#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

// Whole image, one macroblock per target sample: the YUYV image's size in pixels must be a multiple
// of 16 (ERange, KWImage_Impl 584). Chroma of rows 2i and 2i + 1 is averaged, rounding up.
void ConvertYUYVTo420Block(const TCKWImageImpl<TTYUYV>& source, TCKWImageImpl<TTYUV420Block>& target);

// Writes one block sample into 16 x 16 pixels of a view of format 1, 2, 3, 4 or 5 at its first sample
// (EFormat for another format). RGB interpolates the chroma inside the block (weights 9, 3, 3, 1);
// YUYV and UYVY smooth the chroma of row pairs 1-2, 3-4 and 5-6 (weights 3, 1).
void ConvertBlock(const TTYUV420Block& block, const TKWSampleArray& target, int format);

// The block to RGB, YUYV and UYVY and the YUYV to block kernels use vector code where the
// processor has AVX2, giving the same bytes as the plain code; false selects the plain code (for
// tests and benchmarks). Returns the previous choice.
bool UseSimdConversions(bool enabled);

// Gray to gray, the target already sized to the source / factor (2, 4, 8 or 16; ERange otherwise or
// for a target of another size): each target pixel the rounded average of its block.
void ReduceGray(const CKWImageImplBase& source, CKWImageImplBase& target, int factor);

// RGB, YUV, YUYV or UYVY reduced by 2^levels in both directions into a target of the same format
// already sized to the source / 2^levels in pixels (EFormat for another format, ERange, KWImage_Impl
// 584, for a target of another size): levels 0 copies; otherwise each target sample is the
// truncated average, byte by byte, of the 2^levels x 2^levels source samples it covers. A source
// without pixels leaves the target untouched.
void ScaleDownSamples(int levels, CKWImageImplBase& target, const CKWImageImplBase& source);

} // namespace NBase

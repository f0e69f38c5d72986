#pragma once
// The block image reader: one block stream into an image of RGB, YUV, YUYV, UYVY or 4:2:0 blocks,
// at full size or reduced by 2, 4 or 8 in each direction. A reduced picture decodes only the layers
// it needs (at 8 only the DC values) and takes the rounded means of the transformed samples.
//
// Every header field is checked against the stream's `size` bytes and the destination before a
// sample is written: the offsets and tables lie inside the stream, the symbol counts are what the
// coded bytes can hold and what the macroblocks need, G is at least 1, and the destination holds
// W / s x H / s pixels. A failed check gives false with the destination untouched; a run-length
// code that breaks its group later gives false too, with only whole macroblocks before it written.
#include <cstddef>
#include <cstdint>

#include "legacy/lib1x/image/KWImage1x.h"

namespace NCompress {

// Each entry writes the whole macroblocks of the stream from the view's first sample. False for a
// scale-down other than 1, 2, 4 or 8 (at once), a table mode other than 0 or 1, or a stream or
// destination that fails the checks above. The 4:2:0 block layout has no reduced placement: it
// decodes at scale-down 1 only.
bool Decompress_RGBImage(const NBase::TKWSampleArray& target, const void* stream, size_t size, int scaleDown);
bool Decompress_YUVImage(const NBase::TKWSampleArray& target, const void* stream, size_t size, int scaleDown);
bool Decompress_YUYVImage(const NBase::TKWSampleArray& target, const void* stream, size_t size, int scaleDown);
bool Decompress_UYVYImage(const NBase::TKWSampleArray& target, const void* stream, size_t size, int scaleDown);
bool Decompress_YUV420BlockImage(const NBase::TKWSampleArray& target, const void* stream, size_t size, int scaleDown);
// The entry of a pixel format (2, 3, 4, 5 or 8; false for others).
bool DecompressImage(int format, const NBase::TKWSampleArray& target, const void* stream, size_t size, int scaleDown);

// The full-range YCbCr to RGB formula of the reduced outputs: B, G, R in bytes 0-2 of the result.
uint32_t YUVToRGBSample(int y, int u, int v);

// Exported. The stream carries its own length (header offset 4), which bounds every read: a host
// passes no size. The output is a YUYV picture of width x height pixels, row stride in bytes (a
// multiple of 4), which must be the stream's size divided by the scale-down.
bool Decompress_YUYVImage_Ptr(void* output, int width, int height, int stride, void* stream, int scaleDown);

} // namespace NCompress

namespace NBase {
// Stores the value into every 4-byte sample of the array, row after row by its stride.
void FillSamples32(const TKWSampleArray& samples, uint32_t value);
} // namespace NBase

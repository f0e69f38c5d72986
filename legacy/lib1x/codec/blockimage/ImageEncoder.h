#pragma once
// The block image writer: one picture as a block stream (header, four Huffman tables, six coded
// symbol streams; layout in BlockStream.h), and the NCompress functions for raw YUYV buffers.
//
// The writers know their capacity: a stream that would not fit gives 0 and nothing is written past
// the capacity. MaxBlockStreamBytes is the worst case of a picture, so a buffer of that size
// always takes it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "legacy/lib1x/image/KWImage1x.h"

namespace NCompress {

// Worst-case stream bytes for a picture of width x height pixels (whole macroblocks coded).
size_t MaxBlockStreamBytes(int width, int height);

// The six symbol streams of a picture before Huffman coding.
struct TBlockSymbols {
  std::vector<uint8_t> streams[6];
};

// An image of any pixel format; stream version 2, the image's own size in the header. ENullPtr
// (Image_Encoder_V1_0 538) for an empty image. Returns the stream size, 0 when over `capacity`.
// `symbols`, when given, receives the symbol streams as they were coded.
int Compress_Image(void* output, size_t capacity, const NBase::CKWImage& image, const int16_t* lumaR,
                   const int16_t* chromaR, int quality, TBlockSymbols* symbols = nullptr);

// A view of TTYUV420Block samples (stride in samples); stream version 0, the size of the whole
// macroblocks in the header. Returns the stream size, 0 when over `capacity`.
struct TBlockImageView {
  const NBase::TTYUV420Block* first;
  int stride;
  int across, down; // macroblocks
};
int Compress_YUV420BlockImage(void* output, size_t capacity, const TBlockImageView& view, const int16_t* lumaR,
                              const int16_t* chromaR, int quality);

// ---- Exports -------------------------------------------------------------------------------------

// The output buffer takes no size: it must hold ComputeYUYVCompressedMaxBytes(width, height) bytes.
// False for a stride that is no multiple of 4, null pixels, output or tables, or a negative size;
// `outputSize` is then left as it was.
bool Compress_YUYVImage_Ptr(void* output, int& outputSize, void* yuyv, int width, int height, int stride,
                            const short* lumaR, const short* chromaR, int quality);
// The largest stream Compress_YUYVImage_Ptr writes for a width x height picture.
int ComputeYUYVCompressedMaxBytes(int width, int height);
// The decoded size of a stream at a scale-down; false for a null stream or a scale-down below 1.
bool GetDecompressedImageParams(int& width, int& height, const void* stream, int scaleDown);
// The row bytes of an unpadded YUYV picture.
int ComputeYUYVScanBytes(int width);

} // namespace NCompress

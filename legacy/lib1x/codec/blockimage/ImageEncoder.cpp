/*
 * Turns a picture into one block stream. Each macroblock of 16 x 16 pixels is loaded as four luma
 * and two chroma blocks, transformed and quantized, and its values go to six symbol streams. When
 * the whole picture has been gone through, the symbols are counted, four Huffman codes are built
 * from the counts, and the streams are packed behind the header. The codes depend on the complete
 * counts, so all symbols are held in memory until then. Pixels are reached through a loader
 * function and an untyped source pointer, which lets packed and block pictures share one encoding
 * loop.
 */
#include "legacy/lib1x/codec/blockimage/ImageEncoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/codec/blockimage/BlockStream.h"
#include "legacy/lib1x/codec/blockimage/BlockTransform.h"
#include "legacy/lib1x/codec/blockimage/EntropyCoding.h"
#include "legacy/lib1x/codec/blockimage/QuantTables.h"
#include "legacy/lib1x/image/ImageConvert.h"

namespace NCompress {
namespace {

using namespace BlockStream;

// Worst-case symbol bytes of one macroblock per stream: 3 a DC value, 4 a byte-run value, 6 a
// word-run value; each group adds at most 4 bytes of trailing-zero codes.
constexpr size_t kSymbolsPerMacroblock[6] = {12, 3, 3, 72, 288, 1728};
constexpr size_t kSymbolsPerGroup[6] = {0, 0, 0, 4, 4, 4};
// Streams 0 to 2, the DC values of Y, U and V, share the code of layer 0. The numbers must not
// decrease, because the packing loop walks layers and streams forward together.
constexpr int kStreamLayer[6] = {0, 0, 0, 1, 2, 3};

// Loads the six level-shifted blocks of macroblock (mx, my).
using TLoader = void (*)(const void* source, int mx, int my, int16_t blocks[6][64]);

// Describes two pixels in 4 bytes by offsets, so one loader serves both byte orders: YUYV has Y at
// 0 and 2, U at 1, V at 3; UYVY has Y at 1 and 3, U at 0, V at 2.
struct TPackedSource {
  const uint8_t* first;
  intptr_t pitch; // bytes a row
  int yAt[2], uAt, vAt; // byte positions in a 4-byte sample
};

#if !defined(__SSE2__)
void LoadPackedPlain(const TPackedSource& s, int mx, int my, int16_t blocks[6][64]) {
  // A macroblock is 16 rows of 32 bytes, two bytes a pixel.
  const uint8_t* base = s.first + my * 16 * s.pitch + mx * 32;
  for (int y = 0; y < 16; ++y) {
    const uint8_t* row = base + y * s.pitch;
    // Luma blocks are numbered left to right, then down. Pixel x = 10, y = 9 goes to block 3 at
    // index 8 * 1 + 2 = 10, and comes from byte 5 * 4 + yAt[0] of its row.
    for (int x = 0; x < 16; ++x)
      blocks[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8] = static_cast<int16_t>(row[(x / 2) * 4 + s.yAt[x & 1]] - 128);
  }
  // The source has chroma in every row, the blocks in every second one, so each pair of rows is
  // averaged, rounding halves up: 100 and 101 give 101, stored as -27.
  for (int i = 0; i < 8; ++i) {
    const uint8_t* a = base + 2 * i * s.pitch;
    const uint8_t* b = a + s.pitch;
    for (int j = 0; j < 8; ++j) {
      blocks[4][8 * i + j] = static_cast<int16_t>(((a[4 * j + s.uAt] + b[4 * j + s.uAt] + 1) >> 1) - 128);
      blocks[5][8 * i + j] = static_cast<int16_t>(((a[4 * j + s.vAt] + b[4 * j + s.vAt] + 1) >> 1) - 128);
    }
  }
}
#endif

// The same samples eight at a time: a row of 16 pixels is two vectors whose 16-bit pairs hold a
// luma byte and a chroma byte each; the chroma rows' means are _mm_avg_epu16, (a + b + 1) >> 1.
void LoadPacked(const TPackedSource& s, int mx, int my, int16_t blocks[6][64]) {
#if defined(__SSE2__)
  const uint8_t* base = s.first + my * 16 * s.pitch + mx * 32;
  const bool lumaLow = s.yAt[0] == 0; // Y in the low byte of each pair (YUYV), else the high (UYVY)
  const bool uFirst = s.uAt < s.vAt;
  const __m128i lowBytes = _mm_set1_epi16(0x00FF), bias = _mm_set1_epi16(128);
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto store = [](int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  auto luma = [&](__m128i r) { return _mm_sub_epi16(lumaLow ? _mm_and_si128(r, lowBytes) : _mm_srli_epi16(r, 8), bias); };
  // Takes the byte of each pair that the luma lambda drops.
  auto chroma = [&](__m128i r) { return lumaLow ? _mm_srli_epi16(r, 8) : _mm_and_si128(r, lowBytes); };
  for (int y = 0; y < 16; ++y) {
    const uint8_t* row = base + y * s.pitch;
    // Each 16-byte load is 8 pixels, exactly one row of one luma block; the second load fills the
    // block to the right.
    store(blocks[(y / 8) * 2] + (y % 8) * 8, luma(load(row)));
    store(blocks[(y / 8) * 2 + 1] + (y % 8) * 8, luma(load(row + 16)));
  }
  for (int i = 0; i < 8; ++i) {
    const uint8_t* a = base + 2 * i * s.pitch;
    const uint8_t* b = a + s.pitch;
    // Per 4-byte sample: the first chroma value in the low word, the second in the high one.
    const __m128i m0 = _mm_avg_epu16(chroma(load(a)), chroma(load(b)));
    const __m128i m1 = _mm_avg_epu16(chroma(load(a + 16)), chroma(load(b + 16)));
    // Shifting left and back isolates the low word of each 32-bit lane. The means lie in 0 to 255,
    // so the saturating pack leaves them unchanged and joins 4 + 4 values into one block row.
    const __m128i first = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(m0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(m1, 16), 16));
    const __m128i second = _mm_packs_epi32(_mm_srai_epi32(m0, 16), _mm_srai_epi32(m1, 16));
    store(blocks[4] + 8 * i, _mm_sub_epi16(uFirst ? first : second, bias));
    store(blocks[5] + 8 * i, _mm_sub_epi16(uFirst ? second : first, bias));
  }
#else
  LoadPackedPlain(s, mx, my, blocks);
#endif
}

void LoadMacroblockYUYV(const void* source, int mx, int my, int16_t blocks[6][64]) {
  LoadPacked(*static_cast<const TPackedSource*>(source), mx, my, blocks);
}
// Same body as the YUYV loader: the byte order travels in the offsets of the TPackedSource, not in
// the function.
void LoadMacroblockUYVY(const void* source, int mx, int my, int16_t blocks[6][64]) {
  LoadPacked(*static_cast<const TPackedSource*>(source), mx, my, blocks);
}
void LoadMacroblockYUV420Block(const void* source, int mx, int my, int16_t blocks[6][64]) {
  const auto& view = *static_cast<const TBlockImageView*>(source);
  // The stride counts block samples, not bytes. One sample is read as 6 * 64 consecutive bytes, in
  // the block order the packed loader produces: four luma blocks, U, V.
  const auto* sample = reinterpret_cast<const uint8_t*>(view.first + static_cast<intptr_t>(my) * view.stride + mx);
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < 64; ++i)
      blocks[k][i] = static_cast<int16_t>(sample[64 * k + i] - 128);
}

// The write position in the output, starting behind the header. Callers compare a size with
// capacity - pos before they write and then advance pos themselves; pos must stay within the
// capacity, or that unsigned difference would wrap.
struct TWriter {
  uint8_t* out;
  size_t capacity;
  size_t pos = kHeaderBytes;

  // Zero-fills up to the next multiple of 8; false when that passes the capacity.
  bool Align() {
    size_t next = Align8(pos);
    if (next > capacity)
      return false;
    // Padding is written explicitly, so the stream does not depend on what the buffer held before.
    std::memset(out + pos, 0, next - pos);
    pos = next;
    return true;
  }
};

// Returns the stream size, or 0 when the capacity is too small; by then the header and some layers
// may already have been written. The load function and the source must match, as the loader casts
// the pointer without a check.
int EncodeMacroblocks(void* output, size_t capacity, TLoader load, const void* source, int across, int down,
                      uint32_t version, int width, int height, const int16_t* lumaR, const int16_t* chromaR,
                      int quality, TBlockSymbols* captured = nullptr) {
  if (capacity < kHeaderBytes || across < 0 || down < 0)
    return 0;
  const size_t macroblocks = static_cast<size_t>(across) * down;
  // A row's last group may be short, so the division rounds up: with groups of 8, 9 macroblocks
  // across make 2 groups a row.
  const size_t groups = static_cast<size_t>(down) * ((across + kGroupSize - 1) / kGroupSize);
  // Room for the worst case, left uninitialised: only the symbols written are touched (a picture
  // uses a small part of it, and clearing all of it cost more than coding).
  std::unique_ptr<uint8_t[]> symbols[6];
  for (int s = 0; s < 6; ++s)
    symbols[s].reset(new uint8_t[kSymbolsPerMacroblock[s] * macroblocks + kSymbolsPerGroup[s] * groups + 8]);
  size_t used[6] = {};
  uint32_t histogram[4][256] = {};
  // One DC predictor each for Y, U and V, zeroed once a picture rather than at each row or group.
  int16_t predictor[3] = {};
  int16_t lumaTable[64], chromaTable[64];
  std::copy(lumaR, lumaR + 64, lumaTable);
  std::copy(chromaR, chromaR + 64, chromaTable);

  alignas(16) int16_t blocks[6][64];
  // One macroblock fills 6 + 18 + 72 + 288 = 384 entries, which is all 6 * 64 coefficients.
  int16_t dc[6 * kGroupSize], layer2[18 * kGroupSize], layer3[72 * kGroupSize], layer4[288 * kGroupSize];
  int16_t yDc[4 * kGroupSize], uDc[kGroupSize], vDc[kGroupSize];
  for (int my = 0; my < down; ++my) {
    for (int mx0 = 0; mx0 < across; mx0 += kGroupSize) {
      const int n = std::min<int>(kGroupSize, across - mx0);
      // The cursors restart for each group and are shared by its macroblocks, so each layer's
      // values lie in one run and the calls below can code 18 * n, 72 * n and 288 * n of them at
      // once.
      TBandCursors cursors{dc, layer2, layer3, layer4};
      for (int k = 0; k < n; ++k) {
        load(source, mx0 + k, my, blocks);
        ForwardTransformBlocks(&blocks[0][0], 6);
        QuantizeMacroblock(blocks, lumaTable, chromaTable, cursors);
      }
      // The DC values arrive as Y Y Y Y U V for each macroblock but are coded by plane. For n = 2,
      // dc[4] and dc[10] become uDc[0] and uDc[1].
      for (int k = 0; k < n; ++k) {
        std::copy(dc + 6 * k, dc + 6 * k + 4, yDc + 4 * k);
        uDc[k] = dc[6 * k + 4];
        vDc[k] = dc[6 * k + 5];
      }
      used[0] += EncodeDcDiffs(yDc, 4 * n, predictor[0], symbols[0].get() + used[0], nullptr);
      used[1] += EncodeDcDiffs(uDc, n, predictor[1], symbols[1].get() + used[1], nullptr);
      used[2] += EncodeDcDiffs(vDc, n, predictor[2], symbols[2].get() + used[2], nullptr);
      used[3] += EncodeByteRuns(layer2, 18 * n, symbols[3].get() + used[3], nullptr);
      used[4] += EncodeByteRuns(layer3, 72 * n, symbols[4].get() + used[4], nullptr);
      used[5] += EncodeWordRuns(layer4, 288 * n, symbols[5].get() + used[5], nullptr);
    }
  }
  // Counted per stream once coded: a layer's counts are its streams' together, and a stream's
  // own give its packed size.
  uint32_t streamHistogram[6][256] = {};
  for (int s = 0; s < 6; ++s) {
    CountSymbols(symbols[s].get(), used[s], streamHistogram[s]);
    for (int b = 0; b < 256; ++b)
      histogram[kStreamLayer[s]][b] += streamHistogram[s][b];
  }

  // Copied before the packing starts, so the caller gets the symbols even if a capacity check
  // below returns 0.
  if (captured)
    for (int s = 0; s < 6; ++s)
      captured->streams[s].assign(symbols[s].get(), symbols[s].get() + used[s]);
  auto* out = static_cast<uint8_t*>(output);
  std::memset(out, 0, kHeaderBytes);
  for (int s = 0; s < 6; ++s)
    Put32(out, kSymbolCount + 4 * s, static_cast<uint32_t>(used[s]));
  Put32(out, kGroup, kGroupSize);
  Put32(out, kWidth, static_cast<uint32_t>(width));
  Put32(out, kHeight, static_cast<uint32_t>(height));
  Put32(out, kHeaderSize, kHeaderBytes);
  Put16(out, kTableMode, 1);
  Put16(out, kQuality, static_cast<uint16_t>(quality));

  TWriter w{out, capacity};
  // Not reset for each layer: layer 0 packs streams 0 to 2, then layers 1 to 3 take one stream
  // each.
  int stream = 0;
  for (int layer = 0; layer < 4; ++layer) {
    const size_t layerStart = w.pos;
    uint16_t counts[256];
    THuffmanCode code;
    BuildHuffmanCode(histogram[layer], counts, code);
    // The table is built in a local buffer first, so its size is known before the output is
    // touched.
    uint8_t table[kMaxHuffmanTableBytes];
    const size_t tableBytes = WriteHuffmanTable(counts, table);
    if (tableBytes > capacity - w.pos)
      return 0;
    Put32(out, kTableOffset + 4 * layer, static_cast<uint32_t>(w.pos));
    std::memcpy(out + w.pos, table, tableBytes);
    w.pos += tableBytes;
    for (; stream < 6 && kStreamLayer[stream] == layer; ++stream) {
      if (!w.Align())
        return 0;
      // PackHuffmanBits is not told the capacity, so the packed size is worked out from the
      // stream's own counts beforehand.
      if (PackedHuffmanBytes(streamHistogram[stream], code) > capacity - w.pos)
        return 0;
      Put32(out, kStreamOffset + 4 * stream, static_cast<uint32_t>(w.pos));
      w.pos += PackHuffmanBits(symbols[stream].get(), used[stream], code, out + w.pos);
    }
    // The closing padding counts towards the layer's size, so each layer starts on a multiple of 8
    // and the sizes add up from the header's end to the total.
    if (!w.Align())
      return 0;
    Put32(out, kLayerSize + 4 * layer, static_cast<uint32_t>(w.pos - layerStart));
  }
  Put32(out, kTotal, static_cast<uint32_t>(w.pos));
  Put32(out, kVersion, version);
  return static_cast<int>(w.pos);
}

} // namespace

// Negative sizes count as 0. A 16 x 16 picture has at most 2106 + 12 = 2118 symbols, so its
// streams add 2 * 2118 + 6 * 16 = 4332 bytes to the header and tables.
size_t MaxBlockStreamBytes(int width, int height) {
  const size_t across = std::max(width, 0) / 16, down = std::max(height, 0) / 16;
  const size_t groups = down * ((across + kGroupSize - 1) / kGroupSize);
  // Codes are at most 16 bits, so a coded stream takes at most 2 bytes a symbol, its last word,
  // 4 reserved bytes and 7 of alignment.
  size_t bytes = kHeaderBytes + 4 * Align8(kMaxHuffmanTableBytes);
  for (int s = 0; s < 6; ++s)
    bytes += 2 * (kSymbolsPerMacroblock[s] * across * down + kSymbolsPerGroup[s] * groups) + 2 + 3 + 4 + 7;
  return bytes;
}

int Compress_Image(void* output, size_t capacity, const NBase::CKWImage& image, const int16_t* lumaR,
                   const int16_t* chromaR, int quality, TBlockSymbols* symbols) {
  if (!image.IsAssigned())
    throw NBase::ENullPtr(NBase::TSourceLocation::At("Image_Encoder_V1_0", 538));
  const NBase::CKWImageImplBase& impl = *image.Impl();
  const int width = impl.GetDxInPixels(), height = impl.GetDyInPixels();
  const int across = width / 16, down = height / 16;
  const int format = impl.GetPixelFormat();
  if (format == 4 || format == 5) {
    if (impl.GetPtr() == nullptr)
      throw NBase::ENullPtr(NBase::TSourceLocation::At("KWImage_Impl", 687));
    // Formats 4 and 5 are read in place, without a converted copy.
    TPackedSource source{impl.GetPtr(), impl.GetScanlineSize(), {0, 2}, 1, 3};
    if (format == 5)
      source = {impl.GetPtr(), impl.GetScanlineSize(), {1, 3}, 0, 2};
    return EncodeMacroblocks(output, capacity, format == 4 ? LoadMacroblockYUYV : LoadMacroblockUYVY, &source, across,
                             down, 2, width, height, lumaR, chromaR, quality, symbols);
  }
  // Other formats go through the block type; only the whole macroblocks are converted.
  std::unique_ptr<NBase::CKWImageImplBase> blocks;
  const NBase::CKWImageImplBase* blockImage = &impl;
  if (format != 8) {
    // The map's size is given in samples, hence the division by the pixels a sample covers. A 40 x
    // 24 picture is cut to 32 x 16 pixels, 2 x 1 macroblocks.
    std::unique_ptr<NBase::CKWImageImplBase> whole(
        impl.CreateMap(0, 0, across * 16 / impl.GetSampleDx(), down * 16 / impl.GetSampleDy()));
    // The converted image is held outside this scope because the view below points into its pixels
    // during encoding.
    blocks.reset(whole->ConvertToNew(8));
    blockImage = blocks.get();
  }
  TBlockImageView view{reinterpret_cast<const NBase::TTYUV420Block*>(blockImage->GetPtr()), blockImage->GetStride(),
                       std::min(across, blockImage->GetDxInSamples()), std::min(down, blockImage->GetDyInSamples())};
  return EncodeMacroblocks(output, capacity, LoadMacroblockYUV420Block, &view, view.across, view.down, 2, width,
                           height, lumaR, chromaR, quality, symbols);
}

int Compress_YUV420BlockImage(void* output, size_t capacity, const TBlockImageView& view, const int16_t* lumaR,
                              const int16_t* chromaR, int quality) {
  return EncodeMacroblocks(output, capacity, LoadMacroblockYUV420Block, &view, view.across, view.down, 0,
                           view.across * 16, view.down * 16, lumaR, chromaR, quality);
}

bool Compress_YUYVImage_Ptr(void* output, int& outputSize, void* yuyv, int width, int height, int stride,
                            const short* lumaR, const short* chromaR, int quality) {
  if (stride % 4 != 0)
    return false;
  // Only whole macroblocks are read, so the stride need only cover those: a width of 40 needs 64
  // bytes a row, not 80.
  if (!output || !yuyv || !lumaR || !chromaR || width < 0 || height < 0 || stride < 2 * (width / 16 * 16))
    return false;
  const int across = width / 16, down = height / 16;
  // The view is measured in 4-byte samples of two pixels: 8 a macroblock across, with the byte
  // stride divided by 4.
  std::unique_ptr<NBase::CKWImageImplBase> source(
      NBase::CreateYUYVView(static_cast<uint8_t*>(yuyv), across * 8, down * 16, stride / 4));
  std::unique_ptr<NBase::CKWImageImplBase> blocks(NBase::CreateNewImageBase(8, across, down));
  NBase::ConvertYUYVTo420Block(static_cast<const NBase::TCKWImageImpl<NBase::TTYUYV>&>(*source),
                               static_cast<NBase::TCKWImageImpl<NBase::TTYUV420Block>&>(*blocks));
  TBlockImageView view{reinterpret_cast<const NBase::TTYUV420Block*>(blocks->GetPtr()), blocks->GetStride(), across,
                       down};
  // The capacity is derived from the picture size, so the caller's buffer must really be that
  // large.
  const int size = Compress_YUV420BlockImage(output, MaxBlockStreamBytes(width, height), view, lumaR, chromaR, quality);
  if (size <= 0)
    return false;
  outputSize = size;
  return true;
}

int ComputeYUYVCompressedMaxBytes(int width, int height) {
  // Clamped to the largest int, as the size_t bound could otherwise turn negative in the cast.
  return static_cast<int>(std::min<size_t>(MaxBlockStreamBytes(width, height), 0x7FFFFFFF));
}

bool GetDecompressedImageParams(int& width, int& height, const void* stream, int scaleDown) {
  if (stream == nullptr || scaleDown < 1)
    return false;
  const auto* p = static_cast<const uint8_t*>(stream);
  // The header is read without a length, so the buffer must hold a whole one. The division
  // truncates: 150 at scale 4 gives 37.
  width = static_cast<int>(Get32(p, kWidth)) / scaleDown;
  height = static_cast<int>(Get32(p, kHeight)) / scaleDown;
  return true;
}

int ComputeYUYVScanBytes(int width) { return 2 * width; }

} // namespace NCompress

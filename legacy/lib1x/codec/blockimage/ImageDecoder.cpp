/*
 * Decodes a block stream into a caller's sample array, at full size or reduced. The public entries
 * pick a pixel format number and pass through Decode, which checks the header and the destination,
 * Huffman-decodes the streams it needs into memory, and then walks the macroblock rows group by
 * group. Each group takes its DC values and then its layers from the running positions in those
 * streams, so groups must be decoded in order. Each macroblock is then dequantized and
 * transformed, and stored by ConvertBlock, a plain copy or WriteReduced.
 */
#include "legacy/lib1x/codec/blockimage/ImageDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "legacy/lib1x/codec/blockimage/BlockStream.h"
#include "legacy/lib1x/codec/blockimage/BlockTransform.h"
#include "legacy/lib1x/codec/blockimage/EntropyCoding.h"
#include "legacy/lib1x/codec/blockimage/QuantTables.h"
#include "legacy/lib1x/image/ImageConvert.h"

namespace NCompress {
namespace {

using namespace BlockStream;

// Values per macroblock in each of the six streams: 4 Y, 1 U and 1 V DC values, then 3, 12 and 48
// further values for each of the 6 blocks (18, 72, 288). With its DC a block has 1 + 3 + 12 + 48 =
// 64 values.
constexpr int kValuesPerMacroblock[6] = {4, 1, 1, 18, 72, 288};

// Streams a scale-down reads: 3 at 8, 4 at 4, 5 at 2, all 6 at 1.
int StreamsUsed(int s) { return s == 1 ? 6 : s == 2 ? 5 : s == 4 ? 4 : 3; }

// One stream after Huffman decoding. `pos` is how far the groups so far have read, and `present`
// stays false for a layer that was dropped or that the scale-down doesn't need.
struct TDecodedStream {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  bool present = false;
};

// Reads the table at `tableAt` and decodes `count` symbols from the coded stream at `streamAt`.
bool DecodeStream(const uint8_t* p, size_t size, uint32_t tableAt, uint32_t streamAt, uint32_t count,
                  THuffmanDecodeTree& tree, bool readTable, TDecodedStream& out) {
  // With readTable false the tree left by the previous call is used again, which is how streams 1
  // and 2 share the table read for stream 0.
  if (readTable) {
    if (tableAt < kHeaderBytes || tableAt >= size)
      return false;
    uint16_t counts[256];
    if (ReadHuffmanTable(p + tableAt, size - tableAt, counts) < 0)
      return false;
    BuildHuffmanDecodeTree(counts, tree);
  }
  // A symbol takes at least one bit, so a count above 8 per remaining byte cannot be met. Testing
  // this first also bounds the resize below by the stream's real length.
  if (streamAt < kHeaderBytes || streamAt >= size || uint64_t{count} > uint64_t{size - streamAt} * 8)
    return false;
  out.bytes.resize(count);
  out.present = true;
  return DecodeHuffmanSymbols(p + streamAt, size - streamAt, tree, count, out.bytes.data());
}

struct TMacroblock {
  alignas(32) int16_t block[6][64];
};

// Samples across and rows down that one macroblock takes in the destination.
void MacroblockSamples(int format, int s, int& across, int& down) {
  // A macroblock covers m x m output pixels: 16, 8, 4 or 2 a side. A sample of formats 4 and 5
  // holds two pixels, so across is halved, and one of format 8 holds the whole macroblock.
  const int m = 16 / s;
  down = format == 8 ? 1 : m;
  across = format == 8 ? 1 : (format == 4 || format == 5) ? m / 2 : m;
}

// The rounded mean (truncating towards zero) of n x n transformed samples, back to a byte.
inline uint8_t Mean(const int16_t* block, int x0, int y0, int n) {
  int sum = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      sum += block[8 * (y0 + y) + x0 + x];
  // The added half and the truncation treat signs differently: for n = 2 a sum of 7 gives 9 / 4 =
  // 2 and so 130, while -7 gives -5 / 4 = -1 and so 127.
  const int area = n * n;
  return static_cast<uint8_t>(std::clamp((sum + area / 2) / area + 128, 0, 255));
}

// Handles s of 2, 4 and 8 only, where m is at most 8 and fits the arrays. All the means are taken
// first, because the packed formats need the chroma of two neighbouring pixels at once.
void WriteReduced(const TMacroblock& mb, int format, int s, uint8_t* first, intptr_t pitch) {
  const int m = 16 / s;
  uint8_t Y[8][8], U[8][8], V[8][8];
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < m; ++x) {
      const int lx = x * s, ly = y * s;
      // Finds the luminance block and the place inside it. At s = 2, pixel x = 5, y = 1 starts at
      // luma 10, 2, which is block 1 at column 2, row 2.
      Y[y][x] = Mean(mb.block[(ly / 8) * 2 + lx / 8], lx % 8, ly % 8, s);
      if (s == 2) {
        U[y][x] = Mean(mb.block[4], x, y, 1);
        V[y][x] = Mean(mb.block[5], x, y, 1);
      } else {
        // Chroma has half the resolution, so s luma samples span s / 2 chroma samples: at s = 4
        // pixel x = 3 averages columns 6 and 7.
        U[y][x] = Mean(mb.block[4], x * s / 2, y * s / 2, s / 2);
        V[y][x] = Mean(mb.block[5], x * s / 2, y * s / 2, s / 2);
      }
    }
  for (int y = 0; y < m; ++y) {
    uint8_t* row = first + y * pitch;
    for (int x = 0; x < m; ++x) {
      if (format == 2) {
        uint32_t rgb = YUVToRGBSample(Y[y][x], U[y][x], V[y][x]);
        std::memcpy(row + 4 * x, &rgb, 4);
      } else if (format == 3) {
        row[4 * x] = Y[y][x], row[4 * x + 1] = U[y][x], row[4 * x + 2] = V[y][x];
      } else if (x % 2 == 0) {
        // Two pixels share one chroma pair, the mean of both with halves rounded up: 100 and 101
        // give 101.
        const uint8_t u = static_cast<uint8_t>((U[y][x] + U[y][x + 1] + 1) / 2);
        const uint8_t v = static_cast<uint8_t>((V[y][x] + V[y][x + 1] + 1) / 2);
        uint8_t* p = row + 2 * x;
        if (format == 4)
          p[0] = Y[y][x], p[1] = u, p[2] = Y[y][x + 1], p[3] = v;
        else
          p[0] = u, p[1] = Y[y][x], p[2] = v, p[3] = Y[y][x + 1];
      }
    }
  }
}

bool Decode(int format, const NBase::TKWSampleArray& target, const void* streamPtr, size_t size, int s) {
  // Tested before anything else because later steps divide by s, and StreamsUsed would treat an
  // unknown value like 8.
  if (s != 1 && s != 2 && s != 4 && s != 8)
    return false;
  if (format == 8 && s != 1)
    return false; // no placement of reduced values in 4:2:0 blocks
  if (streamPtr == nullptr || size < kHeaderBytes)
    return false;
  const auto* p = static_cast<const uint8_t*>(streamPtr);
  const int mode = static_cast<int16_t>(Get16(p, kTableMode));
  const int quality = static_cast<int16_t>(Get16(p, kQuality));
  const auto version = static_cast<int32_t>(Get32(p, kVersion));
  int16_t luma[64], chroma[64];
  if (mode == 0) {
    ScaleQuantTable(quality, BaseLumaTable(), luma);
    ScaleQuantTable(quality, BaseChromaTable(), chroma);
  } else if (mode == 1) {
    // The stream's version decides which table set is asked for: the zigzag sets below 2, the
    // others from 2 on.
    const bool natural = version >= 2;
    MakeDecoderQuantTable(natural ? TQuantSet::Luma : TQuantSet::LumaZigzag, quality, luma, version);
    MakeDecoderQuantTable(natural ? TQuantSet::Chroma : TQuantSet::ChromaZigzag, quality, chroma, version);
  } else {
    return false;
  }
  const auto G = static_cast<int32_t>(Get32(p, kGroup));
  const auto W = static_cast<int32_t>(Get32(p, kWidth)), H = static_cast<int32_t>(Get32(p, kHeight));
  if (G < 1 || W < 0 || H < 0)
    return false;
  // Only whole macroblocks count: a width of 40 gives 2 columns, and the last 8 pixels are never
  // written.
  const int cols = W / 16, rows = H / 16;
  int across, down;
  MacroblockSamples(format, s, across, down);
  // The products are taken in 64 bits so that a huge header size cannot wrap round and pass. dx
  // and dy count samples, not pixels.
  if (target.ptr == nullptr || target.stride < 0 || int64_t{cols} * across > target.dx ||
      int64_t{rows} * down > target.dy || target.dx > target.stride)
    return false;
  // A picture smaller than one macroblock in either direction succeeds with nothing written, and
  // its streams are not examined.
  if (cols == 0 || rows == 0)
    return true;

  // Every used stream Huffman-decoded whole, and long enough for every macroblock, before any write.
  const uint64_t macroblocks = uint64_t(cols) * rows;
  TDecodedStream streams[6];
  THuffmanDecodeTree tree;
  for (int k = 0; k < StreamsUsed(s); ++k) {
    const uint32_t at = Get32(p, kStreamOffset + 4 * k);
    if (k >= 3 && at == 0)
      continue; // layer dropped: its coefficients are zero
    const uint32_t count = Get32(p, kSymbolCount + 4 * k);
    // Six streams use four tables: streams 0-2 use table 0, and streams 3, 4 and 5 use tables 1, 2
    // and 3.
    const int table = k < 3 ? 0 : k - 2;
    if (!DecodeStream(p, size, Get32(p, kTableOffset + 4 * table), at, count, tree, k == 0 || k >= 3, streams[k]))
      return false;
    // A DC value takes at least one symbol, a run-length group at least one symbol a group.
    if (k < 3 && count < macroblocks * kValuesPerMacroblock[k])
      return false;
  }

  // Groups restart at each macroblock row, so none is longer than cols. The limit also keeps a
  // huge G from sizing the buffers below.
  const int g = std::min(G, cols);
  std::vector<int16_t> dc(size_t(g) * 6), layer[3] = {std::vector<int16_t>(size_t(g) * 18),
                                                      std::vector<int16_t>(size_t(g) * 72),
                                                      std::vector<int16_t>(size_t(g) * 288)};
  std::vector<int16_t> yDcs(size_t(g) * 4), uDcs(static_cast<size_t>(g)), vDcs(static_cast<size_t>(g));
  // Set to zero once, before both loops; nothing here resets them at the start of a group or row.
  int16_t predictor[3] = {};
  const bool allBands = streams[3].present && streams[4].present && streams[5].present;
  const int sampleSize = NBase::GetSampleSize(format);
  const intptr_t pitch = intptr_t{target.stride} * sampleSize;
  TMacroblock mb;
  NBase::TTYUV420Block block;

  for (int my = 0; my < rows; ++my) {
    for (int mx0 = 0; mx0 < cols; mx0 += g) {
      // The last group of a row may be shorter: 22 columns with g = 8 give groups of 8, 8 and 6.
      const int n = std::min(g, cols - mx0);
      auto& s1 = streams[0];
      auto& s2 = streams[1];
      auto& s3 = streams[2];
      long used;
      // Each call gets only the bytes left in its stream and returns how many it used, or a
      // negative number on failure. The position must advance by exactly that, or the next group
      // starts in the wrong place.
      if ((used = DecodeDcDiffs(s1.bytes.data() + s1.pos, s1.bytes.size() - s1.pos, predictor[0], 4 * n, yDcs.data())) < 0)
        return false;
      s1.pos += size_t(used);
      if ((used = DecodeDcDiffs(s2.bytes.data() + s2.pos, s2.bytes.size() - s2.pos, predictor[1], n, uDcs.data())) < 0)
        return false;
      s2.pos += size_t(used);
      if ((used = DecodeDcDiffs(s3.bytes.data() + s3.pos, s3.bytes.size() - s3.pos, predictor[2], n, vDcs.data())) < 0)
        return false;
      s3.pos += size_t(used);
      // Gathers the three separate DC lists into block order, six per macroblock: Y0 to Y3, then
      // U, then V.
      for (int k = 0; k < n; ++k) {
        std::copy(&yDcs[size_t(4 * k)], &yDcs[size_t(4 * k + 4)], &dc[size_t(6 * k)]);
        dc[size_t(6 * k + 4)] = uDcs[size_t(k)];
        dc[size_t(6 * k + 5)] = vDcs[size_t(k)];
      }
      for (int l = 0; l < 3; ++l) {
        TDecodedStream& st = streams[3 + l];
        if (!st.present)
          continue;
        const int count = n * kValuesPerMacroblock[3 + l];
        used = l < 2 ? DecodeByteRuns(st.bytes.data() + st.pos, st.bytes.size() - st.pos, count, layer[l].data())
                     : DecodeWordRuns(st.bytes.data() + st.pos, st.bytes.size() - st.pos, count, layer[l].data());
        if (used < 0)
          return false;
        st.pos += size_t(used);
      }
      for (int k = 0; k < n; ++k) {
        if (s == 8) {
          // DC alone: the same samples as the full inverse transform of the block, made cheaply.
          for (int b = 0; b < 6; ++b) {
            // Dequantizes the DC with rounding: a value of 20 and a step of 16 give (320 + 32) >>
            // 6 = 5.
            const auto c = static_cast<int16_t>((int32_t{dc[size_t(6 * k + b)]} * (b < 4 ? luma : chroma)[0] + 32) >> 6);
            InverseTransformDcOnly(c, mb.block[b]);
          }
          uint8_t* first = target.ptr + my * down * pitch + intptr_t{mx0 + k} * across * sampleSize;
          WriteReduced(mb, format, s, first, pitch);
          continue;
        }
        for (int b = 0; b < 6; ++b) {
          int16_t* out = mb.block[b];
          // The block's index within the group, which finds its values in each layer. For k = 1
          // and b = 2 it is 8, so its 12 values in layer[1] start at 96.
          const int vb = 6 * k + b;
          if (allBands) {
            // Every band holds its values: the block is their permutation.
            int16_t bands[64];
            bands[0] = dc[size_t(vb)];
            std::copy_n(&layer[0][size_t(vb) * 3], 3, bands + 1);
            std::copy_n(&layer[1][size_t(vb) * 12], 12, bands + 4);
            std::copy_n(&layer[2][size_t(vb) * 48], 48, bands + 16);
            FromBandOrder(bands, out);
          } else {
            // mb is reused for every macroblock, so without this fill the positions of an absent
            // layer would keep the previous macroblock's samples. Reduced outputs at 2 and 4 come
            // this way too, since they never load the last layer.
            std::fill(out, out + 64, int16_t{0});
            out[0] = dc[size_t(vb)];
            if (streams[3].present)
              for (int i = 0; i < 3; ++i)
                out[kLayer2Order[i]] = layer[0][size_t(vb) * 3 + size_t(i)];
            if (streams[4].present)
              for (int i = 0; i < 12; ++i)
                out[kLayer3Order[i]] = layer[1][size_t(vb) * 12 + size_t(i)];
            if (streams[5].present)
              for (int i = 0; i < 48; ++i)
                out[kLayer4Order[i]] = layer[2][size_t(vb) * 48 + size_t(i)];
          }
        }
        // Blocks 0-1 and 2-3 share the luminance steps, 4-5 the chrominance ones.
        for (int b = 0; b < 6; b += 2)
          DequantizeInverseTransformPair(mb.block[b], b < 4 ? luma : chroma, mb.block[b]);
        uint8_t* first = target.ptr + my * down * pitch + intptr_t{mx0 + k} * across * sampleSize;
        if (s == 1) {
          ClampMacroblock(&mb.block[0][0], reinterpret_cast<uint8_t*>(&block));
          if (format == 8)
            std::memcpy(first, &block, sizeof block);
          else
            NBase::ConvertBlock(block, {target.stride, first, across, 16}, format);
        } else {
          WriteReduced(mb, format, s, first, pitch);
        }
      }
    }
  }
  return true;
}

} // namespace

// Fixed point with 8 fractional bits. The constants fold in the chroma offset of 128, for example
// 359 * 128 = 45952. For y = 100, u = 128, v = 200, red is 51448 >> 8 = 200.
uint32_t YUVToRGBSample(int y, int u, int v) {
  const int r = std::clamp((256 * y + 359 * v - 45952) >> 8, 0, 255);
  const int g = std::clamp((256 * y - 88 * u - 183 * v + 34688) >> 8, 0, 255);
  const int b = std::clamp((256 * y + 454 * u - 58112) >> 8, 0, 255);
  return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16;
}

bool Decompress_RGBImage(const NBase::TKWSampleArray& t, const void* stream, size_t size, int s) { return Decode(2, t, stream, size, s); }
bool Decompress_YUVImage(const NBase::TKWSampleArray& t, const void* stream, size_t size, int s) { return Decode(3, t, stream, size, s); }
bool Decompress_YUYVImage(const NBase::TKWSampleArray& t, const void* stream, size_t size, int s) { return Decode(4, t, stream, size, s); }
bool Decompress_UYVYImage(const NBase::TKWSampleArray& t, const void* stream, size_t size, int s) { return Decode(5, t, stream, size, s); }
bool Decompress_YUV420BlockImage(const NBase::TKWSampleArray& t, const void* stream, size_t size, int s) {
  return Decode(8, t, stream, size, s);
}

bool DecompressImage(int format, const NBase::TKWSampleArray& target, const void* stream, size_t size, int s) {
  // Decode does not check the format itself, and its reduced output would store an unknown number
  // in the layout of format 5.
  if (format != 2 && format != 3 && format != 4 && format != 5 && format != 8)
    return false;
  return Decode(format, target, stream, size, s);
}

bool Decompress_YUYVImage_Ptr(void* output, int width, int height, int stride, void* stream, int s) {
  if (stride % 4 != 0 || stream == nullptr || output == nullptr || s < 1 || width < 0 || height < 0)
    return false;
  const auto* p = static_cast<const uint8_t*>(stream);
  const auto W = static_cast<int32_t>(Get32(p, kWidth)), H = static_cast<int32_t>(Get32(p, kHeight));
  const NBase::TKWSampleArray view{stride / 4, static_cast<uint8_t*>(output), width / 2, height};
  // A YUYV sample covers two pixels, so the width is compared as 2 * dx and an odd W / s is
  // refused. A scale such as 3 can pass here and is then refused by Decode.
  if (W / s != 2 * view.dx || H / s != view.dy)
    return false;
  return Decode(4, view, stream, Get32(p, kTotal), s);
}

} // namespace NCompress

namespace NBase {

void FillSamples32(const TKWSampleArray& samples, uint32_t value) {
  for (int y = 0; y < samples.dy; ++y) {
    // The stride counts samples, hence the factor 4. Samples between dx and the stride keep their
    // values.
    uint8_t* row = samples.ptr + intptr_t{y} * samples.stride * 4;
    for (int x = 0; x < samples.dx; ++x)
      std::memcpy(row + 4 * x, &value, 4);
  }
}

} // namespace NBase

/*
 * Converts 1.x images between pixel formats and reduces them in size. ConvertToNew looks up a
 * route of one to three kernels for the pair of formats, makes the images of all steps and runs
 * the kernels from one to the next. The other public functions work on images the caller has
 * already made, and test sizes before they write. The kernels test little themselves and rely on
 * those earlier checks. The flag gSimd chooses between vector and scalar code for the block
 * conversions. Some means truncate and others round, and this shows in the output, so the
 * averaging loops are not interchangeable.
 */
#include "legacy/lib1x/image/ImageConvert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "main/lib/base/image_convert/image_convert_packed422.h"
#include "main/lib/base/image_convert/image_convert_toyuyv_impl.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KW_LIB1X_X86 1
#endif

namespace NBase {

namespace {

[[noreturn]] void NotOffered() { throw EFormat(TSourceLocation::At("KWImage_Impl", 160)); }

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// B, G, R of a Y, U, V; the fourth byte is left as it is.
void StoreRGB(uint8_t* s, int Y, int U, int V) {
  // 58112 is 454 * 128, 45952 is 359 * 128 and 34688 is (88 + 183) * 128, so chroma 128 adds
  // nothing and Y comes through unchanged. The shift rounds down before clamping: Y = 100, U = 255
  // gives 100 + floor(57658 / 256) = 325, stored as 255.
  s[0] = Clamp((256 * Y + 454 * U - 58112) >> 8);
  s[1] = Clamp((256 * Y - 88 * U - 183 * V + 34688) >> 8);
  s[2] = Clamp((256 * Y + 359 * V - 45952) >> 8);
}

// Y, U and V of the 16 x 16 pixels of a block, chroma repeated over its 2 x 2 pixels.
struct TPlanes {
  uint8_t y[16][16], u[16][16], v[16][16];
};

void Expand(const TTYUV420Block& block, TPlanes& p) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // The four 8 x 8 luma blocks lie in the order top left, top right, bottom left, bottom
      // right. Pixel x = 10, y = 3 reads y[1][26] and chroma sample 13.
      p.y[y][x] = block.y[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
      p.u[y][x] = block.u[(y / 2) * 8 + x / 2];
      p.v[y][x] = block.v[(y / 2) * 8 + x / 2];
    }
}

// Inside the block, pixels straddling four chroma samples weigh them 9, 3, 3, 1, nearest first.
void Interpolate(const uint8_t (&c)[64], uint8_t (&out)[16][16]) {
  // Stopping one pixel short of each side keeps ox and oy within 0-7; y = 15 would ask for chroma
  // row 8. The outer rows and columns of out are not written and keep what Expand put there, so
  // Expand must run first.
  for (int y = 1; y < 15; ++y)
    for (int x = 1; x < 15; ++x) {
      // A chroma sample covers two rows, and the odd one is nearer the next sample: y = 4 and y =
      // 5 both have ny = 2, with oy = 1 and oy = 3. With 100 nearest, 120 twice and 140 on the
      // diagonal the result is (900 + 360 + 360 + 140 + 8) >> 4 = 110.
      const int ny = y / 2, oy = y % 2 ? ny + 1 : ny - 1;
      const int nx = x / 2, ox = x % 2 ? nx + 1 : nx - 1;
      out[y][x] = static_cast<uint8_t>(
          (9 * c[ny * 8 + nx] + 3 * c[ny * 8 + ox] + 3 * c[oy * 8 + nx] + c[oy * 8 + ox] + 8) >> 4);
    }
}

void SmoothRows(uint8_t (&c)[16][16]) {
  // Blends rows 1 with 2, 3 with 4 and 5 with 6; the other rows keep the chroma Expand gave them.
  for (int r = 1; r <= 5; r += 2)
    for (int x = 0; x < 16; ++x) {
      c[r][x] = static_cast<uint8_t>((3 * c[r][x] + c[r + 1][x] + 2) >> 2);
      // Uses c[r][x] after the line above has changed it, so the order matters: 100 over 120
      // becomes 105, then (360 + 105 + 2) >> 2 = 116, where the unchanged 100 would give 115.
      c[r + 1][x] = static_cast<uint8_t>((3 * c[r + 1][x] + c[r][x] + 2) >> 2);
    }
}


#ifdef KW_LIB1X_X86
bool HasAvx2() {
  __builtin_cpu_init(); // the choice below is made before main
  return __builtin_cpu_supports("avx2");
}

// Read without locking by the block conversions, so UseSimdConversions must not be called while
// another thread converts. A conversion run by an earlier static initializer still sees false and
// takes the scalar path.
bool gSimd = HasAvx2();

// Row y of an interpolated chroma plane: rows 0 and 15 and columns 0 and 15 keep the nearest value.
__attribute__((target("avx2"), always_inline)) inline __m256i Smooth(const __m256i* n, const __m256i* h, int y, __m256i edges) {
  // Rows 0 and 15 must leave early: the neighbour index below would be -1 or 8, outside the eight
  // rows.
  if (y == 0)
    return n[0];
  if (y == 15)
    return n[7];
  const int ny = y / 2, oy = y % 2 ? ny + 1 : ny - 1;
  // h already holds 3 near + other along the row, so 3 h[ny] + h[oy] gives the weights 9, 3, 3, 1.
  // The largest sum with its rounding term, 16 * 255 + 8 = 4088, fits a 16-bit word. The blend
  // then puts the plain near value back in columns 0 and 15.
  const __m256i i = _mm256_add_epi16(_mm256_add_epi16(h[ny], _mm256_slli_epi16(h[ny], 1)), h[oy]);
  return _mm256_blendv_epi8(_mm256_srli_epi16(_mm256_add_epi16(i, _mm256_set1_epi16(8)), 4), n[ny], edges);
}

// 16 words to 16 bytes, clamped to 0-255.
__attribute__((target("avx2"), always_inline)) inline __m128i Bytes(__m256i w) {
  // The halves are split before packing because a 256-bit pack works within each 128-bit lane and
  // would leave the pixels out of order.
  return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

// The block to RGB with the same integer forms as the scalar code: with u = U - 128 and v = V - 128
// (454 U - 58112) >> 8 = floor(454 u / 256) = mulhi(64 u, 1816), likewise 359 v with 1436, and the
// green term -88 u - 183 v (the constant 34688 cancels) in 32 bits; 256 Y adds Y after the shift.
__attribute__((target("avx2"))) void BlockToRGBAvx2(const TTYUV420Block& block, uint8_t* out, intptr_t pitch) {
  // Chroma rows widened to 16 pixels: near = each value twice, h = 3 near + the other neighbour.
  const __m128i nearIdx = _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  // Even pixels take the sample left of their own, odd ones the sample to the right: pixel 4 pairs
  // sample 2 with 1, pixel 5 pairs 2 with 3. Pixels 0 and 15 repeat their own, and the edges mask
  // replaces their result.
  const __m128i otherIdx = _mm_setr_epi8(0, 1, 0, 2, 1, 3, 2, 4, 3, 5, 4, 6, 5, 7, 6, 7);
  const __m256i edges = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
  __m256i nu[8], nv[8], hu[8], hv[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i cu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block.u + 8 * r));
    const __m128i cv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block.v + 8 * r));
    nu[r] = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cu, nearIdx));
    nv[r] = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cv, nearIdx));
    const __m256i ou = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cu, otherIdx));
    const __m256i ov = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cv, otherIdx));
    hu[r] = _mm256_add_epi16(_mm256_add_epi16(nu[r], _mm256_slli_epi16(nu[r], 1)), ou);
    hv[r] = _mm256_add_epi16(_mm256_add_epi16(nv[r], _mm256_slli_epi16(nv[r], 1)), ov);
  }
  const __m256i c128 = _mm256_set1_epi16(128);
  // 64 u stays within 16 bits (-8192 to 8128), while 454 u would not. For u = 127, 8128 * 1816 /
  // 65536 = 225.2 is floored to 225, as in StoreRGB.
  const __m256i kB = _mm256_set1_epi16(1816), kR = _mm256_set1_epi16(1436);
  // The low word -88 meets u and the high word -183 meets v, since the unpacks below put u first.
  // The sum can reach 271 * 128 = 34688, past a signed word, hence the 32-bit step.
  const __m256i kG = _mm256_set1_epi32((-183 << 16) | (-88 & 0xFFFF));
  const __m128i spare = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (int y = 0; y < 16; ++y, out += pitch) {
    const uint8_t* yl = block.y[(y / 8) * 2] + (y % 8) * 8;
    const __m128i y8 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yl)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(yl + 64)));
    const __m256i Y = _mm256_cvtepu8_epi16(y8);
    const __m256i u = _mm256_sub_epi16(Smooth(nu, hu, y, edges), c128), v = _mm256_sub_epi16(Smooth(nv, hv, y, edges), c128);
    const __m256i B = _mm256_add_epi16(Y, _mm256_mulhi_epi16(_mm256_slli_epi16(u, 6), kB));
    const __m256i R = _mm256_add_epi16(Y, _mm256_mulhi_epi16(_mm256_slli_epi16(v, 6), kR));
    const __m256i gl = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), kG), 8);
    const __m256i gh = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), kG), 8);
    // packs_epi32 joins gl and gh lane by lane, which undoes the lane-wise unpack above, so the
    // pixels are back in order.
    const __m256i G = _mm256_add_epi16(Y, _mm256_packs_epi32(gl, gh));
    const __m128i b8 = Bytes(B), g8 = Bytes(G), r8 = Bytes(R);
    const __m128i bgLo = _mm_unpacklo_epi8(b8, g8), bgHi = _mm_unpackhi_epi8(b8, g8);
    const __m128i rLo = _mm_unpacklo_epi8(r8, _mm_setzero_si128()), rHi = _mm_unpackhi_epi8(r8, _mm_setzero_si128());
    const __m128i px[4] = {_mm_unpacklo_epi16(bgLo, rLo), _mm_unpackhi_epi16(bgLo, rLo), _mm_unpacklo_epi16(bgHi, rHi),
                           _mm_unpackhi_epi16(bgHi, rHi)};
    for (int k = 0; k < 4; ++k) {
      auto* d = reinterpret_cast<__m128i*>(out + 16 * k);
      _mm_storeu_si128(d, _mm_or_si128(px[k], _mm_and_si128(_mm_loadu_si128(d), spare))); // byte 3 kept
    }
  }
}

// One macroblock from 16 YUYV rows: Y of each half row to its 8 x 8 block, the chroma of a row
// pair averaged rounding up (pavgb is exactly (a + b + 1) >> 1).
__attribute__((target("avx2"))) void YUYVToBlockAvx2(const uint8_t* const* rows, TTYUV420Block& out) {
  const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 5, 9, 13, 3, 7, 11, 15);
  __m128i prevA = _mm_setzero_si128(), prevB = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[y])), split);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[y] + 16)), split);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.y[(y / 8) * 2] + (y % 8) * 8), a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.y[(y / 8) * 2 + 1] + (y % 8) * 8), b);
    if (y % 2) {
      const __m128i uv = _mm_unpackhi_epi32(_mm_avg_epu8(prevA, a), _mm_avg_epu8(prevB, b));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out.u + (y / 2) * 8), uv);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out.v + (y / 2) * 8), _mm_unpackhi_epi64(uv, uv));
    }
    prevA = a, prevB = b;
  }
}
// Rows 2 pair and 2 pair + 1 of a row of macroblocks, read in address order: each block's two luma
// rows and its chroma row `pair`, the same bytes as the kernel above.
__attribute__((target("avx2"))) void YUYVRowPairToBlocksAvx2(const uint8_t* upper, const uint8_t* lower, TTYUV420Block* out,
                                                             int blocks, int pair) {
  // Turns 16 bytes of YUYV into eight Y, four U and four V. The low half is then finished luma,
  // and one unpackhi_epi32 of the left and right averages lines up eight U followed by eight V.
  const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 5, 9, 13, 3, 7, 11, 15);
  // pair must be 0-7. Pair 5 covers rows 10 and 11: q = 2 selects the lower luma blocks and at =
  // 16 their rows 2 and 3.
  const int q = (pair / 4) * 2, at = (pair % 4) * 16;
  for (int bx = 0; bx < blocks; ++bx, upper += 32, lower += 32, ++out) {
    const __m128i a0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper)), split);
    const __m128i a1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 16)), split);
    const __m128i b0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower)), split);
    const __m128i b1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 16)), split);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->y[q] + at), _mm_unpacklo_epi64(a0, b0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->y[q + 1] + at), _mm_unpacklo_epi64(a1, b1));
    const __m128i uv = _mm_unpackhi_epi32(_mm_avg_epu8(a0, b0), _mm_avg_epu8(a1, b1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out->u + pair * 8), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out->v + pair * 8), _mm_unpackhi_epi64(uv, uv));
  }
}
#else
bool gSimd = false;
#endif
} // namespace

// Returns the previous setting, so a caller can switch the kernels off and restore them later.
// Asking for them on a processor without AVX2 leaves them off; on other platforms the call has no
// effect and returns false.
bool UseSimdConversions(bool enabled) {
#ifdef KW_LIB1X_X86
  const bool was = gSimd;
  gSimd = enabled && HasAvx2();
  return was;
#else
  (void)enabled;
  return false;
#endif
}

// Writes the 16 x 16 pixels of one block. Chroma depends on the format: gray drops it, YUV repeats
// it, RGB interpolates it inside the block, and the packed forms smooth some rows. Neighbouring
// blocks are never consulted. The extent of target is not checked, so it must hold the whole
// block; its stride counts samples, not bytes.
void ConvertBlock(const TTYUV420Block& block, const TKWSampleArray& target, int format) {
#ifdef KW_LIB1X_X86
  if (format == pfRGB && gSimd)
    return BlockToRGBAvx2(block, target.ptr, static_cast<intptr_t>(target.stride) * 4);
#endif
#if KWLIB_CONVERT_SSE2
  // The current library's macroblock writers have the same row smoothing (the same layout of block).
  static_assert(sizeof(TTYUV420Block) == sizeof(kwlib::TTYUV420Block));
  // The assert compares sizes only. The cast also needs the planes in the same order, so a change
  // to either struct has to be matched in the other.
  const auto& same = reinterpret_cast<const kwlib::TTYUV420Block&>(block);
  if (format == pfYUYV && gSimd)
    return kwlib::convert::sse2::BlockToPacked422<false>(target.ptr, static_cast<std::ptrdiff_t>(target.stride) * 4, same);
  if (format == pfUYVY && gSimd)
    return kwlib::convert::sse2::BlockToPacked422<true>(target.ptr, static_cast<std::ptrdiff_t>(target.stride) * 4, same);
#endif
  TPlanes p;
  Expand(block, p);
  const int ss = GetSampleSize(format);
  auto row = [&](int y) { return target.ptr + static_cast<intptr_t>(y) * target.stride * ss; };
  switch (format) {
  case pfGray:
    for (int y = 0; y < 16; ++y)
      std::memcpy(row(y), p.y[y], 16);
    return;
  case pfYUV:
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        uint8_t* s = row(y) + 4 * x;
        s[0] = p.y[y][x], s[1] = p.u[y][x], s[2] = p.v[y][x];
      }
    return;
  case pfRGB:
    Interpolate(block.u, p.u);
    Interpolate(block.v, p.v);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        StoreRGB(row(y) + 4 * x, p.y[y][x], p.u[y][x], p.v[y][x]);
      }
    return;
  case pfYUYV:
  case pfUYVY: {
    SmoothRows(p.u);
    SmoothRows(p.v);
    const bool yuyv = format == pfYUYV;
    for (int y = 0; y < 16; ++y)
      for (int k = 0; k < 8; ++k) {
        uint8_t* s = row(y) + 4 * k;
        const uint8_t y0 = p.y[y][2 * k], y1 = p.y[y][2 * k + 1], u = p.u[y][2 * k], v = p.v[y][2 * k];
        if (yuyv)
          s[0] = y0, s[1] = u, s[2] = y1, s[3] = v;
        else
          s[0] = u, s[1] = y0, s[2] = v, s[3] = y1;
      }
    return;
  }
  default:
    NotOffered();
  }
}

// Fills blocks the caller has already made. A block covers 8 YUYV samples by 16 rows, so a 64 x 32
// source (32 samples by 32 rows) needs exactly 4 x 2 blocks; other sizes throw ERange before
// anything is written.
void ConvertYUYVTo420Block(const TCKWImageImpl<TTYUYV>& source, TCKWImageImpl<TTYUV420Block>& target) {
  if (source.GetDxInPixels() % 16 || source.GetDyInPixels() % 16 ||
      target.GetDxInSamples() * 8 != source.GetDxInSamples() || target.GetDyInSamples() * 16 != source.GetDyInSamples())
    throw ERange(TSourceLocation::At("KWImage_Impl", 584));
  const intptr_t pitch = source.GetScanlineSize();
#ifdef KW_LIB1X_X86
  if (gSimd) {
    for (int by = 0; by < target.GetDyInSamples(); ++by)
      for (int pair = 0; pair < 8; ++pair) {
        const uint8_t* upper = source.GetPtr() + (by * 16 + 2 * pair) * pitch;
        YUYVRowPairToBlocksAvx2(upper, upper + pitch, target.Row(by), target.GetDxInSamples(), pair);
      }
    return;
  }
#endif
  for (int by = 0; by < target.GetDyInSamples(); ++by) {
    TTYUV420Block* out = target.Row(by);
    const uint8_t* rows[16];
    for (int y = 0; y < 16; ++y)
      rows[y] = source.GetPtr() + (by * 16 + y) * pitch;
    for (int bx = 0; bx < target.GetDxInSamples(); ++bx, ++out) {
#ifdef KW_LIB1X_X86
      if (gSimd) {
        YUYVToBlockAvx2(rows, *out);
        for (auto& row : rows)
          row += 32;
        continue;
      }
#endif
      for (int y = 0; y < 16; ++y) {
        const TTYUYV* in = source.Row(by * 16 + y) + bx * 8;
        uint8_t* left = out->y[(y / 8) * 2] + (y % 8) * 8;
        uint8_t* right = out->y[(y / 8) * 2 + 1] + (y % 8) * 8;
        for (int k = 0; k < 4; ++k) {
          left[2 * k] = in[k].y0, left[2 * k + 1] = in[k].y1;
          right[2 * k] = in[k + 4].y0, right[2 * k + 1] = in[k + 4].y1;
        }
      }
      for (int i = 0; i < 8; ++i) {
        const TTYUYV* a = source.Row(by * 16 + 2 * i) + bx * 8;
        const TTYUYV* b = source.Row(by * 16 + 2 * i + 1) + bx * 8;
        for (int j = 0; j < 8; ++j) {
          // Rounds halves up, as pavgb does in the vector kernel: 100 and 101 give 101. Truncating
          // here would make the result depend on the processor.
          out->u[i * 8 + j] = static_cast<uint8_t>((a[j].u + b[j].u + 1) >> 1);
          out->v[i * 8 + j] = static_cast<uint8_t>((a[j].v + b[j].v + 1) >> 1);
        }
      }
    }
  }
}

namespace {

// One target row of the halving: four samples from eight of each of two rows, sixteen bytes at a time.
void HalveRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int samples) {
  // i counts target samples and carries over from the vector loop to the scalar one, which does
  // the last 0 to 3, or the whole row without SSE2. Both truncate: 1 + 2 + 2 + 2 = 7 gives 1.
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= samples; i += 4) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i + 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i + 16));
    const __m128i r0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero)); // samples 0, 1
    const __m128i r1 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero)); // 2, 3
    const __m128i r2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero)); // 4, 5
    const __m128i r3 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero)); // 6, 7
    // unpacklo gathers samples 0 and 2 and unpackhi samples 1 and 3, so their sum holds the
    // horizontal pairs 0 + 1 and 2 + 3.
    const __m128i s01 = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(r0, r1), _mm_unpackhi_epi64(r0, r1)), 2);
    const __m128i s23 = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(r2, r3), _mm_unpackhi_epi64(r2, r3)), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packus_epi16(s01, s23));
  }
#endif
  for (; i < samples; ++i)
    for (int c = 0; c < 4; ++c)
      out[4 * i + c] = static_cast<uint8_t>((a[8 * i + c] + a[8 * i + 4 + c] + b[8 * i + c] + b[8 * i + 4 + c]) >> 2);
}

} // namespace

// Shrinks by 2^levels each way with truncated means over square groups of samples. The four bytes
// are averaged separately, so in a packed format at level 1 the first luma of a target sample is
// the mean of source pixels 0 and 2 on two rows, not of pixels 0 and 1.
void ScaleDownSamples(int levels, CKWImageImplBase& target, const CKWImageImplBase& source) {
  const int format = source.GetPixelFormat();
  if ((format != pfRGB && format != pfYUV && format != pfYUYV && format != pfUYVY) || target.GetPixelFormat() != format)
    throw EFormat(TSourceLocation::At("KWImage_Impl", 560));
  if (levels < 0 || levels > 30)
    throw ERange(TSourceLocation::At("KWImage_Impl", 584));
  const int block = 1 << levels;
  // Sizes divide with truncation: an RGB source 101 pixels wide at level 1 needs a target of 50,
  // and its last column goes unread. The 64-bit product cannot overflow, and the test keeps each
  // group inside the source row.
  if (target.GetDxInPixels() != source.GetDxInPixels() / block || target.GetDyInPixels() != source.GetDyInPixels() / block ||
      static_cast<int64_t>(target.GetDxInSamples()) * block > source.GetDxInSamples())
    throw ERange(TSourceLocation::At("KWImage_Impl", 584));
  if (source.GetPtr() == nullptr)
    return;
  const int dx = target.GetDxInSamples(), dy = target.GetDyInSamples();
  for (int y = 0; y < dy; ++y) {
    uint8_t* out = target.GetPtr(0, y);
    if (levels == 0) {
      std::memcpy(out, source.GetPtr(0, y), static_cast<size_t>(dx) * 4);
      continue;
    }
    if (levels == 1) {
      HalveRow(source.GetPtr(0, 2 * y), source.GetPtr(0, 2 * y + 1), out, dx);
      continue;
    }
    // A group has 4^levels samples, so the division is a shift by twice the level: 64 samples and
    // 6 bits at level 3. The sums are 64-bit because from level 13 on a sum can reach 255 * 2^26,
    // which no longer fits 32 bits.
    const int shift = 2 * levels;
    for (int x = 0; x < dx; ++x) {
      uint64_t sum[4] = {};
      for (int by = 0; by < block; ++by) {
        const uint8_t* s = source.GetPtr(x * block, y * block + by);
        for (int bx = 0; bx < block; ++bx)
          for (int c = 0; c < 4; ++c)
            sum[c] += s[4 * bx + c];
      }
      for (int c = 0; c < 4; ++c)
        out[4 * x + c] = static_cast<uint8_t>(sum[c] >> shift);
    }
  }
}

// Unlike ScaleDownSamples this rounds to nearest, halves up: 1, 2, 2, 1 give (6 + 2) >> 2 = 2,
// where truncation would give 1. Rows and columns beyond the last whole group are ignored.
void ReduceGray(const CKWImageImplBase& source, CKWImageImplBase& target, int factor) {
  if ((factor != 2 && factor != 4 && factor != 8 && factor != 16) || source.GetPixelFormat() != pfGray ||
      target.GetPixelFormat() != pfGray || target.GetDxInSamples() != source.GetDxInSamples() / factor ||
      target.GetDyInSamples() != source.GetDyInSamples() / factor)
    throw ERange(TSourceLocation::At("KWImage_Impl", 584));
  const int n = factor * factor;
  const int dx = target.GetDxInSamples();
  for (int ty = 0; ty < target.GetDyInSamples(); ++ty) {
    uint8_t* out = target.GetPtr(0, ty);
    if (factor == 2) {
      const uint8_t* a = source.GetPtr(0, 2 * ty);
      const uint8_t* b = source.GetPtr(0, 2 * ty + 1);
      for (int x = 0; x < dx; ++x)
        out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
      continue;
    }
    for (int x = 0; x < dx; ++x) {
      int sum = 0;
      for (int y = 0; y < factor; ++y) {
        const uint8_t* s = source.GetPtr(x * factor, ty * factor + y);
        for (int i = 0; i < factor; ++i)
          sum += s[i];
      }
      out[x] = static_cast<uint8_t>((sum + n / 2) / n);
    }
  }
}

namespace {

using TKernel = void (*)(const CKWImageImplBase&, CKWImageImplBase&);

// Both images of a kernel have the same size in pixels.
int W(const CKWImageImplBase& s) { return s.GetDxInPixels(); }
int H(const CKWImageImplBase& s) { return s.GetDyInPixels(); }

// Walks both images one sample per step but counts pixels, so it is right only where a sample is
// one pixel; packed and block formats need loops of their own. Target bytes that f does not write
// stay as they were.
template <class F>
void PerPixel(const CKWImageImplBase& s, CKWImageImplBase& d, F f) {
  const int ss = s.GetSampleSize(), ds = d.GetSampleSize();
  for (int y = 0; y < H(s); ++y) {
    const uint8_t* a = s.GetPtr(0, y);
    uint8_t* b = d.GetPtr(0, y);
    for (int x = 0; x < W(s); ++x, a += ss, b += ds)
      f(a, b);
  }
}

// The weights add up to 256, so equal B, G and R come back unchanged and no clamping is needed.
// Pure red gives (77 * 255) >> 8 = 76.
uint8_t LumaOf(const uint8_t* bgr) { return static_cast<uint8_t>((77 * bgr[2] + 150 * bgr[1] + 29 * bgr[0]) >> 8); }

// 0 gives 256, which the cast wraps to 0, and 1 gives 255. This relies on true being stored as 1:
// a 2 would come out as 254.
void BoolToGray(const CKWImageImplBase& s, CKWImageImplBase& d) {
  PerPixel(s, d, [](const uint8_t* a, uint8_t* b) { *b = static_cast<uint8_t>(256 - *a); });
}
void GrayToBool(const CKWImageImplBase& s, CKWImageImplBase& d) {
  PerPixel(s, d, [](const uint8_t* a, uint8_t* b) { *b = *a != 0; });
}
void GrayToRGB(const CKWImageImplBase& s, CKWImageImplBase& d) {
  PerPixel(s, d, [](const uint8_t* a, uint8_t* b) { b[0] = b[1] = b[2] = *a; });
}
void GrayToYUV(const CKWImageImplBase& s, CKWImageImplBase& d) {
  PerPixel(s, d, [](const uint8_t* a, uint8_t* b) { b[0] = *a, b[1] = b[2] = 128; });
}
void RGBToGray(const CKWImageImplBase& s, CKWImageImplBase& d) {
  PerPixel(s, d, [](const uint8_t* a, uint8_t* b) { *b = LumaOf(a); });
}
// The current library's rows have the same formulas (and write the spare byte 0), vectorised.
void RGBToYUV(const CKWImageImplBase& s, CKWImageImplBase& d) {
  for (int y = 0; y < H(s); ++y)
    kwlib::convert::RGBRowToYUV(s.GetPtr(0, y), d.GetPtr(0, y), W(s));
}
void YUVToGray(const CKWImageImplBase& s, CKWImageImplBase& d) {
  PerPixel(s, d, [](const uint8_t* a, uint8_t* b) { *b = a[0]; });
}
void YUVToRGB(const CKWImageImplBase& s, CKWImageImplBase& d) {
  for (int y = 0; y < H(s); ++y)
    kwlib::convert::YUVRowToRGB(s.GetPtr(0, y), d.GetPtr(0, y), W(s));
}

// 4:4:4 to 4:2:2: the chroma of each pixel pair averaged, rounding up.
template <bool Yuyv>
void YUVToPacked(const CKWImageImplBase& s, CKWImageImplBase& d) {
  for (int y = 0; y < d.GetDyInSamples(); ++y) {
    const uint8_t* a = s.GetPtr(0, y);
    uint8_t* b = d.GetPtr(0, y);
    int j = 0;
#if KWLIB_CONVERT_SSE2
    // The vector routine returns how many packed samples it has written, and the scalar loop goes
    // on from there. Its template flag selects UYVY, the reverse of Yuyv.
    j = kwlib::convert::sse2::YUVRowToPacked422<!Yuyv>(a, b, d.GetDxInSamples());
    a += 8 * j, b += 4 * j;
#endif
    for (; j < d.GetDxInSamples(); ++j, a += 8, b += 4) {
      const uint8_t u = static_cast<uint8_t>((a[1] + a[5] + 1) >> 1), v = static_cast<uint8_t>((a[2] + a[6] + 1) >> 1);
      if (Yuyv)
        b[0] = a[0], b[1] = u, b[2] = a[4], b[3] = v;
      else
        b[0] = u, b[1] = a[0], b[2] = v, b[3] = a[4];
    }
  }
}

// 4:2:2 to 4:4:4: the chroma between two samples weighed 3 to 1 towards the nearer one; the UYVY
// form computes the second pixel from the already weighed first.
template <bool Yuyv>
void PackedToYUV(const CKWImageImplBase& s, CKWImageImplBase& d) {
  // Luma sits at bytes 0 and 2 in YUYV and at 1 and 3 in UYVY, chroma at the other two; oy and oc
  // are the first of each.
  const int oy = Yuyv ? 0 : 1, oc = Yuyv ? 1 : 0;
  const int n = s.GetDxInSamples();
  for (int y = 0; y < s.GetDyInSamples(); ++y) {
    const uint8_t* a = s.GetPtr(0, y);
    uint8_t* b = d.GetPtr(0, y);
    for (int k = 0; k < n; ++k) {
      const uint8_t* p = a + 4 * k;
      uint8_t* q = b + 8 * k;
      q[0] = p[oy], q[4] = p[oy + 2];
      q[1] = q[5] = p[oc], q[2] = q[6] = p[oc + 2];
    }
    // The loop above gave both pixels of a sample their own chroma. This one replaces it in the
    // second pixel of sample k and the first of sample k + 1, so the first and last pixels of a
    // row keep theirs. Reading only the source stops a result from running on along the row.
    for (int k = 0; k + 1 < n; ++k)
      for (int c = 0; c < 2; ++c) {
        const int c0 = a[4 * k + oc + 2 * c], c1 = a[4 * k + 4 + oc + 2 * c];
        const int first = (3 * c0 + c1 + 2) >> 2;
        b[8 * k + 5 + c] = static_cast<uint8_t>(first);
        // For 100 followed by 120, first is 105; the next pixel is (100 + 360 + 2) >> 2 = 115 for
        // YUYV but (105 + 360 + 2) >> 2 = 116 for UYVY.
        b[8 * k + 9 + c] = static_cast<uint8_t>(((Yuyv ? c0 : first) + 3 * c1 + 2) >> 2);
      }
  }
}

// Has no size test of its own: ConvertToNew makes d only when the picture divides into whole
// blocks, so the reads for the last block stay inside s. Chroma is the mean of 2 x 2 pixels,
// rounded to nearest.
void YUVTo420Block(const CKWImageImplBase& s, CKWImageImplBase& d) {
  for (int by = 0; by < d.GetDyInSamples(); ++by)
    for (int bx = 0; bx < d.GetDxInSamples(); ++bx) {
      auto* out = reinterpret_cast<TTYUV420Block*>(d.GetPtr(bx, by));
      auto px = [&](int x, int y) { return s.GetPtr(bx * 16 + x, by * 16 + y); };
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          out->y[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8] = px(x, y)[0];
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
          for (int c = 1; c <= 2; ++c) {
            const int sum = px(2 * j, 2 * i)[c] + px(2 * j + 1, 2 * i)[c] + px(2 * j, 2 * i + 1)[c] + px(2 * j + 1, 2 * i + 1)[c];
            (c == 1 ? out->u : out->v)[i * 8 + j] = static_cast<uint8_t>((sum + 2) >> 2);
          }
    }
}

void PackedSwap(const CKWImageImplBase& s, CKWImageImplBase& d) {
  // The two packed orders differ by swapping the bytes of each pair.
  for (int y = 0; y < s.GetDyInSamples(); ++y) {
    const uint8_t* a = s.GetPtr(0, y);
    uint8_t* b = d.GetPtr(0, y);
    for (int x = 0; x < s.GetDxInSamples(); ++x, a += 4, b += 4)
      b[0] = a[1], b[1] = a[0], b[2] = a[3], b[3] = a[2];
  }
}

void PackedToGray(const CKWImageImplBase& s, CKWImageImplBase& d) {
  const int o = s.GetPixelFormat() == pfYUYV ? 0 : 1;
  for (int y = 0; y < s.GetDyInSamples(); ++y) {
    const uint8_t* a = s.GetPtr(0, y);
    uint8_t* b = d.GetPtr(0, y);
    for (int x = 0; x < s.GetDxInSamples(); ++x)
      b[2 * x] = a[4 * x + o], b[2 * x + 1] = a[4 * x + o + 2];
  }
}

void YUYVToBlock(const CKWImageImplBase& s, CKWImageImplBase& d) {
  // The casts are not checked at run time; they hold because RouteOf picks this kernel only for
  // pfYUYV to pfYUV420Block.
  ConvertYUYVTo420Block(static_cast<const TCKWImageImpl<TTYUYV>&>(s), static_cast<TCKWImageImpl<TTYUV420Block>&>(d));
}

void BlockTo(const CKWImageImplBase& s, CKWImageImplBase& d) {
  const int format = d.GetPixelFormat();
  // How many target samples span a block: 16 where a sample is one pixel, 8 for the packed pairs.
  const int perBlock = 16 / NBase::GetSampleDx(format);
  for (int by = 0; by < s.GetDyInSamples(); ++by)
    for (int bx = 0; bx < s.GetDxInSamples(); ++bx)
      ConvertBlock(*reinterpret_cast<const TTYUV420Block*>(s.GetPtr(bx, by)),
                   {d.GetStride(), d.GetPtr(bx * perBlock, by * 16), perBlock, 16}, format);
}

// Bayer (G R / B G rows) to RGB: each pixel keeps its own colour, takes the truncated mean of the
// two neighbours that have a colour along its row or column, and of four neighbours (the cross or
// the diagonals) otherwise. Only the interior is computed; the outermost rows and columns are 0.
void Clear(CKWImageImplBase& d);

void BayerToRGB(const CKWImageImplBase& s, CKWImageImplBase& d) {
  // Clearing first gives the zero border and the zero fourth byte. An image under 3 pixels wide or
  // high has no interior and stays all zero.
  Clear(d);
  const int w = W(s), h = H(s);
  for (int y = 1; y + 1 < h; ++y) {
    const uint8_t *up = s.GetPtr(0, y - 1), *mid = s.GetPtr(0, y), *down = s.GetPtr(0, y + 1);
    uint8_t* out = d.GetPtr(0, y);
    for (int x = 1; x + 1 < w; ++x) {
      const int own = mid[x];
      // The candidate means are computed for each interior pixel, and parity picks among them.
      // Pixel (2, 2) is green, with red beside it and blue above and below; (3, 2) is red, with
      // green on the cross and blue on the diagonals.
      const int row = (mid[x - 1] + mid[x + 1]) >> 1, column = (up[x] + down[x]) >> 1;
      const int cross = (mid[x - 1] + mid[x + 1] + up[x] + down[x]) >> 2;
      const int diagonal = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) >> 2;
      int r, g, b;
      if (y % 2 == 0)
        x % 2 == 0 ? (g = own, r = row, b = column) : (r = own, g = cross, b = diagonal);
      else
        x % 2 == 0 ? (b = own, g = cross, r = diagonal) : (g = own, r = column, b = row);
      uint8_t* px = out + 4 * x;
      px[0] = static_cast<uint8_t>(b), px[1] = static_cast<uint8_t>(g), px[2] = static_cast<uint8_t>(r);
    }
  }
}

// Bayer to YUYV. The checks run in this order before any image is made, so a refused source leaves
// nothing behind.
[[noreturn]] void BayerRefused(int line, const char* message) {
  TSourceLocation at = TSourceLocation::At("KWImage_Impl", line);
  at.function = "Convert<unsigned char>";
  throw EException(at, message);
}

// ConvertToNew calls this before a target exists, and the kernel calls it again. Size is tested
// before alignment, so a small misaligned source reports its size.
void CheckBayerSource(const CKWImageImplBase& s) {
  if (W(s) < 4 || H(s) < 4)
    BayerRefused(631, "RGBBayer pic is too small.");
  if (reinterpret_cast<uintptr_t>(s.GetPtr()) % 4)
    BayerRefused(633, "RGBbayer pic is not aligned.");
}

void BayerToYUYV(const CKWImageImplBase& s, CKWImageImplBase& d) {
  CheckBayerSource(s);
  if (reinterpret_cast<uintptr_t>(d.GetPtr()) % 4)
    BayerRefused(635, "YUYV pic is not aligned.");
  if (W(s) % 2)
    BayerRefused(637, "RGBBayer.Dx() % 2 != 0");
  // The conversion is the current library's, pixel for pixel; the checks above refuse what it would
  // refuse, in this library's own exception.
  kwlib::TCImageView<kwlib::TTRGBBayer> from;
  from.stride = s.GetStride(), from.ptr = reinterpret_cast<kwlib::TTRGBBayer*>(s.GetPtr()), from.dx = W(s), from.dy = H(s);
  kwlib::TCImageView<kwlib::TTYUYV> to;
  to.stride = d.GetStride(), to.ptr = reinterpret_cast<kwlib::TTYUYV*>(d.GetPtr());
  to.dx = d.GetDxInSamples(), to.dy = d.GetDyInSamples();
  kwlib::convert::BayerToYUYV(from, to);
}

// YUV Bayer blocks hold Y of their top-left and bottom-right pixels and one U and V. The other two
// pixels' Y is the mean of the block's two and the nearest one of each neighbour block along the
// diagonal gap (truncated for gray and RGB, rounded for YUV). Gray and YUV write only blocks off the
// image border; RGB gives the border blocks their own chroma and Y of the same block row, no means.
// Pixels not written are 0.
struct TBayerBlocks {
  // A borrowed image, which must outlive this object. In a block, bytes 0 and 1 are the two Y, 2
  // is U and 3 is V. Tr and Bl read neighbour blocks without a range check, so callers must stay
  // off the border.
  const CKWImageImplBase& s;
  const uint8_t* At(int bx, int by) const { return s.GetPtr(bx, by); }
  // Averages the four direct neighbours of the top-right pixel: this block's two Y, the right
  // block's top-left Y and the upper block's bottom-right one. For 10, 11, 11, 11, round 0 gives
  // 10 and round 2 gives 11.
  int Tr(int bx, int by, int round) const {
    return (At(bx, by)[0] + At(bx, by)[1] + At(bx + 1, by)[0] + At(bx, by - 1)[1] + round) >> 2;
  }
  int Bl(int bx, int by, int round) const {
    return (At(bx, by)[0] + At(bx, by)[1] + At(bx - 1, by)[1] + At(bx, by + 1)[0] + round) >> 2;
  }
};

void Clear(CKWImageImplBase& d) {
  for (int y = 0; y < d.GetDyInSamples(); ++y)
    std::memset(d.GetPtr(0, y), 0, static_cast<size_t>(d.GetRowSize()));
}

void BayerBlockToGray(const CKWImageImplBase& s, CKWImageImplBase& d) {
  Clear(d);
  const TBayerBlocks b{s};
  // Starting at 1 and ending one short keeps Tr and Bl inside the image. With fewer than three
  // blocks either way the result is all zero.
  for (int by = 1; by + 1 < s.GetDyInSamples(); ++by)
    for (int bx = 1; bx + 1 < s.GetDxInSamples(); ++bx) {
      uint8_t* top = d.GetPtr(2 * bx, 2 * by);
      uint8_t* bottom = d.GetPtr(2 * bx, 2 * by + 1);
      top[0] = b.At(bx, by)[0], top[1] = static_cast<uint8_t>(b.Tr(bx, by, 0));
      bottom[0] = static_cast<uint8_t>(b.Bl(bx, by, 0)), bottom[1] = b.At(bx, by)[1];
    }
}

void BayerBlockToYUV(const CKWImageImplBase& s, CKWImageImplBase& d) {
  Clear(d);
  const TBayerBlocks b{s};
  for (int by = 1; by + 1 < s.GetDyInSamples(); ++by)
    for (int bx = 1; bx + 1 < s.GetDxInSamples(); ++bx)
      for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 2; ++px) {
          const int sx = px ? 1 : -1, sy = py ? 1 : -1; // the neighbours on the pixel's side
          uint8_t* out = d.GetPtr(2 * bx + px, 2 * by + py);
          // px == py picks out the two pixels with a Y of their own, and px is then also its byte
          // index. The others use the rounding term 2, so their Y can be one higher than in
          // BayerBlockToGray.
          out[0] = px == py ? b.At(bx, by)[px] : static_cast<uint8_t>(px ? b.Tr(bx, by, 2) : b.Bl(bx, by, 2));
          for (int c = 2; c < 4; ++c)
            out[c - 1] = static_cast<uint8_t>((9 * b.At(bx, by)[c] + 3 * b.At(bx + sx, by)[c] + 3 * b.At(bx, by + sy)[c] +
                                               b.At(bx + sx, by + sy)[c] + 8) >> 4);
        }
}

void BayerBlockToRGB(const CKWImageImplBase& s, CKWImageImplBase& d) {
  Clear(d);
  const TBayerBlocks b{s};
  const int bw = s.GetDxInSamples(), bh = s.GetDyInSamples();
  auto put = [&](int x, int y, int Y, int U, int V) { StoreRGB(d.GetPtr(x, y), Y, U, V); };
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      const uint8_t* o = b.At(bx, by);
      const int x = 2 * bx, y = 2 * by;
      // Border blocks lack the neighbours Tr and Bl need, so o[p / 2] puts the top-left Y on both
      // upper pixels and the bottom-right Y on both lower ones.
      if (bx == 0 || by == 0 || bx + 1 == bw || by + 1 == bh) {
        for (int p = 0; p < 4; ++p)
          put(x + p % 2, y + p / 2, o[p / 2], o[2], o[3]);
        continue;
      }
      auto U = [&](int dx, int dy) { return b.At(bx + dx, by + dy)[2]; };
      auto V = [&](int dx, int dy) { return b.At(bx + dx, by + dy)[3]; };
      // These four lines treat U as sitting on the top-right pixel and V on the bottom-left one. A
      // pixel at that place uses the block's own value, one between two samples takes their mean,
      // and one amid four takes the mean of four.
      put(x, y, o[0], (U(-1, 0) + o[2]) >> 1, (o[3] + V(0, -1)) >> 1);
      put(x + 1, y, b.Tr(bx, by, 0), o[2], (o[3] + V(1, 0) + V(0, -1) + V(1, -1)) >> 2);
      put(x, y + 1, b.Bl(bx, by, 0), (o[2] + U(-1, 0) + U(0, 1) + U(-1, 1)) >> 2, o[3]);
      put(x + 1, y + 1, o[1], (o[2] + U(0, 1)) >> 1, (o[3] + V(1, 0)) >> 1);
    }
}

// One step of a route: a kernel and the format it produces.
struct TStep {
  TKernel kernel;
  int to;
};

// ConvertToNew's array of images has the same three places and must grow with this one. The last
// step's format has to be the requested one, because its image is what the caller gets.
struct TRoute {
  TStep steps[3];
  int count;
};

// The route of each source and target pair (count 0: not offered). YUYV and UYVY to gray take the
// Y bytes directly, UYVY to YUYV swaps the bytes, and the block type to YUV expands each block on
// its own (no smoothing): the 1.x behaviour.
TRoute RouteOf(int from, int to) {
  auto one = [](TKernel k, int f) { return TRoute{{{k, f}}, 1}; };
  auto two = [](TKernel k1, int f1, TKernel k2, int f2) { return TRoute{{{k1, f1}, {k2, f2}}, 2}; };
  // from * 16 + to gives each pair its own key as long as the format codes stay below 16.
  switch (from * 16 + to) {
  case pfBool8 * 16 + pfGray: return one(BoolToGray, pfGray);
  case pfBool8 * 16 + pfRGB: return two(BoolToGray, pfGray, GrayToRGB, pfRGB);
  case pfGray * 16 + pfBool8: return one(GrayToBool, pfBool8);
  case pfGray * 16 + pfRGB: return one(GrayToRGB, pfRGB);
  case pfGray * 16 + pfYUV: return one(GrayToYUV, pfYUV);
  // Gray to YUYV goes through RGB, so its luma is what RGBToYUV computes, while gray to UYVY
  // copies the gray byte as Y. Making the two routes alike could change the output.
  case pfGray * 16 + pfYUYV: return TRoute{{{GrayToRGB, pfRGB}, {RGBToYUV, pfYUV}, {YUVToPacked<true>, pfYUYV}}, 3};
  case pfGray * 16 + pfUYVY: return two(GrayToYUV, pfYUV, YUVToPacked<false>, pfUYVY);
  case pfGray * 16 + pfYUV420Block: return two(GrayToYUV, pfYUV, YUVTo420Block, pfYUV420Block);
  case pfRGB * 16 + pfGray: return one(RGBToGray, pfGray);
  case pfRGB * 16 + pfYUV: return one(RGBToYUV, pfYUV);
  case pfRGB * 16 + pfYUYV: return two(RGBToYUV, pfYUV, YUVToPacked<true>, pfYUYV);
  case pfRGB * 16 + pfUYVY: return two(RGBToYUV, pfYUV, YUVToPacked<false>, pfUYVY);
  case pfRGB * 16 + pfYUV420Block: return two(RGBToYUV, pfYUV, YUVTo420Block, pfYUV420Block);
  case pfYUV * 16 + pfGray: return one(YUVToGray, pfGray);
  case pfYUV * 16 + pfRGB: return one(YUVToRGB, pfRGB);
  case pfYUV * 16 + pfYUYV: return one(YUVToPacked<true>, pfYUYV);
  case pfYUV * 16 + pfUYVY: return one(YUVToPacked<false>, pfUYVY);
  case pfYUV * 16 + pfYUV420Block: return one(YUVTo420Block, pfYUV420Block);
  case pfYUYV * 16 + pfGray: return one(PackedToGray, pfGray);
  case pfYUYV * 16 + pfRGB: return two(PackedToYUV<true>, pfYUV, YUVToRGB, pfRGB);
  case pfYUYV * 16 + pfYUV: return one(PackedToYUV<true>, pfYUV);
  case pfYUYV * 16 + pfUYVY: return one(PackedSwap, pfUYVY);
  case pfYUYV * 16 + pfYUV420Block: return one(YUYVToBlock, pfYUV420Block);
  case pfUYVY * 16 + pfGray: return one(PackedToGray, pfGray);
  case pfUYVY * 16 + pfRGB: return two(PackedToYUV<false>, pfYUV, YUVToRGB, pfRGB);
  case pfUYVY * 16 + pfYUV: return one(PackedToYUV<false>, pfYUV);
  case pfUYVY * 16 + pfYUYV: return one(PackedSwap, pfYUYV);
  case pfUYVY * 16 + pfYUV420Block: return two(PackedToYUV<false>, pfYUV, YUVTo420Block, pfYUV420Block);
  case pfRGBBayer * 16 + pfRGB: return one(BayerToRGB, pfRGB);
  case pfRGBBayer * 16 + pfYUYV: return one(BayerToYUYV, pfYUYV);
  case pfYUVBayerBlock * 16 + pfGray: return one(BayerBlockToGray, pfGray);
  case pfYUVBayerBlock * 16 + pfRGB: return one(BayerBlockToRGB, pfRGB);
  case pfYUVBayerBlock * 16 + pfYUV: return one(BayerBlockToYUV, pfYUV);
  case pfYUVBayerBlock * 16 + pfYUYV: return two(BayerBlockToYUV, pfYUV, YUVToPacked<true>, pfYUYV);
  case pfYUVBayerBlock * 16 + pfYUV420Block: return two(BayerBlockToYUV, pfYUV, YUVTo420Block, pfYUV420Block);
  case pfYUV420Block * 16 + pfGray:
  case pfYUV420Block * 16 + pfRGB:
  case pfYUV420Block * 16 + pfYUV:
  case pfYUV420Block * 16 + pfYUYV:
  case pfYUV420Block * 16 + pfUYVY: return one(BlockTo, to);
  default: return TRoute{{}, 0};
  }
}

} // namespace

// Returns a new image that the caller owns; the source is only read. Refusals come in a fixed
// order: unknown target format, no route for the pair, the Bayer checks, then a size that does not
// divide into whole samples. The same format gives a separate copy without consulting RouteOf,
// which lists no such pairs.
CKWImageImplBase* CKWImageImplBase::ConvertToNew(int format) const {
  const int from = format_;
  const int w = GetDxInPixels(), h = GetDyInPixels();
  if (!IsPixelFormat(format))
    NotOffered();
  auto make = [&](int f) {
    if (w % NBase::GetSampleDx(f) || h % NBase::GetSampleDy(f))
      throw ERange(TSourceLocation::At("KWImage_Impl", 584));
    return std::unique_ptr<CKWImageImplBase>(CreateNewImageBase(f, w / NBase::GetSampleDx(f), h / NBase::GetSampleDy(f)));
  };
  if (from == format) {
    auto out = make(format);
    for (int y = 0; y < view_.dy && GetRowSize(); ++y)
      std::memcpy(out->GetPtr(0, y), GetPtr(0, y), static_cast<size_t>(GetRowSize()));
    return out.release();
  }
  const TRoute route = RouteOf(from, format);
  if (!route.count)
    NotOffered();
  // The Bayer source's own checks come before the target's size rule (an odd width is its fourth).
  if (from == pfRGBBayer && format == pfYUYV) {
    // Must come before make, which would throw ERange for an odd width. It also refuses an empty
    // Bayer source as too small, before the shortcut for empty pictures below.
    CheckBayerSource(*this);
    if (w % 2)
      BayerRefused(637, "RGBBayer.Dx() % 2 != 0");
  }
  // Every image of the route is made before any is filled, so a size no sample multiple refuses
  // the conversion before any work.
  std::unique_ptr<CKWImageImplBase> images[3];
  for (int i = 0; i < route.count; ++i)
    images[i] = make(route.steps[i].to);
  // A picture without width or height has no pixels, however many rows or columns it names: the
  // kernels would walk every empty row.
  if (w == 0 || h == 0)
    return images[route.count - 1].release();
  // in owns nothing: it points at the source first, then at the image of the step just done, which
  // the array keeps alive. If a kernel throws, the array frees the images; on success only the
  // last one is released.
  const CKWImageImplBase* in = this;
  for (int i = 0; i < route.count; ++i) {
    route.steps[i].kernel(*in, *images[i]);
    in = images[i].get();
  }
  return images[route.count - 1].release();
}

} // namespace NBase

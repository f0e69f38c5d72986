#include "legacy/lib2x/tracker/ImageRoutines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ynq {

namespace {

constexpr TTEdge kNeutral{0, 128, 128, 0};

void Fit(TCImageView<TTEdge>& out, const TCImageView<TTGray>& in) {
  if (out.dx != in.dx || out.dy != in.dy || !out.ptr)
    out.Create(in.dx, in.dy);
}

// Every row off the outermost ring: the Sobel pair in plain integer loops over the byte rows,
// each pixel packed into one 32-bit word (byte 0 first) so the compiler keeps it in vectors.
template <bool kSum>
void EdgeRows(TCImageView<TTEdge>& out, const TCImageView<TTGray>& in) {
  const int w = in.dx;
  if (w < 3 || in.dy < 3)
    return;
  std::vector<uint32_t> packed(static_cast<size_t>(w));
  for (int y = 1; y + 1 < in.dy; ++y) {
    const uint8_t* up = &in.Row(y - 1)->y;
    const uint8_t* at = &in.Row(y)->y;
    const uint8_t* down = &in.Row(y + 1)->y;
    uint32_t* o = packed.data();
    for (int x = 1; x + 1 < w; ++x) {
      const int gx = 2 * (at[x + 1] - at[x - 1]) + up[x + 1] + down[x + 1] - up[x - 1] - down[x - 1];
      const int gy = 2 * (down[x] - up[x]) + down[x - 1] + down[x + 1] - up[x - 1] - up[x + 1];
      // The first form rounds by an arithmetic shift, the second truncates toward zero.
      const int t = kSum ? (gx + 2) / 4 : (gx + 4) >> 3;
      const int u = kSum ? (gy + 2) / 4 : (gy + 4) >> 3;
      const int at_ = t < 0 ? -t : t, au = u < 0 ? -u : u;
      const int m = std::min((au + std::max(au, at_) + at_) >> 1, 255);
      const int b0 = kSum ? m / 2 + 100 : std::min(m + 100, 255);
      const int b1 = kSum ? std::clamp(t + 128, 0, 255) : std::min(t + 128, 255);
      const int b2 = kSum ? std::clamp(u + 128, 0, 255) : std::min(u + 128, 255);
      o[x] = static_cast<uint32_t>(b0) | static_cast<uint32_t>(b1) << 8 | static_cast<uint32_t>(b2) << 16 |
             static_cast<uint32_t>(m) << 24;
    }
    std::memcpy(out.Row(y) + 1, o + 1, static_cast<size_t>(w - 2) * sizeof(uint32_t));
  }
}

} // namespace

void FillEdgeBorder(TCImageView<TTEdge>& image) {
  const int w = image.dx, h = image.dy;
  for (int y = 0; y < h; ++y) {
    TTEdge* row = image.Row(y);
    if (y < 2 || y >= h - 2) {
      std::fill(row, row + w, kNeutral);
    } else {
      for (int x = 0; x < std::min(2, w); ++x)
        row[x] = kNeutral;
      for (int x = std::max(0, w - 2); x < w; ++x)
        row[x] = kNeutral;
    }
  }
}

void MakeEdgeImage(TCImageView<TTEdge>& out, const TCImageView<TTGray>& in, bool finishBorder) {
  Fit(out, in);
  EdgeRows<false>(out, in);
  if (finishBorder)
    FillEdgeBorder(out);
}

void MakeEdgeImageSum(TCImageView<TTEdge>& out, const TCImageView<TTGray>& in) {
  Fit(out, in);
  EdgeRows<true>(out, in);
  FillEdgeBorder(out);
}

void ClearImageBorder(TCImageView<TTGray>& image, int n) {
  if (n <= 0)
    return;
  for (int y = 0; y < image.dy; ++y) {
    TTGray* row = image.Row(y);
    if (y < n || y >= image.dy - n) {
      std::fill(row, row + image.dx, TTGray{0});
    } else {
      std::fill(row, row + std::min(n, image.dx), TTGray{0});
      std::fill(row + std::max(0, image.dx - n), row + image.dx, TTGray{0});
    }
  }
}

namespace {

inline void Clear(uint32_t* mask, int64_t i) { mask[i >> 5] &= ~(1u << (31 - (i & 31))); }

} // namespace

void ClearBitMaskBorder(uint32_t* mask, int width, int height) {
  if (!mask || width <= 0 || height <= 0)
    return;
  for (int x = 0; x < width; ++x) {
    Clear(mask, x);
    Clear(mask, int64_t{height - 1} * width + x);
  }
  for (int y = 0; y < height; ++y) {
    Clear(mask, int64_t{y} * width);
    Clear(mask, int64_t{y} * width + width - 1);
  }
}

void ErodeBitMaskRow(int totalBits, uint32_t* mask) {
  if (!mask || totalBits <= 0)
    return;
  Clear(mask, 0);
  Clear(mask, totalBits - 1);
  // Word by word on the values before the pass: a bit stays where both neighbours are set.
  const int words = (totalBits + 31) / 32;
  // The bits of the last word past the mask are not the mask's: they stay as they are.
  const int tail = totalBits % 32;
  const uint32_t padding = tail == 0 ? 0 : ~0u >> tail;
  uint32_t previous = 0; // the word before, as it was
  for (int w = 0; w < words; ++w) {
    const uint32_t word = mask[w];
    const uint32_t next = w + 1 < words ? mask[w + 1] : 0;
    const uint32_t left = (word >> 1) | (previous << 31); // each bit's left neighbour
    const uint32_t right = (word << 1) | (next >> 31);    // each bit's right neighbour
    previous = word;
    const uint32_t eroded = word & left & right;
    mask[w] = w + 1 == words ? (eroded & ~padding) | (word & padding) : eroded;
  }
}

void DilateRun(uint8_t* line, int length, std::ptrdiff_t step, int n) {
  int i = 0;
  while (i < length) {
    if (line[i * step] == 0) {
      ++i;
      continue;
    }
    const int start = i;
    int last = i, zeros = 0;
    for (++i; i < length; ++i) {
      if (line[i * step] != 0) {
        zeros = 0;
      } else if (++zeros > n) {
        break;
      }
      last = i;
    }
    // The growth before a run stops at the line's start: nothing is written outside the row.
    for (int k = std::max(0, start - n); k <= last; ++k)
      line[k * step] = 255;
  }
}

void ErodeRun(uint8_t* line, int length, std::ptrdiff_t step, int n) {
  int i = 0;
  while (i < length) {
    if (line[i * step] == 255) {
      ++i;
      continue;
    }
    const int start = i;
    int last = i, bridged = 0;
    for (++i; i < length; ++i) {
      if (line[i * step] != 255) {
        bridged = 0;
      } else if (++bridged > n) {
        break;
      }
      last = i;
    }
    for (int k = std::max(0, start - n); k <= last; ++k)
      line[k * step] = 0;
  }
}

namespace {

template <class Run>
void RowsThenColumns(TCImageView<TTGray>& image, int n, Run run) {
  for (int y = 0; y < image.dy; ++y)
    run(&image.Row(y)->y, image.dx, 1, n);
  for (int x = 0; x < image.dx; ++x)
    run(&image.Row(0)[x].y, image.dy, image.stride, n);
}

} // namespace

void SeparableFilter(TCImageView<TTGray>& image, int n) { RowsThenColumns(image, n, DilateRun); }
void SeparableErode(TCImageView<TTGray>& image, int n) { RowsThenColumns(image, n, ErodeRun); }

void ErodeInside(TCImageView<TTGray>& image) {
  ClearImageBorder(image, 2);
  if (image.dx <= 4 || image.dy <= 4)
    return;
  // A view inside the frame (also over memory the view does not own).
  TCImageView<TTGray> inside = image;
  inside.ptr = image.Row(2) + 2;
  inside.dx = image.dx - 4;
  inside.dy = image.dy - 4;
  SeparableErode(inside, 2);
}

float ScaleBySensitivity(float low, float middle, float high, float s) {
  if (s < 50) {
    const float e = 2 * s;
    return ((100 - e) * low + e * middle) / 100;
  }
  const float e = 2 * (s - 50);
  return ((100 - e) * middle + e * high) / 100;
}

CKWData PointToKWData(const TCPoint<int32_t>& point) {
  CKWData data;
  data.AddInt("X", point.x);
  data.AddInt("Y", point.y);
  return data;
}

} // namespace ynq

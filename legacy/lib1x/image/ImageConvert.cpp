#include "legacy/lib1x/image/ImageConvert.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace NBase {

namespace {

[[noreturn]] void NotOffered() { throw EFormat(TSourceLocation::At("KWImage_Impl", 160)); }

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Y, U and V of the 16 x 16 pixels of a block, chroma repeated over its 2 x 2 pixels.
struct TPlanes {
  uint8_t y[16][16], u[16][16], v[16][16];
};

void Expand(const TTYUV420Block& block, TPlanes& p) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      p.y[y][x] = block.y[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
      p.u[y][x] = block.u[(y / 2) * 8 + x / 2];
      p.v[y][x] = block.v[(y / 2) * 8 + x / 2];
    }
}

// Inside the block, pixels straddling four chroma samples weigh them 9, 3, 3, 1, nearest first.
void Interpolate(const uint8_t (&c)[64], uint8_t (&out)[16][16]) {
  for (int y = 1; y < 15; ++y)
    for (int x = 1; x < 15; ++x) {
      const int ny = y / 2, oy = y % 2 ? ny + 1 : ny - 1;
      const int nx = x / 2, ox = x % 2 ? nx + 1 : nx - 1;
      out[y][x] = static_cast<uint8_t>(
          (9 * c[ny * 8 + nx] + 3 * c[ny * 8 + ox] + 3 * c[oy * 8 + nx] + c[oy * 8 + ox] + 8) >> 4);
    }
}

void SmoothRows(uint8_t (&c)[16][16]) {
  for (int r = 1; r <= 5; r += 2)
    for (int x = 0; x < 16; ++x) {
      c[r][x] = static_cast<uint8_t>((3 * c[r][x] + c[r + 1][x] + 2) >> 2);
      c[r + 1][x] = static_cast<uint8_t>((3 * c[r + 1][x] + c[r][x] + 2) >> 2);
    }
}

} // namespace

void ConvertBlock(const TTYUV420Block& block, const TKWSampleArray& target, int format) {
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
        const int Y = p.y[y][x], U = p.u[y][x], V = p.v[y][x];
        uint8_t* s = row(y) + 4 * x;
        s[0] = Clamp((256 * Y + 454 * U - 58112) >> 8);
        s[1] = Clamp((256 * Y - 88 * U - 183 * V + 34688) >> 8);
        s[2] = Clamp((256 * Y + 359 * V - 45952) >> 8);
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

void ConvertYUYVTo420Block(const TCKWImageImpl<TTYUYV>& source, TCKWImageImpl<TTYUV420Block>& target) {
  if (source.GetDxInPixels() % 16 || source.GetDyInPixels() % 16 ||
      target.GetDxInSamples() * 8 != source.GetDxInSamples() || target.GetDyInSamples() * 16 != source.GetDyInSamples())
    throw ERange(TSourceLocation::At("KWImage_Impl", 584));
  for (int by = 0; by < target.GetDyInSamples(); ++by) {
    TTYUV420Block* out = target.Row(by);
    for (int bx = 0; bx < target.GetDxInSamples(); ++bx, ++out) {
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
          out->u[i * 8 + j] = static_cast<uint8_t>((a[j].u + b[j].u + 1) >> 1);
          out->v[i * 8 + j] = static_cast<uint8_t>((a[j].v + b[j].v + 1) >> 1);
        }
      }
    }
  }
}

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
  const bool packed = from == pfYUYV || from == pfUYVY;
  if (packed && (format == pfYUYV || format == pfUYVY)) {
    // The two packed orders differ by swapping the bytes of each pair.
    auto out = make(format);
    for (int y = 0; y < view_.dy; ++y) {
      const uint8_t* s = GetPtr(0, y);
      uint8_t* d = out->GetPtr(0, y);
      for (int x = 0; x < view_.dx; ++x, s += 4, d += 4)
        d[0] = s[1], d[1] = s[0], d[2] = s[3], d[3] = s[2];
    }
    return out.release();
  }
  if ((packed || from == pfYUV) && format == pfGray) {
    auto out = make(format);
    for (int y = 0; y < view_.dy; ++y) {
      const uint8_t* s = GetPtr(0, y);
      uint8_t* d = out->GetPtr(0, y);
      if (from == pfYUV)
        for (int x = 0; x < view_.dx; ++x)
          d[x] = s[4 * x];
      else
        for (int x = 0, o = from == pfYUYV ? 0 : 1; x < view_.dx; ++x)
          d[2 * x] = s[4 * x + o], d[2 * x + 1] = s[4 * x + o + 2];
    }
    return out.release();
  }
  if (from == pfYUYV && format == pfYUV420Block) {
    auto out = make(format);
    ConvertYUYVTo420Block(static_cast<const TCKWImageImpl<TTYUYV>&>(*this),
                          static_cast<TCKWImageImpl<TTYUV420Block>&>(*out));
    return out.release();
  }
  if (from == pfYUV420Block && (format >= pfGray && format <= pfUYVY)) {
    auto out = make(format);
    const int perBlock = 16 / NBase::GetSampleDx(format);
    for (int by = 0; by < view_.dy; ++by)
      for (int bx = 0; bx < view_.dx; ++bx)
        ConvertBlock(*reinterpret_cast<const TTYUV420Block*>(GetPtr(bx, by)),
                     {out->GetStride(), out->GetPtr(bx * perBlock, by * 16), perBlock, 16}, format);
    return out.release();
  }
  NotOffered();
}

} // namespace NBase

#pragma once
// Pictures for the block codec's tests and benchmarks: YUV planes with one chroma pair for two
// pixels of a row (as YUYV holds them), camera-like content and noise, and the PSNR of two planes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace blockimagetest {

using Bytes = std::vector<uint8_t>;

struct Scene {
  int w, h;
  Bytes y, u, v;
  Scene(int width, int height) : w(width), h(height), y(size_t(w) * h), u(size_t(w / 2) * h), v(size_t(w / 2) * h) {}
  uint8_t U(int x, int r) const { return u[size_t(r) * (w / 2) + x / 2]; }
  uint8_t V(int x, int r) const { return v[size_t(r) * (w / 2) + x / 2]; }
  Bytes Yuyv() const {
    Bytes out(size_t(w) * 2 * h);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w / 2; ++x) {
        uint8_t* p = &out[size_t(r) * w * 2 + 4 * x];
        p[0] = y[size_t(r) * w + 2 * x], p[1] = U(2 * x, r), p[2] = y[size_t(r) * w + 2 * x + 1], p[3] = V(2 * x, r);
      }
    return out;
  }
};

inline uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Gradients, hard edges, texture with noise and colour bars in four bands.
inline Scene TestScene(int w, int h, unsigned seed = 5) {
  Scene s(w, h);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 12);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const int band = r * 4 / h;
      double luma;
      if (band == 0)
        luma = 16 + 219.0 * x / w;
      else if (band == 1)
        luma = ((x / 24 + r / 24) % 2) ? 200 : 40;
      else if (band == 2)
        luma = 128 + 60 * std::sin(x / 9.0) * std::cos(r / 7.0) + noise(rng);
      else
        luma = 30 + 25 * (x * 8 / w);
      s.y[size_t(r) * w + x] = Clamp8(luma);
      if (x % 2 == 0) {
        const int bar = x * 8 / w;
        s.u[size_t(r) * (w / 2) + x / 2] = Clamp8(band == 3 ? 128 + 90 * std::cos(bar) : 128 + 40.0 * r / h);
        s.v[size_t(r) * (w / 2) + x / 2] = Clamp8(band == 3 ? 128 + 90 * std::sin(bar) : 160 - 60.0 * x / w);
      }
    }
  return s;
}

inline Scene NoiseScene(int w, int h) {
  Scene s(w, h);
  std::mt19937 rng(99);
  for (auto* plane : {&s.y, &s.u, &s.v})
    for (auto& b : *plane)
      b = static_cast<uint8_t>(rng());
  return s;
}

inline double Psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i)
    se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255 * double(a.size()) / se);
}

} // namespace blockimagetest

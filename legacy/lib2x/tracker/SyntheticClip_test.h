#pragma once
// Synthetic video clips for the tracker and the detectors built on it: a textured, slightly noisy
// background with flat-coloured rectangles moving over it, whose true boxes are known for every
// frame. Frames come at 25 fps (40 ms apart) and start with 14 s of empty background so a tracker
// finishes its initial reset before the first shape appears. Each frame is given both as a UYVY
// image and as three full-size planes (luminance, U, V), the planes holding exactly what the UYVY
// image holds (the chroma of a pixel pair repeated on both pixels).
//
// Any frame can be made on its own: the per-frame noise is seeded from the clip's seed and the
// frame index, so a test may jump to a frame or make the same clip twice.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq::test {

inline constexpr int kClipFrameMs = 40;
inline constexpr int kClipResetFrames = 14000 / kClipFrameMs;

// A rectangle moving at a constant speed, optionally halting for a while. Frames are counted
// from the end of the reset (shape frame 0 is clip frame kClipResetFrames).
struct TClipShape {
  int id = 0;
  double x = 0, y = 0;   // top-left corner at `first_frame`, pixels (may start outside the frame)
  int width = 10, height = 10;
  double vx = 0, vy = 0; // pixels per frame
  int first_frame = 0;   // first frame shown
  int last_frame = 1 << 30; // last frame shown
  int stop_from = -1;    // frames [stop_from, stop_to) hold the position
  int stop_to = -1;
  uint8_t y_value = 200, u_value = 128, v_value = 128;
};

// A shape's true box in one frame: the visible part of its rectangle, in pixels.
struct TClipBox {
  int id = 0;
  int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  int Area() const { return Width() * Height(); }
};

// Overlap of two boxes over their union, 0 for disjoint or empty ones.
inline double BoxIoU(const TClipBox& a, const TClipBox& b) {
  const int w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const int h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  if (w <= 0 || h <= 0)
    return 0.0;
  const double inter = static_cast<double>(w) * h;
  return inter / (static_cast<double>(a.Area()) + b.Area() - inter);
}

struct TClipFrame {
  int index = 0;
  int64_t time_ms = 0;
  TCImageView<TTUYVY> uyvy; // width / 2 samples per row
  TCImageView<TTGray> planes[3];
  std::vector<TClipBox> boxes; // shapes at least partly inside the frame
};

class CSyntheticClip {
public:
  CSyntheticClip(int width, int height, uint32_t seed = 1) : width_(width & ~1), height_(height), seed_(seed) {}

  void AddShape(const TClipShape& shape) { shapes_.push_back(shape); }
  // Uniform per-pixel noise of +-amplitude on the luminance, each frame anew.
  void SetNoise(int amplitude) { noise_ = amplitude; }
  // The whole picture's luminance rises by this much per second of clip time (a slow light ramp).
  void SetLightRamp(double per_second) { ramp_per_second_ = per_second; }
  // Darkens the background to this luminance with little texture (night scenes).
  void SetDark(int luminance) { dark_ = luminance; }
  // A clip time offset; the first frame's time.
  void SetStartTime(int64_t ms) { start_ms_ = ms; }

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Clip frame index of a shape frame.
  static int ClipIndex(int shape_frame) { return shape_frame + kClipResetFrames; }
  int64_t TimeOf(int index) const { return start_ms_ + static_cast<int64_t>(index) * kClipFrameMs; }

  // The shape's top-left corner at a shape frame, stops accounted for.
  static void Position(const TClipShape& s, int frame, double& x, double& y) {
    int moving = frame - s.first_frame;
    if (s.stop_from >= 0 && s.stop_to > s.stop_from && frame > s.stop_from)
      moving -= std::min(frame, s.stop_to) - s.stop_from;
    x = s.x + s.vx * moving;
    y = s.y + s.vy * moving;
  }

  // True boxes at a clip frame index.
  std::vector<TClipBox> Boxes(int index) const {
    std::vector<TClipBox> out;
    const int frame = index - kClipResetFrames;
    for (const TClipShape& s : shapes_) {
      if (frame < s.first_frame || frame > s.last_frame)
        continue;
      double x, y;
      Position(s, frame, x, y);
      TClipBox b;
      b.id = s.id;
      b.left = std::max(0, static_cast<int>(std::lround(x)));
      b.top = std::max(0, static_cast<int>(std::lround(y)));
      b.right = std::min(width_, static_cast<int>(std::lround(x)) + s.width);
      b.bottom = std::min(height_, static_cast<int>(std::lround(y)) + s.height);
      if (b.Width() > 0 && b.Height() > 0)
        out.push_back(b);
    }
    return out;
  }

  TClipFrame Frame(int index) const {
    TClipFrame f;
    f.index = index;
    f.time_ms = TimeOf(index);
    f.boxes = Boxes(index);
    // Luminance and chroma per pixel first; later shapes cover earlier ones.
    std::vector<uint8_t> yv(static_cast<size_t>(width_) * height_), uv(yv.size()), vv(yv.size());
    const double ramp = ramp_per_second_ * static_cast<double>(index) * kClipFrameMs / 1000.0;
    std::mt19937 rng(seed_ * 2654435761u + static_cast<uint32_t>(index));
    std::uniform_int_distribution<int> noise(-noise_, noise_);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        const size_t i = static_cast<size_t>(y) * width_ + x;
        yv[i] = Clamp(Background(x, y) + ramp);
        uv[i] = static_cast<uint8_t>(128 + ((x / 16 + y / 16) % 3) - 1);
        vv[i] = static_cast<uint8_t>(128 - ((x / 24 + y / 8) % 3) + 1);
      }
    for (const TClipShape& s : shapes_)
      for (const TClipBox& b : f.boxes) {
        if (b.id != s.id)
          continue;
        for (int y = b.top; y < b.bottom; ++y)
          for (int x = b.left; x < b.right; ++x) {
            const size_t i = static_cast<size_t>(y) * width_ + x;
            // A faint texture on the shape keeps it from being perfectly flat.
            yv[i] = Clamp(s.y_value + ((x + y) % 5) - 2 + ramp);
            uv[i] = s.u_value;
            vv[i] = s.v_value;
          }
      }
    if (noise_ > 0)
      for (uint8_t& v : yv)
        v = Clamp(v + noise(rng));
    f.uyvy.Create(width_ / 2, height_);
    for (int p = 0; p < 3; ++p)
      f.planes[p].Create(width_, height_);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; x += 2) {
        const size_t i = static_cast<size_t>(y) * width_ + x;
        TTUYVY& s = f.uyvy.At(x / 2, y);
        s.y0 = yv[i];
        s.y1 = yv[i + 1];
        s.u = static_cast<uint8_t>((uv[i] + uv[i + 1] + 1) / 2);
        s.v = static_cast<uint8_t>((vv[i] + vv[i + 1] + 1) / 2);
        f.planes[0].At(x, y).y = s.y0;
        f.planes[0].At(x + 1, y).y = s.y1;
        f.planes[1].At(x, y).y = f.planes[1].At(x + 1, y).y = s.u;
        f.planes[2].At(x, y).y = f.planes[2].At(x + 1, y).y = s.v;
      }
    return f;
  }

private:
  static uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

  // A fixed texture: smooth waves plus a fixed per-pixel grain, so edges exist everywhere.
  double Background(int x, int y) const {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ seed_ * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    const double grain = static_cast<double>(h % 9) - 4.0;
    if (dark_ >= 0)
      return dark_ + grain / 4.0;
    return 100.0 + 25.0 * std::sin(x / 9.0) * std::cos(y / 7.0) + grain;
  }

  int width_, height_;
  uint32_t seed_;
  std::vector<TClipShape> shapes_;
  int noise_ = 0;
  double ramp_per_second_ = 0.0;
  int dark_ = -1;
  int64_t start_ms_ = 0;
};

// A shape of an RGB colour (full-range BT.601), for the colour-table clips.
inline void SetShapeRgb(TClipShape& s, int r, int g, int b) {
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  s.y_value = static_cast<uint8_t>(std::clamp(std::lround(y), 0L, 255L));
  s.u_value = static_cast<uint8_t>(std::clamp(std::lround(128 + (b - y) * 0.564), 0L, 255L));
  s.v_value = static_cast<uint8_t>(std::clamp(std::lround(128 + (r - y) * 0.713), 0L, 255L));
}

} // namespace ynq::test

#pragma once
// Test helpers of the tracker's units: a text writer that keeps the lines it is given, and the
// run of an outside Python check over files a test wrote.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/tracker/DrawLogMsg.h"

// The test programs are given the source root; a header compiled alone is not.
#ifndef KW_SOURCE_ROOT
#define KW_SOURCE_ROOT "."
#endif

namespace ynq::test {

class CLineCollector : public CDrawLogMsg {
public:
  explicit CLineCollector(bool enabled = true) : CDrawLogMsg(nullptr, {0, 0}, 12, enabled) {}
  void Print(const char* text) override {
    if (IsEnabled())
      lines.emplace_back(text);
  }
  std::string Joined() const {
    std::string out;
    for (const std::string& line : lines)
      out += line;
    return out;
  }
  std::vector<std::string> lines;
};

// A gray plane of one value.
inline TCImageView<TTGray> Plane(int w, int h, uint8_t value) {
  TCImageView<TTGray> p;
  p.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.At(x, y).y = value;
  return p;
}

// A polygon of the points, its geometry computed.
inline CPolygon Poly(std::initializer_list<std::pair<int, int>> points) {
  CPolygon p;
  for (auto [x, y] : points)
    p.AddPoint(x, y);
  p.UpdateGeometry();
  return p;
}

inline std::string TempPath(const std::string& name) {
  return testing::TempDir() + "lib2x_tracker_" + name + "_" + std::to_string(getpid());
}

inline void WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(data, 1, size, f), size);
  std::fclose(f);
}

// Runs legacy/lib2x/tracker/<script> with the arguments; its output, and whether it exited 0.
inline bool RunPythonCheck(const std::string& script, const std::string& arguments, std::string& output) {
  const std::string command =
      "python3 " KW_SOURCE_ROOT "/legacy/lib2x/tracker/" + script + " " + arguments + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return false;
  char buffer[4096];
  size_t n;
  output.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  return pclose(pipe) == 0;
}

// A scene of a textured background with noise of sigma 3 and shapes at least 40 levels off it,
// at 25 fps: the background is learned first, then the shapes move.
struct TScene {
  struct TShape {
    int x, y, w, h, vx, vy, delta;
  };

  TScene(int dx, int dy, uint32_t seed) : dx(dx), dy(dy), random(seed) {
    texture.resize(size_t(dx) * size_t(dy));
    for (int y = 0; y < dy; ++y)
      for (int x = 0; x < dx; ++x)
        texture[size_t(y * dx + x)] =
            uint8_t(110 + 30 * std::sin(x * 0.21) * std::cos(y * 0.17) + 15 * std::sin((x + 2 * y) * 0.05));
  }
  // The frame, and the shapes' pixel masks (shape index + 1, 0 for background).
  TCImageView<TTGray> Frame(int n, std::vector<uint8_t>* owner) {
    std::normal_distribution<double> noise(0, 3);
    TCImageView<TTGray> frame;
    frame.Create(dx, dy);
    if (owner)
      owner->assign(size_t(dx) * size_t(dy), 0);
    for (int y = 0; y < dy; ++y)
      for (int x = 0; x < dx; ++x) {
        int value = texture[size_t(y * dx + x)];
        for (size_t s = 0; s < shapes.size(); ++s) {
          const TShape& sh = shapes[s];
          const int sx = sh.x + sh.vx * n, sy = sh.y + sh.vy * n;
          if (n >= 0 && x >= sx && x < sx + sh.w && y >= sy && y < sy + sh.h) {
            value = texture[size_t(y * dx + x)] + sh.delta;
            if (owner)
              (*owner)[size_t(y * dx + x)] = uint8_t(s + 1);
          }
        }
        frame.At(x, y).y = uint8_t(std::clamp<long>(std::lround(value + noise(random)), 0, 255));
      }
    return frame;
  }

  int dx, dy;
  std::mt19937 random;
  std::vector<uint8_t> texture;
  std::vector<TShape> shapes;
};

} // namespace ynq::test

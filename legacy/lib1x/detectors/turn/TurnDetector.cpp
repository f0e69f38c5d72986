/*
 * Decides whether the camera view has moved by checking that stored reference lines still lie on
 * straight edges of the frame. Configure loads the lines, tests their geometry and then runs
 * Detect once on the given frame; every line must match there. Detect resamples the lines when the
 * frame width changes, smooths the luma, collects a rising and a falling edge position at each
 * sample point, and judges each list of positions as a profile along the line. The sampled lines,
 * search range and high-pass limit all belong to one width, so UpdateSampledLines has to run
 * before the edge search.
 */
#include "legacy/lib1x/detectors/turn/TurnDetector.h"

#include <algorithm>
#include <cstdlib>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/ImageSteps.h"

using namespace NBase;

namespace {

constexpr int kMirror = 8;

int32_t CheckedWidth(const CKWImage& frame, int line) {
  const int32_t width = frame.Checked(626).GetDxInPixels();
  if (width < 1)
    throw ERange(TSourceLocation::At("VirtualCoordinates_Impl", line));
  return width;
}

// Virtual coordinates divide the frame width into 16384 parts and use that same scale for y;
// adding 8192 rounds non-negative values to the nearest pixel.
int64_t ToPixel(int64_t v, int64_t width) { return (v * width + 8192) / 16384; }

// A configured value in pixels of the width, held to a range that keeps the per-frame work bounded.
int32_t PixelLimit(int32_t virtualValue, int32_t width, int32_t low, int32_t high) {
  // The clamp works on 64 bits before the cast, so a huge configured value cannot wrap. For 200 at
  // width 640: (128000 + 8192) / 16384 = 8, plus 1 gives 9 pixels.
  return static_cast<int32_t>(std::clamp<int64_t>(ToPixel(virtualValue, width) + 1, low, high));
}

void WriteLines(CKWData& out, const char* name, const std::vector<TVirtualLine>& lines) {
  CKWData tree;
  SaveVirtualLines(lines, tree);
  out.AddKWData(name, &tree);
}

void WriteFlags(CKWData& out, const char* name, const std::vector<bool>& flags) {
  CKWData tree;
  BoolListToKWData(tree, flags);
  out.AddKWData(name, &tree);
}

} // namespace

void TurnDetector::TDetectResult::WriteTo(CKWData& out) const {
  out.AddBoolean("detect_", turned);
  out.AddInteger("matched_edges_", matchedEdges);
  WriteFlags(out, "is_good_", good);
  WriteLines(out, "lines_", lines);
}

void TurnDetector::TConfigureResult::WriteTo(CKWData& out) const {
  out.AddBoolean("configured_", configured);
  out.AddBoolean("detect_tested_", tested);
  // The detection result gets a subtree of its own because both levels use the keys "is_good_" and
  // "lines_".
  CKWData inner;
  detect.WriteTo(inner);
  out.AddKWData("detect_result_", &inner);
  WriteFlags(out, "is_good_", good);
  WriteLines(out, "lines_", lines);
}

TurnDetector::TurnDetector() = default;

// The keys must stay letter for letter the ones GetConfig writes, or a saved setting falls back to
// its default. In the "f16" ratios 65536 stands for 1, so 55000 is about 0.84.
void TurnDetector::ReadConfig(const CKWData& config) {
  diagnostics_.enabled = config.ReadBoolean("is_diag_", false);
  minMatchRatio_ = config.ReadInteger("min_edge_match_ratio_f16_", 20000);
  virtualRange_ = config.ReadInteger("virtual_edge_search_range_", 200);
  direction_ = config.ReadInteger("direction_tresh_f16_", 60000);
  magnitude_ = config.ReadInteger("edge_magnitude_tresh_", 4);
  minLineRatio_ = config.ReadInteger("min_ratio_of_line_f16_", 55000);
  virtualHipass_ = config.ReadInteger("virtual_edge_hipass_limit_", 100);
  lastWidth_ = config.ReadInteger("last_image_pixel_dx_", -1);
  configured_ = config.ReadBoolean("configured_", false);
  LoadVirtualLines(config.ReadKWData("lines_"), lines_);
}

void TurnDetector::GetConfig(CKWData& out) const {
  diagnostics_.WriteDiagFlag(out);
  out.AddInteger("min_edge_match_ratio_f16_", minMatchRatio_);
  out.AddInteger("virtual_edge_search_range_", virtualRange_);
  out.AddInteger("direction_tresh_f16_", direction_);
  out.AddInteger("edge_magnitude_tresh_", magnitude_);
  out.AddInteger("min_ratio_of_line_f16_", minLineRatio_);
  out.AddInteger("virtual_edge_hipass_limit_", virtualHipass_);
  out.AddInteger("last_image_pixel_dx_", lastWidth_);
  out.AddBoolean("configured_", configured_);
  WriteLines(out, "lines_", lines_);
}

void TurnDetector::Configure(TConfigureResult& result, const CKWData& config, const CKWImage& frame) {
  ReadConfig(config);
  result.configured = result.tested = false;
  result.detect.turned = false;
  result.detect.good.clear();
  result.good.clear();
  // Drops the flag ReadConfig has just loaded: the lines must match on this frame first. A bad
  // frame that throws below therefore leaves the detector unconfigured.
  configured_ = false;
  frame.Checked(633);
  const int64_t width = CheckedWidth(frame, 8);
  const int64_t height = frame.Impl()->GetDyInPixels();
  // Frame height in virtual units, which are based on the width: 640 x 480 gives (7864320 + 320) /
  // 640 = 12288, so y may run from 0 to 12287.
  const int64_t virtualHeight = (height * 16384 + width / 2) / width;
  bool configured = !lines_.empty();
  for (const TVirtualLine& l : lines_) {
    // The longer axis extent counts, not the true length; it must exceed 256 units, which is 1/64
    // of the frame width.
    const int64_t longest = std::max(std::llabs(int64_t{l.startX} - l.endX), std::llabs(int64_t{l.startY} - l.endY));
    const bool good = longest > 256 && l.startX >= 0 && l.startX <= 16383 && l.endX >= 0 && l.endX <= 16383 &&
                      l.startY >= 0 && l.startY < virtualHeight && l.endY >= 0 && l.endY < virtualHeight;
    result.good.push_back(good);
    configured = configured && good;
  }
  result.lines = lines_;
  // Forces UpdateSampledLines to rebuild; with an equal width it would return early and keep the
  // samples of the previous lines.
  lastWidth_ = -1;
  if (configured) {
    blur_.Allocate(0, 0);
    configured_ = true; // Detect runs only on a configured detector
    Detect(result.detect, frame, 0);
    result.good = result.detect.good;
    // Stricter than Detect's own verdict, which tolerates some lost lines: here a single line
    // without a match refuses the configuration.
    configured = result.detect.matchedEdges == static_cast<int32_t>(lines_.size());
    result.tested = true;
  }
  configured_ = configured;
  result.configured = configured;
}

// Steps one whole pixel along the longer axis. From pixel (10, 20) to (50, 30) there are 40
// samples with step (65536, 16384) and normal (16384, -65536). The normal is as long as the step,
// so on a 45 degree line one search step covers about 1.4 pixels.
TSampledLine TurnDetector::SampleLine(const TVirtualLine& line, int32_t width) {
  const int64_t sx = ToPixel(line.startX, width), sy = ToPixel(line.startY, width);
  const int64_t dx = ToPixel(line.endX, width) - sx, dy = ToPixel(line.endY, width) - sy;
  TSampledLine s;
  s.startX = static_cast<int32_t>(sx * 65536);
  s.startY = static_cast<int32_t>(sy * 65536);
  const int64_t count = std::max(std::llabs(dx), std::llabs(dy));
  // Both ends on one pixel: no samples, and such a line never matches.
  if (count == 0)
    return s;
  s.count = static_cast<int32_t>(count);
  s.stepX = static_cast<int32_t>(dx * 65536 / count);
  s.stepY = static_cast<int32_t>(dy * 65536 / count);
  s.normalX = s.stepY;
  s.normalY = -s.stepX;
  return s;
}

void TurnDetector::UpdateSampledLines(const CKWImage& frame) {
  const int32_t width = frame.Checked(626).GetDxInPixels();
  if (width == lastWidth_)
    return;
  if (width < 1)
    throw ERange(TSourceLocation::At("VirtualCoordinates_Impl", 15));
  sampled_.clear();
  for (const TVirtualLine& line : lines_)
    sampled_.push_back(SampleLine(line, width));
  hipass_ = PixelLimit(virtualHipass_, width, 0, 1 << 20);
  // The search never needs to reach further than the frame is wide.
  range_ = PixelLimit(virtualRange_, width, 1, width);
  lastWidth_ = width;
}

// The squared cosine limit times the squared normal, prepared once per line. The shift by 9 brings
// normal components to -128 .. 128 and must equal the one in FindEdgesAcross. With 60000 the
// cosine is 234 / 256, which allows about 24 degrees between gradient and normal.
int64_t TurnDetector::DirectionBound(const TSampledLine& line) const {
  const int64_t ax = line.normalX >> 9, ay = line.normalY >> 9;
  const int64_t cosine = direction_ >> 8;
  return (cosine * cosine * (ax * ax + ay * ay) + 32768) >> 16;
}

void TurnDetector::FindEdgesAcross(int64_t px, int64_t py, const TSampledLine& line, const TKWSampleArray& smooth,
                                   int64_t h, int32_t& rising, int32_t& falling) const {
  const int32_t r = range_;
  rising = falling = 2 * r;
  const int64_t t = magnitude_;
  // One below the squared threshold, so that the strict comparison below accepts a gradient
  // exactly at the threshold. Among equal gradients the first position found stays.
  int64_t bestRising = t * t - 1, bestFalling = bestRising;
  const int64_t nx = line.normalX, ny = line.normalY;
  const int64_t ax = nx >> 9, ay = ny >> 9;
  // Starts r steps back along the normal; 32768 is half a pixel, so the shifts by 16 round to the
  // nearest pixel.
  int64_t x = px - r * nx + 32768, y = py - r * ny + 32768;
  const auto s = [&](int64_t cx, int64_t cy) -> int64_t {
    return smooth.ptr[cy * smooth.stride + cx];
  };
  for (int32_t k = -r; k <= r; ++k, x += nx, y += ny) {
    const int64_t cx = x >> 16, cy = y >> 16;
    // The 3 x 3 gradient reads all neighbours, so the outermost pixels are skipped; the loop
    // header still advances the position.
    if (cx < 1 || cy < 1 || cx >= smooth.dx - 1 || cy >= smooth.dy - 1)
      continue;
    // Sobel gradient scaled to brightness per pixel: a step of 100 levels between two columns
    // gives 404 / 8 = 50.
    const int64_t gx = (2 * (s(cx + 1, cy) - s(cx - 1, cy)) + s(cx + 1, cy - 1) - s(cx - 1, cy - 1) + s(cx + 1, cy + 1) -
                        s(cx - 1, cy + 1) + 4) / 8;
    const int64_t gy = (2 * (s(cx, cy + 1) - s(cx, cy - 1)) + s(cx - 1, cy + 1) - s(cx - 1, cy - 1) + s(cx + 1, cy + 1) -
                        s(cx + 1, cy - 1) + 4) / 8;
    const int64_t m = gx * gx + gy * gy;
    const int64_t q = gx * ax + gy * ay;
    // Compares squared cosines without a root or division. Squaring loses the sign, so the sign of
    // q then separates rising (brighter along the normal) from falling.
    if (q * q < m * h)
      continue;
    if (q > 0 && m > bestRising) {
      bestRising = m;
      rising = k;
    } else if (q < 0 && m > bestFalling) {
      bestFalling = m;
      falling = k;
    }
  }
}

// Fills q with a gapless copy of p. Samples before the first and after the last valid one take
// that neighbour's value; with no valid sample at all, p is copied unchanged.
void TurnDetector::CleanProfile(const std::vector<int32_t>& p, int32_t* q) const {
  const int n = static_cast<int>(p.size());
  int first = -1, last = -1;
  for (int i = 0; i < n; ++i)
    if (p[i] < range_) {
      if (first < 0)
        first = i;
      last = i;
    }
  if (first < 0) {
    std::copy(p.begin(), p.end(), q);
    return;
  }
  for (int i = 0; i <= first; ++i)
    q[i] = p[first];
  for (int i = last; i < n; ++i)
    q[i] = p[last];
  for (int i = first + 1; i <= last;) {
    if (p[i] < range_) {
      q[i] = p[i];
      ++i;
      continue;
    }
    int m = i + 1;
    // Needs no bounds check: i is at most last, and p[last] is valid, so the scan stops there at
    // the latest.
    while (p[m] >= range_)
      ++m;
    const int64_t v = q[i - 1];
    // The ramp in 1/32768 units starts from the cleaned value on the left and also rewrites the
    // valid sample at m. With range 5, the profile 2, 10, 4 has slope 32768 and becomes 2, 2, 3.
    const int64_t slope = ((p[m] - v) * 32768) / (m - i + 1);
    int64_t c = v * 32768 + 16384;
    for (int j = i; j <= m; ++j, c += slope)
      q[j] = static_cast<int32_t>(c >> 15);
    i = m + 1;
  }
}

bool TurnDetector::MatchProfile(const std::vector<int32_t>& p, const std::string& name) {
  const int n = static_cast<int>(p.size());
  if (n == 0)
    return false;
  work_.assign(static_cast<size_t>(n) + 2 * kMirror, 0);
  int32_t* q = work_.data() + kMirror;
  CleanProfile(p, q);
  // Mirrors both ends so that the averaging window is full everywhere. Both sides grow in the same
  // pass, so a profile shorter than kMirror reads values mirrored in earlier passes.
  for (int k = 1; k <= kMirror; ++k) {
    q[-k] = q[k - 1];
    q[n - 1 + k] = q[n - k];
  }
  std::vector<int32_t>*orig = nullptr, *interpolated = nullptr, *avg = nullptr, *diff = nullptr;
  if (diagnostics_.enabled) {
    diagnostics_.AddValues(name + "_orig");
    orig = diagnostics_.LastValues();
    diagnostics_.AddValues(name + "_interpolated");
    interpolated = diagnostics_.LastValues();
    diagnostics_.AddValues(name + "_avg");
    avg = diagnostics_.LastValues();
    diagnostics_.AddValues(name + "_diff");
    diff = diagnostics_.LastValues();
  }
  int64_t bad = 0;
  for (int i = 0; i < n; ++i) {
    int64_t sum = 0;
    for (int k = -kMirror; k < kMirror; ++k)
      sum += q[i + k];
    // A sample is bad when no usable edge was found there, even if interpolation filled it, or
    // when it strays from the mean of 16 samples by the limit or more. Scaling by 16 avoids
    // rounding the mean.
    if (p[i] >= range_ || std::llabs(16 * int64_t{q[i]} - sum) >= 16 * int64_t{hipass_})
      ++bad;
    if (orig) {
      orig->push_back(p[i]);
      interpolated->push_back(q[i]);
      avg->push_back(static_cast<int32_t>((sum + 8) / 16));
      diff->push_back(static_cast<int32_t>(std::llabs(p[i] - (sum + 8) / 16)));
    }
  }
  // With the default 55000, 84 good samples of 100 pass (5505024 > 5500000) and 83 do not.
  return (n - bad) * 65536 > int64_t{minLineRatio_} * n;
}

bool TurnDetector::Detect(TDetectResult& result, const CKWImage& frame, int64_t) {
  result.turned = false;
  result.good.clear();
  if (!configured_)
    return false;
  UpdateSampledLines(frame);
  const TKWSampleArray smooth = SmoothedEqualizedLuma(frame, yuv_, kEqualizeStrength, blur_, diagnostics_);
  result.good.assign(sampled_.size(), false);
  int32_t matched = 0;
  for (size_t i = 0; i < sampled_.size(); ++i) {
    const TSampledLine& line = sampled_[i];
    const int64_t h = DirectionBound(line);
    rising_.resize(static_cast<size_t>(line.count));
    falling_.resize(static_cast<size_t>(line.count));
    for (int32_t j = 0; j < line.count; ++j)
      FindEdgesAcross(int64_t{line.startX} + int64_t{j} * line.stepX, int64_t{line.startY} + int64_t{j} * line.stepY,
                      line, smooth, h, rising_[j], falling_[j]);
    result.lines = lines_;
    const std::string index = std::to_string(i);
    // The falling profile is judged, and its diagnostics recorded, only if the rising one fails.
    // One steady profile is enough for the line.
    const bool good = MatchProfile(rising_, "line_a( " + index + " )") || MatchProfile(falling_, "line_b( " + index + " )");
    result.good[i] = good;
    matched += good;
  }
  const bool turned = int64_t{matched} * 65536 < int64_t{minMatchRatio_} * static_cast<int64_t>(sampled_.size());
  result.turned = turned;
  result.matchedEdges = matched;
  return turned;
}

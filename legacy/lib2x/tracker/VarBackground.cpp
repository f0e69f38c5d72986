/*
 * Learns a per-pixel background from gray frames in integer fixed point, marks the pixels that
 * depart from it and traces them into polygons. While the last frame time is 0, ProcessPlanes only
 * seeds the model from the frame. After that it updates filter, mean and variance, in that order,
 * once the update period has passed, and then runs the foreground test, masks, border clearing,
 * erosion and tracing. These last stages edit one shared bit mask in place, so their order
 * matters. Configure zeroes the model, and a frame of another size triggers it.
 */
#include "legacy/lib2x/tracker/VarBackground.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "legacy/lib2x/base/Clock.h"
#include "legacy/lib2x/base/Logger.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// A configuration value as a 32-bit float times a scale, rounded by adding 0.5 and truncating,
// held within the member's range.
template <class T>
T Fixed(float value, double scale) {
  // The product is formed in double, so a scale of 2^31 costs none of the float's digits. For
  // example 0.04 * 32768 = 1310.72 becomes 1311.
  const double v = std::floor(double(value) * scale + 0.5);
  // The clamp must come before the cast, because converting a double outside T's range is
  // undefined. A weight of 1 at scale 2^31 is held at 2147483647 in an int32_t.
  return static_cast<T>(std::clamp(v, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max())));
}

std::string Ticks(const char* name, uint64_t start) {
  char text[64];
  std::snprintf(text, sizeof text, "%s: %3.3f M\n", name, MegaTicksSince(start));
  return text;
}

} // namespace

// Kernels.

void UpdateFastFilter(int16_t* filter, const uint8_t* pixels, int n, uint16_t weight) {
  const int64_t w = weight;
  for (int i = 0; i < n; ++i) {
    const int64_t f = filter[i];
    // Equals f * (32768 - w) / 32768 + pixel * 128 * w / 32768, with a single shift so that a step
    // rounds down once. For weights up to 32768 this blends two values of at most 255 * 128 =
    // 32640, which fits int16_t.
    filter[i] = static_cast<int16_t>(((int64_t(pixels[i]) * w + f * 256) * 128 - f * w) >> 15);
  }
}

namespace {
// Moves one mean towards its sample. The scales must add up: the weight has 31 fraction bits and
// loses 11, the step has 3, and the product has the 23 bits of the mean.
inline void MeanStep(uint32_t& m, int32_t f, int32_t p, int32_t weight, int32_t slowWeight, int16_t threshold) {
  const int32_t d = f - p * 128;
  // The comparison is strict, so a deviation equal to the threshold already takes the slow weight.
  const int32_t k = (d < 0 ? -d : d) < threshold ? (weight >> 11) : (slowWeight >> 11);
  // The mean is cut to eighths of a level here. A mean less than an eighth above the sample gives
  // step 0 and stays there.
  const int32_t step = p * 8 - static_cast<int32_t>(m >> 20);
  // A negative step relies on unsigned wrap-around: adding its 32-bit pattern subtracts the amount
  // from m.
  m += static_cast<uint32_t>(static_cast<int64_t>(k) * step);
}
} // namespace

// The filter must already include this frame. A pixel near its own recent average learns at the
// normal weight, while a sudden change learns at the slow one, so with a slow weight of 0 a
// passing object leaves the mean alone. Once the filter has settled on an object that stopped, the
// normal weight applies again and the object is absorbed.
void UpdateTwoWeightMean(uint32_t* mean, const int16_t* filter, const uint8_t* pixels, int n, int32_t weight,
                         int32_t slowWeight, int16_t threshold) {
  for (int i = 0; i < n; ++i)
    MeanStep(mean[i], filter[i], pixels[i], weight, slowWeight, threshold);
}

void UpdateChromaMean(uint32_t* mean, const int16_t* filter, const uint8_t* chroma, int n, int32_t weight,
                      int32_t slowWeight, int16_t threshold) {
  for (int i = 0; i < n; ++i)
    MeanStep(mean[i], filter[i], chroma[i], weight, slowWeight, threshold);
}

// Blends the squared deviation into the old variance. The mean is expected to be updated first, so
// the deviation is measured from the new mean, cut to whole levels.
void UpdateVariance(uint32_t* var, const uint32_t* mean, const uint8_t* pixels, int n, uint32_t weight) {
  // A weight above 2^31 would wrap this difference, which is why ReadConfiguration clamps the
  // variance weight to 0..1.
  const uint64_t w = weight, rest = (uint64_t(1) << 31) - weight;
  for (int i = 0; i < n; ++i) {
    const int64_t e = int64_t(pixels[i]) - int64_t(mean[i] >> 23);
    // The weight carries 31 fraction bits, and the shift by 16 leaves the 15 of the variance. The
    // largest variance, 255 * 255 * 32768, still fits 32 bits.
    const uint32_t a = static_cast<uint32_t>((uint64_t(e * e) * w) >> 16);
    const uint32_t b = static_cast<uint32_t>((uint64_t(var[i]) * rest) >> 31);
    var[i] = a + b;
  }
}

// Works on squares so that no root per pixel is needed; the one root, for the absolute threshold,
// is taken before the loop.
void StatisticalBck32(uint32_t* bits, const uint8_t* pixels, const uint32_t* mean, const uint32_t* var, int n,
                      uint32_t thresholdSquared, uint32_t varFactor) {
  // The integer division drops the fraction of the squared threshold before the root is taken. The
  // result has the scale of the mean, 2^23 a level.
  const uint32_t t =
      static_cast<uint32_t>(static_cast<float>(std::sqrt(static_cast<float>(thresholdSquared / 32768))) * 8388608.0f);
  // Leaves 9 fraction bits of the factor's 27. With the 2 bits left in var >> 13 the right side of
  // the test has 11, the same as (g >> 18) * (g >> 17) with 5 + 6.
  const uint64_t factor = varFactor >> 18;
  for (int w = 0; w * 32 < n; ++w) {
    uint32_t word = 0;
    const int end = std::min(32, n - w * 32);
    for (int b = 0; b < end; ++b) {
      const int i = w * 32 + b;
      // Pixel and mean are unsigned, so the larger is put first below; a plain difference would
      // wrap.
      const uint32_t p = uint32_t(pixels[i]) << 23, m = mean[i];
      const uint32_t g = p > m ? p - m : m - p;
      if (g > t && uint64_t(g >> 18) * uint64_t(g >> 17) > factor * uint64_t(var[i] >> 13))
        word |= 0x80000000u >> b;
    }
    bits[w] = word;
  }
}

// Keeps the maximum of a window of 2 * r + 1 samples and rescans the window only when the sample
// that leaves it equals that maximum. Near both ends the window stops at the line's edge, so the
// first r + 1 outputs share one value and the last r + 1 another.
void MaxInRadiusLine(uint32_t* out, const uint32_t* in, int n, std::ptrdiff_t step, int r) {
  if (n <= 0)
    return;
  auto at = [&](int k) { return in[k * step]; };
  if (r <= 0 || n < 2 * r + 2) {
    // Too short for a window on both sides: every output the maximum of the whole line.
    uint32_t m = 0;
    for (int k = 0; k < n; ++k)
      m = std::max(m, at(k));
    for (int k = 0; k < n; ++k)
      out[k * step] = r <= 0 ? at(k) : m;
    return;
  }
  // Results are collected apart and copied at the end, so a call with out equal to in still reads
  // unchanged samples.
  std::vector<uint32_t> result(static_cast<size_t>(n));
  uint32_t m = 0;
  for (int k = 0; k <= 2 * r; ++k)
    m = std::max(m, at(k));
  for (int k = 0; k <= r; ++k)
    result[size_t(k)] = m;
  // Here m is still the maximum of the window centred on k - 1, and the window moves by one
  // sample.
  for (int k = r + 1; k < n - r - 1; ++k) {
    const uint32_t leaving = at(k - r - 1), entering = at(k + r);
    // Another sample may hold the same maximum, which the rescan finds again. The rescan also
    // takes in the entering sample, so the other branch is not needed then.
    if (leaving == m) {
      m = 0;
      for (int j = k - r; j <= k + r; ++j)
        m = std::max(m, at(j));
    } else if (entering > m) {
      m = entering;
    }
    result[size_t(k)] = m;
  }
  uint32_t tail = 0;
  for (int k = n - 2 * r - 1; k < n; ++k)
    tail = std::max(tail, at(k));
  for (int k = std::max(n - r - 1, 0); k < n; ++k)
    result[size_t(k)] = tail;
  for (int k = 0; k < n; ++k)
    out[k * step] = result[size_t(k)];
}

// Walker.

int TContourWalker::State(int px, int py) const {
  // Visited is tested first. The walker stands only on background pixels, so a visited one must
  // not read as fresh background to Start.
  if (visited->Get(px, py))
    return 2;
  return foreground->Get(px, py) ? 1 : 0;
}

// Refuses a left pixel that is foreground or already walked, which keeps a contour from being
// traced again on the lower rows of the same region. Success also clears closed, so one walker can
// serve many traces.
bool TContourWalker::Start(int lx, int ly) {
  if (State(lx, ly) != 0 || State(lx + 1, ly) != 1)
    return false;
  sx = x = lx;
  sy = y = ly;
  direction = 1;
  closed = false;
  return true;
}

// Follows the edge with the region on the right hand. If the pixel ahead is foreground the walker
// turns left on the spot; otherwise it moves ahead, and if the region has ended on its right it
// slips round the corner in the same step.
bool TContourWalker::Step() {
  bool moved = false;
  const int ox = x, oy = y;
  switch (direction) {
  case 1:
    if (F(ox, oy - 1)) {
      direction = 4;
    } else {
      y = oy - 1;
      moved = true;
      // The region's edge ended here, so the walker goes diagonally and turns right. Without this
      // it would lose touch with the region and walk on north.
      if (!F(ox + 1, oy - 1)) {
        x = ox + 1;
        direction = 2;
      }
    }
    break;
  case 2:
    if (F(ox + 1, oy)) {
      direction = 1;
    } else {
      x = ox + 1;
      moved = true;
      if (!F(ox + 1, oy + 1)) {
        y = oy + 1;
        direction = 3;
      }
    }
    break;
  case 3:
    if (F(ox, oy + 1)) {
      direction = 2;
    } else {
      y = oy + 1;
      moved = true;
      if (!F(ox - 1, oy + 1)) {
        x = ox - 1;
        direction = 4;
      }
    }
    break;
  default:
    if (F(ox - 1, oy)) {
      direction = 3;
    } else {
      x = ox - 1;
      moved = true;
      if (!F(ox - 1, oy - 1)) {
        y = oy - 1;
        direction = 1;
      }
    }
    break;
  }
  // The direction is part of the test because a walker in a narrow gap can cross the start pixel
  // while following the other side. A turn on the spot that restores position and direction closes
  // the trace as well, so it is reported as a move.
  if (x == sx && y == sy && direction == 1) {
    closed = true;
    moved = true;
  }
  return moved;
}

TCPoint<int32_t> TContourWalker::NextPoint() {
  // Returns the point where this stretch began and leaves the walker on the next one, so the first
  // call yields the start pixel. Stretches end at the first pixel whose squared distance reaches
  // pointDistanceSquared, or on closing.
  const TCPoint<int32_t> point{x, y};
  do {
    visited->Set(x, y);
    // Four turns without a move bring the walker back where it was: a region that surrounds the
    // walker's pixel entirely, which the cleared border rules out; stop rather than spin.
    int turns = 0;
    while (!Step() && ++turns < 4) {
    }
    if (turns >= 4) {
      closed = true;
      break;
    }
  } while (!closed && int64_t(x - point.x) * (x - point.x) + int64_t(y - point.y) * (y - point.y) <
                          pointDistanceSquared);
  return point;
}

// Finds where the scan may resume after a trace. Columns are passed until a visited pixel is
// followed by one that is not foreground, which is the contour on the region's right side.
int TContourWalker::SkipRow(int fromX) const {
  const int dx = foreground->Width();
  int px = fromX;
  if (px + 1 >= dx)
    return std::min(px, dx - 1);
  while (px < dx - 1) {
    const int here = State(px, y), next = State(px + 1, y);
    // A visited pixel followed by foreground does not stop the search, since the region goes on
    // behind it.
    if (here == 2 && (next == 0 || next == 2))
      break;
    ++px;
  }
  return px;
}

void ResamplePolygon(CPolygon& polygon, int maxPoints) {
  const int64_t n = polygon.Count();
  if (maxPoints <= 0 || n <= maxPoints)
    return;
  // The step is in 1/64 points and is at least 64 because n exceeds maxPoints, so no point is
  // taken twice. It is rounded down, so slightly more than maxPoints points can remain.
  const int64_t s = n * 64 / maxPoints;
  std::vector<CPolygon::TPoint> kept;
  for (int64_t k = 0; k * s < n * 64; ++k)
    kept.push_back(polygon[static_cast<int>(k * s / 64)]);
  CPolygon fresh;
  for (const auto& p : kept)
    fresh.AddPoint(p.x, p.y);
  fresh.changeCounter = static_cast<int32_t>(kept.size());
  polygon = fresh;
}

// The model.

CVarBackground::CVarBackground() : COsdable("var background") {}
CVarBackground::~CVarBackground() = default;

// The setter types matter: ReadConfiguration asks for the same types, and a value stored as
// another type is ignored in favour of the fallback.
void CVarBackground::GetDefaultConfiguration(CRefData& tree) {
  tree->SetDouble(Token("RunningMeanWeight"), 0.0113);
  tree->SetDouble(Token("SlowRunningMeanWeight"), 0);
  tree->SetDouble(Token("RunningVarWeight"), 0.0042);
  tree->SetDouble(Token("Threshold"), 12);
  tree->SetDouble(Token("VarThresholdFactor"), 1.8);
  tree->SetDouble(Token("FilterWeight"), 0.04);
  tree->SetDouble(Token("FilterThreshold"), 5);
  tree->SetInt64(Token("UpdateFreqMsec"), 1);
  tree->SetInt(Token("MaxRadius"), 2);
  tree->SetInt(Token("MaxNumberOfPointsInPrimitives"), 99);
  tree->SetDouble(Token("DistanceBetweenOfPointsInPrimitives"), 2);
  tree->SetInt(Token("MaxBufferCountForVarFiltering"), 6);
  tree->SetBool(Token("CalcUVColorPlanes"), false);
}

// Reads the values into locals first, converts them to the fixed-point members the kernels use,
// and then writes them back, so that AppliedConfiguration() also shows fallbacks and the corrected
// radius and slice count.
void CVarBackground::ReadConfiguration() {
  const CRefData& c = config_;
  auto f = [&](const char* key, double fallback) { return static_cast<float>(c->GetDouble(Token(key), fallback)); };
  const float meanWeight = f("RunningMeanWeight", 0.0113), slowWeight = f("SlowRunningMeanWeight", 0);
  const float varWeight = f("RunningVarWeight", 0.0042), threshold = f("Threshold", 12);
  const float varFactor = f("VarThresholdFactor", 1.8), filterWeight = f("FilterWeight", 0.04);
  const float filterThreshold = f("FilterThreshold", 5), distance = f("DistanceBetweenOfPointsInPrimitives", 2);
  int64_t period = 1;
  c->GetInt64(Token("UpdateFreqMsec"), period, 1);
  const int maxRadius = c->GetInt(Token("MaxRadius"), 2), maxPoints = c->GetInt(Token("MaxNumberOfPointsInPrimitives"), 99);
  const int slices = c->GetInt(Token("MaxBufferCountForVarFiltering"), 0);
  const bool uv = c->GetBool(Token("CalcUVColorPlanes"), false);

  // The threshold is squared before scaling: 12 gives 144 * 32768 = 4718592, which
  // StatisticalBck32 divides and roots again.
  threshold_sq_ = Fixed<uint32_t>(threshold * threshold, 32768);
  var_factor_ = Fixed<uint32_t>(varFactor, 134217728.0);
  mean_weight_ = Fixed<int32_t>(meanWeight, 2147483648.0);
  slow_mean_weight_ = Fixed<int32_t>(slowWeight, 2147483648.0);
  var_weight_ = Fixed<int32_t>(std::clamp(varWeight, 0.f, 1.f), 2147483648.0);
  filter_weight_ = Fixed<uint16_t>(filterWeight, 32768);
  filter_threshold_ = Fixed<int16_t>(filterThreshold, 128);
  update_period_ = period;
  // A negative radius would index before the row; the banded maximum needs at least one slice
  // (a missing key reads 0), or the band height divides by zero.
  max_radius_ = std::max(maxRadius, 0);
  slices_ = max_radius_ != 0 && slices < 1 ? 1 : slices;
  max_points_ = maxPoints;
  // Truncated, so a distance of 1.5 gives 2 rather than 2.25.
  point_distance_sq_ = static_cast<int32_t>(distance * distance);
  if (uv && !calc_uv_planes_) {
    mean_u_.assign(size_t(dx_) * size_t(dy_), 0);
    mean_v_.assign(size_t(dx_) * size_t(dy_), 0);
  }
  calc_uv_planes_ = uv;

  c->SetInt(Token("MaxNumberOfPointsInPrimitives"), max_points_);
  c->SetDouble(Token("DistanceBetweenOfPointsInPrimitives"), distance);
  c->SetInt(Token("MaxBufferCountForVarFiltering"), slices_);
  c->SetDouble(Token("FilterWeight"), filterWeight);
  c->SetDouble(Token("FilterThreshold"), filterThreshold);
  c->SetDouble(Token("SlowRunningMeanWeight"), slowWeight);
  c->SetInt64(Token("UpdateFreqMsec"), update_period_);
  c->SetInt(Token("MaxRadius"), max_radius_);
  c->SetDouble(Token("Threshold"), threshold);
  c->SetDouble(Token("VarThresholdFactor"), varFactor);
  c->SetDouble(Token("RunningMeanWeight"), meanWeight);
  c->SetDouble(Token("RunningVarWeight"), varWeight);
  c->SetBool(Token("CalcUVColorPlanes"), calc_uv_planes_);
}

// Resets the model for a frame size and a configuration. A null configuration stands for an empty
// tree, so the fallbacks apply. Polygons from earlier frames are left as they are.
bool CVarBackground::Configure(int dx, int dy, const CRefData& configuration) {
  dx_ = std::max(dx, 0);
  dy_ = std::max(dy, 0);
  const CRefData source = configuration ? configuration : CRefData();
  // Skips the copy when the caller passes the model's own tree.
  if (source.get() != config_.get())
    config_->CopyFrom(*source);
  ReadConfiguration();
  const size_t n = size_t(dx_) * size_t(dy_);
  mean_.assign(n, 0);
  filter_.assign(n, 0);
  var_.assign(n, 0);
  if (calc_uv_planes_) {
    mean_u_.assign(n, 0);
    mean_v_.assign(n, 0);
  }
  if (max_radius_ != 0) {
    var_max_x_.assign(n, 0);
    var_max_y_.assign(n, 0);
  }
  fg_bits_.Resize(dx_, dy_);
  visited_bits_.Resize(dx_, dy_);
  // Time 0 marks the model as unseeded, so the next frame fills mean and filter instead of being
  // tested against zeros.
  last_frame_time_ = 0;
  slice_index_ = 0;
  // Only pixels inside the mask polygons stay foreground: the polygons' own mask is kept and
  // everything it does not cover is cleared (no complement to build, so a polygon that covers
  // nothing simply clears all foreground).
  CPolygonList polygons;
  CRefData masks;
  has_masks_ = false;
  if (config_->FindRefData(Token("Masks"), masks)) {
    ReadPolygonList(polygons, masks, dx_);
    // If no polygon with points is left, has_masks_ stays false and the foreground is not
    // restricted at all.
    polygons.remove_if([](const CPolygon& p) { return p.Count() == 0; });
    if (!polygons.empty() && dx_ > 0 && dy_ > 0) {
      CMask::Create(dy_, masks_, dx_, polygons);
      has_masks_ = true;
    }
  }
  return true;
}

void CVarBackground::Process(const TCImageView<TTGray>& gray, int64_t time) {
  if (!calc_uv_planes_) {
    ProcessPlanes(gray, TCImageView<TTGray>(), TCImageView<TTGray>(), time);
    return;
  }
  TCImageView<TTGray> u, v;
  u.Create(gray.dx, gray.dy);
  v.Create(gray.dx, gray.dy);
  // 128 is the neutral chroma value, so a gray frame feeds the colour means with colourless
  // planes.
  for (int y = 0; y < gray.dy; ++y)
    for (int x = 0; x < gray.dx; ++x)
      u.At(x, y).y = v.At(x, y).y = 128;
  ProcessPlanes(gray, u, v, time);
}

// Filter comes before mean because the filter picks the mean's weight, and mean before variance
// because the variance uses the new mean. Both paths below keep this order.
void CVarBackground::UpdateModel(const TCImageView<TTGray>& gray, const TCImageView<TTGray>& u,
                                 const TCImageView<TTGray>& v, bool chroma, bool osd) {
  // Without row padding the planes are run through as one line of dx * dy samples; otherwise the
  // kernels are called row by row, since padding must not reach the arrays.
  const bool whole = gray.stride == gray.dx && (!chroma || (u.stride == u.dx && v.stride == v.dx));
  auto row = [](const TCImageView<TTGray>& img, int y) { return reinterpret_cast<const uint8_t*>(img.Row(y)); };
  if (whole) {
    const int n = dx_ * dy_;
    uint64_t t = ReadTimeStampCounter();
    UpdateFastFilter(filter_.data(), row(gray, 0), n, filter_weight_);
    if (osd)
      AddOsdText(".", Ticks("Mean", t));
    t = ReadTimeStampCounter();
    UpdateTwoWeightMean(mean_.data(), filter_.data(), row(gray, 0), n, mean_weight_, slow_mean_weight_,
                        filter_threshold_);
    if (osd)
      AddOsdText(".", Ticks("TwoWeight", t));
    uint64_t c = ReadTimeStampCounter();
    if (chroma) {
      UpdateChromaMean(mean_u_.data(), filter_.data(), row(u, 0), n, mean_weight_, slow_mean_weight_, filter_threshold_);
      UpdateChromaMean(mean_v_.data(), filter_.data(), row(v, 0), n, mean_weight_, slow_mean_weight_, filter_threshold_);
    }
    t = ReadTimeStampCounter();
    UpdateVariance(var_.data(), mean_.data(), row(gray, 0), n, uint32_t(var_weight_));
    if (osd) {
      AddOsdText(".", Ticks("Var", t));
      if (chroma)
        AddOsdText(".", Ticks("Color planes", c));
    }
    return;
  }
  const uint64_t t = ReadTimeStampCounter();
  for (int y = 0; y < dy_; ++y) {
    const size_t at = size_t(y) * size_t(dx_);
    UpdateFastFilter(filter_.data() + at, row(gray, y), dx_, filter_weight_);
    UpdateTwoWeightMean(mean_.data() + at, filter_.data() + at, row(gray, y), dx_, mean_weight_, slow_mean_weight_,
                        filter_threshold_);
    if (chroma) {
      UpdateChromaMean(mean_u_.data() + at, filter_.data() + at, row(u, y), dx_, mean_weight_, slow_mean_weight_,
                       filter_threshold_);
      UpdateChromaMean(mean_v_.data() + at, filter_.data() + at, row(v, y), dx_, mean_weight_, slow_mean_weight_,
                       filter_threshold_);
    }
    UpdateVariance(var_.data() + at, mean_.data() + at, row(gray, y), dx_, uint32_t(var_weight_));
  }
  if (osd)
    AddOsdText(".", Ticks("add", t));
}

// Tests the whole frame, but refreshes the neighbourhood maximum of the variance for just one band
// of rows a call. Other rows keep the maximum from the call that last covered them, or 0 after
// Configure, where the absolute threshold alone decides.
void CVarBackground::ForegroundTest(const TCImageView<TTGray>& gray, bool osd) {
  const uint32_t* variance = var_.data();
  if (max_radius_ != 0) {
    const int q = dy_ / slices_;
    // The band reaches max_radius_ rows up into the one before, whose last rows had no samples
    // below them. With 240 rows, 6 slices and radius 2, slice 0 covers rows 0 to 41 and slice 1
    // rows 38 to 79.
    int start = q * slice_index_ - max_radius_;
    if (start <= 0)
      start = 0;
    const int end = std::min(start + q + max_radius_, dy_);
    uint64_t t = ReadTimeStampCounter();
    for (int y = start; y < end; ++y) {
      const size_t at = size_t(y) * size_t(dx_);
      MaxInRadiusLine(var_max_x_.data() + at, var_.data() + at, dx_, 1, max_radius_);
    }
    if (osd)
      AddOsdText(".", Ticks("MaxInRadiusX", t));
    // The column pass reads the row maxima just written, which together give the maximum over a
    // square of side 2 * r + 1. It must therefore stay within the same rows.
    t = ReadTimeStampCounter();
    if (end > start)
      for (int x = 0; x < dx_; ++x) {
        const size_t at = size_t(start) * size_t(dx_) + size_t(x);
        MaxInRadiusLine(var_max_y_.data() + at, var_max_x_.data() + at, end - start, dx_, max_radius_);
      }
    if (osd)
      AddOsdText(".", Ticks("MaxInRadiusY", t));
    slice_index_ = slice_index_ + 1 >= slices_ ? 0 : slice_index_ + 1;
    variance = var_max_y_.data();
  }
  const uint64_t t = ReadTimeStampCounter();
  for (int y = 0; y < dy_; ++y) {
    const size_t at = size_t(y) * size_t(dx_);
    StatisticalBck32(fg_bits_.Row(y), reinterpret_cast<const uint8_t*>(gray.Row(y)), mean_.data() + at, variance + at,
                     dx_, threshold_sq_, var_factor_);
  }
  if (osd)
    AddOsdText(".", Ticks("StatisticalBck32", t));
}

void CVarBackground::ProcessPlanes(const TCImageView<TTGray>& gray, const TCImageView<TTGray>& u,
                                   const TCImageView<TTGray>& v, int64_t time) {
  if (gray.ptr == nullptr || gray.dx <= 0 || gray.dy <= 0)
    return;
  if (gray.dx != dx_ || gray.dy != dy_) {
    const CRefData copy = config_->Clone();
    Configure(gray.dx, gray.dy, copy);
  }
  // Chroma planes that are absent or smaller than the model are ignored for this frame, and the
  // gray part goes on without them.
  const bool chroma = calc_uv_planes_ && u.ptr != nullptr && v.ptr != nullptr && u.dx >= dx_ && v.dx >= dx_ &&
                      u.dy >= dy_ && v.dy >= dy_;
  // A frame at time 0 seeds the model but leaves it marked as unseeded, so the next frame seeds it
  // again. The early return skips the tracing, so Primitives() keeps its earlier polygons.
  if (last_frame_time_ == 0) {
    for (int y = 0; y < dy_; ++y)
      for (int x = 0; x < dx_; ++x) {
        const size_t i = size_t(y) * size_t(dx_) + size_t(x);
        const uint32_t p = gray.At(x, y).y;
        mean_[i] = p << 23;
        // The largest value is 255 * 128 = 32640, still within int16_t.
        filter_[i] = static_cast<int16_t>(p << 7);
        if (chroma) {
          mean_u_[i] = uint32_t(u.At(x, y).y) << 23;
          mean_v_[i] = uint32_t(v.At(x, y).y) << 23;
        }
      }
    fg_bits_.ClearAll();
    last_frame_time_ = last_update_time_ = time;
    return;
  }
  last_frame_time_ = time;
  const bool osd = IsOsdEnabled();
  if (osd)
    ClearOsdText(".");
  // Between updates the frame is still tested, against the model as it stands.
  if (time - last_update_time_ >= update_period_) {
    last_update_time_ = time;
    UpdateModel(gray, u, v, chroma, osd);
  }
  ForegroundTest(gray, osd);

  uint64_t t = ReadTimeStampCounter();
  if (has_masks_) {
    for (int y = 0; y < dy_; ++y) {
      uint32_t* row = fg_bits_.Row(y);
      // Starts as all clear, so a row without runs, or below the mask's last row, loses its
      // foreground.
      std::vector<uint32_t> keep(size_t(fg_bits_.WordsPerRow()), 0);
      if (y < masks_.GetRowCount())
        for (const kwlib::CRun& run : masks_.GetRow(y))
          for (int x = std::max(run.start, 0); x < std::min(run.end, dx_); ++x)
            keep[size_t(x >> 5)] |= 0x80000000u >> (x & 31);
      for (int w = 0; w < fg_bits_.WordsPerRow(); ++w)
        row[w] &= keep[size_t(w)];
    }
  }
  if (osd)
    AddOsdText(".", Ticks("Mask", t));
  t = ReadTimeStampCounter();
  // The walker stands on the pixels around a region. With the border clear, a region starting at
  // column 1 is walked on column 0, still inside the image.
  for (int x = 0; x < dx_; ++x) {
    fg_bits_.Reset(x, 0);
    fg_bits_.Reset(x, dy_ - 1);
  }
  for (int y = 0; y < dy_; ++y) {
    fg_bits_.Reset(0, y);
    fg_bits_.Reset(dx_ - 1, y);
  }
  if (osd)
    AddOsdText(".", Ticks("ClearBorder", t));
  t = ReadTimeStampCounter();
  // Erosion along the rows, the rows taken as one sequence of bits: every set bit whose
  // neighbour in the sequence was clear goes. Row ends are clear after the border step, so rows
  // do not reach into each other.
  for (int y = 0; y < dy_; ++y) {
    uint32_t* row = fg_bits_.Row(y);
    const int words = fg_bits_.WordsPerRow();
    uint32_t carryLeft = 0; // the last bit of the previous word, before this step
    for (int w = 0; w < words; ++w) {
      // The word is saved before it is overwritten, because the next word needs its original last
      // bit.
      const uint32_t bits = row[w];
      const uint32_t next = w + 1 < words ? row[w + 1] >> 31 : 0;
      const uint32_t left = (bits >> 1) | (carryLeft << 31);
      const uint32_t right = (bits << 1) | next;
      carryLeft = bits & 1u;
      // A bit survives only between two set neighbours, so runs of one and two vanish: 0110 gives
      // left 0011 and right 1100, which share no bit. A run of three keeps its middle.
      row[w] = bits & left & right;
    }
  }
  if (osd)
    AddOsdText(".", Ticks("ErosionX", t));
  t = ReadTimeStampCounter();
  CalculatePrimitives();
  if (osd)
    AddOsdText(".", Ticks("CalculatePrimitives", t));
}

void CVarBackground::CalculateForeground(TCImageView<TTGray>& res) const {
  if (!res.storage || res.dx != dx_ || res.dy != dy_)
    res.Create(dx_, dy_);
  if (res.stride != res.dx) {
    WriteLog(kLogWarn, "var_background", "ynq::CVarBackground::CalculateForeground", 440, "res.Scan() != res.Dx()\n");
    return;
  }
  for (int y = 0; y < dy_; ++y)
    for (int x = 0; x < dx_; ++x)
      res.At(x, y).y = fg_bits_.Get(x, y) ? 1 : 0;
}

// Drops the fraction, so a mean of 100.9 reads as 100.
void CVarBackground::GetBackgroundImage(TCImageView<TTGray>& out) const {
  if (!out.storage || out.dx != dx_ || out.dy != dy_)
    out.Create(dx_, dy_);
  for (int y = 0; y < dy_; ++y)
    for (int x = 0; x < dx_; ++x)
      out.At(x, y).y = static_cast<uint8_t>(mean_[size_t(y) * size_t(dx_) + size_t(x)] >> 23);
}

// Scans the foreground row by row and traces a contour wherever foreground follows unvisited
// background. Outer edges and holes are found by the same rule.
void CVarBackground::CalculatePrimitives() {
  visited_bits_.ClearAll();
  // Splicing moves the list nodes without copying, so polygons and their point storage are reused.
  // Primitives go back last and in reverse, which puts the former first one at the end, where the
  // next polygon is taken.
  while (!small_polygons_.empty())
    spare_polygons_.splice(spare_polygons_.end(), small_polygons_, std::prev(small_polygons_.end()));
  while (!primitives_.empty())
    spare_polygons_.splice(spare_polygons_.end(), primitives_, std::prev(primitives_.end()));
  for (CPolygon& p : spare_polygons_) {
    p.Clear();
    p.left = p.top = p.right = p.bottom = -1;
    p.area = p.centroidX = p.centroidY = -1;
    p.changeCounter = 0;
    p.geometryValid = false;
  }
  int64_t total = 0;
  TContourWalker walker;
  walker.foreground = &fg_bits_;
  walker.visited = &visited_bits_;
  walker.pointDistanceSquared = point_distance_sq_;
  for (int y = 1; y < dy_ - 1; ++y) {
    int x = 1;
    while (x < dx_ - 2) {
      // Jumps to the next word, from column 40 to 64 for example. A region starting at column 64
      // is still found, because Start looks back at column 63.
      if (fg_bits_.Word(x, y) == 0) {
        x = (x / 32 + 1) * 32;
        continue;
      }
      if (!fg_bits_.Get(x, y) || !walker.Start(x - 1, y)) {
        ++x;
        continue;
      }
      if (spare_polygons_.empty())
        spare_polygons_.emplace_back();
      // The polygon is filled while still in the pool and moved out only when it is known which
      // list it belongs to.
      CPolygon& polygon = spare_polygons_.back();
      while (!walker.closed) {
        const TCPoint<int32_t> p = walker.NextPoint();
        polygon.AddPoint(p.x, p.y);
      }
      ResamplePolygon(polygon, max_points_);
      // One or two points enclose no area, so such traces are kept apart and add nothing to the
      // total.
      if (polygon.Count() > 2) {
        polygon.UpdateGeometry();
        total += polygon.area;
        primitives_.splice(primitives_.end(), spare_polygons_, std::prev(spare_polygons_.end()));
      } else {
        small_polygons_.splice(small_polygons_.end(), spare_polygons_, std::prev(spare_polygons_.end()));
      }
      x = walker.SkipRow(x + 1);
    }
  }
  // Built from polygon areas rather than from set bits, so it differs from the share of foreground
  // pixels.
  foreground_fraction_ = dx_ > 0 && dy_ > 0 ? static_cast<float>(double(total) / (double(dx_) * double(dy_))) : 0.f;
}

} // namespace ynq

/*
 * Measures how much of each configured line still has a matching edge beside it. Configure turns
 * the lines from virtual units into pixel stepping records and derives fixed-point limits from the
 * settings. Process then blends the equalised frame into the background, lets Search look across
 * each sample of a line for the strongest rising and falling edge, and has LineShare reduce those
 * offsets to one share per line. Derived values depend on both the settings and width_, so a
 * change of settings has to be followed by Derive.
 */
#include "legacy/lib2x/vca/VCARotation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/image/ImagePyramid.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

constexpr int64_t kWarmUpMs = 5000;
constexpr int32_t kShortestLine = 256;
// End points further out than this lie off any picture: such a line would be stepped through
// thousands of samples that can find nothing.
constexpr int32_t kFarthestVirtual = 4 * 16384;
constexpr int kMirror = 8;

// llabs widens to 64 bits first, so even the lowest 32-bit coordinate has an absolute value; a
// 32-bit abs of it would overflow.
bool IsFar(const CVCARotation::TLine& l) {
  return std::max({std::llabs(l.x0), std::llabs(l.y0), std::llabs(l.x1), std::llabs(l.y1)}) > kFarthestVirtual;
}

// Adds half a unit before dividing, to round to the nearest pixel: at width 320, 5000 becomes
// (1600000 + 8192) / 16384 = 98. The product is taken in 64 bits.
int32_t Pixel(int64_t v, int width) { return static_cast<int32_t>((width * v + 8192) / 16384); }

// A setting as a 16.16 number; settings far outside any sensible range are held at its edge
// (a float that large has no integer value to convert to).
int32_t Fixed(float v) {
  // True for NaN alone. std::clamp would let NaN through, and converting it to an integer is
  // undefined.
  if (!(v == v))
    return 0;
  return static_cast<int32_t>(std::clamp(v, -32767.0f, 32767.0f) * 65536.0f);
}

// Virtual distances become pixel counts; negative ones and ones beyond the picture are held at
// 0 and at twice the width.
int32_t PixelRange(float virtualUnits, int width) {
  const float v = virtualUnits == virtualUnits ? std::clamp(virtualUnits, 0.0f, 32768.0f) : 0.0f;
  // The added 1 keeps the range from ever being 0, so a search covers at least one pixel each way.
  // At width 320, 200 units give 72192 / 16384 = 4, plus 1 = 5.
  return static_cast<int32_t>((static_cast<int64_t>(width) * static_cast<int32_t>(v) + 8192) / 16384 + 1);
}

} // namespace

CVCARotation::CVCARotation() { information_ = CRefData(); }

// Passes each current value as its own default, so a key that is absent leaves its setting alone.
// That lets Configure, which sets the defaults first, and UpdateSettings share this method.
void CVCARotation::ReadSettings(const CRefData& tree) {
  tree->GetFloat(Token("MinEdgeMatchRatio"), min_edge_match_ratio_, min_edge_match_ratio_);
  tree->GetFloat(Token("VirtualEdgeSearchRange"), virtual_edge_search_range_, virtual_edge_search_range_);
  tree->GetFloat(Token("DirectionTresh"), direction_tresh_, direction_tresh_);
  edge_magnitude_tresh_ = tree->GetInt(Token("EdgeMagnitudeTresh"), edge_magnitude_tresh_);
  tree->GetFloat(Token("MinRatioOfLine"), min_ratio_of_line_, min_ratio_of_line_);
  tree->GetFloat(Token("VirtualEdgeHipassLimit"), virtual_edge_hipass_limit_, virtual_edge_hipass_limit_);
}

// Needs width_, which Configure has from the base class by then, and settings already read by
// ReadSettings.
void CVCARotation::Derive() {
  search_range_ = PixelRange(virtual_edge_search_range_, width_);
  hipass_limit_ = PixelRange(virtual_edge_hipass_limit_, width_);
  min_edge_match_ratio_fx_ = Fixed(min_edge_match_ratio_);
  // A cosine: its square is what counts, and above 1 no edge could pass.
  direction_tresh_fx_ = Fixed(std::clamp(direction_tresh_ == direction_tresh_ ? direction_tresh_ : 0.0f, -1.0f, 1.0f));
  min_ratio_of_line_fx_ = Fixed(min_ratio_of_line_);
}

bool CVCARotation::Configure(const CRefData& config, int width, int height, int64_t time) {
  CVCABase::Configure(config, width, height, time);
  lines_.clear();
  const CRefData list = config_->GetRefData(Token("Lines"));
  for (int i = 0; i < list->Count(); ++i) {
    if (list->At(i).type != rdtRefData)
      continue;
    const CRefData line = list->GetRefDataAt(i);
    lines_.push_back({line->GetInt(Token("X0"), 0), line->GetInt(Token("Y0"), 0), line->GetInt(Token("X1"), 0),
                      line->GetInt(Token("Y1"), 0)});
  }
  if (width < 3 || height < 3) {
    SetReason("Working image too small");
    return false;
  }
  CRefData blur;
  blur->AddDouble(Token("ReferenceNewWeight"), 0.01);
  motion_blur_.Configure(blur, width, height);
  MaskFromRefData(frame_mask_, CRefData(), width, height);
  // Reset before ReadSettings, or a second Configure would inherit settings from the first.
  min_edge_match_ratio_ = 0.3f;
  virtual_edge_search_range_ = 200;
  direction_tresh_ = 0.9f;
  edge_magnitude_tresh_ = 4;
  min_ratio_of_line_ = 0.8f;
  virtual_edge_hipass_limit_ = 100;
  ReadSettings(config_);
  translated_.clear();
  for (const TLine& l : lines_) {
    // A record is pushed for each line, even one that cannot be stepped, so translated_ keeps the
    // order and length of lines_ and the "IsGood" list matches the configured lines.
    TTransLine t;
    // A line far off the picture fails the line check; it is not stepped.
    if (!IsFar(l)) {
      const int32_t x0 = Pixel(l.x0, width), y0 = Pixel(l.y0, width), x1 = Pixel(l.x1, width), y1 = Pixel(l.y1, width);
      const int32_t dx = x1 - x0, dy = y1 - y0;
      // The longer axis sets the number of samples, so it advances one pixel per step and the
      // other axis at most one. The end point itself is not sampled.
      t.n = std::max(std::abs(dx), std::abs(dy));
      t.start_x = x0 * 65536;
      t.start_y = y0 * 65536;
      // A line of less than one pixel at this width cannot be stepped: it keeps n = 0.
      if (t.n > 0) {
        t.step_x = dx * 65536 / t.n;
        t.step_y = dy * 65536 / t.n;
        // The step turned by a quarter. It is not of unit length: a horizontal line gets (0, -1),
        // a diagonal one a normal about 1.41 long, which Search allows for.
        t.normal_x = dy * 65536 / t.n;
        t.normal_y = -(dx * 65536 / t.n);
      }
    }
    translated_.push_back(t);
  }
  Derive();
  AllocateCopy(width, height);

  information_ = CRefData();
  // Set before the line check, because SetReason can take the state back to not configured, which
  // is tested after the loop. The status list is stored in either case, so a caller can see which
  // line failed.
  vca_state_ = vsConfigured;
  if (!lines_.empty()) {
    CRefData status;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const TLine& l = lines_[i];
      const bool far = IsFar(l);
      // In 64 bits: the difference of two hostile end points does not fit 32.
      const int64_t length = std::max(std::llabs(int64_t{l.x0} - l.x1), std::llabs(int64_t{l.y0} - l.y1));
      const bool good = length > kShortestLine && !far;
      status->AddBool(kKeyUnnamed, good);
      if (!good)
        SetReason(far ? "Line lies outside the picture" : "Line is too short");
    }
    information_->AddRefData(Token("LineStatus"), status);
  }
  if (vca_state_ == vsNotConfigured)
    return false;
  EventMgr().SetInit(time);
  return true;
}

bool CVCARotation::UpdateSettings(const CRefData& settings) {
  CVCABase::UpdateSettings(settings);
  // After a failed Configure the settings are left untouched; new settings alone cannot bring the
  // object into service.
  if (settings && vca_state_ != vsNotConfigured) {
    ReadSettings(settings);
    Derive();
  }
  return vca_state_ != vsNotConfigured;
}

CRefData CVCARotation::GetConfig() const {
  CRefData tree;
  if (vca_state_ == vsNotConfigured)
    return tree;
  CRefData lines;
  for (const TLine& l : lines_) {
    CRefData line;
    line->AddInt(Token("X0"), l.x0);
    line->AddInt(Token("Y0"), l.y0);
    line->AddInt(Token("X1"), l.x1);
    line->AddInt(Token("Y1"), l.y1);
    lines->AppendRefData(line);
  }
  tree->AddRefData(Token("Lines"), lines);
  tree->AddDouble(Token("MinEdgeMatchRatio"), min_edge_match_ratio_);
  tree->AddDouble(Token("VirtualEdgeSearchRange"), virtual_edge_search_range_);
  tree->AddDouble(Token("DirectionTresh"), direction_tresh_);
  tree->AddInt(Token("EdgeMagnitudeTresh"), edge_magnitude_tresh_);
  tree->AddDouble(Token("MinRatioOfLine"), min_ratio_of_line_);
  tree->AddDouble(Token("VirtualEdgeHipassLimit"), virtual_edge_hipass_limit_);
  return tree;
}

// Steps from -r to r pixels along the normal and keeps two offsets, one for edges whose gradient
// points along the normal and one for those against it. 2 * r means nothing was found: it lies
// above every real offset, and LineShare reads it as missing.
void CVCARotation::Search(int32_t px, int32_t py, const TTransLine& line, int32_t& positive, int32_t& negative) const {
  const int32_t r = search_range_;
  positive = negative = 2 * r;
  // The least magnitude, squared; held where its square still fits.
  const int64_t t = std::clamp<int64_t>(edge_magnitude_tresh_, -46340, 46340);
  // One less than the squared threshold, so that the strict comparison below admits an edge of
  // exactly that strength: with a threshold of 4 the start is 15 and a squared magnitude of 16
  // passes.
  int64_t bestPositive = t * t - 1, bestNegative = t * t - 1;
  const int64_t nx = line.normal_x >> 9, ny = line.normal_y >> 9;
  const int64_t dt = direction_tresh_fx_ >> 8;
  // The squared cosine limit times the squared length of the normal, which lets the angle be
  // tested without a root or a division. For a limit of 0.9 and a horizontal line, dt is 230 and f
  // is 52900 * 16384 / 65536 = 13225. A gradient of (0, 10) passes with 1638400 against 1322500;
  // (5, 10) fails with 1638400 against 1653125.
  const int64_t f = (dt * dt * (nx * nx + ny * ny) + 32768) >> 16;
  const int w = motion_blur_.Width(), h = motion_blur_.Height();
  for (int32_t k = -r; k <= r; ++k) {
    const int64_t qx = int64_t{px} + int64_t{k} * line.normal_x, qy = int64_t{py} + int64_t{k} * line.normal_y;
    const int64_t x = (qx + 32768) >> 16, y = (qy + 32768) >> 16;
    // Off the background's last column and row, which it leaves at its first gray.
    if (x < 1 || x >= w - 2 || y < 1 || y >= h - 2)
      continue;
    const auto b = [&](int64_t xx, int64_t yy) { return int32_t{motion_blur_.Sample(static_cast<int32_t>(xx), static_cast<int32_t>(yy))}; };
    // A Sobel gradient: its weights add up to 8 for a ramp of one per pixel, hence the division by
    // 8.
    const int32_t gx = (2 * (b(x + 1, y) - b(x - 1, y)) + b(x + 1, y + 1) + b(x + 1, y - 1) - b(x - 1, y + 1) - b(x - 1, y - 1) + 4) / 8 / 128;
    const int32_t gy = (2 * (b(x, y + 1) - b(x, y - 1)) + b(x + 1, y + 1) + b(x - 1, y + 1) - b(x + 1, y - 1) - b(x - 1, y - 1) + 4) / 8 / 128;
    const int64_t c = int64_t{gx} * gx + int64_t{gy} * gy;
    const int64_t d = gx * nx + gy * ny;
    if (d * d < c * f)
      continue;
    // A tie keeps the earlier offset, the one nearer to -r.
    if (d > 0 && c > bestPositive) {
      bestPositive = c;
      positive = k;
    } else if (d < 0 && c > bestNegative) {
      bestNegative = c;
      negative = k;
    }
  }
}

// Fills the gaps between found offsets, then counts the samples that were found and lie close to
// their neighbours. An empty list gives 0, which also keeps n out of the final division.
int32_t CVCARotation::LineShare(const std::vector<int32_t>& o, int32_t range, int32_t limit) {
  const int n = static_cast<int>(o.size());
  if (n == 0)
    return 0;
  const auto found = [&](int i) { return o[static_cast<size_t>(i)] < range; };
  // f with room for the mirrored ends: f[i] is at kMirror + i.
  std::vector<int32_t> f(static_cast<size_t>(n + 2 * kMirror));
  const auto at = [&](int i) -> int32_t& { return f[static_cast<size_t>(i + kMirror)]; };
  int a = -1, b = -1;
  for (int i = 0; i < n; ++i)
    if (found(i)) {
      if (a < 0)
        a = i;
      b = i;
    }
  if (a < 0) {
    for (int i = 0; i < n; ++i)
      at(i) = o[static_cast<size_t>(i)];
  } else {
    for (int i = 0; i <= a; ++i)
      at(i) = o[static_cast<size_t>(a)];
    for (int i = b; i < n; ++i)
      at(i) = o[static_cast<size_t>(b)];
    for (int i = a + 1; i <= b;) {
      if (found(i)) {
        at(i) = o[static_cast<size_t>(i)];
        ++i;
        continue;
      }
      int l = i;
      // Ends without a bounds check, since i is at most b here and b is a found sample.
      while (!found(l))
        ++l;
      const int64_t p = at(i - 1);
      // Interpolates with 15 fractional bits; the added 16384 is one half, so the shift rounds.
      int64_t e = p * 32768 + 16384;
      const int64_t s = ((o[static_cast<size_t>(l)] - p) * 32768) / (l - i + 1);
      for (int j = i; j <= l; ++j, e += s)
        at(j) = static_cast<int32_t>(e >> 15);
      i = l + 1;
    }
  }
  // Mirrored ends; a line shorter than the mirror repeats its last sample instead of reading
  // samples it does not have.
  for (int i = 0; i < kMirror; ++i) {
    at(-1 - i) = at(std::min(i, n - 1));
    at(n + i) = at(std::max(n - 1 - i, 0));
  }
  int bad = 0;
  for (int i = 0; i < n; ++i) {
    // A missing sample is bad whatever value was filled in for it; the filling serves the windows
    // of its neighbours. With 10 of 100 samples missing from a steady line, 90 are good and the
    // share is 90 * 65536 / 100 = 58982.
    bool isBad = !found(i);
    for (int j = -kMirror; j < kMirror && !isBad; ++j)
      isBad = std::llabs(int64_t{at(i + j)} - at(i)) > limit;
    bad += isBad;
  }
  return static_cast<int32_t>((int64_t{n - bad} * 65536) / n);
}

float CVCARotation::Process(CRefData& details, const TCImageView<TTGray>& image, int64_t time) {
  if (!BeginFrame(image, time, kWarmUpMs, "vca_rotation", "CVCARotation::Process", 182))
    return 100.0f;
  EqualiseCopy(image, &frame_mask_);
  motion_blur_.Add(equalised_, time);

  CRefData isGood;
  // The list is attached while still empty and filled in the loop below; details refers to the
  // same list.
  details->AddRefData(Token("IsGood"), isGood);
  int64_t sum = 0;
  for (const TTransLine& line : translated_) {
    positive_.assign(static_cast<size_t>(line.n), 0);
    negative_.assign(static_cast<size_t>(line.n), 0);
    for (int32_t i = 0; i < line.n; ++i)
      Search(line.start_x + i * line.step_x, line.start_y + i * line.step_y, line, positive_[static_cast<size_t>(i)],
             negative_[static_cast<size_t>(i)]);
    const int32_t g = LineShare(positive_, search_range_, hipass_limit_);
    const int32_t hh = LineShare(negative_, search_range_, hipass_limit_);
    // Which polarity an edge shows depends on the direction in which the line was drawn, as that
    // flips the normal. The better of the two shares counts, without mixing them. A line with n =
    // 0 contributes 0 and so lowers the average.
    sum += std::max(g, hh);
    isGood->AddBool(kKeyUnnamed, g > min_ratio_of_line_fx_ || hh > min_ratio_of_line_fx_);
  }
  CRefData lines = GetConfig()->GetRefData(Token("Lines"));
  details->AddRefData(Token("Lines"), lines);
  // Without lines nothing is missing: the full share.
  const double share = translated_.empty() ? 100.0 : static_cast<double>(sum) * 100.0 / 65536.0 / static_cast<double>(translated_.size());
  details->AddDouble(Token("DetectPercent"), 100.0 - share);
  // Until the state is vsWorking the caller gets 100, although details already holds the measured
  // value.
  return vca_state_ == vsWorking ? static_cast<float>(share) : 100.0f;
}

} // namespace ynq

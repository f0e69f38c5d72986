/*
 * Measures how much of a remembered scene has vanished: the share of the reference's strong edges
 * that are gone or turned in the present picture. Process equalises the masked area and blends it
 * into a current background, and during the first ten seconds into a reference as well.
 * ComputeThresholds then fixes the reference edges, and later frames go through
 * ComputeDetectPercent. SetAuxData can supply the reference instead, but only after Configure,
 * which resets both backgrounds.
 */
#include "legacy/lib2x/vca/StolenObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "legacy/lib2x/base/Clock.h"
#include "legacy/lib2x/base/Logger.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/image/ImagePyramid.h"
#include "main/lib/imgproc/histogram.h"

namespace ynq {

namespace {

constexpr const char* kSource = "vca_stolen_object";
constexpr const char* kConfigSource = "vca_stolen_object_config";
constexpr int64_t kLearningMs = 10000;
constexpr int kMinimumLowThreshold = 5;
constexpr int kMinimumHighThreshold = 10;
constexpr int kMinimumArea = 200;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Shrinks a vector by four until its squared length is at most 1024, which keeps its direction
// roughly and later products small. The length is scaled along rather than recomputed: (100, 0)
// with 10000 becomes (25, 0) with 625.
void Scale(int& x, int& y, int64_t& s) {
  s = int64_t{x} * x + int64_t{y} * y;
  while (s > 1024) {
    x = (x + 2) / 4;
    y = (y + 2) / 4;
    s = (s + 8) / 16;
  }
}

// The sign shows on which side of a right angle the bound lies, since a squared cosine alone
// cannot tell 50 from 130 degrees.
int Bounded(double cos2, bool negate) {
  const int v = static_cast<int>(std::clamp(1024.0 * cos2, 0.0, 1024.0));
  return negate ? -v : v;
}

} // namespace

// The fraction n / d is the squared cosine of the angle with its sign turned: -1 for the same
// direction, 0 for a right angle and 1 for opposite ones. It therefore grows with the angle and
// can be compared without a root or an arc cosine. A zero vector makes both parts 0.
void CompareGradientDirections(int64_t& n, int64_t& d, int ax, int ay, int bx, int by) {
  int64_t sa = 0, sb = 0;
  Scale(ax, ay, sa);
  Scale(bx, by, sb);
  d = sa * sb;
  const int64_t dot = int64_t{ax} * bx + int64_t{ay} * by;
  n = dot > 0 ? -dot * dot : dot * dot;
}

void DirectionBounds(float degrees, int& lower, int& upper) {
  // Sensitivities out of range or not numbers fall back to the middle angle.
  const double a = std::isfinite(degrees) ? degrees : 50.0;
  const double toRadians = M_PI / 180.0;
  const double c = std::cos(a * toRadians), o = std::cos((180.0 - a) * toRadians);
  // An angle of 50 gives -423 here and 423 for its mirror angle of 130, so directions from 50 to
  // 130 degrees apart count as different.
  lower = Bounded(c * c, a < 90.0);
  upper = Bounded(o * o, 180.0 - a < 90.0);
}

bool GradientsDiffer(int ax, int ay, int bx, int by, int lower, int upper) {
  int64_t n = 0, d = 0;
  CompareGradientDirections(n, d, ax, ay, bx, by);
  // Multiplied out instead of divided, so d may be 0. Both sides are then 0 and the answer is
  // true: a gradient that has disappeared counts as different.
  return int64_t{lower} * d <= 1024 * n && 1024 * n <= int64_t{upper} * d;
}

bool CVCAStolenObject::Configure(const CRefData& config, int dx, int dy, int64_t time) {
  const CRefData tree = config ? config : CRefData();
  state_ = kConfiguring;
  reason_.clear();
  dx_ = std::max(dx, 0);
  dy_ = std::max(dy, 0);
  frame_count_ = 0;
  first_frame_time_ = 0;
  aux_changed_ = false;
  detect_percent_ = 0;
  is_dbg_ = tree->GetBool(Token("IsDbg"), false);
  masks_ = tree->GetRefData(Token("Masks"));

  MaskFromRefData(mask_, masks_, dx_, dy_);
  mask_area_ = mask_.GetArea();
  const kwlib::CMaskBox box = mask_.GetBoundingRect();
  area_x_ = box.x0;
  area_y_ = box.y0;
  area_dx_ = box.x1;
  area_dy_ = box.y1;
  // A mask that is empty or whose area has fewer than 200 pixels is refused, and Process then
  // reports 0 until a new configuration succeeds.
  if (area_dx_ < 1 || area_dy_ < 1 || int64_t{area_dx_} * area_dy_ < kMinimumArea || mask_area_ < 1) {
    reason_ = "InsufficientMask";
    state_ = kNotConfigured;
    return false;
  }

  // The mask in area coordinates: its runs moved by the area's corner.
  std::vector<kwlib::CRunList> rows(static_cast<std::size_t>(area_dy_));
  for (int r = 0; r < area_dy_; ++r)
    for (const kwlib::CRun& run : mask_.GetRow(area_y_ + r)) {
      // Each run is cut to the area before it is shifted, and one that lies outside it comes out
      // empty and is dropped.
      const int s = std::max(run.start, area_x_) - area_x_, e = std::min(run.end, area_x_ + area_dx_) - area_x_;
      if (e > s)
        rows[static_cast<std::size_t>(r)].push_back({s, e});
    }
  area_mask_.Create(area_dx_, area_dy_, rows);
  area_.Create(area_dx_, area_dy_);
  equalised_.Create(area_dx_, area_dy_);
  reference_.Create(area_dx_, area_dy_);
  current_.Create(area_dx_, area_dy_);
  reference_edges_.Create(area_dx_, area_dy_);
  current_edges_.Create(area_dx_, area_dy_);

  edge_diff_threshold_ = tree->GetInt(Token("EdgeDiffTreshold"), 20);
  sum_edge_diff_threshold_ = tree->GetInt(Token("SumEdgeDiffTrshD2"), 30);
  equalize_power_ = tree->GetInt(Token("EqualizePower"), 40);
  orig_hi_ratio_ = tree->GetInt(Token("OrigEdgeHiSigHistRatioD2"), 15);
  recent_hi_ratio_ = tree->GetInt(Token("RecentEdgeHiSigHistRatioD2"), 15);
  curr_hi_ratio_ = tree->GetInt(Token("CurrEdgeHiSigHistRatioD2"), 15);
  orig_lo_ratio_ = tree->GetInt(Token("OrigEdgeLoSigHistRatioD2"), 40);
  recent_lo_ratio_ = tree->GetInt(Token("RecentEdgeLoSigHistRatioD2"), 40);
  curr_lo_ratio_ = tree->GetInt(Token("CurrEdgeLoSigHistRatioD2"), 40);
  tree->GetFloat(Token("Sensitivity"), sensitivity_, 50.0f);
  high_threshold_ = kMinimumHighThreshold;
  low_threshold_ = kMinimumLowThreshold;
  DirectionBounds(ScaleBySensitivity(70, 50, 30, std::isfinite(sensitivity_) ? sensitivity_ : 50.0f), lower_bound_,
                  upper_bound_);
  // Each configuration asks for a new reference. One loaded earlier is gone, as the blur it was
  // stored in is filled with gray again below.
  reference_wanted_ = true;
  has_reference_ = false;

  // Both blurs get the same slow weight, so after one second about 78 percent of the old
  // background is left. They get no mask: the whole area is blended, and the mask applies later,
  // when edges are counted.
  CRefData blur;
  blur->AddDouble(Token("ReferenceNewWeight"), 0.025);
  orig_blur_.Configure(blur, area_dx_, area_dy_);
  curr_blur_.Configure(blur, area_dx_, area_dy_);
  if (events_)
    events_->OnInit(time);
  return true;
}

// Walks down from the strongest level until the given percentage of the mask's pixels is gathered,
// and returns the level just below the last one added. With 1000 mask pixels, a ratio of 15 and
// 100 and 60 pixels at levels 255 and 254, the sum reaches 160 and the result is 253. Pixels above
// the result are thus the wanted share; a ratio of 0 gives 255, which none can exceed.
int CVCAStolenObject::LevelForRatio(const int32_t* bins, int ratio) const {
  const int64_t target = int64_t{mask_area_} * ratio / 100;
  int64_t sum = 0;
  int i = 255;
  while (i >= 0 && sum < target)
    sum += bins[i--];
  return std::max(i, 0);
}

// Counts edge strengths inside the mask only, so the ratios above refer to the same pixels as the
// mask's area.
void CVCAStolenObject::MagnitudeHistogram(const TCImageView<TTEdge>& edges, int32_t* bins) const {
  std::fill_n(bins, 256, 0);
  const int rows = std::min(area_mask_.GetRowCount(), edges.dy);
  for (int r = 0; r < rows; ++r) {
    const TTEdge* row = edges.Row(r);
    for (const kwlib::CRun& run : area_mask_.GetRow(r))
      for (int x = std::max(run.start, 0); x < std::min(run.end, edges.dx); ++x)
        ++bins[row[x].x];
  }
}

// Rebuilds the reference edges together with their thresholds, so the two cannot drift apart. It
// runs when learning ends, or at once when a reference arrives while working.
void CVCAStolenObject::ComputeThresholds() {
  orig_blur_.GetBck8Image(reference_);
  MakeEdgeImage(reference_edges_, reference_, true);
  int32_t bins[256];
  MagnitudeHistogram(reference_edges_, bins);
  high_threshold_ = std::max(LevelForRatio(bins, orig_hi_ratio_), kMinimumHighThreshold);
  low_threshold_ = std::max(LevelForRatio(bins, orig_lo_ratio_), kMinimumLowThreshold);
  if (events_)
    events_->OnNormal(frame_time_);
}

float CVCAStolenObject::ComputeDetectPercent() {
  int32_t bins[256];
  MagnitudeHistogram(current_edges_, bins);
  // Taken anew from every current picture, so the limit for a weak edge follows the picture's
  // contrast.
  const int weak = std::max(LevelForRatio(bins, curr_lo_ratio_), kMinimumLowThreshold);
  int64_t strong = 0, missing = 0;
  // Inside the inner bounds every pixel has its four neighbours.
  const int bottom = std::min(area_dy_ - 1, area_mask_.GetRowCount());
  for (int r = 1; r < bottom; ++r) {
    const TTEdge* ref = reference_edges_.Row(r);
    const TTEdge* cur = current_edges_.Row(r);
    const TTEdge* up = current_edges_.Row(r - 1);
    const TTEdge* down = current_edges_.Row(r + 1);
    for (const kwlib::CRun& run : area_mask_.GetRow(r))
      for (int x = std::max(run.start, 1); x < std::min(run.end, area_dx_ - 1); ++x) {
        // Only strong reference edges are examined; new edges in the current picture do not raise
        // the percentage.
        if (ref[x].x <= high_threshold_)
          continue;
        ++strong;
        // The two channels hold the gradient's components shifted by 128, so 128 stands for zero.
        const bool turned = GradientsDiffer(ref[x].g - 128, ref[x].r - 128, cur[x].g - 128, cur[x].r - 128,
                                            lower_bound_, upper_bound_);
        // All four neighbours have to be weak too, so an edge that has merely moved by one pixel
        // does not count as faded.
        const bool faded = cur[x].x < weak && cur[x - 1].x < weak && cur[x + 1].x < weak && up[x].x < weak &&
                           down[x].x < weak;
        if (turned || faded)
          ++missing;
      }
  }
  if (strong == 0) {
    // A reference without strong edges (a flat wall) has nothing that could go missing.
    if (reason_.empty() && IsLogEnabled(3))
      WriteLog(3, kSource, "ynq::CVCAStolenObject::Process", __LINE__, "No strong edge in the reference.");
    reason_ = "No strong edge in the reference.";
    return 0.0f;
  }
  // Only this function's own message is taken back; a reason left by a refused reference stays.
  if (reason_ == "No strong edge in the reference.")
    reason_.clear();
  // 30 missing out of 120 strong edges give 25.
  return static_cast<float>(static_cast<double>(missing) * 100.0 / static_cast<double>(strong));
}

void CVCAStolenObject::DrawEdges(const TCImageView<TTEdge>& edges, int left) {
  CDrawScriptLayer& debug = osd_->GetDrawScript("Debug", dx_, 50);
  // Leaves before the picture is built, as copying it would be wasted on an inactive layer.
  if (!debug.IsActive())
    return;
  CKWImage picture;
  picture.CreateBySizeInPixels(kwlib::kPixelFormatRGB, edges.dx, edges.dy);
  // Edge pixels are copied straight into an RGB picture, which needs both to have the same pixel
  // size.
  for (int y = 0; y < edges.dy; ++y)
    std::copy_n(edges.Row(y), edges.dx, picture.GetPtrAs<TTEdge>(0, y));
  debug.DrawPicture({left, area_y_, left + area_dx_, area_y_ + area_dy_}, picture, 255);
}

float CVCAStolenObject::Process(CRefData& details, const TCImageView<TTGray>& image, int64_t time) {
  if (!details)
    details = CRefData();
  if (state_ == kNotConfigured) {
    LogFailedGuard(kSource, "ynq::CVCAStolenObject::Process", 199, "! IsConfigured()");
    details->AddDouble(Token("DetectPercent"), 0.0);
    return 0.0f;
  }
  // Counted before the size check, so even a frame that is too small starts the learning time.
  ++frame_count_;
  if (frame_count_ == 1)
    first_frame_time_ = time;
  frame_time_ = time;
  aux_changed_ = false;
  if (!image.ptr || image.dx < area_x_ + area_dx_ || image.dy < area_y_ + area_dy_) {
    // The frame must hold the area; a smaller one is not looked at.
    LogFailedGuard(kSource, "ynq::CVCAStolenObject::Process", __LINE__, "image does not hold the area");
    details->AddDouble(Token("DetectPercent"), 0.0);
    return 0.0f;
  }

  // The area is copied out: the frame may be a view over pixels it does not own.
  for (int r = 0; r < area_dy_; ++r)
    std::copy_n(image.Row(area_y_ + r) + area_x_, area_dx_, area_.Row(r));
  kwlib::CHistogram histogram;
  // The curve comes from the masked pixels only but is applied to the whole area, so things
  // outside the mask do not shape it.
  histogram.MakeMasked(area_, area_mask_);
  kwlib::CIntensityDiagram diagram;
  histogram.MakeEqualization(diagram, equalize_power_);
  diagram.Apply(equalised_, area_);
  // Fed during learning too, so the current background has already settled when the first
  // comparison is made.
  curr_blur_.Add(equalised_, time);

  CDrawScriptLayer* text = osd_ ? &osd_->GetDrawScript("Default", dx_, 0) : nullptr;
  const CDrawScriptLayer::TPoint at{area_x_, area_y_ + area_dy_};
  float percent = 0.0f;
  if (state_ == kConfiguring) {
    if (text)
      text->DrawText(at, "Configuring", 12, 25, 8);
    // A reference that was handed in must not be mixed with live frames.
    if (reference_wanted_)
      orig_blur_.Add(equalised_, time);
    // The limit itself is still learning: 10000 ms after the first frame goes on, 10001 ends it.
    // That frame still reports 0, and the next one is the first to be compared.
    if (ElapsedMs(time, first_frame_time_) > kLearningMs) {
      ComputeThresholds();
      state_ = kWorking;
      has_reference_ = true;
      // Raised only for a reference learned here, and cleared again by the next call, so a caller
      // has to look at it after each frame.
      if (reference_wanted_)
        aux_changed_ = true;
    }
  } else {
    if (text)
      text->DrawText(at, "Working", 12, 25, 8);
    curr_blur_.GetBck8Image(current_);
    MakeEdgeImage(current_edges_, current_, true);
    if (osd_) {
      // The reference edges are drawn to the left of the area and the current ones to its right.
      DrawEdges(reference_edges_, area_x_ - area_dx_);
      DrawEdges(current_edges_, area_x_ + area_dx_);
    }
    percent = ComputeDetectPercent();
    if (osd_ && osd_->IsOsdEnabled()) {
      char line[64];
      std::snprintf(line, sizeof line, "DetectPercent %f", static_cast<double>(percent));
      osd_->AddOsdMessage("Debug", line);
    }
  }
  detect_percent_ = percent;
  details->AddDouble(Token("DetectPercent"), static_cast<double>(percent));
  details->AddRefData(Token("Masks"), masks_->Clone());
  return percent;
}

bool CVCAStolenObject::SetAuxData(const CRefData& aux) {
  if (state_ == kNotConfigured) {
    LogFailedGuard(kConfigSource, "ynq::CVCAStolenObject::SetAuxData", 132, "! IsConfigured()");
    reason_ = "No reference before a configuration.";
    return false;
  }
  reason_.clear();
  const bool ok = orig_blur_.SetAuxData(aux);
  if (ok) {
    // This stops the learning of the reference but not the ten-second wait, which the current
    // background still needs.
    reference_wanted_ = false;
    has_reference_ = true;
    // While configuring, the thresholds are left to the end of the wait. A refused reference
    // changes neither the thresholds nor the learning under way.
    if (state_ != kConfiguring)
      ComputeThresholds();
  } else {
    reason_ = orig_blur_.Reason();
  }
  if (osd_ && osd_->IsOsdEnabled())
    osd_->AddOsdMessage("Stolen", ok ? "AuxData: Success.\n" : "AuxData: Failed.\n");
  return ok;
}

CRefData CVCAStolenObject::GetAuxData() const {
  if (state_ == kNotConfigured) {
    LogFailedGuard(kConfigSource, "ynq::CVCAStolenObject::GetAuxData", 169, "! IsConfigured()");
    return CRefData();
  }
  // Half a learning is no reference: handed back (a reconfiguration restores what it got), it
  // would stop the learning for good.
  if (!has_reference_)
    return CRefData();
  return orig_blur_.GetAuxData();
}

CRefData CVCAStolenObject::GetConfig() const {
  CRefData tree;
  tree->AddRefData(Token("Masks"), masks_ ? masks_->Clone() : CRefData());
  // The tuning values are written only in debug mode; a tree without them makes Configure use its
  // defaults.
  if (is_dbg_) {
    const std::pair<const char*, int> values[] = {
        {"EdgeDiffTreshold", edge_diff_threshold_},
        {"SumEdgeDiffTrshD2", sum_edge_diff_threshold_},
        {"EqualizePower", equalize_power_},
        {"OrigEdgeHiSigHistRatioD2", orig_hi_ratio_},
        {"RecentEdgeHiSigHistRatioD2", recent_hi_ratio_},
        {"CurrEdgeHiSigHistRatioD2", curr_hi_ratio_},
        {"OrigEdgeLoSigHistRatioD2", orig_lo_ratio_},
        {"RecentEdgeLoSigHistRatioD2", recent_lo_ratio_},
        {"CurrEdgeLoSigHistRatioD2", curr_lo_ratio_},
    };
    for (const auto& [key, value] : values)
      tree->AddInt(Token(key), value);
  }
  return tree;
}

int64_t CVCAStolenObject::Run(int64_t) {
  const uint64_t start = ReadTimeStampCounter();
  return static_cast<int64_t>(ReadTimeStampCounter() - start);
}

} // namespace ynq

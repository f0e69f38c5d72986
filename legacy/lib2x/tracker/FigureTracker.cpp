/*
 * Turns each luminance frame into tracked figures. Track takes the lock and calls TrackingStep,
 * which feeds the background models and then either counts down a reset or assigns the resulting
 * primitives to figures. MainLoop assigns, merges, hides, divides and colours in that order; with
 * the night background a shorter path assigns by motion. Both end in CommitFigures, which adds a
 * history item to each visible figure. Figures live in one map keyed by ID, and hiding one just
 * marks it, so it can be revived for a short while. Configure must run first, and a change of mode
 * starts a reset.
 */
#include "legacy/lib2x/tracker/FigureTracker.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "legacy/lib2x/base/Clock.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/Calibrator.h"
#include "legacy/lib2x/tracker/DrawLogMsg.h"
#include "legacy/lib2x/tracker/ImageRoutines.h"
#include "legacy/lib2x/tracker/PrimitivesFilter.h"
#include "legacy/lib2x/tracker/VarBackground.h"

namespace ynq::tracker {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Text beyond 511 characters is cut. The values go through C varargs, so a std::string must be
// passed as c_str().
std::string Format(const char* format, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

const char* BackgroundName(int type) {
  switch (type) {
  case 0:
    return "SimpleBackground";
  case 1:
    return "RunningVarBackground";
  default:
    return "NightModeThresholdingBackground";
  }
}

const char* EnvironmentName(int environment) {
  switch (environment) {
  case 0:
    return "Indoor";
  case 1:
    return "Outdoor";
  case 2:
    return "Traffic";
  default:
    return "Testing";
  }
}

// The nested tree of the key, added empty when missing (or of another type).
CRefData Subtree(const CRefData& tree, const char* key) {
  CRefData out;
  if (!tree->FindRefData(Token(key), out)) {
    out = CRefData();
    tree->SetRefData(Token(key), out);
    // The node is read back after storing, so the handle returned is the one the tree holds and
    // writes through it reach the configuration.
    tree->FindRefData(Token(key), out);
  }
  return out;
}

// Squared distance of two segments that are known not to cross unless they touch: the nearest
// endpoint-to-segment distance, 0 where they cross.
int64_t PointSegment2(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
  const int64_t dx = bx - ax, dy = by - ay;
  const int64_t len2 = dx * dx + dy * dy;
  int64_t qx = ax, qy = ay;
  // A segment of length 0 keeps its start as the nearest point, which also avoids dividing by 0.
  if (len2 > 0) {
    const double t = std::clamp(static_cast<double>((px - ax) * dx + (py - ay) * dy) / static_cast<double>(len2), 0.0, 1.0);
    // The cast cuts towards zero, so half a unit is added in the direction of the segment to round
    // to the nearest pixel. From (0, 0) to (3, 0) with the point (2, 5), t is 0.667, 2.5 is cut to
    // 2 and the result is 25.
    qx = ax + static_cast<int64_t>(t * static_cast<double>(dx) + (dx >= 0 ? 0.5 : -0.5));
    qy = ay + static_cast<int64_t>(t * static_cast<double>(dy) + (dy >= 0 ? 0.5 : -0.5));
  }
  return (px - qx) * (px - qx) + (py - qy) * (py - qy);
}

// Twice the signed area of the triangle a, b, c. The sign tells on which side of the line a-b the
// point c lies, and 0 means it is on the line.
int64_t Cross(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

int64_t SegmentDistance2(TCPoint<int32_t> a, TCPoint<int32_t> b, TCPoint<int32_t> c, TCPoint<int32_t> d) {
  const int64_t d1 = Cross(a.x, a.y, b.x, b.y, c.x, c.y), d2 = Cross(a.x, a.y, b.x, b.y, d.x, d.y);
  const int64_t d3 = Cross(c.x, c.y, d.x, d.y, a.x, a.y), d4 = Cross(c.x, c.y, d.x, d.y, b.x, b.y);
  // The segments cross when the ends of each lie strictly on opposite sides of the other. Touching
  // and collinear cases have a zero product and fall through to the endpoint distances, which give
  // 0 where they meet.
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
    return 0;
  return std::min({PointSegment2(a.x, a.y, b.x, b.y, c.x, c.y), PointSegment2(a.x, a.y, b.x, b.y, d.x, d.y),
                   PointSegment2(c.x, c.y, d.x, d.y, a.x, a.y), PointSegment2(c.x, c.y, d.x, d.y, b.x, b.y)});
}

// Writes the settings of an environment into both modes of the tracker's configuration, replacing
// the values found there. Sensitivity is the exception: it is read from the mode and turned into a
// threshold.
void WriteEnvironmentPresets(const CRefData& configuration, int environment) {
  const bool traffic = environment == CFigureTracker::kTraffic;
  const bool indoor = environment == CFigureTracker::kIndoor;
  for (int night = 0; night < 2; ++night) {
    CRefData mode = Subtree(configuration, night ? "NightMode" : "DayMode");
    mode->SetBool(Token("EnableCategorisation"), !traffic);
    mode->SetInt(Token("FollowingHysteresisToCollusion"), 50);
    mode->SetDouble(Token("FusionDistanceMeter"), 0.5);
    mode->SetInt(Token("FilledAreaRatioToReset"), traffic ? 80 : 50);
    mode->SetBool(Token("EnableResetOnLightChange"), false);
    mode->SetInt(Token("ResetOnLightChangeSensitivity"), 10);
    mode->SetString(Token("DefaultBackgroundType"),
                    traffic && night ? "NightModeThresholdingBackground" : "RunningVarBackground");
    mode->SetBool(Token("GenerateColorBckIfPossible"), false);
    CRefData running;
    CVarBackground::GetDefaultConfiguration(running);
    const double sensitivity = mode->GetDouble(Token("Sensitivity"), 39.0);
    // A higher sensitivity lowers the threshold: the default 39 gives 33 - 13 = 20, and 50 gives
    // 33 - 16 = 17. The clamp comes before the cast because a double outside the range of int has
    // no defined conversion.
    running->SetDouble(Token("Threshold"), 33 - static_cast<int>(std::clamp(sensitivity, -1e6, 1e6)) / 3);
    if (indoor || (traffic && !night))
      running->SetDouble(Token("MaxRadius"), 0);
    // This replaces the whole nested tree, so settings of the running background that were
    // configured earlier give way to the defaults plus the values set here.
    mode->SetRefData(Token("RunningVarBackground"), running);
    CRefData filter;
    SetPrimitiveFilterDefaults(filter);
    if (indoor && !night)
      filter->SetDouble(Token("MinWidthOfPrimitiveMeter"), 0.1);
    if (traffic && night) {
      filter->SetBool(Token("UseConvexHulls"), false);
      filter->SetDouble(Token("MinWidthOfPrimitiveMeter"), 0);
      filter->SetDouble(Token("MinNumberOfPixelsInPrimitiveBoundingBox"), 1);
      filter->SetDouble(Token("MinWidthOfPrimitivePercent"), 0);
      filter->SetDouble(Token("MaxWidthOfPrimitivePercent"), 100);
      // Unlike the filter, this tree is edited in place, so keys other than the ones set below
      // keep their configured values.
      CRefData lights = Subtree(mode, "HighwayNightBackground");
      lights->SetDouble(Token("MinDistanceOfLights"), 0.5);
      lights->SetInt(Token("AreaThreshold"), 169);
      lights->SetInt(Token("Threshold"), 230);
      lights->SetDouble(Token("DistortionLimit"), 3);
      lights->SetDouble(Token("MaxDistanceOfLights"), 3);
      lights->SetDouble(Token("OptimalDistanceOfLights"), 1.7);
    }
    mode->SetRefData(Token("PrimitiveFilter"), filter);
    mode->SetInt(Token("ShadowLevel"), night || indoor ? 0 : 1);
  }
}

} // namespace

const char* FigureTypeName(int type) {
  switch (type) {
  case 1:
    return "Other";
  case 2:
    return "Human";
  case 3:
    return "Vehicle";
  case 4:
    return "SmallObject";
  default:
    return "";
  }
}

// Tells how badly the area of x fits the figures s absorbed, in 1/1024 of the area of x: 0 is an
// exact fit of at least one of them. With an area of 200 and a single absorbed area of 300 it is
// 100 * 1024 / 200 = 512. CheckDivision compares the values of the two parts.
int AreaMismatch(const CFigure& x, const CFigure& s) {
  const int64_t a = x.outline_.area;
  // Nothing to compare an empty outline with: taken as no mismatch rather than a division by 0.
  if (a <= 0)
    return 0;
  int64_t best = INT64_MIN;
  int64_t bestId = 0;
  for (const auto& [id, snapshot] : s.absorbed_) {
    const int64_t e = 1024 - std::llabs(((int64_t(snapshot.area) - a) * 1024) / a);
    if (e > best) {
      best = e;
      bestId = id;
    }
  }
  // INT64_MIN is still there when s has absorbed nothing, which counts as no mismatch.
  if (best == INT64_MIN || bestId == 0)
    return 0;
  // For tiny outlines the ratio can pass 32 bits, hence the clamp before narrowing.
  return static_cast<int>(std::clamp<int64_t>(1024 - best, INT32_MIN, INT32_MAX));
}

CFigureTracker::CFigureTracker(CCalibrator3D* calibrator) : COsdable("myself"), calibrator_(calibrator) {
  background_handler_.UseOsdOf(this, "background");
  for (const char* name : {"TrackerAddMsr", "original primitives", "TrackerTracks", "FigureInfo", "colors (advanced)",
                           "FigureArea"})
    GetOsdNode(name)->level = 50;
}

CFigureTracker::~CFigureTracker() = default;

bool CFigureTracker::CalibratorConfigured() const {
  if (calibrator_ == nullptr)
    return false;
  const CCalibrator2D* calibrator = calibrator_;
  // The calibrator has its own mutex. Track and Configure already hold the tracker's lock when
  // they get here, so the order is tracker first, calibrator second; taking them the other way
  // round elsewhere could deadlock.
  CAutoLock lock(&calibrator->Mutex());
  return calibrator->IsConfigured();
}

const CCalibrator2D* CFigureTracker::Calibrator() const { return calibrator_; }

// Takes no lock and returns a pointer into the map, so the caller must hold the tracker's lock for
// as long as it uses the result. Hidden figures are found too.
const CMetadataFigure* CFigureTracker::FindFigure(int64_t id) const {
  for (const auto& [key, figure] : figures_)
    if (key == id)
      return &figure;
  return nullptr;
}

// Starts the tracker afresh: it drops the figures, clones the configuration, writes presets and
// shared limits into both modes and then applies the current mode. The order matters, since
// ApplyModeSettings reads what the earlier steps wrote and ends in a reset.
void CFigureTracker::Configure(int width, int height, const CRefData& configuration, int environment,
                               int light_mode) {
  CAutoLock lock(this);
  configured_ = false;
  figures_.Clear();
  timestamp_ms_ = 0;
  brightness_previous_ = brightness_current_ = -1;
  first_frame_pending_ = true;
  reset_timer_ms_ = 0;
  frame_counter_ = 0;
  frame_width_ = width;
  frame_height_ = height;
  // Thirty percent of the frame, 23040 pixels for 320 by 240. CheckCollision does not merge two
  // figures whose areas together reach it.
  largest_figure_area_ = static_cast<int>(static_cast<double>(width) * height * 30.0 / 100.0);
  day_mode_ = light_mode != 1;
  // A clone, because the presets and limits below are written into the tree and must not change
  // the caller's.
  configuration_ = configuration ? configuration->Clone() : CRefData();
  ++configuration_count_;
  environment_ = environment;
  if (environment != -1)
    WriteEnvironmentPresets(configuration_, environment);
  {
    const int following = configuration_->GetInt(Token("MaxFollowingDistance"), 30);
    const int min_time = configuration_->GetInt(Token("MinTimeToTrackMs"), 200);
    double meter = 2.3;
    // Only a Double counts: another type is taken as missing.
    for (int i = 0; i < configuration_->Count(); ++i) {
      const CRefDataItem& item = configuration_->At(i);
      if (item.key == Token("MeterToTrack")) {
        if (item.type == rdtDouble)
          meter = configuration_->GetDouble(Token("MeterToTrack"), 2.3);
        break;
      }
    }
    for (const char* key : {"DayMode", "NightMode"}) {
      // The three limits are configured once at the top level, but the proximity settings are
      // given the tree of a single mode, so they are copied into both.
      CRefData mode = Subtree(configuration_, key);
      mode->SetInt(Token("MaxFollowingDistance"), following);
      mode->SetInt(Token("MinTimeToTrackMs"), min_time);
      mode->SetDouble(Token("MeterToTrack"), meter);
    }
  }
  disabled_ = !configuration_->GetBool(Token("Enabled"), true);
  if (!disabled_) {
    CRefData masks;
    mask_polygons_.clear();
    if (configuration_->FindRefData(Token("Masks"), masks) && masks) {
      masks_ = masks->Clone();
      ReadPolygonList(mask_polygons_, masks_, width);
    } else {
      masks_ = CRefData();
    }
    SetUpRuleSet();
    ApplyModeSettings();
    configured_ = true;
  } else {
    // A disabled tracker still counts as configured: frames get as far as BeginFrame, which
    // reports the state and stops there.
    configured_ = true;
    if (IsOsdEnabled())
      SetOsdText(".", "Tracker: disabled\n");
  }
}

void CFigureTracker::SetUpRuleSet() {
  CRefData rules;
  MakeRuleConfiguration(configuration_, rules);
  // A calibrator that is not configured yet is passed as null, so the rules do not work with its
  // ground positions.
  rule_set_.Configure(CalibratorConfigured() ? calibrator_ : nullptr, frame_width_, rules);
}

// Loads the day or night settings into the members the frame loop reads. It ends in
// SetBackgroundType and therefore in a 14 second reset that drops the figures, so call it just
// when the mode or the configuration really changes.
void CFigureTracker::ApplyModeSettings() {
  CRefData mode = Subtree(configuration_, day_mode_ ? "DayMode" : "NightMode");
  shadow_level_ = mode->GetInt(Token("ShadowLevel"), 0);
  categorisation_enabled_ = mode->GetBool(Token("EnableCategorisation"), false);
  proximity_.Configure(calibrator_, frame_width_, frame_height_, mode);
  filled_area_ratio_limit_ = static_cast<float>(mode->GetInt(Token("FilledAreaRatioToReset"), 50)) / 100.0f;
  filled_area_hold_ms_ = 500;
  last_too_big_time_ms_ = 0;
  reset_on_light_change_ = mode->GetBool(Token("EnableResetOnLightChange"), false);
  // A percentage of 128 in whole numbers: 10 gives 1280 / 100 = 12.
  light_change_threshold_ = static_cast<int>(mode->GetInt(Token("ResetOnLightChangeSensitivity"), 0) * 128LL / 100);
  background_handler_.Configure(mode, Subtree(configuration_, "HighwaySettings"), Subtree(configuration_, "Masks"),
                                frame_width_, frame_height_, calibrator_);
  SetStatus(1);
  SetBackgroundType(background_handler_.Mode());
}

void CFigureTracker::SetBackgroundType(int type) {
  // How long a hidden figure can be picked up again by a nearby primitive, in milliseconds; see
  // FindRecentFigureNear.
  revival_window_ms_ = type == CBackgroundHandler::kNight ? 200 : 1000;
  ResetTracker("Change background type\n", 14000);
}

void CFigureTracker::SetDayMode(int light_mode) {
  CAutoLock lock(this);
  const bool day = light_mode != 1;
  if (!configured_) {
    day_mode_ = day;
    return;
  }
  // Applying the settings again for the same mode would throw away the figures and start a reset
  // for nothing.
  if (day == day_mode_)
    return;
  day_mode_ = day;
  ApplyModeSettings();
  if (IsOsdEnabled())
    AddOsdMessage(".", Format("Switched to %s-mode.\n", day ? "day" : "night"));
}

void CFigureTracker::SetDirectionLine(const CRefData& tree) {
  CAutoLock lock(this);
  if (!configured_)
    return;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  CRefData masks;
  if (tree && tree->FindRefData(Token("Masks"), masks) && masks) {
    CPolygonList polygons;
    ReadPolygonList(polygons, masks, 1280);
    if (!polygons.empty() && polygons.front().Count() >= 4) {
      const CPolygon& p = polygons.front();
      // The line joins the middles of two opposite sides of the first mask polygon. With corners
      // (0, 0), (100, 0), (100, 200), (0, 200) it runs from (50, 0) to (50, 200). Without a
      // polygon of four points it stays all zeros.
      x0 = (p[0].x + p[1].x) / 2;
      y0 = (p[0].y + p[1].y) / 2;
      x1 = (p[2].x + p[3].x) / 2;
      y1 = (p[2].y + p[3].y) / 2;
    }
  }
  CRefData line;
  line->AddInt(Token("X0"), x0);
  line->AddInt(Token("Y0"), y0);
  line->AddInt(Token("X1"), x1);
  line->AddInt(Token("Y1"), y1);
  // The line is stored in the configuration, which ApplyModeSettings hands to the background
  // handler at each mode change, and is also given to the live recogniser, so it takes effect
  // without a reset.
  Subtree(configuration_, "HighwaySettings")->SetRefData(Token("DirectionLineVirtual"), line);
  const_cast<CNightCarRecogniser&>(background_handler_.Night()).SetDirectionLine(x0, y0, x1, y1);
}

CRefData CFigureTracker::GetConfiguration() {
  CAutoLock lock(this);
  // A new tree is built with the public settings, so presets and the limits copied into the modes
  // do not show up; of each mode just the sensitivity is reported.
  CRefData out;
  const CRefData& c = configuration_;
  out->AddBool(Token("Enabled"), c->GetBool(Token("Enabled"), true));
  out->AddInt(Token("MaxFollowingDistance"), c->GetInt(Token("MaxFollowingDistance"), 30));
  out->AddInt(Token("MinTimeToTrackMs"), c->GetInt(Token("MinTimeToTrackMs"), 1000));
  out->AddDouble(Token("MeterToTrack"), c->GetDouble(Token("MeterToTrack"), 2.0));
  out->AddStringCStr(Token("TrackFiltering"), c->GetString(Token("TrackFiltering"), "off"));
  for (const char* key : {"DayMode", "NightMode"}) {
    CRefData mode;
    CRefData reported;
    double sensitivity = 50.0;
    if (c->FindRefData(Token(key), mode) && mode)
      sensitivity = mode->GetDouble(Token("Sensitivity"), 50.0);
    reported->AddDouble(Token("Sensitivity"), sensitivity);
    out->AddRefData(Token(key), reported);
  }
  out->AddRefData(Token("Masks"), masks_ ? masks_ : CRefData());
  return out;
}

bool CFigureTracker::IsInReset() const {
  CAutoLock lock(this);
  // The frame after Configure counts as reset as well, whatever the timer says.
  return first_frame_pending_ || reset_timer_ms_ > 0;
}

bool CFigureTracker::IsEnabled() const {
  CAutoLock lock(this);
  return !disabled_;
}

int64_t CFigureTracker::GetTimestamp() const {
  CAutoLock lock(this);
  return timestamp_ms_;
}

int CFigureTracker::GetStatus() const {
  CAutoLock lock(this);
  return status_;
}

void CFigureTracker::SetStatus(int status) {
  if (status == status_)
    return;
  status_ = status;
  if (IsOsdEnabled())
    AddOsdMessage(".", Format("Tracker status changed: %s\n", GetStatusName().c_str()));
}

// Drops the figures and sends the coming frames through ResetStep until reset_ms of frame time
// have passed. At 40 ms a frame, 14000 ms take about 350 frames. The caller must hold the
// tracker's lock and must not keep references to figures across the call.
void CFigureTracker::ResetTracker(const char* reason, int64_t reset_ms) {
  // Zero means there was no reset yet, so there is no interval to average.
  if (last_reset_time_ms_ != 0)
    reset_interval_filter_.Add(static_cast<int>(std::clamp<int64_t>(timestamp_ms_ - last_reset_time_ms_, INT_MIN, INT_MAX)));
  if (IsOsdEnabled()) {
    const int newest = reset_interval_filter_.samples.empty() ? 0 : reset_interval_filter_.samples.back();
    AddOsdMessage(".", "Reset Tracker:\n");
    AddOsdMessage(".", Format(" %s\n", reason));
    AddOsdMessage(".", Format("\t\tTime from last reset: %d sec\n", newest / 1000));
    AddOsdMessage(".", Format("\t\tAvg reset time      : %d sec\n", reset_interval_filter_.GetAverage() / 1000));
  }
  reset_timer_ms_ = reset_ms;
  last_reset_time_ms_ = timestamp_ms_;
  figures_.Clear();
  figures_.timeout = 4000;
  frame_counter_ = 0;
  SetStatus(1);
}

void CFigureTracker::Track(const TCImageView<TTGray>& plane0, const TCImageView<TTGray>& plane1,
                           const TCImageView<TTGray>& plane2, int64_t time) {
  if (!configured_)
    return;
  // Read before the lock is taken, so the "all" time on the display includes the wait for it.
  step_start_clock_ = ReadTimeStampCounter();
  CAutoLock lock(this);
  // These are views, not copies: the caller's pixels must stay valid until Track returns, since
  // the colour step reads them late in the frame.
  planes_[0] = plane0;
  planes_[1] = plane1;
  planes_[2] = plane2;
  color_planes_present_ = plane1.ptr != nullptr && plane2.ptr != nullptr;
  TrackingStep(time);
}

void CFigureTracker::TrackingStep(int64_t time) {
  if (!BeginFrame(time))
    return;
  const uint64_t t0 = ReadTimeStampCounter();
  const TCImageView<TTGray>& luminance = planes_[0];
  // A plane of another size than configured would be read past its end by the models.
  if (luminance.ptr != nullptr && luminance.dx == frame_width_ && luminance.dy == frame_height_)
    background_handler_.Process(luminance, timestamp_ms_);
  const uint64_t t1 = ReadTimeStampCounter();
  // The background models have already been given this frame, so they keep receiving images during
  // a reset while no figures are made.
  if (first_frame_pending_ || reset_timer_ms_ > 0)
    ResetStep();
  else
    ProcessStep();
  const uint64_t t2 = ReadTimeStampCounter();
  DrawOsd();
  const uint64_t t3 = ReadTimeStampCounter();
  ++step_count_;
  const uint64_t clocks = t3 - step_start_clock_;
  step_clocks_total_ += clocks;
  step_clocks_max_ = std::max(step_clocks_max_, clocks);
  if (IsOsdEnabled()) {
    ClearOsdText("TrackerAddMsr");
    AddOsdText("TrackerAddMsr", Format("Bck %3.3f\n", double(t1 - t0) / 1e6));
    AddOsdText("TrackerAddMsr", Format("prc %3.3f\n", double(t2 - t1) / 1e6));
    AddOsdText("TrackerAddMsr", Format("osd %3.3f\n", double(t3 - t2) / 1e6));
    AddOsdText("TrackerAddMsr", Format("all: %3.3f avg: %3.3f  max: %3.3f\n", double(clocks) / 1e6,
                                       double(step_clocks_total_) / double(step_count_) / 1e6,
                                       double(step_clocks_max_) / 1e6));
  }
  step_end_clock_ = ReadTimeStampCounter();
}

void CFigureTracker::DrawOsd() {
  if (!IsOsdEnabled())
    return;
  auto points = [](const CPolygon& polygon) {
    CDrawScriptLayer::TPolygon out;
    out.SetSize(polygon.Count());
    for (int i = 0; i < polygon.Count(); ++i)
      out[i] = polygon[i];
    return out;
  };
  // The figures' outlines go to the tracker's own layer, with colour 7 for tracked and 10 for
  // untracked ones.
  CDrawScriptLayer& own = GetDrawScript(".", frame_width_, 0);
  for (const auto& [id, figure] : figures_)
    if (!figure.hidden_)
      own.DrawPolygon(points(figure.outline_), figure.tracked_ ? 7 : 10);
  CDrawScriptLayer& filtered = GetDrawScript("primitives", frame_width_, 50);
  for (const CPolygon& primitive : background_handler_.Primitives())
    filtered.DrawFilledPolygon(points(primitive), 32);
  // The primitives as the background in use produced them, before the filter; the layer above
  // shows what the filter let through.
  const CPolygonList* original = nullptr;
  switch (background_handler_.Mode()) {
  case CBackgroundHandler::kRunningVar:
    original = &background_handler_.RunningVar().Primitives();
    break;
  case CBackgroundHandler::kNight:
    original = &background_handler_.Night().Cars();
    break;
  default:
    original = &background_handler_.Simple().Polygons();
  }
  CDrawScriptLayer& unfiltered = GetDrawScript("original primitives", frame_width_, 50);
  for (const CPolygon& primitive : *original)
    unfiltered.DrawFilledPolygon(points(primitive), 31);

  CDrawScriptLayer& info = GetDrawScript("FigureInfo", frame_width_, 50);
  for (const auto& [id, figure] : figures_) {
    if (figure.hidden_ || figure.history_.empty())
      continue;
    const TFigureHistoryItem& newest = figure.history_.back();
    // The text starts at least 40 pixels above the lower edge, so a figure at the bottom keeps its
    // lines in view: y 230 in a 240 high frame becomes 200.
    CDrawLogMsg writer(&info, {newest.cx, std::min(newest.cy, frame_height_ - 40)}, 4);
    writer.Printf("Id: %d\n", static_cast<int>(static_cast<uint32_t>(id)));
    if (categorisation_enabled_) {
      static const char* const kCategories[] = {"Unknown", "Other", "Human", "Vehicle", "SmallObject"};
      const char* category = newest.category >= 0 && newest.category <= 4 ? kCategories[newest.category] : "";
      writer.Printf("%s(%s)\n", FigureTypeName(newest.type), category);
    }
    if (figure.absorbed_.Size() > 0) {
      writer.Printf("CollisionHistory:\n");
      std::string ids;
      for (const auto& [absorbed, snapshot] : figure.absorbed_)
        ids += Format(" %lld", static_cast<long long>(absorbed));
      writer.Printf("%s\n", ids.c_str());
    }
  }

  CDrawScriptLayer& tracks = GetDrawScript("TrackerTracks", frame_width_, 50);
  for (const auto& [id, figure] : figures_) {
    if (figure.hidden_)
      continue;
    const TFigureHistoryItem* previous = nullptr;
    for (const TFigureHistoryItem& item : figure.history_) {
      const CDrawScriptLayer::TPoint at{item.cx, item.cy};
      // The first item has nothing to connect to, so it gets neither a line nor a marker.
      if (previous != nullptr) {
        tracks.DrawLine({previous->cx, previous->cy}, at, 7);
        static const char* const kChanges[] = {nullptr, "CT", "C", "D", "R"};
        // Zero means no change and has no label, so the range check also keeps the null entry from
        // being drawn. CheckDivision sets 3, which shows as "D".
        if (item.change >= 1 && item.change <= 4) {
          tracks.DrawCircle(at, 2, 7);
          tracks.DrawText({at.x + 5, at.y}, kChanges[item.change], 7, 25, 2);
        }
      }
      previous = &item;
    }
  }
}

// Opens a frame: it takes the new time and counts the frame. An unconfigured or disabled tracker
// stops here with its time unchanged.
bool CFigureTracker::BeginFrame(int64_t time) {
  if (!configured_) {
    SetOsdText(".", "Tracker is not configured\n");
    return false;
  }
  if (disabled_) {
    SetOsdText(".", Format("Tracker is disabled: frame-timestamp: %d\n", static_cast<int>(static_cast<uint32_t>(time))));
    return false;
  }
  // The difference must be taken before the timestamp is overwritten. It drives the reset timer
  // and the ageing of the figures.
  frame_delta_ms_ = time - timestamp_ms_;
  timestamp_ms_ = time;
  ++frame_counter_;
  brightness_previous_ = brightness_current_;
  brightness_current_ = -1;
  return true;
}

bool CFigureTracker::ResetStep() {
  // Configure sets the timestamp to 0, so the first frame's delta is its whole timestamp.
  // Subtracting that would end the reset at once, so this frame leaves the timer alone.
  if (first_frame_pending_)
    first_frame_pending_ = false;
  else
    reset_timer_ms_ -= frame_delta_ms_;
  static int calculations = 0;
  bool built = false;
  // The lookup tables are built while the tracker is in reset, so a frame with live figures does
  // not pay for them.
  if (CalibratorConfigured() && !calibrator_->LookupTablesBuilt()) {
    calibrator_->RequestLookupTables();
    calibrator_->BuildLookupTables(25);
    // Tables that could not be built must not hold the reset for ever: tracking then goes on
    // without them.
    built = calibrator_->LookupTablesBuilt();
  }
  if (built) {
    // On the frame that completes the tables the timer is held at 1 or more, which sends at least
    // one further frame through the reset. That frame finds the tables built and lets the timer
    // run out.
    reset_timer_ms_ = std::max<int64_t>(reset_timer_ms_, 1);
    SetOsdText(".", Format("Reseting: reset_timer:%d Calculating lookup tables: %d\n",
                           static_cast<int>(static_cast<uint32_t>(reset_timer_ms_)), calculations));
    ++calculations;
  } else {
    SetOsdText(".", Format("Reseting: reset_timer:%d\n", static_cast<int>(static_cast<uint32_t>(reset_timer_ms_))));
  }
  if (reset_timer_ms_ <= 0 && IsOsdEnabled())
    AddOsdMessage(".", "Tracker working.\n");
  return true;
}

// Handles a frame outside a reset: it first looks for reasons not to track, then runs the day or
// night path and reports status 2 when that succeeds.
bool CFigureTracker::ProcessStep() {
  if (reset_on_light_change_ && brightness_current_ >= 0 && brightness_previous_ >= 0 &&
      std::abs(brightness_current_ - brightness_previous_) > light_change_threshold_) {
    ResetTracker("Histogram light change", 4000);
    return true;
  }
  const int type = background_handler_.Mode();
  // The night background is not held to the filled area limit.
  if (type != CBackgroundHandler::kNight) {
    const float ratio = background_handler_.GetFilledAreaRatio();
    if (ratio >= filled_area_ratio_limit_)
      last_too_big_time_ms_ = timestamp_ms_;
    // Tracking resumes once more than 500 ms have passed since the ratio was last at the limit. If
    // that was at 10000, frames up to 10500 still clear the figures and one at 10501 is tracked.
    if (timestamp_ms_ - last_too_big_time_ms_ <= filled_area_hold_ms_) {
      SetOsdText(".", Format("Cannot track: too big filled area: %3.3f/%3.3f\n", double(ratio), double(filled_area_ratio_limit_)));
      figures_.Clear();
      figures_.timeout = 4000;
      return true;
    }
  }
  if (!(type == CBackgroundHandler::kNight ? TrackNightMode() : MainLoop()))
    return false;
  SetStatus(2);
  if (CalibratorConfigured()) {
    ClearOsdText(".");
    AddOsdText(".", Format("Global background Threshold: %d FA: %3.3f/%3.3f ", background_handler_.RunningVarThreshold(),
                           double(background_handler_.GetFilledAreaRatio()), double(filled_area_ratio_limit_)));
    AddOsdText(".", Format("Timestamp: %lld  Frame counter:  %lld\n", static_cast<long long>(timestamp_ms_),
                           static_cast<long long>(frame_counter_)));
    AddOsdText(".", Format("Background:  %s\n", BackgroundName(type)));
    AddOsdText(".", Format("Environment:  %s\n", EnvironmentName(environment_)));
    AddOsdText(".", color_planes_present_ ? "Color calculation: on\n" : "Color calculation: off\n");
    AddOsdText(".", shadow_level_ != 0 ? "Simple shadow calculation: on\n" : "No shadow calculation\n");
    // A calibrator that became configured during tracking has had no tables requested. The short
    // reset leads to ResetStep, which requests them, so this does not repeat on the following
    // frames.
    if (!calibrator_->LookupTablesRequested())
      ResetTracker("Calculating speedup-table...\n", 1000);
    return true;
  }
  SetOsdText(".", "Cannot find valid calibrator.\n");
  return true;
}

// The distance is squared because PolygonGap is given a squared limit: 30 pixels give 900. From
// 46341 pixels on the square passes 32 bits and is held at INT32_MAX.
int32_t CFigureTracker::FollowingLimit() const {
  const int64_t d = proximity_.maxFollowingDistance;
  return static_cast<int32_t>(std::min<int64_t>(d * d, INT32_MAX));
}

// The order of the steps is part of the method. Primitives are handed out first and leftovers
// become figures; figures are refreshed before they are compared; merging comes before hiding, so
// a figure left without primitives can still be absorbed by a neighbour; and colours are sampled
// once merges and divisions have settled which figure owns which primitive.
bool CFigureTracker::MainLoop() {
  if (IsOsdEnabled())
    ClearOsdText("TrackerCalcMsr");
  // The figures keep pointers to primitives, so the frame's polygons are copied into a member that
  // outlives this call. The vector must not grow or shrink until the next frame, or those pointers
  // would dangle.
  frame_primitives_.assign(background_handler_.Primitives().begin(), background_handler_.Primitives().end());
  TPrimitiveList primitives;
  for (CPolygon& p : frame_primitives_)
    primitives.push_back(&p);
  // Hidden figures are cleared too, since their pointers refer to the previous frame's polygons.
  for (auto& [id, figure] : figures_)
    figure.ClearPrimitives();
  if (frame_counter_ <= 1) {
    AllPrimitiveLetBeFigure(primitives);
    CommitFigures();
    return true;
  }
  TPrimitiveList unassigned;
  TrackFiguresByNewPrimitives(unassigned, primitives);
  // A figure that gathered nine or more primitives is dropped whole. Its primitives are not among
  // the unassigned ones, so they start no new figure in this frame. The IDs are collected first
  // because removing an entry would disturb the walk over the map.
  std::vector<int64_t> crowded;
  for (auto& [id, figure] : figures_)
    if (!figure.hidden_ && figure.primitives_.size() > 8)
      crowded.push_back(id);
  for (int64_t id : crowded)
    figures_.Remove(id);
  AllPrimitiveLetBeFigure(unassigned);
  for (auto& [id, figure] : figures_)
    if (!figure.hidden_)
      figure.UpdatePrimitives(proximity_);
  CollusionDetection();
  DestroyUnwantedFigures();
  DivisionDetection();
  if (color_planes_present_)
    ProcessColors();
  // Committing touches the visible figures before Tick moves the map's time on, so the hidden ones
  // are those left to age.
  CommitFigures();
  figures_.Tick(frame_delta_ms_);
  return true;
}

// The path for the night background: primitives go to figures by motion instead of outline
// distance, and there is no merging, dividing or colouring.
bool CFigureTracker::TrackNightMode() {
  for (auto& [id, figure] : figures_)
    figure.ClearPrimitives();
  frame_primitives_.assign(background_handler_.Primitives().begin(), background_handler_.Primitives().end());
  TPrimitiveList primitives;
  for (CPolygon& p : frame_primitives_)
    primitives.push_back(&p);
  const bool anyAlive = std::any_of(figures_.begin(), figures_.end(), [](const auto& e) { return !e.second.hidden_; });
  if (!anyAlive) {
    AllPrimitiveLetBeFigure(primitives);
  } else {
    const CCalibrator2D* calibrator = CalibratorConfigured() ? calibrator_ : nullptr;
    TPrimitiveList afterTracked, afterUntracked;
    // Two rounds give tracked figures the first choice. Untracked ones get what the first round
    // left over, and what remains after that starts new figures.
    motion_assignment_.Assign(figures_, afterTracked, primitives, true, calibrator, frame_width_);
    motion_assignment_.Assign(figures_, afterUntracked, afterTracked, false, calibrator, frame_width_);
    AllPrimitiveLetBeFigure(afterUntracked);
  }
  for (auto& [id, figure] : figures_)
    if (!figure.hidden_)
      figure.UpdatePrimitives(proximity_);
  for (auto& [id, figure] : figures_) {
    if (figure.hidden_)
      continue;
    // With a limit of 0 a figure is hidden as soon as its presence count is above zero, whereas
    // the main loop allows max_frames_without_primitives_.
    HideIfUnwanted(figure, 0);
  }
  CommitFigures();
  figures_.Tick(frame_delta_ms_);
  return true;
}

// Gives each primitive to the nearest visible figure within the following distance and returns the
// rest. A figure can receive several primitives, but a primitive goes to one figure at most. The
// distances are to the outlines the figures had before this frame's update.
void CFigureTracker::TrackFiguresByNewPrimitives(TPrimitiveList& unassigned, const TPrimitiveList& primitives) {
  candidate_ids_.clear();
  for (const auto& [id, figure] : figures_)
    if (!figure.hidden_)
      candidate_ids_.push_back(id);
  if (candidate_ids_.empty() || primitives.empty()) {
    unassigned = primitives;
    return;
  }
  const size_t figures = candidate_ids_.size();
  // One row per primitive, one column per figure. Cells start as "no match", so figures not
  // reached within the time budget simply receive nothing.
  distances_.assign(figures * primitives.size(), INT_MAX);
  matches_.assign(figures * primitives.size(), false);
  const uint64_t start = ReadTimeStampCounter();
  const int32_t limit = FollowingLimit();
  bool expired = false;
  for (size_t f = 0; f < figures && !expired; ++f) {
    const CFigure& figure = figures_.Get(candidate_ids_[f]);
    size_t p = 0;
    for (const CPolygon* primitive : primitives) {
      bool near = false;
      distances_[p * figures + f] = PolygonGap(near, limit, *primitive, figure.outline_);
      matches_[p * figures + f] = near;
      ++p;
    }
    const uint64_t elapsed = ReadTimeStampCounter() - start;
    // The budget is checked after a figure's whole column, so the first figure is measured against
    // every primitive however slow that is.
    if (elapsed > assignment_budget_ && f + 1 < figures) {
      expired = true;
      AddOsdText("TrackerCalcMsr", Format("Tracker timeout in TrackFiguresByNewPrimitives %3.3fM/%3.3fM\n",
                                          double(elapsed) / 1e6, double(assignment_budget_) / 1e6));
    }
  }
  size_t p = 0;
  for (CPolygon* primitive : primitives) {
    int best = -1;
    int32_t best_distance = INT_MAX;
    for (size_t f = 0; f < figures; ++f) {
      const size_t i = p * figures + f;
      // On equal distances the later candidate wins because of the <=.
      if (matches_[i] && (best < 0 || distances_[i] <= best_distance)) {
        best = static_cast<int>(f);
        best_distance = distances_[i];
      }
    }
    if (best >= 0)
      figures_.Get(candidate_ids_[static_cast<size_t>(best)]).primitives_.push_back(primitive);
    else
      unassigned.push_back(primitive);
    ++p;
  }
}

// Looks for a hidden figure that a primitive may bring back, so that an object lost for a moment
// keeps its ID. The first match in map order is taken, not the nearest.
CFigure* CFigureTracker::FindRecentFigureNear(const CPolygon& primitive) {
  const int32_t limit = FollowingLimit();
  for (auto& [id, figure] : figures_) {
    // The window counts from the figure's last committed frame, as the hiding code sets
    // hidden_since_ to last_time_. With a window of 1000 ms a figure last committed 999 ms ago
    // qualifies and one of 1000 ms does not.
    if (!figure.hidden_ || timestamp_ms_ - figure.hidden_since_ >= revival_window_ms_)
      continue;
    // With the night background just figures that were tracked can return.
    if (background_handler_.Mode() == CBackgroundHandler::kNight && !figure.tracked_)
      continue;
    bool near = false;
    PolygonGap(near, limit, primitive, figure.outline_);
    if (near)
      return &figure;
  }
  return nullptr;
}

// Turns each leftover primitive into a figure, preferring a recently hidden one near it to a new
// ID.
void CFigureTracker::AllPrimitiveLetBeFigure(const TPrimitiveList& primitives) {
  for (CPolygon* primitive : primitives) {
    if (primitive->area <= -1)
      continue;
    if (CFigure* revived = FindRecentFigureNear(*primitive)) {
      // The revived figure stays in its map entry, so its ID does not change.
      revived->ResetToPrimitive(primitive, timestamp_ms_);
      continue;
    }
    const int64_t id = CFigure::NewFigureId();
    figures_.Insert(id, CFigure(frame_width_, id, primitive, timestamp_ms_));
  }
}

// Tells whether the figure's box comes within a tenth of the frame of the border or, when there
// are masks, of a mask edge. HideIfUnwanted uses it for figures that have no primitives left.
bool CFigureTracker::TouchesMaskOrBorder(const CFigure& figure) const {
  const CPolygon& o = figure.outline_;
  const int w = frame_width_, h = frame_height_;
  const int mx = w / 10, my = h / 10;
  if (mask_polygons_.empty()) {
    // For a 320 by 240 frame the margins are 32 and 24 pixels, so a box with its left side at 20
    // is too close. The min also covers sides beyond the frame, where one of the two distances is
    // negative.
    const bool clear = std::min(o.left, w - o.left) >= mx && std::min(o.right, w - o.right) >= mx &&
                       std::min(o.top, h - o.top) >= my && std::min(o.bottom, h - o.bottom) >= my;
    return !clear;
  }
  // The smaller margin applies in all directions here, squared to match SegmentDistance2: 24 * 24
  // = 576 for 320 by 240. The frame border itself plays no part once there are masks.
  const int64_t limit = std::min<int64_t>(int64_t(mx) * mx, int64_t(my) * my);
  const TCPoint<int32_t> tl{o.left, o.top}, tr{o.right, o.top}, br{o.right, o.bottom}, bl{o.left, o.bottom};
  const TCPoint<int32_t> box[4][2] = {{tl, tr}, {tr, br}, {br, bl}, {bl, tl}};
  for (const CPolygon& mask : mask_polygons_) {
    const int n = mask.Count();
    if (n < 2)
      continue;
    for (int i = 0; i < n; ++i) {
      const TCPoint<int32_t> a = mask[i], b = mask[(i + 1) % n];
      for (const auto& edge : box)
        if (SegmentDistance2(a, b, edge[0], edge[1]) < limit)
          return true;
    }
  }
  return false;
}

// Hides a figure whose centroid is negative, that went without primitives too long, that has none
// and does not pass the tracking rules, or that has none and is near a mask or the border. The
// entry stays in the map.
void CFigureTracker::HideIfUnwanted(CFigure& figure, int presenceLimit) {
  bool hide = figure.outline_.centroidX < 0 || figure.outline_.centroidY < 0;
  hide = hide || figure.presence_ > presenceLimit;
  // TryToTrack is not const, and the short circuit skips it for a figure already due to be hidden.
  // For the others it must stand before the test for primitives, or it would not run for figures
  // that have some.
  hide = hide || (!figure.TryToTrack(rule_set_) && figure.primitives_.empty());
  hide = hide || (figure.primitive_count_ == 0 && TouchesMaskOrBorder(figure));
  if (hide) {
    figure.hidden_ = true;
    // This frame is not committed yet, so last_time_ is the last frame in which the figure was
    // still recorded.
    figure.hidden_since_ = figure.last_time_;
  }
}

void CFigureTracker::DestroyUnwantedFigures() {
  for (auto& [id, figure] : figures_)
    if (!figure.hidden_)
      HideIfUnwanted(figure, max_frames_without_primitives_);
}

// Compares each pair of visible figures once and merges those that are close enough.
bool CFigureTracker::CollusionDetection() {
  const uint64_t start = ReadTimeStampCounter();
  // Plain pointers into the map are enough because this pass hides figures but neither inserts nor
  // removes any.
  collision_figures_.clear();
  for (auto& [id, figure] : figures_)
    if (!figure.hidden_)
      collision_figures_.push_back(&figure);
  const size_t n = collision_figures_.size();
  for (size_t i = 0; i + 1 < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      CFigure& q = *collision_figures_[i];
      CFigure& p = *collision_figures_[j];
      // The hidden flags are tested again for each pair, since an earlier pair may have hidden one
      // of the two.
      if (!p.hidden_ && !q.hidden_ && CheckCollision(p, q)) {
        if (!p.hidden_)
          p.UpdatePrimitives(proximity_);
        if (!q.hidden_)
          q.UpdatePrimitives(proximity_);
      }
      const uint64_t elapsed = ReadTimeStampCounter() - start;
      if (elapsed > 4000000 && IsOsdEnabled())
        AddOsdMessage("TrackerCalcMsr", Format("Collusion detection timeout: %3.3fM/%3.3fM\n", double(elapsed) / 1e6, 4.0));
    }
  return true;
}

// Decides what becomes of two figures that are close. The result is true when the survivor has
// taken over primitives and must be updated by the caller; in the other cases no primitives
// changed hands, though one figure may have been hidden.
bool CFigureTracker::CheckCollision(CFigure& p, CFigure& q) {
  if (!IsFusionClose(p.outline_, q.outline_, proximity_))
    return false;
  auto hide = [](CFigure& f) {
    f.hidden_ = true;
    f.hidden_since_ = f.last_time_;
  };
  // A figure without primitives is absorbed by the other one whatever its rank. When both are
  // empty, q is the one that goes.
  if (q.primitives_.empty()) {
    hide(q);
    p.MergeFrom(q, timestamp_ms_);
    return false;
  }
  if (p.primitives_.empty()) {
    hide(p);
    q.MergeFrom(p, timestamp_ms_);
    return false;
  }
  const bool qt = q.TryToTrack(rule_set_);
  const bool pt = p.TryToTrack(rule_set_);
  CFigure* survivor;
  // A tracked figure wins over an untracked one. If both or neither are tracked, the one born
  // later survives, and q does when they were born together.
  if (qt != pt)
    survivor = qt ? &q : &p;
  else
    survivor = p.born_ > q.born_ ? &p : &q;
  CFigure& other = survivor == &p ? q : p;
  // Above the limit the other figure is hidden without being merged, so its primitives are not
  // passed on and the survivor does not grow to cover a large part of the frame. The sum is made
  // in 64 bits so that it cannot overflow.
  if (int64_t(survivor->outline_.area) + other.outline_.area < largest_figure_area_) {
    survivor->MergeFrom(other, timestamp_ms_);
    hide(other);
    return true;
  }
  hide(other);
  return false;
}

void CFigureTracker::DivisionDetection() {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point start = TClock::now();
  // New figures get IDs above every existing one and the walk never removes the figure it is on,
  // so it goes on from there and visits the parts split off on the way as well.
  for (auto it = figures_.begin(); it != figures_.end(); ++it) {
    if (it->second.hidden_)
      continue;
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
    if (elapsed > 9 && IsOsdEnabled())
      AddOsdMessage("TrackerCalcMsr", Format("Division timeout: %lld ms / %d ms\n", static_cast<long long>(elapsed), 10));
    CheckDivision(it->first);
  }
}

// Splits a figure whose primitives have fallen into separate groups, and decides which part keeps
// the ID and whether the other gets back the ID of a figure absorbed earlier. It returns true when
// a split took place.
bool CFigureTracker::CheckDivision(int64_t id) {
  if (!figures_.Contains(id))
    return false;
  CFigure& s = figures_.Get(id);
  const int64_t now = timestamp_ms_;
  if (s.groups_.size() <= 1 || s.history_.size() <= 1)
    return false;
  // The figure must have been in pieces in the recent past as well, not only in this frame.
  for (auto item = s.history_.rbegin(); item != s.history_.rend(); ++item) {
    // This frame is not in the history yet, so the walk starts at the previous one and ends at the
    // first item more than 9 ms old, after checking it. At 40 ms a frame that is a single item; at
    // 5 ms it is two.
    if (item->groupCount < 2)
      return false;
    if (item->time < now - 9)
      break;
  }
  // Area and tracked state are read before the split, because SplitOffFarestGroup and the update
  // after it change the figure.
  const int64_t a0 = s.outline_.area;
  const bool tracked = s.TryToTrack(rule_set_);
  TPrimitiveList split;
  if (!s.SplitOffFarestGroup(proximity_, split))
    return false;
  s.UpdatePrimitives(proximity_);
  int64_t k = CFigure::NewFigureId();
  figures_.Insert(k, CFigure(frame_width_, k, split, now));
  CFigure& g = figures_.Get(k);
  g.UpdatePrimitives(proximity_);
  if (s.absorbed_.Size() > 0) {
    TAbsorbedMatch forG, forS;
    MatchAbsorbed(g, s, forG, forS);
    const int64_t hs = AreaMismatch(s, s), hg = AreaMismatch(g, s);
    // The claim of the new part grows when its area fits better or its movement matches better
    // than that of the rest. With mismatches of 512 for the rest and 100 for the new part and
    // equal scores, it is 412, and the opposite claim is 0.
    const int64_t cg = std::min(std::max({hs - hg, forG.score - forS.score, int64_t{0}}),
                                std::max((1048576 - hs) / 1024 - 300, int64_t{0}));
    const int64_t cs = std::min(std::max({hg - hs, forS.score - forG.score, int64_t{0}}),
                                std::max((1048576 - hg) / 1024 - 300, int64_t{0}));
    // The part with the stronger claim on an absorbed figure takes that figure's ID back: the
    // new part by being re-keyed, the divided one's part by trading primitives with the new part
    // once that carries the ID. The divided figure's ID stays with the other part.
    const bool toG = cs < cg;
    const TAbsorbedMatch& match = toG ? forG : forS;
    // An absorbed figure's ID is given back only to an ID that names neither part already.
    if ((toG || cs > 0) && match.id > 0 && match.id != id && RekeyFigure(k, match.id)) {
      // RekeyFigure has removed the entry g refers to, so from here on the new part must be
      // reached through its ID.
      if (!toG)
        ExchangePrimitives(match.id, id);
      // Once given back, the ID must not be on offer at the next division.
      s.absorbed_.Remove(match.id);
      // The part returns to the tracked state the absorbed figure had, but just when the divided
      // figure was tracked itself.
      if (tracked && figures_.Contains(match.id))
        figures_.Get(match.id).SetTracked(match.tracked);
      k = match.id;
    }
  } else if (std::llabs(int64_t(g.outline_.area) - a0) < std::llabs(int64_t(s.outline_.area) - a0)) {
    // With nothing absorbed, the ID stays with the part closer in area to the whole. If the whole
    // was 1000, the rest is 300 and the new part 650, the two trade primitives and the old ID
    // carries on with the 650.
    ExchangePrimitives(k, id);
  }
  s.change_ = 3;
  if (figures_.Contains(k))
    figures_.Get(k).change_ = 3;
  return true;
}

// Finds for each of the two parts the absorbed figure whose earlier movement best agrees with the
// way the part has moved away from the common centroid. Both parts may pick the same figure;
// CheckDivision settles that by their claims.
void CFigureTracker::MatchAbsorbed(const CFigure& g, const CFigure& s, TAbsorbedMatch& forG,
                                   TAbsorbedMatch& forS) const {
  const TCPoint<int32_t> c0 = s.GetPreviousCentroid();
  const int64_t vgx = int64_t(g.outline_.centroidX) - c0.x, vgy = int64_t(g.outline_.centroidY) - c0.y;
  const int64_t vsx = int64_t(s.outline_.centroidX) - c0.x, vsy = int64_t(s.outline_.centroidY) - c0.y;
  // -1024 cos^2 with the sign of the cosine: -1024 along the movement, 1024 against it.
  auto value = [](int64_t vx, int64_t vy, int64_t dx, int64_t dy) -> int64_t {
    // The squared lengths are multiplied together and the squared dot product by 1024, which can
    // exceed 64 bits for large coordinates.
    const __int128 c = __int128(dx) * dx + __int128(dy) * dy;
    const __int128 denominator = (__int128(vx) * vx + __int128(vy) * vy) * c;
    // Without movement on either side there is no direction to compare, and 0 is the neutral
    // middle between agreeing and opposing.
    if (denominator == 0)
      return 0;
    const __int128 dot = __int128(vx) * dx + __int128(vy) * dy;
    const int sign = dot > 0 ? 1 : dot < 0 ? -1 : 0;
    // The movement (10, 0) against (5, 0) gives 2500 / 2500, so -1024 and a score of 2048. For
    // (10, 10) against (10, 0) it is 10000 / 20000, so -512 and a score of 1536.
    return static_cast<int64_t>(-1024 * sign * (dot * dot) / denominator);
  };
  int64_t bestG = INT64_MAX, bestS = INT64_MAX;
  for (const auto& [sid, snapshot] : s.absorbed_) {
    const int64_t vg = value(vgx, vgy, snapshot.dx, snapshot.dy);
    const int64_t vs = value(vsx, vsy, snapshot.dx, snapshot.dy);
    // The smallest value is the best agreement, and the strict comparison keeps the first figure
    // on a tie.
    if (vg < bestG) {
      bestG = vg;
      forG = {sid, 1024 - vg, snapshot.tracked};
    }
    if (vs < bestS) {
      bestS = vs;
      forS = {sid, 1024 - vs, snapshot.tracked};
    }
  }
}

// Moves a figure to another ID, replacing a figure that is still in the map under it, such as the
// hidden one left from a merge. References to the old entry must not be used afterwards.
bool CFigureTracker::RekeyFigure(int64_t from, int64_t to) {
  if (from == to || !figures_.Contains(from))
    return false;
  // A copy is needed because the source entry is removed below. Its id_ is set as well, so that
  // the map key and the figure's own ID stay equal.
  CFigure moved = figures_.Get(from);
  moved.id_ = to;
  if (figures_.Contains(to))
    figures_.Get(to) = moved;
  else
    figures_.Insert(to, moved);
  figures_.Touch(to);
  figures_.Remove(from);
  return true;
}

// Lets two figures trade places by trading primitives while ID, history and tracked state stay
// where they are. Both must be updated, since what they derive from their primitives belongs to
// the other set after the swap.
void CFigureTracker::ExchangePrimitives(int64_t a, int64_t b) {
  if (!figures_.Contains(a) || !figures_.Contains(b))
    return;
  CFigure& x = figures_.Get(a);
  CFigure& y = figures_.Get(b);
  std::swap(x.primitives_, y.primitives_);
  x.UpdatePrimitives(proximity_);
  y.UpdatePrimitives(proximity_);
}

// Samples the colours and shadow counts of each visible figure from the frame's planes. It needs
// the foreground of the running background model and does nothing but leave a message with the
// others.
int CFigureTracker::ProcessColors() {
  const uint64_t t0 = ReadTimeStampCounter();
  const bool osd = IsOsdEnabled();
  if (osd)
    ClearOsdText("colors");
  if (background_handler_.Mode() != CBackgroundHandler::kRunningVar) {
    if (osd)
      SetOsdText("colors", "Foreground picture is not available\n");
    return 0;
  }
  const CVarBackground& model = background_handler_.RunningVar();
  model.CalculateForeground(color_foreground_);
  const uint64_t t1 = ReadTimeStampCounter();
  model.GetBackgroundImage(color_background_);
  const uint64_t t2 = ReadTimeStampCounter();
  const int pixels = color_foreground_.dx * color_foreground_.dy;
  // The buffer is enlarged when the image has more pixels than it can hold and is otherwise reused
  // from frame to frame.
  if (color_fill_.GetCapacity() < pixels)
    color_fill_.Reserve(pixels);
  const uint64_t t3 = ReadTimeStampCounter();
  ClearImageBorder(color_foreground_, 1);
  const uint64_t t4 = ReadTimeStampCounter();
  // Planes of another size than the model's would be read outside their rows.
  bool sizes = color_foreground_.ptr != nullptr;
  for (const TCImageView<TTGray>& plane : planes_)
    sizes = sizes && plane.ptr != nullptr && plane.dx == color_foreground_.dx && plane.dy == color_foreground_.dy;
  CDrawScriptLayer& advanced = GetDrawScript("colors (advanced)", frame_width_, 50);
  CDrawScriptLayer& names = GetDrawScript("colors", frame_width_, 50);
  CDrawScriptLayer* shadowScript = shadow_level_ != 0 ? &GetDrawScript("shadow", frame_width_, 50) : nullptr;
  const CPrimitivesFilter& filter = background_handler_.Filter();
  uint64_t processTicks = 0, restTicks = 0;
  for (auto& [id, figure] : figures_) {
    if (figure.hidden_ || !sizes)
      continue;
    const uint64_t p0 = ReadTimeStampCounter();
    TShadowCounts shadow;
    for (const CPolygon* primitive : figure.primitives_) {
      // Colours are taken from the region the primitive came from, not from the shape the filter
      // made of it. A primitive without a known source is left out.
      const auto source = filter.source_of_.find(primitive->serial);
      if (source == filter.source_of_.end() || source->second == nullptr)
        continue;
      // The label is the primitive's place in the filtered list, counted from 2: the foreground
      // image holds 1, which a region cannot be filled with again. The primitive's own serial
      // names its place, whether or not the filter replaced the region by its hull.
      const auto index = filter.index_of_.find(primitive->serial);
      const int label = (index == filter.index_of_.end() ? -1 : index->second) + 2;
      SamplePrimitiveColors(shadow, figure.color_stats_, *source->second, label, planes_[0], planes_[1], planes_[2],
                            color_fill_, color_background_, shadow_level_, color_foreground_);
    }
    const uint64_t p1 = ReadTimeStampCounter();
    processTicks += p1 - p0;
    const TCPoint<int32_t> at{figure.outline_.centroidX, std::min(figure.outline_.centroidY, frame_height_ - 40)};
    CDrawLogMsg advancedWriter(&advanced, at, 4);
    CDrawLogMsg namesWriter(&names, at, 4);
    ChooseFigureColors(figure.colors_, advancedWriter, figure.color_stats_);
    PrintColorNames(namesWriter, figure.colors_);
    // The verdict stays "object" unless the shadow level is 1, the one level at which the counts
    // are classified.
    int verdict = kShadowObject;
    if (shadow_level_ == 1) {
      CDrawLogMsg shadowWriter(shadowScript, at, 4);
      ClassifyShadow(shadow, verdict, shadowWriter);
    }
    figure.sampled_shadow_level_ = shadow_level_;
    figure.shadow_class_ = verdict;
    restTicks += ReadTimeStampCounter() - p1;
    const uint64_t elapsed = ReadTimeStampCounter() - t0;
    // The budget is checked after a figure is finished, so at least one is sampled. Those not
    // reached keep the colours and shadow class of an earlier frame.
    if (elapsed > colors_budget_) {
      if (osd)
        AddOsdMessage("TrackerCalcMsr", Format("Tracker timeout in Colors %3.3fM/%3.3fM\n", double(elapsed) / 1e6,
                                               double(colors_budget_) / 1e6));
      break;
    }
  }
  const uint64_t t5 = ReadTimeStampCounter();
  if (osd) {
    AddOsdText("colors", Format("cpy fg: %3.3f M\n", double(t1 - t0) / 1e6));
    AddOsdText("colors", Format("cpy bg: %3.3f M\n", double(t2 - t1) / 1e6));
    AddOsdText("colors", Format("buffer resize: %3.3f M\n", double(t3 - t2) / 1e6));
    AddOsdText("colors", Format("ClearBorder: %3.3f M\n", double(t4 - t3) / 1e6));
    AddOsdText("colors", Format("Sum. Process: %3.3f M\n", double(processTicks) / 1e6));
    AddOsdText("colors", Format("Sum. rest: %3.3f M\n", double(restTicks) / 1e6));
    AddOsdText("colors", Format("osd example: %3.3f M\n", double(ReadTimeStampCounter() - t5) / 1e6));
  }
  return 0;
}

// Closes the frame for each visible figure: it ages the absorbed figures, refreshes size and
// category, runs the tracking rules and finally adds the history item. The item comes last so that
// it can record the results of the steps before it.
void CFigureTracker::CommitFigures() {
  const bool osd = IsOsdEnabled();
  for (auto& [id, figure] : figures_) {
    if (figure.hidden_)
      continue;
    figures_.Touch(id);
    // The absorbed figures age by the time since the last commit, so they must be ticked before
    // last_time_ moves on. A figure already stamped with this frame's time is not aged.
    if (timestamp_ms_ > figure.last_time_) {
      figure.absorbed_.Tick(timestamp_ms_ - figure.last_time_);
      figure.last_time_ = timestamp_ms_;
    }
    if (categorisation_enabled_) {
      figure.UpdateCalibratedSize(frame_width_, calibrator_);
      figure.category_ = CCategorisation::Categorise(*this, id);
      // The category has just been set anew, so the cached type is marked stale before it is asked
      // for. Without categorisation the category goes to 0 and the type is left to be computed on
      // demand.
      figure.type_dirty_ = true;
      figure.GetType();
    } else {
      figure.category_ = 0;
      figure.type_dirty_ = true;
    }
    figure.TryToTrack(rule_set_);
    const TCPoint<int32_t> at{figure.outline_.centroidX, std::min(figure.outline_.centroidY, frame_height_ - 40)};
    if (osd) {
      CDrawLogMsg writer(&GetDrawScript("FigureArea", frame_width_, 50), at, 4);
      figure.AddHistoryItem(calibrator_, writer);
    } else {
      // The history item is added whether or not the display is on; without it the writer has no
      // layer to draw to.
      CDrawLogMsg writer(nullptr, at, 4, false);
      figure.AddHistoryItem(calibrator_, writer);
    }
  }
}

} // namespace ynq::tracker

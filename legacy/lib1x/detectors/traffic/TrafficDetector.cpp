/*
 * Measures traffic on the tracker's figures frame by frame: lane passages, average speed, vehicle
 * categories, and events for wrong direction, stopped and shoulder vehicles. Configure derives the
 * lane's geometry from a four-cornered polygon and the calibrator; LanePosition then turns pixels
 * into metres along the lane. ProcessFrame adds figures to records_, drops lost ones, and only
 * then lets CountPassages and the shoulder step look ids up in the figure list. A counted passage
 * goes through MeasurePassage, which fits its speed, feeds the average and registers the event.
 * ReconfigurationCheck repeats Configure when the calibration revision changes.
 */
#include "legacy/lib1x/detectors/traffic/TrafficDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "legacy/lib1x/base/StringTable.h"
#include "legacy/lib1x/base/Texts.h"
#include "legacy/lib1x/detectors/common/ImageSteps.h"
#include "legacy/lib1x/drawing/DrawScriptLayer.h"
#include "legacy/lib1x/geometry/GroundCalibrator.h"
#include "legacy/lib1x/tracker/VirtualTracker.h"

namespace NBase {

namespace {

using NTracker::CFigure;
using NTracker::TTrackList;
using NTracker::TTrackPoint;

constexpr TKWColor kRed{255, 0, 0, 255};
constexpr TKWColor kLightBlue{0, 216, 255, 255};
constexpr TKWColor kYellow{255, 255, 0, 255};
constexpr TKWColor kGrey{128, 128, 128, 50};

CStringTable& Table(const char* name) { return *GetStringTable(name); }

void DrawOutline(const char* layer, const CFigure& figure, const TKWColor& color = kRed) {
  GetDrawScriptLayer(layer)->DrawPolygon(figure.outline.points, color, false);
}

// The lower left corner of the box, since y grows downwards. Speeds and crossings of the measuring
// line follow this point.
TKWPoint MeasurePoint(const TTrackPoint& e) { return {e.box.x0, e.box.y1}; }

int64_t DefaultClock() { return static_cast<int64_t>(std::clock()); }

// The first byte of the pixel's sample; the image has one-pixel samples.
inline uint8_t FirstByte(const CKWImageImplBase& image, int x, int y) { return *image.GetPtr(x, y); }
// Must be asked before FirstByte, which does no checks of its own. A missing image simply has no
// pixels.
bool HasPixel(const CKWImageImplBase* image, int x, int y) {
  return image && image->GetSampleDx() == 1 && image->GetSampleDy() == 1 && x >= 0 && y >= 0 &&
         x < image->GetDxInSamples() && y < image->GetDyInSamples();
}

// The intersection of the straight line through a and b with the segment's line lies between the
// perpendiculars through the segment's endpoints.
bool CrossesBetween(const TKWPointF& a, const TKWPointF& b, const TKWPoint& s0, const TKWPoint& s1) {
  CLine track, segment;
  track.SetThroughPoints(a, b, kLineEps);
  segment.SetThroughPoints(TKWPointF(s0), TKWPointF(s1), kLineEps);
  TKWPointF at;
  if (!IntersectLines(at, track, segment, kLineEps))
    return false;
  // The crossing is cut to whole pixels, then projected on the segment. For a segment from (0,0)
  // to (10,0), a crossing at (4.7,0) gives 40, within 0 to 100; one at (12,0) gives 120 and lies
  // beyond the end.
  const double ix = static_cast<int32_t>(at.x), iy = static_cast<int32_t>(at.y);
  const double dx = s1.x - s0.x, dy = s1.y - s0.y;
  const double along = (ix - s0.x) * dx + (iy - s0.y) * dy;
  return along >= 0 && along <= dx * dx + dy * dy;
}

// The formatted text, cut to what the tables and layers keep.
template <size_t N>
void FormatInto(char (&text)[N], const char* format, va_list args) {
  std::vsnprintf(text, N, format, args);
}

} // namespace

void TrafficText(TTrafficText kind, const char* table, const char* format, ...) {
  if (!IsStringTableEnabled())
    return;
  char text[CStringTable::kMaxText + 1];
  va_list args;
  va_start(args, format);
  FormatInto(text, format, args);
  va_end(args);
  if (kind == TTrafficText::Line)
    Table(table).AddLine(text);
  else
    Table(table).SetHeader(text);
}

void CTrafficDetector::TTextCursor::Write(const char* format, ...) {
  CDrawScriptLayer* l = GetDrawScriptLayer(this->layer);
  if (!l->IsEnabled())
    return;
  char text[CDrawScriptLayer::kMaxCommand + 1];
  va_list args;
  va_start(args, format);
  FormatInto(text, format, args);
  va_end(args);
  l->DrawText(at, text, kYellow, kGrey, size);
  // Moves down after each text, so that successive messages stack below one another.
  at.y += 4;
}

// ---- Construction and configuration -------------------------------------------------------------

CTrafficDetector::CTrafficDetector() : clock_(DefaultClock) {
  Table("Traffic").SetLineLimit(20);
  passed_.SetHoldTime(1000);
  wrong1_.SetHoldTime(3000);
  wrong2_.SetHoldTime(3000);
  stopped_.SetHoldTime(5000);
  shoulder_.SetHoldTime(5000);
  edgeFrame_.Resize(640, 480);
  edgeReference_.Resize(640, 480);
}

TKWPointF CTrafficDetector::PixelToWorld(const TKWPoint& pixel) const {
  TKWPointF world;
  if (calibrator_ && width_ > 0)
    calibrator_->PixelToWorld(world, pixel, width_);
  return world;
}

// Signed distance in metres from the entry line through lane corners 0 and 1. The cross product
// gives the side: with the line from (0,0) to (10,0), the world point (3,4) yields 4 and (3,-4)
// yields -4. A distance that is not finite becomes 0. It needs the entry line, which Configure
// therefore sets before it reads the categories.
double CTrafficDetector::LanePosition(const TKWPoint& pixel) const {
  const TKWPointF w = PixelToWorld(pixel);
  const double d2 = entryLine_.GetDistance2(w.x, w.y);
  const double d = d2 > 0 && std::isfinite(d2) ? std::sqrt(d2) : 0.0;
  const double cross = (entry1_.x - entry0_.x) * (w.y - entry0_.y) - (entry1_.y - entry0_.y) * (w.x - entry0_.x);
  return cross < 0 ? -d : d;
}

bool CTrafficDetector::IsNegativeSide(const TKWPoint& a, const TKWPoint& b, const TKWPoint& p) {
  // The products are taken in 64 bits so that large pixel coordinates do not overflow an int. A
  // point on the line gives 0 and counts as not negative. The line has no ends here: with (0,0) to
  // (10,0), y = -3 is negative at any x. If both ends coincide, every point gives 0 and no
  // crossing is seen.
  const int64_t v = (static_cast<int64_t>(a.x) - b.x) * (static_cast<int64_t>(a.y) - p.y) -
                    (static_cast<int64_t>(a.y) - b.y) * (static_cast<int64_t>(a.x) - p.x);
  return v < 0;
}

bool CTrafficDetector::InLaneOrShoulder(const TKWPoint& pixel) const {
  for (const CPolygon& lane : lanes_)
    if (lane.Contains(pixel))
      return true;
  return shoulderConfig_.Contains(pixel);
}

void CTrafficDetector::TVehicleCategory::Configure(CTrafficDetector& detector, const CKWData& tree,
                                                   const char* categoryName) {
  name = categoryName;
  auto segment = [&](const char* key, TKWPoint (&line)[2]) {
    // The lines come in virtual coordinates and become pixels at the detector's frame width, so
    // width_ and the entry line must be set before.
    const CKWData& t = tree.ReadKWData(key);
    const int w = detector.width_;
    line[0] = GetPixelPointByVirtual({t.ReadInteger("X0Virtual", -1), t.ReadInteger("Y0Virtual", -1)}, w);
    line[1] = GetPixelPointByVirtual({t.ReadInteger("X1Virtual", -1), t.ReadInteger("Y1Virtual", -1)}, w);
  };
  segment("Line0", line0);
  segment("Line1", line1);
  auto mid = [](const TKWPoint (&l)[2]) { return TKWPoint((l[0].x + l[1].x) / 2, (l[0].y + l[1].y) / 2); };
  d0 = detector.LanePosition(mid(line0));
  d1 = detector.LanePosition(mid(line1));
  // The zone's extent along the lane in metres, which Matches uses as the length limit.
  zone = std::fabs(d0 - d1);
  enabled = true;
}

const TLengthSample* CTrafficDetector::TVehicleCategory::FindSample(CTrafficDetector& detector,
                                                                    const TVehicleRecord& record) const {
  if (!enabled)
    return nullptr;
  const double lo = std::min(d0, d1), hi = std::max(d0, d1), middle = (d0 + d1) / 2;
  const TLengthSample* best = nullptr;
  double bestDistance = 0;
  for (const TLengthSample& s : record.lengths) {
    // Picks, among the samples taken inside the zone, the one nearest its middle; on a tie the
    // earlier one stays. The pointer leads into record.lengths and must not be kept across changes
    // of that list.
    const double at = detector.LanePosition(s.position);
    if (at < lo || at > hi)
      continue;
    const double d = std::fabs(middle - at);
    if (!best || d < bestDistance) {
      best = &s;
      bestDistance = d;
    }
  }
  return best;
}

bool CTrafficDetector::TVehicleCategory::Matches(CTrafficDetector& detector, const TVehicleRecord& record) const {
  const TLengthSample* s = FindSample(detector, record);
  // Lengths are in sixteenths of a metre: a zone of 6 m gives 96, so 95 matches and 96 does not.
  return s && s->length16 < static_cast<int32_t>(zone * 16);
}

// Rebuilds the lane geometry and what hangs on it, in dependent order: frame size, lane, entry
// line, categories, wrong-direction limits. Records and event registers are emptied, so a vehicle
// in view starts afresh. state_ becomes 1 only at the end; each earlier return leaves it 0.
void CTrafficDetector::Configure(CGroundCalibrator* calibrator, NTracker::CTrackerInterface* tracker, const CKWData& tree) {
  const CKWData copy(tree); // the tree may be our own stored copy
  // A configuration that stops half way leaves a detector that only says it is not configured,
  // never one that runs on the geometry of an older configuration.
  state_ = 0;
  config_ = copy;
  lanes_.clear();
  areas_.Clear();
  for (TVehicleEventRegister* r : {&passed_, &wrong1_, &wrong2_, &stopped_, &shoulder_})
    r->Clear();
  records_.clear();
  measures_.clear();
  speedAverage_.Reset();
  count_.Reset();
  speedLimits_.Init(0, 0, 10);
  countLimits_.Init(0, 0, 0);
  for (TVehicleCategory& c : categories_)
    c.enabled = false;
  revision_[0] = revision_[1] = -1;

  if (!calibrator) {
    LogF("Traffic: Cannot be configured: calibrator is NULL\n");
    return;
  }
  if (!tracker) {
    LogF("Traffic: Cannot be configured: tracker is NULL\n");
    return;
  }
  calibrator_ = calibrator;
  {
    // The lock covers just the reading of the revision, which ReconfigurationCheck later compares
    // with the calibrator's current one.
    CSyncLock lock(calibrator);
    calibrator->GetRevision(revision_[0], revision_[1]);
  }
  tracker_ = tracker;
  width_ = tracker->GetFrameWidth();
  height_ = tracker->GetFrameHeight();
  edgeFrame_.Resize(width_, height_);
  edgeReference_.Resize(width_, height_);

  const int areasAt = copy.IndexOf("Areas");
  if (areasAt < 0) {
    try {
      lanes_ = tracker->GetAreas();
    } catch (const EException&) {
      lanes_.clear(); // a tracker without area polygons has no lane to lend
    }
    LogF("Borrow Polygon from tracker\n");
  } else {
    areas_.Assign(&copy.GetKWDataAt(areasAt));
    LoadPolygonsFromKWData(lanes_, areas_, width_);
    LogF("Get Polygon from kwdata\n");
  }
  // Exactly one lane with four corners is accepted, whether configured or borrowed, because the
  // code below reads corners 0 to 3 by index.
  if (lanes_.size() != 1 || lanes_.front().Count() != 4) {
    LogF("CTrafficDetector: Wrong config polygon.\n");
    return;
  }
  CPolygon& lane = lanes_.front();
  lane.UpdateBounds();

  for (bool& latch : latches)
    latch = false;
  const int32_t seconds = copy.ReadInteger("TimeWindowInSec", 900);
  timeWindow_ = static_cast<int64_t>(seconds) * 1000;
  LogF("TimeWindowInSec: %d\n", seconds);
  speedLow_ = TruncatedToInt32(copy.ReadDouble("AvgSpeedKmPerHLowLimit", 0));
  speedHigh_ = TruncatedToInt32(copy.ReadDouble("AvgSpeedKmPerHHighLimit", 0));
  countLow_ = copy.ReadInteger("CountLowLimit", 0);
  countHigh_ = copy.ReadInteger("CountHighLimit", 0);

  const CKWData& m = copy.ReadKWData("SpeedMeasureLine");
  measureLine_[0] = GetPixelPointByVirtual({m.ReadInteger("X0Virtual", -1), m.ReadInteger("Y0Virtual", -1)}, width_);
  measureLine_[1] = GetPixelPointByVirtual({m.ReadInteger("X1Virtual", -1), m.ReadInteger("Y1Virtual", -1)}, width_);
  const TKWPoint p0 = lane.At(0), p1 = lane.At(1), p2 = lane.At(2), p3 = lane.At(3);
  // Corners 0 and 1 span the entry edge, 2 and 3 the far edge. The cross line joins the middles of
  // the two sides between them, so its length is the lane width; the polygon's corner order
  // therefore decides what is length and what is width.
  crossLine_[0] = {(p1.x + p2.x) / 2, (p1.y + p2.y) / 2};
  crossLine_[1] = {(p0.x + p3.x) / 2, (p0.y + p3.y) / 2};
  auto distance = [&](const TKWPoint& a, const TKWPoint& b) {
    double d2 = 0;
    calibrator->GetPixelDistance2(width_, d2, a, b);
    return d2 > 0 ? std::sqrt(d2) : 0.0;
  };
  laneLength_ = distance(p3, p0);
  laneWidth_ = distance(crossLine_[0], crossLine_[1]);
  LogF("Size of marked lane: length: %3.3f m  width: %3.3f m\n", laneLength_, laneWidth_);

  entry0_ = PixelToWorld(p0);
  entry1_ = PixelToWorld(p1);
  entryLine_.SetThroughPoints(entry0_, entry1_, kLineEps);
  // From the middle of the entry edge to the middle of the far edge; GetVehicleLength uses this
  // direction to find the two ends of a vehicle.
  const TKWPointF a = PixelToWorld({(p0.x + p1.x) / 2, (p0.y + p1.y) / 2});
  const TKWPointF b = PixelToWorld({(p2.x + p3.x) / 2, (p2.y + p3.y) / 2});
  laneDirection_ = ScaleToLength(b.x - a.x, b.y - a.y, 2.0, 1e-6);

  static const char* const kNames[] = {"A", "B", "C1"};
  static const char* const kKeys[] = {"CategoryA", "CategoryB", "CategoryC1"};
  for (int i = 0; i < 3; ++i)
    categories_[i].Configure(*this, copy.ReadKWData(kKeys[i]), kNames[i]);
  ReadWrongDirection(copy);

  speedLimits_.Init(speedLow_, speedHigh_, 10);
  countLimits_.Init(countLow_, countHigh_, 0);
  speedAverage_.SetWindow(timeWindow_);
  count_.SetWindow(timeWindow_);

  speedDisplayLength_ = static_cast<int32_t>(laneLength_) + 1;
  shoulderConfig_.Configure(tracker, copy);
  TrafficText(TTrafficText::Header, "TrafficShoulder", "%d masks Active: %d\n", static_cast<int>(shoulderConfig_.Polygons().size()),
              shoulderConfig_.IsActive() ? 1 : 0);

  reference_.Resize(width_, height_);
  // Drops the old reference, so the next usable background is copied at once.
  referenceCopied_ = false;
  referenceTime_ = -1;

  previousState_ = state_;
  state_ = 1;
}

void CTrafficDetector::ReadWrongDirection(const CKWData& tree) {
  for (TWrongDirectionConfig& w : wrong_) {
    w = TWrongDirectionConfig();
    w.calibrator = calibrator_;
    w.detector = this;
  }
  wrongOn_ = tree.ReadBoolean("WrongDirectionDetectionEnabled", false);
  // A limit that is absent or practically 0 falls back to half the lane's length or width, so both
  // must have been measured before: a 40 m lane gives 20 m.
  auto limit = [](double value, double fallback) { return std::fabs(value) < 1e-6 ? fallback : value; };
  if (wrongOn_) {
    const CKWData& t = tree.ReadKWData("WrongDirection1");
    const double degrees = t.ReadDouble("Max_delta_deg", 90);
    TWrongDirectionConfig& w = wrong_[0];
    w.kind = TWrongDirectionConfig::kNormal;
    // The angle is kept as its supplement in radians: 90 degrees give pi/2, 120 give pi/3. Values
    // below 0.5 degrees are raised to 0.5.
    w.theta = (180 - std::max(degrees, 0.5)) * TWrongDirectionConfig::kPi / 180;
    w.meterLimit = limit(t.ReadDouble("MeterLimit", 0), laneLength_ / 2);
    w.violationTime = t.ReadInteger("Violation_time", 3000);
    TrafficText(TTrafficText::Line, "Traffic", "WrongDir: %3.3f deg, %3.1fm\n", degrees, w.meterLimit);
    wrong1_.SetHoldTime(3000);
  } else {
    LogF("TrafficDetector::Config: invalid kwdata to wrong-dir detection(0)\n");
  }
  if (wrongOn_) {
    const CKWData& t = tree.ReadKWData("WrongDirection2");
    const double degrees = t.ReadDouble("Max_delta_deg", 90);
    // An angle of 1 degree or less leaves the crossing check at its default configuration.
    if (degrees > 1) {
      TWrongDirectionConfig& w = wrong_[1];
      w.kind = TWrongDirectionConfig::kCrossing;
      w.theta = -std::max(degrees, 0.5) * TWrongDirectionConfig::kPi / 180;
      w.meterLimit = limit(t.ReadDouble("MeterLimit", 0), laneWidth_ / 2);
      w.violationTime = t.ReadInteger("Violation_time", 3000);
      TrafficText(TTrafficText::Line, "Traffic", "WrongCrossDir: %3.3f deg, %3.1fm\n", degrees, w.meterLimit);
    }
    wrong2_.SetHoldTime(3000);
  } else {
    LogF("TrafficDetector::Config: invalid kwdata to wrong-dir detection(1)\n");
  }
  stoppedOn_ = tree.ReadBoolean("StoppedVehicleDetectionEnabled", false);
}

void CTrafficDetector::SetNightMode(bool night) {
  if (night != night_) {
    night_ = night;
    day_ = !night;
  }
}

void CTrafficDetector::UpdateState(int32_t state) {
  previousState_ = state_;
  state_ = state;
}

void CTrafficDetector::ReconfigurationCheck() {
  int32_t revision[2] = {-1, -1};
  bool calibrated = false;
  {
    CSyncLock lock(calibrator_);
    calibrator_->GetRevision(revision[0], revision[1]);
    calibrated = calibrator_->IsCalibrated();
  }
  // A new revision counts only once the calibrator is calibrated, so the geometry is not rebuilt
  // on an unfinished calibration. The lock above has ended by then, and Configure takes it again
  // itself.
  if (calibrated && (revision[0] != revision_[0] || revision[1] != revision_[1])) {
    LogF("Reconfig traffic detector...\n");
    const CKWData stored(config_);
    Configure(calibrator_, tracker_, stored);
    LogF("OK.\n");
    if (state_ == 0)
      return;
  }
  if (!calibrated || tracker_->IsDisabled()) {
    UpdateState(1);
    return;
  }
  const int32_t status = tracker_->GetStatus();
  if (status >= 0 && status <= 2)
    UpdateState(status);
}

// ---- The frame ----------------------------------------------------------------------------------

std::string CTrafficDetector::StatusText() const {
  const int64_t since = lastFrame_ >= 0 && firstFrame_ >= 0 ? lastFrame_ - firstFrame_ : 0;
  // The window is shown only as far as it is filled: with 900000 ms configured and 120000 ms
  // elapsed it reads 2.000 min.
  const double minutes = static_cast<double>(std::min(timeWindow_, since)) / 60000.0;
  const char* status = state_ == 0 ? "Not Configured" : state_ == 1 ? "Initializing" : "Working";
  char text[256];
  std::snprintf(text, sizeof text, "Avg speed: %3.3fkm/h Vehicles: %d / %3.3fmin %s Status: %s\n",
                speedAverage_.GetAverage(), count_.GetSum(), minutes, night_ ? "Night mode" : "Day mode", status);
  return text;
}

void CTrafficDetector::ProcessFrame(CKWData& out, const CKWImage& image) {
  if (state_ == 0) {
    TrafficText(TTrafficText::Header, "Traffic", "Traffic not configured.");
    return;
  }
  const CKWImageImplBase* impl = image.Impl();
  const int iw = impl ? impl->GetDxInPixels() : 0, ih = impl ? impl->GetDyInPixels() : 0;
  if (iw != width_ || ih != height_) {
    LogF("Traffic: wrong frame size! (%d, %d) instead of (%d, %d).\n", iw, ih, width_, height_);
    return;
  }
  image_ = &image;
  ReconfigurationCheck();
  if (state_ == 0)
    return; // the reconfiguration found no lane
  if (tracker_->IsDisabled()) {
    TrafficText(TTrafficText::Header, "Traffic", "Traffic cannot work, tracker is disabled.");
    return;
  }
  const int64_t now = tracker_->GetLastTime();
  elapsed_ = lastFrame_ >= 0 ? now - lastFrame_ : 0;
  lastFrame_ = now;
  if (firstFrame_ < 0)
    firstFrame_ = now;
  // Must follow ReconfigurationCheck, which may have taken over the tracker's status: until a full
  // time window has passed the state is held at 1, and the limits are not evaluated.
  if (now - firstFrame_ < timeWindow_)
    UpdateState(1);

  // Cleared only here: the early returns above leave out as the caller passed it.
  out.Clear();
  // The tracker stays locked to the end of the frame, as the steps below hold references into its
  // figure list.
  CSyncLock lock(tracker_);
  for (const char* name : {"Traffic", "TrafficShoulder", "TrafficStop", "TrafficWrongDir", "TrafficSpeedOMeter"})
    GetDrawScriptLayer(name)->SetFrameSizeX(width_);
  // Done before the figures are visited, because CheckStoppedVehicle compares against this
  // reference.
  if (stoppedOn_)
    RefreshReferenceImage(tracker_->GetBackgroundImage(), now);

  CKWData figures;
  for (auto& [id, figure] : tracker_->GetFigureList().values) {
    if (figure.killed)
      continue;
    CKWData item;
    item.AddInt64("Id", figure.id);
    // Figures with a shorter history still get an item with their id and may open a record.
    if (figure.history.size() >= 3) {
      AddSpeedReport(figure, item);
      CheckWrongDirection(figure, 0);
      CheckWrongDirection(figure, 1);
      CheckStoppedVehicle(figure);
    }
    UpdateVehicleRecord(figure);
    figures.AppendKWData(&item);
  }
  out.AddKWData("Figures", &figures);
  // Removes records whose figure is gone or killed. CountPassages and CheckShoulder fetch figures
  // by record id without asking whether they exist, so this must run first.
  UpdateVehicleRecords();
  const int32_t passed = CountPassages();
  CheckShoulder();

  // Publishing follows the checks that register events and comes before the registers are told how
  // much time has passed.
  for (TVehicleEventRegister* r : {&passed_, &wrong1_, &wrong2_, &stopped_, &shoulder_})
    r->Publish();
  passed_.Tick(elapsed_);
  for (TVehicleEventRegister* r : {&wrong1_, &wrong2_, &stopped_, &shoulder_})
    r->TickGone(elapsed_, *tracker_);

  count_.Add(passed, now);
  if (state_ == 2) {
    if (now - firstFrame_ >= timeWindow_)
      countLimits_.Evaluate(count_.GetSum());
    speedLimits_.Evaluate(speedAverage_.GetAverage());
  }

  std::string osd;
  if (IsStringTableEnabled()) {
    Table("Traffic").SetHeader(StatusText().c_str());
    Table("Traffic").GetText(osd);
  }
  out.AddString("Osd", osd);
  out.AddDouble("SpeedAvgKmPerHPerTimeWindow", speedAverage_.GetAverage());
  out.AddInteger("ObjectCountPerTimeWindow", count_.GetSum());
  out.AddKWData("Areas", &areas_);
  out.AddKWData("Shoulder", &shoulderConfig_.Tree());
  shoulderConfig_.Draw();
  image_ = nullptr;
}

// ---- Speed, records, passages --------------------------------------------------------------------

double CTrafficDetector::GetVehicleLength(const CPolygon& outline) const {
  if (outline.Count() == 0 || width_ <= 0)
    return 0;
  TKWPoint centre;
  outline.GetCenter(centre);
  const TKWPoint cv = GetVirtualPointByPixel(centre, width_);
  TKWPoint direction;
  TKWPointF world;
  if (calibrator_ && calibrator_->IsCalibrated()) {
    // A short step along the lane in world space is mapped back to the image, which gives the
    // lane's direction in pixels at this very spot. The outline's extreme points in that direction
    // are the ends whose lane positions are subtracted; an outline of one point gives 0.
    calibrator_->ImageToWorld(world, cv);
    TKWPoint tv;
    if (calibrator_->WorldToImage(tv, {world.x + laneDirection_.x, world.y + laneDirection_.y})) {
      const TKWPoint tp = GetPixelPointByVirtual(tv, width_);
      direction = {tp.x - centre.x, tp.y - centre.y};
    }
  }
  int minIndex = 0, maxIndex = 0;
  if (outline.Count() >= 2)
    outline.FindExtremePoints(minIndex, maxIndex, direction);
  return std::fabs(LanePosition(outline.At(minIndex)) - LanePosition(outline.At(maxIndex)));
}

int32_t CTrafficDetector::AddSpeedReport(const CFigure& figure, CKWData& item) {
  const TTrackList& h = figure.history;
  const size_t n = h.size();
  size_t heaviest = 0;
  int32_t weight = 0;
  for (size_t i = 0; i < n; ++i)
    if (h[i].flag > weight) {
      weight = h[i].flag;
      heaviest = i;
    }
  // Starts two entries after the one with the highest flag, the first of equals. With 10 entries
  // and the highest flag at 4 it starts at 6; at 9 it is held to the last entry, and the equal
  // times then return -1 without adding a speed to the item.
  const size_t begin = std::min(heaviest + 2, n - 1);
  const TTrackPoint& b = h[begin];
  const TTrackPoint& e = h[n - 1];
  // Equal times give no speed, and neither do times running backwards.
  if (e.time <= b.time)
    return -1;
  const double d1 = LanePosition(MeasurePoint(e)), d0 = LanePosition(MeasurePoint(b));
  const double dt = static_cast<double>(e.time - b.time);
  // For example, 10 m in 500 ms are 0.01 km in 1/7200 h, so 72 km/h.
  const double kmh = std::fabs(d1 - d0) / 1000.0 / (dt / 1000.0 / 60.0 / 60.0);
  const int32_t speed = kmh < 2147483647.0 ? static_cast<int32_t>(kmh) : INT32_MAX;
  item.AddInteger("KmPerH", speed);
  item.AddInt64("StartTime", b.time);
  item.AddInt64("StopTime", e.time);
  auto point = [&](const char* name, const TKWPoint& p) {
    const TKWPoint v = GetVirtualPointByPixel(p, width_);
    CKWData t;
    t.AddInteger("XVirtual", v.x);
    t.AddInteger("YVirtual", v.y);
    item.AddKWData(name, &t);
  };
  point("MeasurePoint", MeasurePoint(e));
  point("MeasureBeginPoint", MeasurePoint(b));
  item.AddInteger("HowMuchVehicle", 1);
  item.AddDouble("LengthM", GetVehicleLength(figure.outline));
  return speed;
}

void CTrafficDetector::UpdateVehicleRecord(const CFigure& figure) {
  TKWPoint centre;
  figure.outline.GetCenter(centre);
  if (records_.count(figure.id) == 0 && InLaneOrShoulder(centre))
    records_.emplace(figure.id, TVehicleRecord());
}

void CTrafficDetector::UpdateVehicleRecords() {
  auto& figures = tracker_->GetFigureList();
  for (auto it = records_.begin(); it != records_.end();) {
    if (!figures.Contains(static_cast<uint64_t>(it->first)) || figures.Get(static_cast<uint64_t>(it->first)).killed) {
      it = records_.erase(it);
      continue;
    }
    const CFigure& figure = figures.Get(static_cast<uint64_t>(it->first));
    TLengthSample sample;
    figure.outline.GetCenter(sample.position);
    const double length16 = GetVehicleLength(figure.outline) * 16;
    // A length of 4.5 m is stored as 72. The comparison also sends NaN to INT32_MAX, as converting
    // it to an integer would be undefined.
    sample.length16 = length16 < 2147483647.0 ? static_cast<int32_t>(length16) : INT32_MAX;
    it->second.lengths.push_back(sample);
    while (it->second.lengths.size() > TVehicleRecord::kMaxLengthSamples)
      it->second.lengths.pop_front();
    GetDrawScriptLayer("Traffic")->DrawRect(figure.outline.GetBounds(), kLightBlue, 1);
    ++it;
  }
}

bool CTrafficDetector::HistoryCrossesLaneCrossLine(const TTrackList& history) const {
  if (history.size() < 2)
    return false;
  const TKWPoint& a = crossLine_[0];
  const TKWPoint& b = crossLine_[1];
  for (size_t i = 0; i + 1 < history.size(); ++i) {
    const TKWPoint& p = history[i].center;
    const TKWPoint& q = history[i + 1].center;
    // The first change of side settles the answer, even if the track passes beyond the ends of the
    // cross line.
    if (IsNegativeSide(a, b, p) != IsNegativeSide(a, b, q))
      return CrossesBetween(TKWPointF(p), TKWPointF(q), a, b);
  }
  std::vector<TKWPoint> points;
  for (const TTrackPoint& e : history)
    points.push_back(e.center);
  // No neighbouring centres changed sides, for instance because the figure appeared late, so a
  // straight line through all centres is extended across the picture instead.
  int64_t slope = 0, intercept = 0, residual = 0;
  if (!GetLinearRegression(slope, intercept, residual, points))
    return false;
  // Slope and intercept are scaled by 1024: a slope of 512 and an intercept of 10240 give the
  // points (0,10) and (1024,522).
  const TKWPointF f0(0, intercept / 1024.0), f1(1024, (slope * 1024 + intercept) / 1024.0);
  return CrossesBetween(f0, f1, a, b);
}

void CTrafficDetector::AssignCategory(TVehicleRecord& record) {
  if (!day_) {
    record.category = 4;
    return;
  }
  // The first match wins, so a vehicle that fits several categories takes the lowest number. 3
  // means it was sampled in the last zone but is too long for it; 4 means nothing matched and that
  // zone has no sample, or it is night.
  if (categories_[0].Matches(*this, record))
    record.category = 0;
  else if (categories_[1].Matches(*this, record))
    record.category = 1;
  else if (categories_[2].Matches(*this, record))
    record.category = 2;
  else if (categories_[2].FindSample(*this, record))
    record.category = 3;
  else
    record.category = 4;
}

int32_t CTrafficDetector::MeasurePassage(const CFigure& figure, TVehicleRecord& record) {
  const TTrackList& h = figure.history;
  int32_t speed = 0;
  if (h.size() > 2) {
    measures_.emplace_back();
    while (static_cast<int32_t>(measures_.size()) > kMaxSpeedMeasures)
      measures_.pop_front();
    TSpeedMeasure& measure = measures_.back();
    measure.id = figure.id;
    // The first entry is left out, and after a restart so is everything up to it. If nothing
    // remains, Fit gets no samples and yields 0.
    size_t start = 1;
    std::vector<int64_t> restarts;
    for (size_t i = 0; i < h.size(); ++i)
      if (IsRestartEntry(h[i])) {
        start = i + 1;
        restarts.push_back(h[i].time);
      }
    if (start < h.size()) {
      const int64_t t0 = h[start].time;
      for (size_t i = start; i < h.size(); ++i)
        measure.samples.push_back({static_cast<double>(h[i].time - t0), LanePosition(MeasurePoint(h[i]))});
    }
    speed = measure.Fit(restarts);
    AssignCategory(record);
  } else {
    AssignCategory(record);
  }
  const int low32 = static_cast<int>(static_cast<uint32_t>(figure.id));
  int32_t reported = 0;
  if (speed > 0) {
    const double average = speedAverage_.GetAverage();
    bool plausible = true;
    // Doubt needs state 2 with a full window, a speed outside 40 to 100, and one outside half to
    // one and a half times the average. At an average of 80, 130 is doubted while 110 is not. A
    // doubted speed enters the average with weight 0.1 and is reported as 0, but the passage still
    // counts.
    if (state_ == 2 && lastFrame_ - firstFrame_ >= timeWindow_ && (speed > 100 || speed < 40) &&
        (speed > 1.5 * average || speed < 0.5 * average)) {
      plausible = false;
      TrafficText(TTrafficText::Line, "Traffic", "[%d]: %d km/h - no alarm (probably false measure)\n", low32, speed);
    }
    if (plausible) {
      speedAverage_.Add(speed, lastFrame_, 1.0);
      TrafficText(TTrafficText::Line, "Traffic", "[%d]: %d km/h\n", low32, speed);
      reported = speed;
    } else {
      speedAverage_.Add(speed, lastFrame_, 0.1);
      TrafficText(TTrafficText::Line, "Traffic", "[%d]: %d km/h - probably invalid measure\n", low32, speed);
    }
  } else {
    TrafficText(TTrafficText::Line, "Traffic", "[%d]: ? km/h - (invalid measure)\n", low32);
  }
  passed_.RegisterPassage(figure.id, record.category, reported);
  return reported;
}

int32_t CTrafficDetector::CountPassages() {
  int32_t count = 0;
  auto& figures = tracker_->GetFigureList();
  for (auto& [id, record] : records_) {
    const CFigure& figure = figures.Get(static_cast<uint64_t>(id));
    const TTrackList& h = figure.history;
    // crossed is a latch: the newest two entries are compared, and a crossing found once stays
    // valid until the figure is tracked and its track meets the cross line. passed then keeps it
    // from being counted twice.
    if (!record.crossed && h.size() >= 2 &&
        IsNegativeSide(measureLine_[0], measureLine_[1], MeasurePoint(h[h.size() - 2])) !=
            IsNegativeSide(measureLine_[0], measureLine_[1], MeasurePoint(h.back())))
      record.crossed = true;
    record.tracked = figure.tracked;
    if (!record.passed && record.tracked && record.crossed && HistoryCrossesLaneCrossLine(h)) {
      record.passed = true;
      MeasurePassage(figure, record);
      DrawOutline("Traffic", figure);
      ++count;
    }
  }
  return count;
}

// ---- Images ---------------------------------------------------------------------------------------

double CTrafficDetector::DarkRatio(const CKWImage* image, const TKWRect& box, bool shoulderOnly) const {
  const CKWImageImplBase* frame = image ? image->Impl() : nullptr;
  const CKWImage* fg = tracker_->GetForegroundImage();
  const CKWImage* bg = tracker_->GetBackgroundImage();
  const CKWImageImplBase* f = fg ? fg->Impl() : nullptr;
  const CKWImageImplBase* b = bg ? bg->Impl() : nullptr;
  const int threshold = tracker_->GetForegroundThreshold();
  int64_t all = 0, dark = 0;
  for (int y = std::max(box.y0, 0); y < box.y1 && y < height_; ++y)
    for (int x = std::max(box.x0, 0); x < box.x1 && x < width_; ++x) {
      if (shoulderOnly && !shoulderConfig_.InMask(x, y))
        continue;
      if (!HasPixel(f, x, y) || !HasPixel(b, x, y) || !HasPixel(frame, x, y))
        continue;
      if (FirstByte(*f, x, y) < threshold)
        continue;
      // Only foreground pixels get this far. The result is the percentage darker than the
      // background at the same place: 30 of 40 give 75, and equal brightness is not dark. With
      // nothing counted it is -1, which callers must tell from 0.
      ++all;
      if (FirstByte(*frame, x, y) < FirstByte(*b, x, y))
        ++dark;
    }
  return all == 0 ? -1.0 : static_cast<double>(dark) * 100.0 / static_cast<double>(all);
}

void CTrafficDetector::RefreshReferenceImage(const CKWImage* background, int64_t now) {
  if (width_ <= 0 || height_ <= 0 || !background || !background->Impl())
    return;
  const CKWImageImplBase& b = *background->Impl();
  if (b.GetDxInPixels() != width_ || b.GetDyInPixels() != height_ || b.GetSampleDx() != 1 || b.GetSampleDy() != 1) {
    LogF("CopyIfNecessary error: (%d, %d) instead of (%d, %d)\n", b.GetDxInPixels(), b.GetDyInPixels(), width_, height_);
    return;
  }
  // Between refreshes the reference stays behind the live background, so a vehicle that has since
  // blended into the background can still differ from it.
  if (referenceCopied_ && now - referenceTime_ < kReferenceRefresh)
    return;
  reference_.Resize(width_, height_);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      reference_.At(x, y) = FirstByte(b, x, y);
  referenceCopied_ = true;
  referenceTime_ = now;
}

bool CTrafficDetector::BackgroundDiffers(const TKWRect& box, TTextCursor& cursor) {
  // Without a reference the check refuses nothing and answers yes; a box with less than 3 by 3
  // visible pixels gets a no below.
  if (!referenceCopied_)
    return true;
  const CKWImageImplBase* frame = image_ ? image_->Impl() : nullptr;
  const int x0 = std::max(box.x0, 0), y0 = std::max(box.y0, 0);
  const int x1 = std::min(box.x1, width_), y1 = std::min(box.y1, height_);
  const int w = box.x1 - box.x0, h = box.y1 - box.y0;
  if (x1 - x0 < 3 || y1 - y0 < 3 || w <= 0 || h <= 0 || !frame)
    return false;
  // Edge magnitudes of the box in the frame and in the reference.
  auto edges = [&](TCWorkImage<uint8_t>& out, auto sample) {
    // edgeWork_ is shared by both calls, so each result must be in its own output image before the
    // next call.
    edgeWork_.Resize(x1 - x0, y1 - y0);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        edgeWork_.At(x - x0, y - y0) = sample(x, y);
    out.Resize(x1 - x0, y1 - y0);
    GrayEdgeMagnitude(edgeWork_.View(), out);
  };
  edges(edgeFrame_, [&](int x, int y) { return HasPixel(frame, x, y) ? FirstByte(*frame, x, y) : uint8_t(0); });
  edges(edgeReference_, [&](int x, int y) { return reference_.At(x, y); });
  int64_t count = 0;
  // The outermost pixels are skipped, as they lack neighbours inside the box.
  for (int y = 1; y + 1 < y1 - y0; ++y)
    for (int x = 1; x + 1 < x1 - x0; ++x)
      if (std::abs(int(edgeFrame_.At(x, y)) - int(edgeReference_.At(x, y))) > 20)
        ++count;
  // The share refers to the whole box, including what lies outside the frame: a box of 50 by 40
  // needs 401 differing pixels, and one that is half outside cannot exceed 50 percent.
  const double filled = static_cast<double>(count) * 100.0 / (static_cast<double>(w) * h);
  cursor.Write("DueToBck: filled: %3.3f / %3.3f percent", filled, 20.0);
  return filled > 20;
}

} // namespace NBase

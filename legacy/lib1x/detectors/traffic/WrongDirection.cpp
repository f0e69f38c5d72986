/*
 * Decides from a figure's track whether it drives against the lane or across it, and renews the
 * signal while that lasts. CheckWrongDirection picks the register and asks IsWrongDirection, which
 * filters figures and hands the rest to Decide. Decide tests pairs of track entries with
 * IsWrongMovement, then confirms by distance and by box corners (crossing) or shadow votes
 * (normal). The votes live in the vehicle's record and carry over between calls.
 */
#include "legacy/lib1x/detectors/traffic/WrongDirection.h"

#include <algorithm>
#include <cmath>

#include "legacy/lib1x/base/StringTable.h"
#include "legacy/lib1x/base/Texts.h"
#include "legacy/lib1x/detectors/traffic/TrafficDetector.h"
#include "legacy/lib1x/drawing/DrawScriptLayer.h"
#include "legacy/lib1x/geometry/GroundCalibrator.h"
#include "legacy/lib1x/tracker/VirtualTracker.h"

namespace NBase {

using NTracker::CFigure;
using NTracker::TTrackList;

namespace {

// Both axes are scaled by the width, which keeps angles true: at width 320, 10 becomes 512.
TKWPoint ToVirtual(const TKWPoint& p, int width) {
  auto v = [&](int32_t a) { return static_cast<int32_t>((static_cast<int64_t>(a) * 16384 + width / 2) / width); };
  return {v(p.x), v(p.y)};
}

double AngleOf(double dx, double dy) {
  if (dx == 0 && dy == 0)
    return 0;
  return GetAngle(dx, dy, 1e-6);
}

// A small integer average over the last window values, as the track filters keep it.
struct TAverage {
  TCAvgFilter<int32_t> filter;
  TAverage() { filter.Init(20); }
  int32_t Add(int32_t v) { return filter.Add(v); }
};

} // namespace

const char* TWrongDirectionConfig::KindName() const {
  return kind == kNormal ? "Normal" : kind == kCrossing ? "Crossing" : "Not configured";
}

// Gives the nearest entry at least 800 ms older, or the first one if there is none: with entries
// every 40 ms, e = 30 gives 10 and e = 5 gives 0.
size_t FindOlderEntry(const TTrackList& history, size_t e) {
  for (size_t k = e; k-- > 0;)
    if (history[e].time - history[k].time >= 800)
      return k;
  return 0;
}

// Turns the lane direction (for a crossing, the one across it) by theta to both sides on the
// ground, projects the two rays into the image and tests the movement's angle against the arc
// between them. Without calibration, or if a WorldToImage fails, the answer is false: not wrong.
bool TWrongDirectionConfig::IsWrongMovement(const TKWPoint& older, const TKWPoint& newer, int frameWidth) const {
  if (kind == kNotConfigured || !calibrator || frameWidth <= 0 || !detector)
    return false;
  const TKWPoint p = ToVirtual(older, frameWidth);
  const TKWPoint n = ToVirtual(newer, frameWidth);
  const TKWPointF v(n.x - p.x, n.y - p.y);
  TKWPointF wp;
  if (!calibrator->IsCalibrated())
    return false;
  calibrator->ImageToWorld(wp, p);
  const TKWPointF& lane = detector->GetLaneDirection();
  const TKWPointF d0 = kind == kNormal ? lane : TKWPointF(lane.y, -lane.x);
  TKWPoint r;
  if (!calibrator->WorldToImage(r, {wp.x + d0.x, wp.y + d0.y}))
    return false;
  // The shifted point was rounded to integers, so the direction is read back from it; the rays
  // then turn around the same direction as the reference below.
  TKWPointF wr;
  calibrator->ImageToWorld(wr, r);
  const double dx = wr.x - wp.x, dy = wr.y - wp.y;
  auto ray = [&](double t, TKWPoint& out) {
    return calibrator->WorldToImage(out, {wp.x + dx * std::cos(t) - dy * std::sin(t), wp.y + dx * std::sin(t) + dy * std::cos(t)});
  };
  TKWPoint a, b;
  if (!ray(theta, a) || !ray(-theta, b))
    return false;
  TKWPointF u(a.x - p.x, a.y - p.y), w(b.x - p.x, b.y - p.y);
  if (u.x * w.y - u.y * w.x > 0)
    std::swap(u, w);
  double start = 0, end = 0;
  auto arc = [&] {
    start = AngleOf(u.x, u.y);
    end = AngleOf(w.x, w.y);
    // Keeps the arc in one piece across angle zero: rays at 300 and 60 degrees give -60 to 60, and
    // a movement at 350 is then taken as -10, inside.
    if (end < start)
      start -= kTwoPi;
  };
  auto inside = [&](const TKWPointF& x) {
    double c = AngleOf(x.x, x.y);
    if (c > end)
      c -= kTwoPi;
    return start <= c && c <= end;
  };
  arc();
  // The accepted arc is the one that holds the lane direction ("Normal") or the one that leaves out
  // the direction across the lane ("Crossing"). The orientation test alone cannot tell when the rays
  // come out opposite (the default 90 degrees, after the ends are rounded to integers): it would then
  // accept driving against the lane and refuse driving along it.
  const TKWPointF reference(r.x - p.x, r.y - p.y);
  if (inside(reference) != (kind == kNormal)) {
    std::swap(u, w);
    arc();
  }
  if (kind == kNormal)
    return !inside(v);
  // The reverse is tested too, so crossing from either side is wrong, while with a theta of 45
  // degrees driving along or against the lane is not.
  return !(inside(v) && inside(TKWPointF(-v.x, -v.y)));
}

bool TWrongDirectionConfig::BoxesMoveWrongly(const TTrackList& h, size_t from, int frameWidth) const {
  auto track = [&](bool topLeft, TKWPoint& newest, TKWPoint& oldest) {
    TAverage ex, ey, kx, ky;
    std::vector<TKWPoint> points;
    // The averages run from the start of the track, so the points taken from index from onwards
    // are already smoothed by earlier ones.
    for (size_t i = 0; i < h.size(); ++i) {
      const size_t k = FindOlderEntry(h, i);
      const TKWPoint e = topLeft ? h[i].box.TopLeft() : h[i].box.BottomRight();
      const TKWPoint o = topLeft ? h[k].box.TopLeft() : h[k].box.BottomRight();
      const TKWPoint avg{ex.Add(e.x), ey.Add(e.y)};
      kx.Add(o.x);
      ky.Add(o.y);
      if (i >= from)
        points.push_back(avg);
    }
    int64_t slope = 0, intercept = 0, residual = 0;
    // Corners that share one x give no line; such a track is not judged to move wrongly.
    if (points.empty() || !GetLinearRegression(slope, intercept, residual, points))
      return false;
    auto at = [&](int32_t x) {
      const int64_t y = (slope * x + intercept) / 1024;
      return TKWPoint(x, static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)));
    };
    newest = at(points.back().x);
    oldest = at(points.front().x);
    return true;
  };
  TKWPoint n, o;
  if (!track(true, n, o) || !IsWrongMovement(n, o, frameWidth))
    return false;
  return track(false, n, o) && IsWrongMovement(n, o, frameWidth);
}

// Returning false with the counts reset means the evidence broke off; returning false with the
// counts kept leaves the verdict open. Low tracking quality keeps them too, so a poor frame
// neither adds nor clears votes.
bool TWrongDirectionConfig::Decide(TVehicleRecord& record, const CFigure& figure) {
  if (kind == kNotConfigured)
    return false;
  int32_t& shadows = record.wrongShadow[kind];
  int32_t& vehicles = record.wrongVehicle[kind];
  auto reset = [&] { shadows = vehicles = 0; };
  const TTrackList& h = figure.history;
  if (h.size() < 4) {
    reset();
    return false;
  }
  const int width = detector->GetFrameWidth();
  CTrafficDetector::TTextCursor cursor;
  cursor.layer = "TrafficWrongDir";
  cursor.at = {h.back().center.x, std::min(h.back().center.y, detector->GetFrameHeight() - 40)};
  cursor.Write("%s:\n", KindName());
  if (detector->Tracker()->GetTrackingQuality() <= 512) {
    cursor.Write("Tracking quality not good enough.\n");
    return false;
  }
  const size_t newest = h.size() - 1;
  int valid = 0;
  // Each entry of the last violationTime that lies at least 4 pixels (16 squared) from its older
  // partner must move wrongly; one that does not ends the decision.
  for (size_t e = newest; e >= 1 && h[newest].time - h[e].time < violationTime; --e) {
    const size_t k = FindOlderEntry(h, e);
    if (PixelDistance2(h[k].reference, h[e].reference) >= 16) {
      if (!IsWrongMovement(h[k].reference, h[e].reference, width)) {
        cursor.Write("Not wrong dir at all.\n");
        reset();
        return false;
      }
      ++valid;
    }
  }
  if (valid < 3) {
    cursor.Write("Not wrong dir (%d/3 valid counts)\n", valid);
    reset();
    return false;
  }
  cursor.Write("Valid count:%d found wrong:%d\n", valid, valid);
  const TKWPoint& last = h[newest].center;
  // Walks back to an entry at least 10 pixels from the newest and also beyond meterLimit; entries
  // past the 10 pixels must still move wrongly on the way.
  for (size_t o = newest; o >= 1; --o) {
    const int64_t pix = PixelDistance2(h[o].center, last);
    if (pix < 100)
      continue;
    const size_t k = FindOlderEntry(h, o);
    if (!IsWrongMovement(h[k].reference, h[o].reference, width))
      break;
    double d2 = 0;
    if (calibrator->GetPixelDistance2(width, d2, h[o].center, last) && d2 > meterLimit * meterLimit) {
      cursor.Write("WD: %3.3f/%3.3fm | pix_d2=%d/%d\n", std::sqrt(d2), meterLimit,
                   static_cast<int>(std::min<int64_t>(pix, INT32_MAX)), 100);
      if (kind == kCrossing) {
        // A crossing needs no votes; if the corners disagree, an older starting entry is tried.
        if (BoxesMoveWrongly(h, o, width))
          return true;
        cursor.Write("BBoxes not in wd\n");
        continue;
      }
      const double ratio = detector->DarkRatio(h[newest].box, false);
      const double dark = ratio < 0 ? 0 : ratio; // no foreground pixel counts as a vehicle
      if (dark < 99.999) {
        ++vehicles;
        cursor.Write("wrong dir found (dark/all pixels: %3.3f/%3.3f).\n", dark, 99.999);
      } else {
        ++shadows;
        cursor.Write("Probably shadow found (dark/all pixels:%3.1f/%3.1f).\n", dark, 99.999);
      }
      const int sum = shadows + vehicles;
      cursor.Write("Counter: [%d/%d] Shadow:%d Vehicle:%d\n", sum, 3, shadows, vehicles);
      // A call adds one vote, and the third decides: 2 vehicles to 1 shadow is wrong, 1 to 2 is a
      // shadow.
      if (sum < 3)
        return false;
      const bool wrong = vehicles > shadows;
      cursor.Write("%s\n", wrong ? "WRONG DIR" : "Shadow");
      reset();
      return wrong;
    }
  }
  cursor.Write("Not wrong dir.\n");
  reset();
  return false;
}

void CTrafficDetector::CheckWrongDirection(const CFigure& figure, int kind) {
  TVehicleEventRegister& own = kind == 0 ? wrong1_ : wrong2_;
  TVehicleEventRegister& other = kind == 0 ? wrong2_ : wrong1_;
  // The first kind to signal a vehicle blocks the other until its entry is gone.
  if (other.IsRegistered(figure.id))
    return;
  if (!own.IsRegistered(figure.id)) {
    if (IsWrongDirection(kind, figure)) {
      own.Register(figure.id);
      GetDrawScriptLayer("Traffic")->DrawPolygon(figure.outline.points, {255, 0, 0, 255}, false);
    }
    return;
  }
  // Registering again only renews the hold. As a normal verdict takes three votes, it renews at
  // best on every third due check.
  if (own.IsDue(figure.id, lastFrame_) && IsWrongDirection(kind, figure))
    own.Register(figure.id);
  GetDrawScriptLayer("Traffic")->DrawPolygon(figure.outline.points, {255, 0, 0, 255}, false);
}

bool CTrafficDetector::IsWrongDirection(int kind, const CFigure& figure) {
  // Figures turned away here do not reach Decide, so their votes stay as they are.
  if (!wrongOn_ || !figure.tracked || figure.killed || figure.signedCounter >= -3 || figure.history.empty())
    return false;
  if (!InLaneOrShoulder(figure.history.back().center))
    return false;
  TVehicleRecord& record = records_[figure.id];
  TWrongDirectionConfig& config = wrong_[kind];
  const bool wrong = config.Decide(record, figure);
  TVehicleEventRegister& own = kind == 0 ? wrong1_ : wrong2_;
  if (wrong && !own.IsRegistered(figure.id))
    TrafficText(TTrafficText::Line, "Traffic", "Wrong dir[%s]\n", config.KindName());
  return wrong;
}

} // namespace NBase

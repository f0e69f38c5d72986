/*
 * Decides whether a tracked vehicle has come to a stop. CheckStoppedVehicle keeps the verdict for
 * a figure in the stopped_ register and leaves the work to IsStoppedVehicle, a chain of refusals
 * in which the first failed test ends the check. The chain turns the history into lane positions
 * over time, from which RecentSpeed and SpeedSeries derive speeds; StopDecision and IsIncoming
 * then judge how the vehicle slowed and whether it is still coming into view. The length tests on
 * the history guard the later steps, which read its first and last entries.
 */
#include "legacy/lib1x/detectors/traffic/StoppedVehicle.h"

#include <algorithm>
#include <cmath>

#include "legacy/lib1x/base/StringTable.h"
#include "legacy/lib1x/detectors/traffic/TrafficDetector.h"
#include "legacy/lib1x/drawing/DrawScriptLayer.h"
#include "legacy/lib1x/geometry/GroundCalibrator.h"
#include "legacy/lib1x/tracker/VirtualTracker.h"

namespace NBase {

using NTracker::CFigure;
using NTracker::TTrackList;
using NTracker::TTrackPoint;

double RecentSpeed(const std::vector<TSpeedSample>& samples) {
  if (samples.empty())
    return 0;
  const double newest = samples.back().x;
  double lo = 0, hi = 0, oldest = newest;
  bool any = false;
  // Samples must be in time order, because the first one inside the window counts as the oldest.
  // For (500, 1) and (1000, 3) the range of 2 over 500 ms gives 4 m/s.
  for (const TSpeedSample& s : samples) {
    if (!(newest - s.x < 1000))
      continue;
    if (!any) {
      lo = hi = s.y;
      oldest = s.x;
      any = true;
    }
    lo = std::min(lo, s.y);
    hi = std::max(hi, s.y);
  }
  const double span = newest - oldest;
  return std::fabs(span) <= 1e-6 ? 0.0 : (hi - lo) * 1000.0 / span;
}

std::vector<TSpeedSample> SpeedSeries(const std::vector<TSpeedSample>& samples) {
  std::vector<TSpeedSample> series;
  double previous = 0;
  // Keeps the last good slope in previous, so a window that cannot be fitted repeats it. The end
  // is clipped to the sample count, which matters for fewer than five samples.
  auto slope = [&](size_t from, size_t to) {
    std::vector<TSpeedSample> window(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                     samples.begin() + static_cast<std::ptrdiff_t>(std::min(to, samples.size())));
    TSpeedLine line;
    if (window.size() >= 2 && FitSpeedLine(line, window))
      previous = line.a;
    return previous;
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    // The window ends before sample i: sample 9 gets the slope over samples 4 to 8.
    const double v = i < 5 ? slope(0, 5) : slope(i - 5, i);
    series.push_back({samples[i].x, v});
  }
  return series;
}

namespace {

constexpr TKWColor kYellow{255, 255, 0, 255};


} // namespace

void CTrafficDetector::CheckStoppedVehicle(const CFigure& figure) {
  const bool registered = stopped_.IsRegistered(figure.id);
  bool decision = false;
  // A figure not yet registered is tested on each call, a registered one only when it is due; a
  // renewed yes registers it again.
  if (!registered || stopped_.IsDue(figure.id, lastFrame_))
    decision = IsStoppedVehicle(figure, registered);
  if (decision)
    stopped_.Register(figure.id);
  if (decision || registered)
    GetDrawScriptLayer("Traffic")->DrawPolygon(figure.outline.points, {255, 0, 0, 255}, false);
}

bool CTrafficDetector::OutOfBox(const TTrackList& h, double factor) const {
  // Too short a history counts as out of the box, which refuses the stop.
  if (h.size() < 4)
    return true;
  const int64_t newest = h.back().time;
  size_t ref = 0;
  // Looks for the latest entry at least 1000 ms older than the newest; without one the first entry
  // stays the reference.
  for (size_t i = h.size(); i-- > 0;)
    if (newest - h[i].time >= 1000) {
      ref = i;
      break;
    }
  TKWRect box = h[ref].box;
  const int w = box.x1 - box.x0, hh = box.y1 - box.y0;
  // The box grows around its centre: a width of 100 at factor 1.5 gives a margin of 25 on each
  // side.
  const int mx = (static_cast<int>(w * factor) - w) / 2, my = (static_cast<int>(hh * factor) - hh) / 2;
  box = {box.x0 - mx, box.y0 - my, box.x1 + mx, box.y1 + my};
  auto outside = [&](const TKWPoint& p) { return p.x < box.x0 || p.x >= box.x1 || p.y < box.y0 || p.y >= box.y1; };
  for (size_t i = ref; i < h.size(); ++i)
    if (outside(h[i].box.TopLeft()) || outside(h[i].box.BottomRight()))
      return true;
  return false;
}

bool CTrafficDetector::TooBig(const TTrackList& h, TTextCursor& cursor) const {
  // The summed area of the tracker's polygons. If they cannot be read it is 0, and then an area
  // from 0 up counts as too big, so the stop is refused.
  int64_t mask = 0;
  try {
    for (CPolygon p : tracker_->GetAreas()) {
      p.UpdateBounds();
      mask += p.GetArea();
    }
  } catch (const EException&) {
    mask = 0;
  }
  const int64_t newest = h.back().time;
  for (const TTrackPoint& e : h)
    if (newest - e.time <= 3000 && e.area >= mask) {
      cursor.Write("Too big figure :%d / %d |ts: %dmsecs", e.area, static_cast<int>(mask), static_cast<int>(e.time - newest));
      return true;
    }
  return false;
}

bool CTrafficDetector::LongEnough(const TTrackList& h) const {
  if (h.size() < 5 || h.back().time - h.front().time < 1000)
    return false;
  const TKWPoint& last = h.back().center;
  size_t far = 0;
  int64_t best = -1;
  for (size_t i = 0; i < h.size(); ++i) {
    const int64_t d = PixelDistance2(h[i].center, last);
    // Starting from -1 makes the first entry a candidate even at distance 0; on a tie the older
    // entry stays.
    if (d > best) {
      best = d;
      far = i;
    }
  }
  CGroundCalibrator* own = tracker_->GetCalibrator();
  double d2 = 0;
  if (!own || !own->GetPixelDistance2(width_, d2, h[far].center, last))
    return false;
  // Squared metres: the farthest past position must be more than 10 m away.
  return d2 > 100;
}

// Tells a vehicle still sliding into view from a stopped one. Three signs must come together: a
// side of the box that stays put beside the edge of a tracker area, a centre that moves, and a
// corner whose lane position keeps changing. True refuses the stop.
bool CTrafficDetector::IsIncoming(const TTrackList& h, TTextCursor& cursor) const {
  if (h.size() < 4)
    return true;
  const int64_t newest = h.back().time;
  size_t from = h.size() - 1;
  while (from > 0 && newest - h[from - 1].time <= 800)
    --from;
  const int n = static_cast<int>(h.size() - from);
  const TKWRect& ref = h[from].box;
  int equal[4] = {0, 0, 0, 0}; // left, top, right, bottom
  TKWPoint lo = h[from].center, hi = h[from].center;
  for (size_t i = from; i < h.size(); ++i) {
    const TKWRect& b = h[i].box;
    if (i > from) {
      equal[0] += b.x0 == ref.x0;
      equal[1] += b.y0 == ref.y0;
      equal[2] += b.x1 == ref.x1;
      equal[3] += b.y1 == ref.y1;
    }
    lo = {std::min(lo.x, h[i].center.x), std::min(lo.y, h[i].center.y)};
    hi = {std::max(hi.x, h[i].center.x), std::max(hi.y, h[i].center.y)};
  }
  // The reference entry is not compared with itself, so 10 entries allow at most 9 matches, of
  // which 6 are needed.
  const int m = n * 3 / 5;
  const TKWPoint tl = ref.TopLeft(), br = ref.BottomRight(), tr{ref.x1, ref.y0}, bl{ref.x0, ref.y1};
  const TKWPoint corners[4][2] = {{tl, bl}, {tr, br}, {tl, tr}, {bl, br}};
  const int edgeOf[4] = {0, 2, 1, 3}; // tested in the order left, right, top, bottom
  bool stuck = false;
  TPolygonList areas;
  try {
    areas = tracker_->GetAreas();
  } catch (const EException&) {
    areas.clear();
  }
  for (int k = 0; k < 4 && !stuck; ++k) {
    if (equal[edgeOf[k]] < m)
      continue;
    for (const TKWPoint& corner : corners[k]) {
      bool near = false;
      for (const CPolygon& area : areas) {
        TKWPoint nearest;
        int edge = 0;
        if (area.Count() > 0 && area.GetNearestEdgePoint(nearest, edge, corner) < 25)
          near = true;
      }
      if (near) {
        TrafficText(TTrafficText::Line, "TrafficStop", "Point too close to tracker mask\n");
        GetDrawScriptLayer("TrafficStop")->DrawCircle(corner, 2, kYellow, false);
        stuck = true;
        break;
      }
    }
  }
  const int64_t diagonal = PixelDistance2(lo, hi);
  // Squared pixels: the centres must spread over more than 5 pixels.
  const bool moved = diagonal > 25;
  double lmin = 0, lmax = 0;
  for (size_t i = from; i < h.size(); ++i) {
    // The upper right corner is used here, opposite the lower left one that the speed samples
    // follow. A change of 2 m within 800 ms gives 9 km/h.
    const double d = LanePosition({h[i].box.x1, h[i].box.y0});
    lmin = i == from ? d : std::min(lmin, d);
    lmax = i == from ? d : std::max(lmax, d);
  }
  const int64_t span = h.back().time - h[from].time;
  const double speed = span > 0 ? (lmax - lmin) / static_cast<double>(span) * 3600.0 : 0.0;
  cursor.Write("other pointspeed: %3.3f km/h / 5 km/h\n", speed);
  const bool changing = speed > 5;
  cursor.Write("Inc: %d %d %d %d /%d| mid2: %d| other changing: %d\n", equal[0], equal[1], equal[2], equal[3], n,
               static_cast<int>(std::min<int64_t>(diagonal, INT32_MAX)), changing ? 1 : 0);
  return stuck && moved && changing;
}

bool CTrafficDetector::StopDecision(bool draw, TTextCursor& cursor, const CFigure& figure,
                                    const std::vector<TSpeedSample>& series) {
  const TTrackList& h = figure.history;
  if (h.size() < 3)
    return false;
  (void)draw; // the speed plot is a debug drawing only
  const int64_t newest = h.back().time;
  size_t begin = 0;
  // Walks back from the newest entry to the last restart or to an entry 3000 ms old, whichever
  // comes first. A restart at the very end leaves begin past the history, which is refused below.
  for (size_t i = h.size() - 1; i >= 1; --i) {
    if (IsRestartEntry(h[i])) {
      begin = i + 1;
      break;
    }
    if (newest - h[i].time >= 3000) {
      begin = i;
      break;
    }
  }
  if (begin >= h.size()) {
    cursor.Write("StopDEC: No valid begin found. No Stop.\n");
    return false;
  }
  if (newest - h[begin].time < 1000) {
    cursor.Write("StopDEC: Disallowed event in 1000msec timewindow.\n");
    return false;
  }
  // The series counts time from the first history entry, so the start is converted to the same
  // origin.
  const double from = static_cast<double>(h[begin].time - h.front().time);
  double maxV = 0, maxAbsV = -1, maxDv = -1;
  for (size_t i = 1; i < series.size(); ++i) {
    if (series[i].x < from)
      continue;
    maxV = std::max(maxV, std::fabs(series[i].y));
    maxAbsV = std::max(maxAbsV, std::fabs(series[i].y));
    // The largest drop between neighbouring slopes. A fall from 0.010 to 0.006 is 14.4 km/h and
    // passes the limit of 20; one from 0.010 to 0.002 is 28.8 and is refused as too abrupt.
    maxDv = std::max(maxDv, series[i - 1].y - series[i].y);
  }
  // Some real movement must lie inside the window, or there was nothing to stop from.
  if (maxV * 3600 < 5) {
    cursor.Write("StopDEC: max_v small: %3.2f / %3.2f km/h\n", maxV * 3600, 5.0);
    return false;
  }
  if (maxAbsV < 0) {
    cursor.Write("StopDEC: No valid max_abs_v found. No Stop. %d\n", 0);
    return false;
  }
  if (maxDv < 0) {
    cursor.Write("StopDEC: No valid max_dv found. No Stop. %d\n", 0);
    return false;
  }
  if (maxDv <= 20.0 / 3600) {
    cursor.Write("StopDEC: OK: max_dv = %3.3f / %3.1f km/h.\n", maxDv * 3600, 20.0);
    return true;
  }
  cursor.Write("StopDEC: Cannot be stopped. To stop, max_dv[%3.1f]must smaller than %3.1f km/h.\n", maxDv * 3600, 20.0);
  return false;
}

bool CTrafficDetector::IsStoppedVehicle(const CFigure& figure, bool registered) {
  if (!stoppedOn_ || !figure.tracked || figure.killed)
    return false;
  TKWPoint centre;
  figure.outline.GetCenter(centre);
  TTextCursor cursor;
  cursor.at = {centre.x, std::min(centre.y, height_ - 40)};
  // Texts of a figure already found are left out: they would only repeat.
  auto say = [&](const char* text) {
    if (!registered)
      cursor.Write("%s", text);
  };
  if (tracker_->GetTrackingQuality() <= 512) {
    cursor.Write("Tracking quality isn't good enough");
    return false;
  }
  GetDrawScriptLayer("TrafficStop")->DrawPolygon(figure.outline.points, kYellow, false);
  if (!registered)
    cursor.Write("[%d]", static_cast<int>(static_cast<uint32_t>(figure.id)));
  if (figure.signedCounter > -5) {
    cursor.Write("figure.GetEmptinessCounter() = %d", figure.signedCounter);
    return false;
  }
  const TTrackList& h = figure.history;
  if (h.size() < 5) {
    if (!registered)
      cursor.Write("items.GetSize() = %d", static_cast<int>(h.size()));
    return false;
  }
  const int64_t age = figure.lastUpdate - h.front().time;
  if (age < 1000) {
    if (!registered)
      cursor.Write("age = %d / %d\n", static_cast<int>(std::max<int64_t>(age, INT32_MIN)), 1000);
    return false;
  }
  if (!InLaneOrShoulder(h.back().center)) {
    say("Not in mask");
    return false;
  }
  if (OutOfBox(h, 1.5)) {
    say("Out of biggist box");
    return false;
  }
  if (TooBig(h, cursor)) {
    say("Too big figure");
    return false;
  }
  if (!LongEnough(h)) {
    say("Track is not long enough");
    return false;
  }
  std::vector<TSpeedSample> samples;
  size_t stretch = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    samples.push_back({static_cast<double>(h[i].time - h.front().time), LanePosition({h[i].box.x0, h[i].box.y1})});
    // The distance test below looks only at what follows the last restart; a restart in the last
    // entry leaves a range of 0 and refuses the stop.
    if (IsRestartEntry(h[i]))
      stretch = i + 1;
  }
  double lo = 0, hi = 0;
  for (size_t i = stretch; i < samples.size(); ++i) {
    lo = i == stretch ? samples[i].y : std::min(lo, samples[i].y);
    hi = i == stretch ? samples[i].y : std::max(hi, samples[i].y);
  }
  const double range = hi - lo;
  if (!registered)
    cursor.Write("Moving due to origo: %3.1f / %3.1f m", range, 10.0);
  if (range < 10) {
    say("Moving due to origo not enough.");
    return false;
  }
  int32_t dx = 0, dy = 0;
  if (tracker_->GetMotionVector(dx, dy, figure.id, 500)) {
    // More than 12 pixels of motion, 144 when squared, is too fast; a missing vector is treated
    // the same way.
    const int64_t d2 = static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy;
    if (!registered)
      cursor.Write("pixel direction vector: %d %d --> %d / %d", dx, dy, static_cast<int>(std::min<int64_t>(d2, INT32_MAX)), 144);
    if (d2 > 144) {
      say("Speed in PIXEL too high");
      return false;
    }
  } else {
    say("Not valid pixel direction vector");
    say("Speed in PIXEL too high");
    return false;
  }
  const double recent = RecentSpeed(samples);
  if (!registered)
    cursor.Write("speed: %3.1f / %3.1f km/h", recent * 3.6, 3.0);
  // Metres per second times 3.6: 0.8 gives 2.88 and passes, 0.9 gives 3.24 and does not.
  if (recent * 3.6 >= 3.0) {
    say("Speed too high");
    return false;
  }
  if (!StopDecision(!registered, cursor, figure, SpeedSeries(samples))) {
    say("dec not ok");
    return false;
  }
  if (IsIncoming(h, cursor)) {
    say("Incomming obj");
    return false;
  }
  const double measure = tracker_->GetCentroidMeasure(figure.id, 1000);
  // Negative measures count as 0. A root of 1.5 gives 10.8 km/h, which is refused.
  const double centroid = std::sqrt(std::max(measure, 0.0)) * 3600.0 / 500.0;
  if (!registered)
    cursor.Write("Centroid speed: %3.1f / %3.1f km/h", centroid, 10.0);
  if (centroid > 10) {
    say("Centroid speed too high.");
    return false;
  }
  // A registered figure has passed the image comparison before, so a renewal ends here without
  // repeating it or the messages.
  if (registered)
    return true;
  const int64_t started = ClockTicks();
  const bool differs = BackgroundDiffers(figure.outline.GetBounds(), cursor);
  cursor.Write("Bckgrnd check: %3.3f M clock\n", static_cast<double>(ClockTicks() - started) / 1000000.0);
  if (!differs) {
    cursor.Write("Probably false alarm due to the background\n");
    return false;
  }
  TrafficText(TTrafficText::Line, "TrafficStop", "Stopped object\n");
  LogF("Stopped object\n");
  cursor.Write("Stopped object.");
  GetDrawScriptLayer("TrafficStop")->DrawPolygon(figure.outline.points, kYellow, false);
  return true;
}

} // namespace NBase

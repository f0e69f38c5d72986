/*
 * Finds vehicles driving on the road shoulder and raises at most one event per vehicle record.
 * Configure turns the "Shoulder" item into polygons and a span mask, which Contains and InMask
 * then query by point and by pixel. CheckShoulder goes through the detector's vehicle records:
 * IsInShoulder answers yes or no for a figure, the record counts the answers, and a confirmed
 * vehicle is registered once its track crosses the measuring line. Records of lost figures must be
 * gone by then, since each id is looked up in the figure list.
 */
#include "legacy/lib1x/detectors/traffic/ShoulderConfig.h"

#include <cstdio>

#include "legacy/lib1x/base/StringTable.h"
#include "legacy/lib1x/detectors/traffic/TrafficDetector.h"
#include "legacy/lib1x/drawing/DrawScriptLayer.h"
#include "legacy/lib1x/tracker/VirtualTracker.h"

namespace NBase {

void TShoulderConfig::Configure(NTracker::CTrackerInterface* tracker, const CKWData& tree) {
  // The old state goes first, so that each early return below leaves an inactive shoulder without
  // polygons, not a mix of two configurations.
  active_ = false;
  polygons_.clear();
  tree_.Clear();
  mask_ = CAreaMask();
  if (!tracker)
    return;
  tracker_ = tracker;
  const int at = tree.IndexOf("Shoulder");
  if (at < 0)
    return;
  const CKWData& shoulder = tree.GetKWDataAt(at);
  tree_.Assign(&shoulder);
  const int areas = shoulder.IndexOf("Areas");
  if (areas < 0)
    return;
  const int width = tracker->GetFrameWidth(), height = tracker->GetFrameHeight();
  LoadPolygonsFromKWData(polygons_, shoulder.GetKWDataAt(areas), width);
  if (polygons_.empty())
    return;
  for (CPolygon& p : polygons_)
    p.UpdateBounds();
  mask_.BuildFromPolygons(height, width, polygons_);
  // Set last, and only with polygons loaded. Polygons and mask stay filled when "Enabled" is
  // false; Contains then answers false, while InMask does not look at the flag.
  active_ = shoulder.ReadBoolean("Enabled", false);
}

bool TShoulderConfig::Contains(const TKWPoint& point) const {
  if (!active_)
    return false;
  for (const CPolygon& p : polygons_)
    if (p.Contains(point))
      return true;
  return false;
}

bool TShoulderConfig::InMask(int x, int y) const {
  if (y < 0 || y >= mask_.Height() || x < 0 || x >= mask_.Width())
    return false;
  // Both ends belong to a span: one from 3 to 5 covers three pixels. The range check above must
  // come first, as y picks the row.
  for (const TMaskSpan& span : mask_.Row(y))
    if (x >= span.first && x <= span.last)
      return true;
  return false;
}

void TShoulderConfig::Draw() const {
  if (!active_)
    return;
  CDrawScriptLayer* layer = GetDrawScriptLayer("TrafficShoulder");
  for (const CPolygon& p : polygons_)
    layer->DrawPolygon(p.points, {0, 216, 255, 255}, false);
}

} // namespace NBase

// ---- The traffic detector's shoulder step ---------------------------------------------------------

namespace NBase {

void CTrafficDetector::CheckShoulder() {
  CDrawScriptLayer* layer = GetDrawScriptLayer("TrafficShoulder");
  layer->SetFrameSizeX(width_);
  if (tracker_->GetTrackingQuality() <= 512) {
    TrafficText(TTrafficText::Header, "TrafficShoulder", "Tracking quality isn't good enough\n");
    return;
  }
  TrafficText(TTrafficText::Header, "TrafficShoulder", "%s", "");
  auto& figures = tracker_->GetFigureList();
  for (auto& [id, record] : records_) {
    const NTracker::CFigure& figure = figures.Get(static_cast<uint64_t>(id));
    if (!figure.tracked)
      continue;
    const int low32 = static_cast<int>(static_cast<uint32_t>(id));
    // A record gets at most four tests and needs three hits in a row. No, yes, yes, yes still
    // succeeds on the fourth; yes, no, yes, yes ends with a run of 2 and stays without an event,
    // since nothing raises the run once the record is decided.
    if (!record.shoulderDecided && !record.shoulderSent && record.shoulderInARow < 3) {
      ++record.shoulderTests;
      if (IsInShoulder(figure)) {
        ++record.shoulderInARow;
        if (record.shoulderInARow >= 3) {
          record.shoulderDecided = true;
          TrafficText(TTrafficText::Line, "Traffic", "[%d]Vehicle in shoulder (no event sent yet).\n", low32);
        }
      } else {
        record.shoulderInARow = 0;
      }
      if (record.shoulderTests >= 4)
        record.shoulderDecided = true;
    }
    const auto& h = figure.history;
    if (record.shoulderInARow >= 3 && !record.shoulderSent && h.size() >= 3) {
      // The whole history is searched, so a crossing that happened before the third hit still
      // counts. The first pair of centres on different sides is enough, and shoulderSent keeps the
      // event from repeating.
      for (size_t i = 0; i + 1 < h.size(); ++i) {
        const TKWPoint& p = h[i].center;
        const TKWPoint& q = h[i + 1].center;
        if (IsNegativeSide(measureLine_[0], measureLine_[1], p) == IsNegativeSide(measureLine_[0], measureLine_[1], q))
          continue;
        shoulder_.Register(id);
        record.shoulderSent = record.shoulderDecided = true;
        TrafficText(TTrafficText::Line, "Traffic", "[%d]Vehicle in shoulder!\n", low32);
        layer->DrawPoint(p, {255, 0, 0, 255});
        layer->DrawPoint(q, {255, 0, 0, 255});
        layer->DrawLine(p, q, {0, 216, 255, 255}, 1);
        break;
      }
    }
  }
  layer->DrawLine(measureLine_[0], measureLine_[1], {0, 216, 255, 255}, 1);
}

bool CTrafficDetector::IsInShoulder(const NTracker::CFigure& figure) {
  if (!shoulderConfig_.IsActive())
    return false;
  TKWPoint centre;
  figure.outline.GetCenter(centre);
  CDrawScriptLayer* layer = GetDrawScriptLayer("TrafficShoulder");
  char text[128];
  auto say = [&](int size) { layer->DrawText(centre, text, {255, 255, 0, 255}, {128, 128, 128, 50}, size); };
  const int ec = figure.signedCounter;
  if (ec > 0) {
    std::snprintf(text, sizeof text, "No primitive. ec:%d", ec);
    say(4);
    return false;
  }
  // Only a counter of -5 or lower passes as a stable track. A refusal here uses up one of the
  // record's four tests like any other no.
  if (ec >= -4) {
    std::snprintf(text, sizeof text, "Probably not stable track. ec:%d", ec);
    say(4);
    return false;
  }
  bool reaches = false;
  for (const TKWPoint& p : figure.outline.points)
    reaches = reaches || shoulderConfig_.Contains(p);
  if (!reaches) {
    std::snprintf(text, sizeof text, "Far from shoulder. %d", 0);
    say(4);
    return false;
  }
  const int64_t started = ClockTicks();
  const double ratio = DarkRatio(figure.outline.GetBounds(), true);
  // A shadow is a figure whose counted pixels are practically all darker than the background: 200
  // of 200 give 100, a shadow, while 199 of 200 give 99.5, a vehicle.
  const bool vehicle = ratio < 99.999; // no counted pixel (-1) is a vehicle too
  std::snprintf(text, sizeof text, "[%3.3fM]Dark pixels: %3.3f/%3.3f  ==> %s",
                static_cast<double>(ClockTicks() - started) / 1000000.0, ratio < 0 ? 0.0 : ratio, 99.999,
                vehicle ? "Vehicle" : "SHADOW");
  say(6);
  return vehicle;
}

} // namespace NBase

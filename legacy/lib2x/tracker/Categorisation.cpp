/*
 * Sorts a figure into a category by its size in metres. Categorise looks the figure up under the
 * tracker's mutex and works out how much of its box the outline fills, Degrees rates the size
 * against each category, and CategoriseSize takes the highest degree.
 */
#include "legacy/lib2x/tracker/Categorisation.h"

#include <algorithm>
#include <cmath>

#include "legacy/lib2x/base/Synchron.h"
#include "legacy/lib2x/calib/Calibrator.h"
#include "legacy/lib2x/tracker/Figure.h"
#include "legacy/lib2x/tracker/Filters.h"

namespace ynq::tracker {
namespace {

// Corners of trapezoids: 0 up to the first, 1 from the second to the third, 0 again from the
// fourth. A height-to-width ratio of 3.6 is human to (10 - 3.6) / 7 = 0.914.
struct TMemberships {
  CMinMaxMembership humanH{0.5f, 1.2f, 2.3f, 2.9f}, humanW{0.1f, 0.3f, 1.0f, 1.5f}, humanRatio{1.0f, 1.5f, 3.0f, 10.0f};
  CMinMaxMembership vehicleH{0.8f, 2.0f, 80.0f, 85.0f}, vehicleW{1.5f, 2.0f, 8.0f, 15.0f};
  CMinMaxMembership smallH{-2.0f, -1.0f, 0.5f, 1.2f}, smallW{-1.0f, -0.5f, 1.0f, 1.2f};
};

const TMemberships& Memberships() {
  static const TMemberships memberships;
  return memberships;
}

float Not(float x) { return 1 - x; }

} // namespace

CCategorisation::TDegrees CCategorisation::Degrees(float w, float h) {
  const TMemberships& m = Memberships();
  float human = 0;
  // A width of almost 0 would spoil h / w, so the human degree stays 0.
  if (std::fabs(w) >= 0.000001f)
    human = std::min({m.humanH.Evaluate(h), m.humanW.Evaluate(w), m.humanRatio.Evaluate(h / w)});
  const float vehicle = std::min(m.vehicleH.Evaluate(h), m.vehicleW.Evaluate(w));
  const float small = std::min(m.smallH.Evaluate(h), m.smallW.Evaluate(w));
  TDegrees d;
  d.human = std::min({human, Not(vehicle), Not(small)});
  d.vehicle = std::min({vehicle, Not(human), Not(small)});
  d.small = std::min({small, Not(human), Not(vehicle)});
  // The fourth power holds "other" back: a lone human degree of 0.4 beats 0.6^4 = 0.13, where a
  // plain 0.6 would have won.
  d.other = std::pow(std::min({Not(human), Not(vehicle), Not(small)}), 4.0f);
  return d;
}

int CCategorisation::CategoriseSize(float w, float h, float fill) {
  const TDegrees d = Degrees(w, h);
  // On a tie the earlier test wins: human, vehicle, small object, other.
  if (d.human >= d.vehicle && d.human >= d.small && d.human >= d.other)
    return kTypeHuman;
  if (d.vehicle >= d.human && d.vehicle >= d.small && d.vehicle >= d.other)
    return w <= 4.0f && h <= 4.0f && fill < 0.4f ? kTypeHuman : kTypeVehicle;
  if (d.small >= d.human && d.small >= d.vehicle && d.small >= d.other)
    return kTypeSmallObject;
  return kTypeOther;
}

int CCategorisation::Categorise(const CCategorisationSource& tracker, int64_t id) {
  CAutoLock lock(&tracker.Mutex());
  const CCalibrator2D* calibrator = tracker.Calibrator();
  if (!tracker.CategorisationEnabled() || calibrator == nullptr)
    return kTypeNone;
  {
    CAutoLock calibration(&calibrator->Mutex());
    if (!calibrator->IsConfigured())
      return kTypeNone;
  }
  const CMetadataFigure* figure = tracker.FindFigure(id);
  if (figure == nullptr) {
    // Called for its exception alone: an ID that neither map holds raises, one in the second map
    // gives no category.
    tracker.InSecondMap(id);
    return kTypeNone;
  }
  const CPolygon& outline = figure->outline_;
  const int64_t boxArea =
      std::max<int64_t>(int64_t(outline.right - outline.left) * int64_t(outline.bottom - outline.top), 1);
  const int64_t area = outline.Count() >= 3 ? outline.area : 0;
  return CategoriseSize(figure->width_m_, figure->height_m_, float(double(area) / double(boxArea)));
}

} // namespace ynq::tracker

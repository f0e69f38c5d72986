/*
 * Counts figures crossing a line by remembering which side each came from and judging the crossing
 * once its box is clear of the line. Configure loads the line, corrections and reset time and
 * drops the per-figure state. ProcessCounts, under the tracker lock, applies the daily reset,
 * forgets figures that have gone, releases crossings held back for figures that have just become
 * tracked, and judges new ones through AddCrossing. The totals belong to the caller, so they build
 * up over calls only if the caller keeps them.
 */
#include "legacy/lib1x/rules/PeopleCounter.h"

#include <algorithm>
#include <cmath>

#include "legacy/lib1x/geometry/GroundCalibrator.h"
#include "legacy/lib1x/rules/RuleClock.h"

using NBase::CKWData;
using NBase::TKWPoint;
using NBase::TKWPointF;
using NBase::TKWRect;
using NBase::TruncatedToInt32;

TPeopleCounts& TPeopleCounts::operator+=(const TPeopleCounts& o) {
  In += o.In, Out += o.Out;
  In_Human += o.In_Human, In_Vehicle += o.In_Vehicle, In_SmallObject += o.In_SmallObject, In_Other += o.In_Other;
  Out_Human += o.Out_Human, Out_Vehicle += o.Out_Vehicle, Out_SmallObject += o.Out_SmallObject, Out_Other += o.Out_Other;
  return *this;
}

// With a correction of 0 a held-back crossing is still zero here, so releasing it does not make
// ProcessCounts return true.
bool TPeopleCounts::IsZero() const {
  return In == 0 && Out == 0 && In_Human == 0 && In_Vehicle == 0 && In_SmallObject == 0 && In_Other == 0 &&
         Out_Human == 0 && Out_Vehicle == 0 && Out_SmallObject == 0 && Out_Other == 0;
}

namespace {

// The finite test comes first because std::clamp does not replace NaN. 1e300 becomes 100, -5
// becomes 0 and infinity becomes 1.
double Correction(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, CPeopleCounter::kMaxCorrection) : 1.0; }

} // namespace

bool CPeopleCounter::Configure(const CKWData& config) {
  sides_.clear();
  pending_.clear();
  previousMinute_ = currentMinute_ = 0;
  minuteKnown_ = false;
  inCorrection_ = Correction(config.ReadDouble("in_correction", 1));
  outCorrection_ = Correction(config.ReadDouble("out_correction", 1));
  NBase::LogF("correction: in:%.2f, out: %.2f\n", inCorrection_, outCorrection_);
  resetEnabled_ = config.ReadBoolean("Reset_enabled", false);
  resetHour_ = config.ReadInteger("Reset_hour", 0);
  resetMinute_ = config.ReadInteger("Reset_minute", 0);
  NBase::LogF("reset_enabled: %i->%i:%i", resetEnabled_ ? 1 : 0, resetHour_, resetMinute_);
  const TRulePolygon line = ReadPoints(config.ReadKWData("Coords"), 2);
  start_ = line[0];
  end_ = line[1];
  return !tracker_->IsDisabled();
}

bool CPeopleCounter::SaveConfig(CKWData& config) {
  WritePoints(config, "Coords", {start_, end_});
  config.AddDouble("in_correction", inCorrection_);
  config.AddDouble("out_correction", outCorrection_);
  config.AddBoolean("Reset_enabled", resetEnabled_);
  config.AddInteger("Reset_hour", resetHour_);
  config.AddInteger("Reset_minute", resetMinute_);
  return true;
}

// Compares the minute of the previous check with the current one, so the reset fires once even
// when calls skip the minute itself. With a reset at 600, going from 598 to 605 is due and from
// 600 to 600 is not. Across midnight, 1430 to 61 passes both 1435, by the second test, and 60, by
// the third.
void CPeopleCounter::CheckDailyReset(TPeopleCounts& counts, TPeopleCounts& sent) {
  previousMinute_ = currentMinute_;
  currentMinute_ = GetRuleClock().MinuteOfDay();
  if (!minuteKnown_) {
    minuteKnown_ = true;
    return;
  }
  const int64_t r = int64_t{resetHour_} * 60 + resetMinute_;
  const int64_t previous = previousMinute_, current = currentMinute_;
  // r in the forward interval (previous, current] on the 24-hour circle.
  const bool due = (previous < r && r <= current) || (previous < r && current < previous) ||
                   (r < previous && r <= current && current < previous);
  if (!due)
    return;
  NBase::LogF("clear\n");
  counts = sent = TPeopleCounts{};
  // Held-back crossings happened before the reset, so they are zeroed too; otherwise a later
  // release would add them to the new counts.
  for (auto& [id, pending] : pending_)
    pending = TPeopleCounts{};
}

void CPeopleCounter::AddCrossing(TPeopleCounts& counts, bool in, NBase::NTracker::CFigure& figure, int32_t width) const {
  const double c = in ? inCorrection_ : outCorrection_;
  // People mode adds persons times the correction: 3 persons at 0.5 add 1.5. Object mode adds the
  // correction alone to the figure's type, and a type outside the four adds nothing.
  if (!objectMode_) {
    (in ? counts.In : counts.Out) += EstimatePersons(figure, width) * c;
    return;
  }
  switch (figure.GetType()) {
  case NBase::otHuman: (in ? counts.In_Human : counts.Out_Human) += c; break;
  case NBase::otVehicle: (in ? counts.In_Vehicle : counts.Out_Vehicle) += c; break;
  case NBase::otSmallObject: (in ? counts.In_SmallObject : counts.Out_SmallObject) += c; break;
  case NBase::otOther: (in ? counts.In_Other : counts.Out_Other) += c; break;
  default: break;
  }
}

bool CPeopleCounter::ProcessCounts(CKWData& out, int64_t now, TPeopleCounts& counts, TPeopleCounts& sent) {
  NBase::CSyncLock lock(tracker_);
  if (previousCallTime_ == 0)
    previousCallTime_ = now;
  if (resetEnabled_)
    CheckDailyReset(counts, sent);
  NBase::NTracker::TFigureMap& map = tracker_->GetFigureList();
  const int32_t width = tracker_->GetFrameWidth();
  const int64_t lastTime = tracker_->GetLastTime();
  std::erase_if(sides_, [&](const auto& e) { return !map.Contains(static_cast<uint64_t>(e.first)); });
  std::erase_if(pending_, [&](const auto& e) { return !map.Contains(static_cast<uint64_t>(e.first)); });

  bool result = false, lineCrossed = false;
  CKWData& figures = Nested(out, "Figures");
  for (auto& [key, figure] : map.values) {
    if (figure.killed)
      continue;
    const int64_t id = figure.id;
    double alarmPercent = 0;
    // Holds on the step at which the figure becomes tracked. A crossing judged later in this same
    // step goes straight into counts, since the figure is tracked by then.
    if (figure.tracked && figure.trackedSince == lastTime) {
      auto pending = pending_.find(id);
      if (pending != pending_.end()) {
        // Any released count, typed ones included, is news for the wrapper.
        if (!pending->second.IsZero())
          result = true;
        counts += pending->second;
        pending_.erase(pending);
      }
    }
    auto side = sides_.find(id);
    // With a single position there is no movement to test. A figure that first appears on the line
    // takes its present centre as the side it came from, and it is not listed in Figures yet.
    if (figure.history.size() <= 1) {
      const TKWRect box = ToVirtual(figure.outline.GetBounds(), CheckedFrameWidth());
      if (SegmentTouchesRect(start_, end_, box) && side == sides_.end())
        sides_[id] = GetSideOfLine(ToVirtual(figure.GetCenter(), width), start_, end_);
      continue;
    }
    const auto& cur = figure.history.back();
    const auto& prev = figure.history[figure.history.size() - 2];
    const TKWPoint curCentre = ToVirtual(cur.center, CheckedFrameWidth()), prevCentre = ToVirtual(prev.center, width);
    const TKWRect curBox = ToVirtual(cur.box, width), prevBox = ToVirtual(prev.box, width);
    const bool onNow = SegmentTouchesRect(start_, end_, curBox);
    // The path between centres catches a figure fast enough to jump the line without its box
    // touching it; its side is then recorded and judged in the same step.
    if (SegmentsCross(start_, end_, curCentre, prevCentre) || onNow) {
      alarmPercent = 1.0;
      lineCrossed = true;
      if (!SegmentTouchesRect(start_, end_, prevBox) && side == sides_.end())
        side = sides_.emplace(id, GetSideOfLine(prevCentre, start_, end_)).first;
    }
    // Waiting until the box has left the line means that a figure turning back has equal sides and
    // counts nothing. The entry is erased either way, which readies the figure for another
    // crossing.
    if (side != sides_.end() && !onNow) {
      const int32_t entry = side->second, exit = GetSideOfLine(curCentre, start_, end_);
      sides_.erase(side);
      if (exit != entry) {
        // Only 3 to 4 is in and 4 to 3 is out. Another change of side adds no count, yet still
        // makes the call return true for a tracked figure.
        const bool in = entry == 3 && exit == 4, outward = entry == 4 && exit == 3;
        if (figure.tracked) {
          result = true;
          if (in || outward)
            AddCrossing(counts, in, figure, width);
        } else if (in || outward) {
          AddCrossing(pending_[id], in, figure, width);
        }
      }
    }
    if (figure.tracked) {
      CKWData& item = Nested(figures);
      item.AddInt64("Figure_id", id);
      item.AddDouble("AlarmPercent", alarmPercent);
    }
  }
  // Truncation affects the report only: 0.5 shows as 0, while counts keeps the fraction, so a
  // second crossing at 0.5 shows 1.
  CKWData crossings;
  if (objectMode_) {
    crossings.AddInteger("In_Human", TruncatedToInt32(counts.In_Human));
    crossings.AddInteger("Out_Human", TruncatedToInt32(counts.Out_Human));
    crossings.AddInteger("In_Vehicle", TruncatedToInt32(counts.In_Vehicle));
    crossings.AddInteger("Out_Vehicle", TruncatedToInt32(counts.Out_Vehicle));
    crossings.AddInteger("In_SmallObject", TruncatedToInt32(counts.In_SmallObject));
    crossings.AddInteger("Out_SmallObject", TruncatedToInt32(counts.Out_SmallObject));
    crossings.AddInteger("In_Other", TruncatedToInt32(counts.In_Other));
    crossings.AddInteger("Out_Other", TruncatedToInt32(counts.Out_Other));
  } else {
    crossings.AddInteger("In", TruncatedToInt32(counts.In));
    crossings.AddInteger("Out", TruncatedToInt32(counts.Out));
  }
  out.AddKWData("Crossings", &crossings);
  WritePoints(out, "Lines", {start_, end_}, "x", "y");
  CKWData crossed;
  crossed.AppendBoolean(lineCrossed);
  out.AddKWData("Crossed", &crossed);
  previousCallTime_ = now;
  return result;
}

int32_t CPeopleCounter::EstimatePersons(const NBase::NTracker::CFigure& figure, int32_t width) const {
  NBase::CGroundCalibrator* calibrator = tracker_->GetCalibrator();
  if (!calibrator || !calibrator->IsCalibrated() || !calibrator->HasHeightProjection() || figure.outline.points.empty())
    return 1;
  TKWPoint footPixel = figure.outline.points.front();
  for (const TKWPoint& p : figure.outline.points)
    if (p.y > footPixel.y)
      footPixel = p;
  const TKWPoint f = ToVirtual(footPixel, width);
  const NBase::CLine horizon = calibrator->GetHorizon();
  bool found = false;
  TKWPoint g;
  // Looks for a second ground point to the right of the foot, halving the distance until it falls
  // in the calibrated area. With the foot at x 3850 and an area ending at x 12000, 16384 and 8192
  // overshoot and 4096 lands at 7946.
  for (int64_t m = 16384; m >= 4 && !found; m /= 2) {
    const double gy = f.y + horizon.GetY(f.x) - horizon.GetY(static_cast<double>(f.x + m));
    if (!std::isfinite(gy) || std::fabs(gy) > 1e9)
      continue;
    g = {static_cast<int32_t>(std::clamp<int64_t>(f.x + m, INT32_MIN, INT32_MAX)), static_cast<int32_t>(gy)};
    found = calibrator->IsInCalibratedArea(g, false);
  }
  if (!found)
    return 1;
  TKWPointF wf, wg;
  calibrator->ImageToWorld(wf, f);
  calibrator->ImageToWorld(wg, g);
  const double t = std::hypot(wg.x - wf.x, wg.y - wf.y);
  TKWPoint head;
  // The negated test also catches NaN, and a zero t would divide by zero below.
  if (!(t > 0) || !std::isfinite(t) || !calibrator->WorldToImageAtHeight(head, wf.x, wf.y, 1.7))
    return 1;
  // The image shift for 0.3 world units: 4096 units over a t of 20.48 give 60, so the foot plus
  // and minus this spans 120.
  const double ux = 0.3 * (g.x - f.x) / t, uy = 0.3 * (g.y - f.y) / t;
  auto pixel = [&](double v) { return static_cast<double>(ToPixel(static_cast<int64_t>(std::clamp(v, -1e12, 1e12)), width)); };
  const double w = std::hypot(pixel(f.x + ux) - pixel(f.x - ux), pixel(f.y + uy) - pixel(f.y - uy));
  const double h = std::hypot(pixel(head.x) - pixel(f.x), pixel(head.y) - pixel(f.y));
  const double human = w * h;
  const TKWRect& b = figure.outline.GetBounds();
  const double boxArea = b.x0 < b.x1 && b.y0 < b.y1 ? (static_cast<double>(b.x1) - b.x0) * (static_cast<double>(b.y1) - b.y0) : 0;
  // The outline weighs twice as much as the box: (10000 + 2 x 9801) / 3 is about 9867, and at 280
  // a person that reports 35.
  const double area = (boxArea + 2.0 * figure.outline.GetArea()) / 3;
  int32_t persons = 1;
  if (human > 0 && area >= 2 * human)
    persons = static_cast<int32_t>(std::clamp(std::trunc(area / human), 1.0, static_cast<double>(kMaxPersons)));
  NBase::LogF("human area: %i, figure area: %i, reported: %i\n", TruncatedToInt32(human), TruncatedToInt32(area), persons);
  return persons;
}

/*
 * Turns figure movement into crossing counts by comparing the last two history entries of a figure
 * with each segment of the line. occupancy_ lists the figures on each segment, while records_
 * keeps the side a figure came from and the segments it is still on; the two must change together.
 * A finished crossing goes into the totals for a tracked figure and into pending_ for an untracked
 * one. Configure has to run first, because it builds the segments and sizes occupancy_ to match
 * them.
 */
#include "legacy/lib1x/rules/TripwireDetector.h"

#include <algorithm>

#include "legacy/lib1x/tracker/Console.h"

using NBase::CKWData;
using NBase::TKWPoint;
using NBase::TKWRect;

namespace {

const char* DirectionName(int32_t direction) {
  return direction == 0 ? "LeftToRight" : direction == 1 ? "RightToLeft" : "Both";
}

} // namespace

// Totals and per-figure state are replaced before the tracker is asked whether it is disabled, so
// a false result still leaves the new line in place.
bool CTripwireDetector::Configure(const CKWData& config) {
  leftToRight_ = rightToLeft_ = 0;
  const int32_t n = config.ReadInteger("Num_coords", 0);
  points_ = ReadPoints(config.ReadKWData("Coords"), n);
  segments_.clear();
  // Written as i + 1 < size because size - 1 would wrap for an empty list. Three points give two
  // segments; one point gives none.
  for (size_t i = 0; i + 1 < points_.size(); ++i)
    segments_.push_back({points_[i], points_[i + 1]});
  occupancy_.assign(segments_.size(), {});
  records_.clear();
  crossed_.clear();
  pending_.clear();
  const std::string direction = config.ReadStdString("Direction", "");
  direction_ = direction == "LeftToRight" ? dLeftToRight : direction == "RightToLeft" ? dRightToLeft : dBoth;
  ReadObjectTypes(config);
  return !tracker_->IsDisabled();
}

bool CTripwireDetector::SaveConfig(CKWData& config) {
  // The number of points (the segments plus one whenever there is a segment): a saved tree reads
  // back into the same points.
  config.AddInteger("Num_coords", static_cast<int32_t>(points_.size()));
  WritePoints(config, "Coords", points_);
  config.AddString("Direction", DirectionName(direction_));
  WriteObjectTypes(config);
  return true;
}

bool CTripwireDetector::TouchesAny(const TKWRect& box) const {
  return std::any_of(segments_.begin(), segments_.end(), [&](const TSegment& s) { return SegmentTouchesRect(s.a, s.b, box); });
}

bool CTripwireDetector::ProcessCrossings(CKWData& out, int64_t now, int32_t& total) {
  NBase::CSyncLock lock(tracker_);
  if (previousCallTime_ == 0)
    previousCallTime_ = now;
  NBase::NTracker::TFigureMap& map = tracker_->GetFigureList();
  const int32_t width = tracker_->GetFrameWidth();
  const int64_t lastTime = tracker_->GetLastTime();
  for (auto it = crossed_.begin(); it != crossed_.end();)
    it = map.Contains(static_cast<uint64_t>(*it)) ? std::next(it) : crossed_.erase(it);
  for (auto& [id, record] : records_)
    record.seen = false;

  // Crossings released for figures that became tracked are news of this call too: without it
  // their count would grow with no signal for the wrapper to send.
  bool released = false;
  CKWData& figures = Nested(out, "Figures");
  for (auto& [key, figure] : map.values) {
    if (figure.killed) {
      // Skipped before its record is marked seen, so the sweep at the end also clears a killed
      // figure from the segments.
      NBase::LogF("GetKilled!\n");
      continue;
    }
    const int64_t id = figure.id;
    double alarmPercent = 0;
    TRecord& record = records_[id];
    record.seen = true;
    // True only in the update that made the figure tracked. This stands before the history check
    // so that a release does not depend on movement, and erasing the entry makes it count once.
    if (figure.tracked && figure.trackedSince == lastTime) {
      auto pending = pending_.find(id);
      if (pending != pending_.end()) {
        alarmPercent = 1.0;
        leftToRight_ += pending->second.first;
        rightToLeft_ += pending->second.second;
        released = released || pending->second.first || pending->second.second;
        pending_.erase(pending);
      }
    }
    // Movement needs two entries, and size() - 2 below would wrap with fewer. Such a figure gets
    // no plain report item.
    if (figure.history.size() < 2)
      continue;
    const auto& cur = figure.history.back();
    const auto& prev = figure.history[figure.history.size() - 2];
    const TKWPoint curCentre = ToVirtual(cur.center, width), prevCentre = ToVirtual(prev.center, width);
    const TKWRect curBox = ToVirtual(cur.box, width), prevBox = ToVirtual(prev.box, width);
    for (size_t n = 0; n < segments_.size(); ++n) {
      const TSegment& s = segments_[n];
      const bool onNow = SegmentTouchesRect(s.a, s.b, curBox);
      // The path between the centres catches a fast figure whose box is clear of the line both
      // before and after. It then enters and leaves the segment within this one pass.
      if (SegmentsCross(s.a, s.b, curCentre, prevCentre) || onNow) {
        NBase::ConsolePrintf("intersection\n");
        // Entry needs a previous box clear of this segment, so the previous centre tells where the
        // figure came from. Later segments keep the side taken at the first one.
        if (!SegmentTouchesRect(s.a, s.b, prevBox)) {
          occupancy_[n].insert(id);
          if (record.segments.empty())
            record.side = GetSideOfLine(prevCentre, s.a, s.b);
          record.segments.insert(static_cast<int32_t>(n));
        }
        alarmPercent = std::max(alarmPercent, 0.5);
      }
      if (!occupancy_[n].count(id) || onNow)
        continue;
      occupancy_[n].erase(id);
      record.segments.erase(static_cast<int32_t>(n));
      // Still on another segment of the polyline: the crossing is judged only when the last one is
      // left, which keeps a joint from counting twice.
      if (!record.segments.empty())
        continue;
      // Going from side 3 to side 4 is left to right, and 4 to 3 the reverse. With dBoth a change
      // of side is enough, but only those two moves add to the totals.
      const int32_t exit = GetSideOfLine(curCentre, s.a, s.b);
      const bool leftToRight = record.side == 3 && exit == 4, rightToLeft = record.side == 4 && exit == 3;
      const bool wanted = direction_ == dLeftToRight ? leftToRight
                          : direction_ == dRightToLeft ? rightToLeft
                                                       : exit != record.side;
      if (!wanted || !IsObjectTypeAccepted(figure.GetType()))
        continue;
      if (figure.tracked) {
        const TKWRect born = ToVirtual(figure.history.front().box, width);
        if (TouchesAny(born)) {
          NBase::LogF("BORN ON LINE!!\n");
          continue;
        }
        alarmPercent = std::max(alarmPercent, 1.0);
        crossed_.insert(id);
        leftToRight_ += leftToRight;
        rightToLeft_ += rightToLeft;
      } else {
        auto& counts = pending_[id];
        counts.first += leftToRight;
        counts.second += rightToLeft;
      }
    }
    // A figure that crossed earlier and is now off the line appears here with 0 and again in the
    // crossed_ loop with 1.
    if (alarmPercent < 1) {
      CKWData& item = Nested(figures);
      item.AddInt64("Figure_id", id);
      item.AddDouble("AlarmPercent", alarmPercent);
      item.AddBoolean("Detected", false);
    }
  }
  bool result = released;
  for (int64_t id : crossed_) {
    CKWData& item = Nested(figures);
    item.AddInt64("Figure_id", id);
    item.AddDouble("AlarmPercent", 1.0);
    item.AddBoolean("Detected", true);
    result = true;
  }
  CKWData crossings;
  crossings.AddInteger("RTL", rightToLeft_);
  crossings.AddInteger("LTR", leftToRight_);
  out.AddKWData("Crossings", &crossings);
  total = leftToRight_ + rightToLeft_;

  for (auto it = records_.begin(); it != records_.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    // Done before the record is erased, since the id is read from it.
    for (auto& occupants : occupancy_)
      occupants.erase(it->first);
    it = records_.erase(it);
  }
  WritePoints(out, "Lines", points_, "x", "y");
  out.AddString("Direction", DirectionName(direction_));
  CKWData crossed;
  for (const auto& occupants : occupancy_)
    crossed.AppendBoolean(std::any_of(occupants.begin(), occupants.end(), [&](int64_t id) {
      const auto key = static_cast<uint64_t>(id);
      return map.Contains(key) && map.values.at(key).tracked;
    }));
  out.AddKWData("Crossed", &crossed);
  previousCallTime_ = now;
  return result;
}

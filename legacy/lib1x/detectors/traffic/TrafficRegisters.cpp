/*
 * Holds signalled vehicles by id and keeps running sums over a sliding time window. Registrations
 * go through Add, which queues a signal for a new id; CountDown later removes the entry and queues
 * its restore, and Publish hands the queue over as the output. The two window classes append a
 * sample and drop old ones from the front, so their times must not run backwards.
 */
#include "legacy/lib1x/detectors/traffic/TrafficRegisters.h"

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/tracker/VirtualTracker.h"

namespace NBase {

bool TVehicleEventRegister::Add(int64_t id, const TEntry& entry) {
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    // The entry keeps its first speed, category and check time; a repeated passage changes only
    // the hold.
    it->second.remaining = hold_;
    return false;
  }
  entries_.emplace(id, entry);
  pending_.push_back({id, false});
  return true;
}

bool TVehicleEventRegister::Register(int64_t id) {
  TEntry entry;
  entry.remaining = hold_;
  return Add(id, entry);
}

bool TVehicleEventRegister::RegisterPassage(int64_t id, int32_t category, double speed) {
  TEntry entry;
  entry.kind = 1;
  entry.remaining = hold_;
  entry.speed = speed;
  entry.category = category;
  return Add(id, entry);
}

bool TVehicleEventRegister::IsDue(int64_t id, int64_t now) {
  auto it = entries_.find(id);
  if (it == entries_.end() || now - it->second.lastCheck < it->second.interval)
    return false;
  it->second.lastCheck = now;
  return true;
}

void TVehicleEventRegister::CountDown(int64_t elapsed, NTracker::CTrackerInterface* tracker) {
  // Ids are collected first because erasing inside the loop would invalidate its iterator.
  std::vector<int64_t> expired;
  for (auto& [id, entry] : entries_) {
    if (tracker && tracker->HasFigure(id))
      continue;
    // A long gap between frames must not wrap the hold into a large positive value.
    const int64_t left = static_cast<int64_t>(entry.remaining) - elapsed;
    entry.remaining = left < INT32_MIN ? INT32_MIN : left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
    if (entry.remaining <= 0)
      expired.push_back(id);
  }
  for (int64_t id : expired) {
    entries_.erase(id);
    pending_.push_back({id, true});
  }
}

void TVehicleEventRegister::Tick(int64_t elapsed) { CountDown(elapsed, nullptr); }

void TVehicleEventRegister::TickGone(int64_t elapsed, NTracker::CTrackerInterface& tracker) { CountDown(elapsed, &tracker); }

void TVehicleEventRegister::WriteEventItem(int64_t id, CKWData& tree) const {
  auto it = entries_.find(id);
  if (it == entries_.end())
    return;
  const TEntry& entry = it->second;
  tree.AddInteger("time_", entry.remaining);
  if (entry.kind != 1)
    return;
  if (entry.speed > 0)
    tree.AddDouble("SpeedKmPerH", entry.speed);
  static const char* const kNames[] = {"A", "B", "C1", "C2"};
  if (entry.category >= 0 && entry.category < 4)
    tree.AddString("ObjectType", kNames[entry.category]);
}

void TVehicleEventRegister::Clear() {
  entries_.clear();
  pending_.clear();
  output_.clear();
}

void TVehicleEventRegister::Publish() {
  // Replaces the last output, so publishing with nothing pending leaves it empty.
  output_ = pending_;
  pending_.clear();
}

void TTimeWindowAverage::Reset() {
  samples_.clear();
  weighted_ = weights_ = average_ = 0;
}

double TTimeWindowAverage::Add(double value, int64_t now, double weight) {
  samples_.push_back({now, value, weight});
  weighted_ += value * weight;
  weights_ += weight;
  // With a window of 1000, 60 at time 0 and 30 at time 1000, both of weight 1, answer 45; only
  // then is the 60 removed.
  average_ = weights_ > 0 ? weighted_ / weights_ : 0;
  while (!samples_.empty() && now - samples_.front().time >= window_) {
    weighted_ -= samples_.front().value * samples_.front().weight;
    weights_ -= samples_.front().weight;
    samples_.pop_front();
  }
  if (samples_.empty())
    weighted_ = weights_ = 0; // no drift carried into the next window
  return average_;
}

void TTimeWindowCounter::Reset() {
  samples_.clear();
  sum_ = 0;
}

int32_t TTimeWindowCounter::Add(int32_t count, int64_t now) {
  samples_.push_back({now, count});
  sum_ += count;
  // Here old samples go before the answer: with a window of 1000, a count of 1 at time 0 is no
  // longer in the sum returned at 1000.
  while (!samples_.empty() && now - samples_.front().time >= window_) {
    sum_ -= samples_.front().count;
    samples_.pop_front();
  }
  return sum_;
}

} // namespace NBase

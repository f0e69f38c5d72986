#pragma once
// The traffic detector's building blocks for events and statistics: the per-vehicle event register
// (one per event family; it holds a signalled vehicle for a while and queues signal and restore
// items for the wrapper), the sliding time-window average and counter, and the low/high limit state
// whose queries are true only on the frame the state changes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace NBase {
class CKWData;
namespace NTracker {
class CTrackerInterface;
}

// One queued item: restore false is a signal.
struct TVehicleEventItem {
  int64_t id = 0;
  bool restore = false;
  friend bool operator==(const TVehicleEventItem&, const TVehicleEventItem&) = default;
};

class TVehicleEventRegister {
public:
  static constexpr int64_t kCheckInterval = 500;

  struct TEntry {
    int64_t lastCheck = 0;
    int64_t interval = kCheckInterval;
    int32_t kind = 0; // 1 for a passage
    int32_t remaining = 0;
    double speed = 0;
    int32_t category = 4;
  };

  void SetHoldTime(int32_t ms) { hold_ = ms; }
  int32_t GetHoldTime() const { return hold_; }

  bool IsRegistered(int64_t id) const { return entries_.count(id) != 0; }
  // A new entry queues a signal and answers true; a known one only gets its hold back.
  bool Register(int64_t id);
  bool RegisterPassage(int64_t id, int32_t category, double speed);
  // At most once every check interval per entry (the first check of an entry is always due).
  bool IsDue(int64_t id, int64_t now);
  // Counts every entry down; those at 0 or below expire (in id order, after the countdown).
  void Tick(int64_t elapsed);
  // The same, counting down only entries of figures the tracker no longer knows.
  void TickGone(int64_t elapsed, NTracker::CTrackerInterface& tracker);
  // "time_" (remaining hold) and for a passage "SpeedKmPerH" (above 0 only) and "ObjectType".
  void WriteEventItem(int64_t id, CKWData& tree) const;
  void Clear();

  // The frame's items: the pending list moves into the output list.
  void Publish();
  const std::vector<TVehicleEventItem>& GetPending() const { return pending_; }
  const std::vector<TVehicleEventItem>& GetOutput() const { return output_; }
  const std::map<int64_t, TEntry>& Entries() const { return entries_; }

private:
  bool Add(int64_t id, const TEntry& entry);
  void CountDown(int64_t elapsed, NTracker::CTrackerInterface* tracker);

  std::map<int64_t, TEntry> entries_;
  std::vector<TVehicleEventItem> pending_;
  std::vector<TVehicleEventItem> output_;
  int32_t hold_ = 0;
};

// The weighted average of the samples of the last window ms.
class TTimeWindowAverage {
public:
  void SetWindow(int64_t ms) { window_ = ms; }
  void Reset();
  // The average is taken before the samples that fell out of the window are removed.
  double Add(double value, int64_t now, double weight);
  double GetAverage() const { return average_; }
  size_t GetSampleCount() const { return samples_.size(); }

private:
  struct TSample {
    int64_t time;
    double value, weight;
  };
  int64_t window_ = 0;
  std::deque<TSample> samples_;
  double weighted_ = 0, weights_ = 0, average_ = 0;
};

class TTimeWindowCounter {
public:
  void SetWindow(int64_t ms) { window_ = ms; }
  void Reset();
  int32_t Add(int32_t count, int64_t now);
  int32_t GetSum() const { return sum_; }

private:
  struct TSample {
    int64_t time;
    int32_t count;
  };
  int64_t window_ = 0;
  std::deque<TSample> samples_;
  int32_t sum_ = 0;
};

// State 0 at or below the low limit, 1 above the high limit, 2 between them.
template <class T>
class TLimitHysteresis {
public:
  void Init(T low, T high, int64_t minimumEvaluations) {
    state_ = previous_ = 2;
    evaluations_ = 0;
    low_ = low;
    high_ = high;
    minimum_ = minimumEvaluations;
    configured_ = low != high;
  }
  void Evaluate(T x) {
    ++evaluations_;
    previous_ = state_;
    state_ = x > high_ ? 1 : x > low_ ? 2 : 0;
  }
  bool IsHighEntered() const { return Answers() && previous_ != 1 && state_ == 1; }
  bool IsHighRestored() const { return Answers() && previous_ == 1 && state_ == 2; }
  bool IsHighToLow() const { return Answers() && previous_ == 1 && state_ == 0; }
  bool IsLowEntered() const { return Answers() && previous_ != 0 && state_ == 0; }
  bool IsLowRestored() const { return Answers() && previous_ == 0 && state_ == 2; }
  bool IsLowToHigh() const { return Answers() && previous_ == 0 && state_ == 1; }

  int32_t GetState() const { return state_; }
  int32_t GetPreviousState() const { return previous_; }
  int64_t GetEvaluations() const { return evaluations_; }
  int64_t GetMinimumEvaluations() const { return minimum_; }
  bool IsConfigured() const { return configured_; }

private:
  bool Answers() const { return configured_ && evaluations_ >= minimum_; }

  int32_t state_ = 2, previous_ = 2;
  T low_{}, high_{};
  int64_t evaluations_ = 0, minimum_ = 0;
  bool configured_ = false;
};

} // namespace NBase

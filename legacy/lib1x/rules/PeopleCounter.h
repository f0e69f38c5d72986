#pragma once
// Counts tracked figures that cross a counting line: from the line's left side to its right is
// "in", the reverse "out" (sides as GetSideOfLine names them for the line from its first point to its
// second). People mode adds the estimated number of persons a figure stands for; object mode adds
// one per crossing to the count of the figure's type. Each count is scaled by its correction; an
// optional daily reset zeroes the counts at a time of day (RuleClock.h).
#include "legacy/lib1x/rules/TrackedObjectDetector.h"

struct TPeopleCounts {
  double In = 0, Out = 0;
  double In_Human = 0, In_Vehicle = 0, In_SmallObject = 0, In_Other = 0;
  double Out_Human = 0, Out_Vehicle = 0, Out_SmallObject = 0, Out_Other = 0;

  TPeopleCounts& operator+=(const TPeopleCounts& o);
  bool IsZero() const;
};

class CPeopleCounter : public CTrackedObjectDetector_base {
public:
  // Corrections are held within [0, kMaxCorrection] (a non-finite one reads as 1) and a figure
  // stands for at most kMaxPersons, so that one crossing never asks for more than ten thousand
  // events.
  static constexpr double kMaxCorrection = 100;
  static constexpr int32_t kMaxPersons = 100;

  CPeopleCounter(NBase::NTracker::CTrackerInterface* tracker, bool objectMode)
      : CTrackedObjectDetector_base(tracker), objectMode_(objectMode) {}

  bool Process(NBase::CKWData& out, int64_t time) override {
    TPeopleCounts counts, sent;
    return ProcessCounts(out, time, counts, sent);
  }
  bool Configure(const NBase::CKWData& config) override;
  bool SaveConfig(NBase::CKWData& config) override;
  // Adds this step's crossings to counts; the daily reset zeroes counts and sent. True when a
  // tracked figure's crossing was judged or pending counts were released.
  bool ProcessCounts(NBase::CKWData& out, int64_t time, TPeopleCounts& counts, TPeopleCounts& sent);
  // The persons a figure stands for: 1 without a usable calibrator.
  int32_t EstimatePersons(const NBase::NTracker::CFigure& figure, int32_t width) const;

private:
  void CheckDailyReset(TPeopleCounts& counts, TPeopleCounts& sent);
  void AddCrossing(TPeopleCounts& counts, bool in, NBase::NTracker::CFigure& figure, int32_t width) const;

  NBase::TKWPoint start_, end_;
  std::map<int64_t, int32_t> sides_;
  std::map<int64_t, TPeopleCounts> pending_;
  const bool objectMode_;
  double inCorrection_ = 0, outCorrection_ = 0;
  int32_t resetHour_ = 0, resetMinute_ = 0;
  bool resetEnabled_ = false;
  int32_t previousMinute_ = 0, currentMinute_ = 0;
  // The first check after Configure only learns the time of day: a reset minute that passed
  // before the counter ran is not one it saw pass.
  bool minuteKnown_ = false;
};

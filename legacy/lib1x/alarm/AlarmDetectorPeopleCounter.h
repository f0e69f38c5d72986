#pragma once
// The alarm manager's people counter ("AlarmDetectorPeopleCounter", persons in and out) and object
// counter ("AlarmDetectorObjectCounter", in and out per object type). One simple event goes out per
// whole unit a count has grown beyond what was sent; fractions wait. It never signals.
#include "legacy/lib1x/alarm/AlarmDetectorRule.h"
#include "legacy/lib1x/rules/PeopleCounter.h"

class CAlarmDetectorPeopleCounter : public TAlarmDetectorSingleRule<CPeopleCounter> {
public:
  CAlarmDetectorPeopleCounter(CDetectorOwner* owner, bool objectMode);
  const TPeopleCounts& Counts() const { return counts_; }
  const TPeopleCounts& Sent() const { return sent_; }

protected:
  bool RunRule(NBase::CKWData& output, int64_t time, bool& positive) override;
  void ResetRecords() override { counts_ = sent_ = TPeopleCounts{}; }
  void ApplyDetection(bool) override {}

private:
  TPeopleCounts counts_, sent_;
  const bool objectMode_;
};

#pragma once
// The alarm manager's direction detector ("AlarmDetectorDirection"): the direction rule, and when the
// configuration has "Coords" an area rule (every figure inside) that must hold in the same frame.
#include <memory>

#include "legacy/lib1x/alarm/AlarmDetectorRule.h"
#include "legacy/lib1x/rules/DirectionDetector.h"
#include "legacy/lib1x/rules/EntryDetector.h"

class CAlarmDetectorDirection : public TAlarmDetectorSingleRule<CDirectionDetector> {
public:
  explicit CAlarmDetectorDirection(CDetectorOwner* owner);
  bool HasArea() const { return entry_ != nullptr; }

protected:
  bool RunRule(NBase::CKWData& output, int64_t time, bool& positive) override;
  bool ConfigureRule(const NBase::CKWData& config) override;
  void SaveRule(NBase::CKWData& config) override;

private:
  std::unique_ptr<CEntryDetector> entry_;
};

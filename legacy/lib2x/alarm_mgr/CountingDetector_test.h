#pragma once
// A video detector for tests: configured straight to normal, its frames counting how often they
// were processed; tests derive from it to record what they look at.
#include <string>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorBase.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

class CCountingDetector : public CAlarmDetectorBase {
public:
  using CAlarmDetectorBase::CAlarmDetectorBase;
  int BaseType() const override { return btVideo; }
  std::string ClassName() const override { return "AlarmDetectorCounting"; }
  std::string Description() const override { return "counts"; }
  int32_t GetVersion() const override { return kDetectorVersion; }
  CRefData Configure(const CRefData& c, int e, int d, int64_t t) override {
    CRefData r = CAlarmDetectorBase::Configure(c, e, d, t);
    SetNormal(t);
    return r;
  }
  CRefData GetConfig() const override { return GetBaseConfig(); }
  bool NeedsCalibration() const override { return false; }
  bool NeedsTracker() const override { return false; }
  void SetAuxData(const CRefData&) override {}
  CRefData GetAuxData() const override { return CRefData(); }
  bool GeneratesMetadata() const override { return true; }
  CRefData Process(bool&, int64_t) override {
    CRefData details;
    details->AddInt(CTokenContainer::Instance().FindOrAddToken("Frame"), ++frames);
    return details;
  }
  // The answer of the last configuration, with what CheckSubObjects added.
  CRefData& Result() { return result_; }
  int frames = 0;
};

} // namespace ynq

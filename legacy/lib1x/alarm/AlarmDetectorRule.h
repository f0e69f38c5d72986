#pragma once
// What the alarm manager's wrappers of the tracked-object rules share: the frame step (tracker
// status, state, brightness, the rule's step, the signal rule, the report) and the configuration
// protocol around the rule objects' Configure and SaveConfig, with each wrapper's texts.
#include <memory>

#include "legacy/lib1x/alarm/Detector.h"

class CAlarmDetectorRule : public CDetector {
public:
  struct TTexts {
    const char* ready;
    // The ready text when the configuration is the one last saved.
    const char* readyUnchanged;
    const char* failed;
    // "ShutDownAtLowBrightness" or "ShutdownAtLowBrightness", as the wrapper always saved it.
    const char* brightnessKey;
    // InitStarted and InitCompleted also while the tracker is not working.
    bool announceAlways;
  };

  CAlarmDetectorRule(CDetectorOwner* owner, const TTexts& texts) : CDetector(owner), texts_(texts) {}

  bool Detect(NBase::CKWData& report, NBase::CImageManager* images, int64_t time, const NBase::CKWData& frameInfo) override;
  bool CompleteInit() override { return true; }
  bool SaveConfig(NBase::CKWData& tree) override;
  bool LoadConfig(const NBase::CKWData& tree, int32_t commandId) override;

protected:
  NBase::NTracker::CTrackerInterface* Tracker() const { return owner_ ? owner_->GetTracker() : nullptr; }
  // The rule's step into output; positive is the frame's detection for the signal rule.
  virtual bool RunRule(NBase::CKWData& output, int64_t time, bool& positive) = 0;
  virtual bool ConfigureRule(const NBase::CKWData& config) = 0;
  virtual void SaveRule(NBase::CKWData& config) = 0;
  // What LoadConfig zeroes before anything else.
  virtual void ResetRecords() {}
  virtual void ApplyDetection(bool positive) { ApplySignalRule(positive); }

private:
  TTexts texts_;
};

// The wrapper of one rule object of type Rule, made with the manager's tracker.
template <class Rule>
class TAlarmDetectorSingleRule : public CAlarmDetectorRule {
public:
  template <class... Args>
  TAlarmDetectorSingleRule(CDetectorOwner* owner, const TTexts& texts, Args... args) : CAlarmDetectorRule(owner, texts) {
    if (NBase::NTracker::CTrackerInterface* tracker = Tracker())
      rule_ = std::make_unique<Rule>(tracker, args...);
  }
  Rule* GetRule() { return rule_.get(); }

protected:
  bool RunRule(NBase::CKWData& output, int64_t time, bool& positive) override {
    positive = rule_->Process(output, time);
    return positive;
  }
  bool ConfigureRule(const NBase::CKWData& config) override { return rule_ && rule_->Configure(config); }
  void SaveRule(NBase::CKWData& config) override {
    if (rule_)
      rule_->SaveConfig(config);
  }

  std::unique_ptr<Rule> rule_;
};

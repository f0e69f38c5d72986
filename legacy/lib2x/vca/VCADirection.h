#pragma once
// Direction: an alarm for each figure inside the masks that keeps moving in the configured
// direction (within its angle range) for the violation time. No lines.
#include <cstdint>

#include "legacy/lib2x/vca/VCATrackerBased.h"

namespace ynq {

class CVCADirection : public CVCATrackerBased {
public:
  enum TState {
    kOutside = 0,
    kWaitingForViolationTime = 1,
    kShadowChecked = 2,
    kClassifiedAsFalseObject = 3,
    kOutsideMask = 4,
    kFilteredOut = 5,
  };

  struct TFigureDesc : CFigureDescParent {
    TFigureDesc() = default;
    TFigureDesc(const TFigureDesc&) = default;
    TFigureDesc& operator=(const TFigureDesc&) = default;
    ~TFigureDesc() {
      if (owner_ != nullptr && state_ == kShadowChecked)
        owner_->RestoreFigureAlarm();
    }
    int64_t waiting_since_ = 0;
    TCPoint<int32_t> motion_{};
    int state_ = kOutside;
  };

  CVCADirection();
  ~CVCADirection() override;

  using CVCATrackerBased::Configure;
  bool Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) override;

  void ProcessFigures(CRefData& details);
  float GetAlarmPercent(const TFigureDesc& d) const;
  void WriteOutput(CRefData& details);
  const TimerMap<TFigureDesc>& Descriptors() const { return descriptors_; }

private:
  // Leaving the alarm state ends the figure's alarm.
  void SetState(TFigureDesc& d, int state);
  void Judge(tracker::CFigure& figure, TFigureDesc& d);
  void DrawFigure(const TFigureDesc& d, const tracker::CFigure& figure, CDrawScriptLayer& layer, float percent);

  TimerMap<TFigureDesc> descriptors_{1000};
};

const char* DirectionStateName(int state);

} // namespace ynq

#pragma once
// Entry: an alarm for each figure that walks into the masked area from outside and stays inside,
// at least at the minimum speed, for the violation time. Intelligent motion shares the code and
// alarms for any figure inside the masks for that time, wherever it came from.
#include <cstdint>

#include "legacy/lib2x/vca/VCATrackerBased.h"

namespace ynq {

class CVCAEntry : public CVCATrackerBased {
public:
  enum TState {
    kOutside = 0,
    kCreatedInsideMask = 1,
    kOnLine = 2,
    kInside = 3,
    kInsideLittleSpeed = 4,
    kInAlarm = 5,
    kClassifiedAsFalseObject = 6,
    kFilteredOut = 7,
  };

  struct TFigureDesc : CFigureDescParent {
    TFigureDesc() = default;
    TFigureDesc(const TFigureDesc&) = default;
    TFigureDesc& operator=(const TFigureDesc&) = default;
    // An active alarm ends with its descriptor.
    ~TFigureDesc() {
      if (owner_ != nullptr && state_ == kInAlarm)
        owner_->RestoreFigureAlarm();
    }
    int state_ = kOutside;
    int64_t inside_since_ = 0;
    float speed_kmh_ = 0;
  };

  explicit CVCAEntry(bool intelligentMotion = false);
  ~CVCAEntry() override;

  using CVCATrackerBased::Configure;
  bool Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) override;
  CRefData GetConfig() const override;

  void ProcessFigures(CRefData& details);
  float GetAlarmPercent(const TFigureDesc& d) const;
  void WriteOutput(CRefData& details);

  bool IsIntelligentMotion() const { return intelligent_motion_; }
  const TimerMap<TFigureDesc>& Descriptors() const { return descriptors_; }

private:
  void Judge(tracker::CFigure& figure, TFigureDesc& d);
  bool CameFromOutside(const tracker::CMetadataFigure& figure) const;
  void DrawFigure(const TFigureDesc& d, const tracker::CFigure& figure, CDrawScriptLayer& layer, float percent);

  bool intelligent_motion_;
  TimerMap<TFigureDesc> descriptors_{1000};
  float min_speed_kmh_ = 0;
};

// The entry object with the intelligent-motion rule and name.
class CVCAIntelligentMotion : public CVCAEntry {
public:
  CVCAIntelligentMotion() : CVCAEntry(true) {}
};

// "Outside", "CreatedInsideMask", ... for the entry states; empty for any other.
const char* EntryStateName(int state);

} // namespace ynq

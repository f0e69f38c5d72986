#pragma once
// What the people counter and the tripwire share: their own "Lines" (not the mask edges) and
// "AlarmDirection", the per-figure crossing states with the shadow check before a figure is
// counted once, the figure's way to being counted, and the drawing of lines and figures.
#include <cstdint>

#include "legacy/lib2x/base/Str.h"
#include "legacy/lib2x/vca/VCATrackerBased.h"

namespace ynq {

class CVCALineCrossing : public CVCATrackerBased {
public:
  enum TState {
    kNotCrossed = 0,
    kFilteredOut = 1,
    kOnLine = 2,
    kShadowChecked = 3,
    kCrossed = 4,
    kClassifiedAsFalseObject = 5,
  };

  struct TFigureDesc : CFigureDescParent {
    TFigureDesc() = default;
    TFigureDesc(const TFigureDesc&) = default;
    TFigureDesc& operator=(const TFigureDesc&) = default;
    virtual ~TFigureDesc() {
      if (owner_ != nullptr && alarms_ && counted_)
        owner_->RestoreFigureAlarm();
    }
    virtual bool IsCounted() const { return state_ == kCrossed && counted_; }
    int direction_ = 0;
    int state_ = kNotCrossed;
    bool counted_ = false;
    // A counted tripwire figure holds an alarm until its descriptor goes; a counted person does not.
    bool alarms_ = false;
  };

  ~CVCALineCrossing() override;

  const TimerMap<TFigureDesc>& Descriptors() const { return descriptors_; }
  int AlarmDirection() const { return alarm_direction_; }

protected:
  // The crossing base's keys after the tracker-based ones: "AlarmDirection" and "Lines".
  void ConfigureCrossing(const CRefData& config);
  void WriteCrossingConfig(CRefData& out) const;
  // The shared frame: every figure judged, counted through OnCounted.
  bool StepCrossings(bool clearOfLinesToCross);
  virtual void OnCounted(tracker::CFigure& figure, TFigureDesc& d) = 0;
  float CrossingPercent(const TFigureDesc& d) const;
  // Lines (drawn always), "IndexesOfCrossedLines", the figure records and "AlarmPercent",
  // "Figures"; the legend and the counts of figures per direction when `osd_shapes_` is set.
  void WriteCrossingOutput(CRefData& details, const int figureCounts[3]);

  CStr alarm_direction_text_;
  int alarm_direction_ = 0;
  TimerMap<TFigureDesc> descriptors_{1000};

private:
  void Judge(tracker::CFigure& figure, TFigureDesc& d, bool clearOfLinesToCross);
  void DrawCountingLine(CDrawScriptLayer& layer, const TIntSegment& line, int colour) const;
  void DrawCountingFigure(const TFigureDesc& d, const tracker::CFigure& figure, CDrawScriptLayer& layer,
                          float percent) const;
};

// "NotCrossed", "FilteredOut", "OnLine", "ShadowChecked", "Crossed", "ClassifiedAsFalseObject".
const char* CrossingStateName(int state);
// "LeftToRight", "RightToLeft", else "NoCrossing".
const char* CrossingDirectionName(int direction);

} // namespace ynq

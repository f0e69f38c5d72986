#pragma once
// Tripwire: an alarm for each figure whose trajectory crosses one of its lines in the accepted
// direction once the figure is clear of the lines and has passed the shadow check; the alarm
// lasts until the figure leaves the tracker. Counts the alarmed figures per direction.
#include <cstdint>

#include "legacy/lib2x/vca/VCALineCrossing.h"

namespace ynq {

class CVCATripwire : public CVCALineCrossing {
public:
  CVCATripwire();

  using CVCATrackerBased::Configure;
  bool Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) override;
  CRefData GetConfig() const override;

  void ProcessFigures(CRefData& details);
  void WriteOutput(CRefData& details);
  // [1] figures crossed LeftToRight, [2] RightToLeft.
  const int* Counts() const { return counts_; }

protected:
  void OnCounted(tracker::CFigure& figure, TFigureDesc& d) override;

private:
  int counts_[3] = {};
};

} // namespace ynq

#pragma once
// People counter: counts the figures whose trajectory crosses one of its lines, by direction,
// and sends one event per person a counted figure is taken to be (one to three, by its lifetime
// average area against two thresholds). Raises no figure alarm.
#include <cstdint>

#include "legacy/lib2x/vca/VCALineCrossing.h"

namespace ynq {

inline constexpr int32_t kEventPeopleLeftToRight = 102;
inline constexpr int32_t kEventPeopleRightToLeft = 103;

class CVCAPeopleCounter : public CVCALineCrossing {
public:
  CVCAPeopleCounter();

  using CVCATrackerBased::Configure;
  bool Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) override;
  CRefData GetConfig() const override;

  void ProcessFigures(CRefData& details);
  void WriteOutput(CRefData& details);
  // [1], [2] figures LeftToRight and RightToLeft; [3], [4] persons "LeftToRight", "RightToLeft".
  const int* Counts() const { return counts_; }

protected:
  void OnCounted(tracker::CFigure& figure, TFigureDesc& d) override;

private:
  int counts_[5] = {};
  float size_threshold1_ = 0.5f, size_threshold2_ = 1.f;
  bool invert_counter_ = false;
  bool use_calibration_ = true;
};

// The payload of a count event: the figure's measures.
CRefData PeopleCountPayload(const tracker::CFigure& figure);

} // namespace ynq

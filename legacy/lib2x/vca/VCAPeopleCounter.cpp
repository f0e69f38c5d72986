/*
 * Turns line crossings into person counts. Configure clears the tallies and reads the size
 * thresholds; on each frame ProcessFigures lets StepCrossings advance the crossing logic, and
 * OnCounted then handles a figure that was counted, sending events and raising counts_.
 * WriteOutput copies the totals into the frame's details. These totals run on until the next
 * Configure, so an output holds sums, not the events of one frame.
 */
#include "legacy/lib2x/vca/VCAPeopleCounter.h"

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

CRefData PeopleCountPayload(const tracker::CFigure& figure) {
  CRefData payload;
  payload->AddDouble(Token("FigureWidth"), figure.width_m_);
  payload->AddDouble(Token("FigureHeight"), figure.height_m_);
  payload->AddString(Token("FigureType"), FigureTypeName(figure.GetType()));
  payload->AddString(Token("FigureStatus"), tracker::MotionStateName(figure));
  payload->AddInt(Token("FigureArea"), figure.outline_.area);
  payload->AddInt(Token("FigureAvgArea"), figure.area_filter_.GetAverage());
  // A figure not yet measured has no lifetime average: 0 rather than a division by zero.
  payload->AddInt(Token("FigureAvgInfArea"),
                  figure.frame_count_ > 0 ? static_cast<int>(figure.area_sum_ / figure.frame_count_) : 0);
  payload->AddDouble(Token("FigureAreaInMeter2"), figure.area_m2_);
  payload->AddDouble(Token("FigureAvgAreaInMeter2"), figure.area_m2_filter_.GetAverage());
  payload->AddDouble(Token("FigureAvgInfAreaInMeter2"),
                     figure.area_m2_count_ > 0 ? figure.area_m2_sum_ / double(figure.area_m2_count_) : 0.0);
  return payload;
}

CVCAPeopleCounter::CVCAPeopleCounter() { SetName("vca_people_counter_"); }

bool CVCAPeopleCounter::Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) {
  CVCATrackerBased::Configure(tracker, config, time);
  const CRefData tree = config ? config : CRefData();
  // Read before the thresholds, because their defaults depend on it: 0.5 and 1 are compared with
  // an area in square metres, 1000 and 2000 with an area in pixels.
  use_calibration_ = tree->GetBool(Token("UseCalibration"), true);
  for (int& count : counts_)
    count = 0;
  size_threshold1_ = static_cast<float>(tree->GetDouble(Token("SizeThreshold1"), use_calibration_ ? 0.5 : 1000));
  size_threshold2_ = static_cast<float>(tree->GetDouble(Token("SizeThreshold2"), use_calibration_ ? 1 : 2000));
  invert_counter_ = tree->GetBool(Token("InvertCounter"), false);
  ConfigureCrossing(config);
  configured_ = true;
  return true;
}

CRefData CVCAPeopleCounter::GetConfig() const {
  CRefData out = CVCATrackerBased::GetConfig();
  out->AddStringCStr(Token("AlarmDirection"), alarm_direction_text_);
  out->AddBool(Token("UseCalibration"), use_calibration_);
  out->AddDouble(Token("SizeThreshold1"), size_threshold1_);
  out->AddDouble(Token("SizeThreshold2"), size_threshold2_);
  out->AddBool(Token("InvertCounter"), invert_counter_);
  WriteCrossingConfig(out);
  return out;
}

void CVCAPeopleCounter::ProcessFigures(CRefData& details) {
  // StepCrossings stands first in the condition, so figures are still counted while skip_output_
  // holds back the totals.
  if (StepCrossings(false) && !skip_output_)
    WriteOutput(details);
}

void CVCAPeopleCounter::WriteOutput(CRefData& details) {
  WriteCrossingOutput(details, counts_);
  details->AddInt(Token("LeftToRight"), counts_[3]);
  details->AddInt(Token("RightToLeft"), counts_[4]);
}

void CVCAPeopleCounter::OnCounted(tracker::CFigure& figure, TFigureDesc& d) {
  if (d.direction_ >= 1 && d.direction_ <= 2)
    ++counts_[d.direction_];
  // Without inversion direction 1 gives k = 0 and direction 2 gives k = 1; with inversion the two
  // swap. k shifts both the event code (102 or 103) and the slot (3 or 4), so these agree, while
  // slots 1 and 2 above keep the uninverted direction.
  const int k = invert_counter_ == (d.direction_ == 1) ? 1 : 0;
  const CRefData payload = PeopleCountPayload(figure);
  const int64_t t = last_frame_time_;
  auto person = [&] {
    EventMgr().SendSimpleEvent(kEventPeopleLeftToRight + k, payload, t);
    ++counts_[3 + k];
  };
  person();
  float size = 0;
  if (use_calibration_)
    size = figure.area_m2_count_ > 0 ? static_cast<float>(figure.area_m2_sum_ / double(figure.area_m2_count_)) : 0;
  else
    size = figure.frame_count_ > 0 ? static_cast<float>(figure.area_sum_ / figure.frame_count_) : 0;
  // The comparisons are strict and independent: with the calibrated defaults a size of 0.7 gives
  // two persons, 1.0 still two, and 1.2 three.
  if (size > size_threshold1_)
    person();
  if (size > size_threshold2_)
    person();
}

} // namespace ynq

/*
 * Turns line crossings found by the base class into alarms: OnCounted tallies a figure by
 * direction and signals it, and ProcessFigures then writes the tallies out.
 */
#include "legacy/lib2x/vca/VCATripwire.h"

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

CVCATripwire::CVCATripwire() { SetName("vca_tripwire_"); }

bool CVCATripwire::Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) {
  CVCATrackerBased::Configure(tracker, config, time);
  ConfigureCrossing(config);
  counts_[0] = counts_[1] = counts_[2] = 0;
  configured_ = true;
  return true;
}

CRefData CVCATripwire::GetConfig() const {
  CRefData out = CVCATrackerBased::GetConfig();
  out->AddStringCStr(Token("AlarmDirection"), alarm_direction_text_);
  WriteCrossingConfig(out);
  return out;
}

void CVCATripwire::ProcessFigures(CRefData& details) {
  // StepCrossings comes first in the condition, so crossings are followed even while skip_output_
  // suppresses the writing.
  if (StepCrossings(true) && !skip_output_)
    WriteOutput(details);
}

void CVCATripwire::WriteOutput(CRefData& details) { WriteCrossingOutput(details, counts_); }

void CVCATripwire::OnCounted(tracker::CFigure&, TFigureDesc& d) {
  // Only directions 1 and 2 index a tally; another value still raises the alarm, uncounted.
  if (d.direction_ >= 1 && d.direction_ <= 2)
    ++counts_[d.direction_];
  d.alarms_ = true;
  SignalFigureAlarm();
}

} // namespace ynq

/*
 * Judges a frame by one Bool among the port states kept in inputs_. Configure reads the port index
 * and sets up the filter from values the base class has just prepared, so the base call comes
 * first. Process turns the port into a level and hands the filter's verdict to SetAlarm.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorIO.h"

#include <cstring>

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

CAlarmDetectorIO::CAlarmDetectorIO(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id)
    : CAlarmDetectorBase(receiver, virtualMode, id) {
  default_fps_limit_ = -1.0;
  fps_limit_ = -1.0;
  display_name_ = kClassName;
  description_ = kDescription;
}

CRefData CAlarmDetectorIO::Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) {
  CAlarmDetectorBase::Configure(config, environment, dayNightMode, time);
  input_filter_.Configure(applied_violation_time_ms_, restore_delay_ms_, 60, 40);
  input_port_ = config_->GetInt(Token("InputPort"), 0);
  SetInit(time);
  SetNormal(time);
  return result_;
}

CRefData CAlarmDetectorIO::GetConfig() const {
  CRefData tree = GetBaseConfig();
  tree->AddInt(Token("InputPort"), input_port_);
  return tree;
}

CRefData CAlarmDetectorIO::Process(bool&, int64_t time) {
  if (GetState() == dsUnableToOperate)
    return CRefData();
  bool active = false;
  if (inputs_ && input_port_ >= 0 && input_port_ < inputs_->Count() && inputs_->At(input_port_).type == rdtBool) {
    uint8_t value = 0;
    std::memcpy(&value, inputs_->At(input_port_).value, 1);
    active = value != 0;
  }
  // The level is either 100 or 0 and so passes the thresholds 60 and 40 in one step; only the
  // filter's two times can delay a change.
  const bool alarm = input_filter_.Update(active ? 100.0f : 0.0f, time);
  SetAlarm(alarm, time);
  return CRefData();
}

} // namespace ynq

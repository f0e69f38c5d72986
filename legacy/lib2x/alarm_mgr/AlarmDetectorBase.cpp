/*
 * Drives a detector frame by frame. Configure turns a settings tree into delays, a frame interval
 * and an answer tree; Run then decides for a frame whether the derived class's Process is called
 * or the last metadata is repeated as predicted, and hands the result to the receiver when there
 * is one. The detector's state lives in the inherited event manager, and SetAlarm,
 * SetNotConfigured and CheckSubObjects move it. Configure has to come before Run, which does
 * nothing in the not configured state. The hysteresis filter stands apart and keeps its own state.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorBase.h"

#include <cmath>
#include <cstring>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/VCABase.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Settles the identity before the event manager base is constructed with it. One non-zero byte
// among the 16 is enough to keep the given id.
CGuid IdentityFor(const CGuid& given) {
  static const CGuid zero{};
  if (std::memcmp(given.bytes, zero.bytes, 16) != 0)
    return given;
  CGuid fresh;
  GenerateGuid(fresh.bytes);
  return fresh;
}

// "Set": the first item with the key replaced, or one appended.
void Stamp(CRefData& details, int64_t time, bool predicted, int32_t version) {
  // Replacing matters for repeated metadata: the clone already holds these three keys and must not
  // gain second copies.
  details->SetTimestampMs(time);
  details->SetBool(Token("Predicted"), predicted);
  details->SetInt(Token("Version"), version);
}

// The first item with the key, when it is a String.
bool FirstString(const CRefData& tree, int key, std::string& out) {
  for (int i = 0; i < tree->Count(); ++i) {
    if (tree->At(i).key != key)
      continue;
    // A first item of another type ends the search, even if a String with the same key follows;
    // out then keeps its old value.
    if (tree->At(i).type != rdtString || !tree->At(i).String())
      return false;
    out = tree->At(i).String()->c_str();
    return true;
  }
  return false;
}

} // namespace

void CAlarmHysteresis::Reset() {
  signal_start_ = restore_start_ = -1;
  in_alarm_ = false;
  progress_ = 0;
}

void CAlarmHysteresis::Configure(int64_t signalDelay, int64_t restoreDelay, float signalThreshold,
                                 float restoreThreshold) {
  signal_delay_ = signalDelay;
  restore_delay_ = restoreDelay;
  signal_threshold_ = signalThreshold;
  restore_threshold_ = restoreThreshold;
  direction_ = 1;
  Reset();
}

double CAlarmHysteresis::Percent(int64_t time) const {
  if (signal_start_ == -1)
    return 0;
  // signal_start_ stays set until the alarm ends, so this also answers 100 while a restore is
  // pending.
  if (time - signal_start_ >= signal_delay_)
    return 100;
  return static_cast<double>(progress_);
}

// Each call makes at most one step: start or drop a pending signal, raise, start or drop a pending
// restore, or end. With a signal delay of 100, a high value at 0 starts the wait, 50 gives a
// progress of 50, and 100 raises the alarm. One value below the signal threshold during the wait
// discards the time gathered so far.
bool CAlarmHysteresis::Update(float value, int64_t time) {
  const float v = direction_ == 1 ? value : -value;
  if (!in_alarm_) {
    restore_start_ = -1;
    if (signal_start_ == -1) {
      if (v >= signal_threshold_) {
        signal_start_ = time;
        if (signal_delay_ <= 0)
          in_alarm_ = true;
      }
    } else if (v < signal_threshold_) {
      signal_start_ = -1;
    } else if (time - signal_start_ >= signal_delay_) {
      in_alarm_ = true;
    }
  } else if (restore_start_ == -1) {
    if (v <= restore_threshold_) {
      restore_start_ = time;
      // Only a negative delay ends the alarm in this same call. A delay of 0 needs a later update
      // with a greater time, because the test below is a strict comparison.
      if (restore_delay_ < 0) {
        in_alarm_ = false;
        signal_start_ = -1;
      }
    }
  } else if (v > restore_threshold_) {
    restore_start_ = -1;
  } else if (time - restore_start_ > restore_delay_) {
    in_alarm_ = false;
    signal_start_ = -1;
  }
  if (signal_start_ == -1)
    progress_ = 0;
  else if (time - signal_start_ < signal_delay_)
    progress_ = static_cast<float>(static_cast<double>(time - signal_start_) * 100 / static_cast<double>(signal_delay_));
  else
    progress_ = 1.0f;
  return in_alarm_;
}

CAlarmDetectorBase::CAlarmDetectorBase(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id)
    : COsdable("myself"), CAlarmEventMgr(receiver, IdentityFor(id)), receiver_(receiver), virtual_(virtualMode) {
  // Read back from the event manager, so the id in the metadata wrapper and the one the manager
  // holds are the same.
  id_ = DetectorId();
}

// Calls functions that are pure virtual here, so it cannot run from this class's constructor.
void CAlarmDetectorBase::InitNames() {
  display_name_ = ClassName();
  description_ = Description();
}

CRefData CAlarmDetectorBase::Configure(const CRefData& config, int environment, int dayNightMode, int64_t) {
  environment_ = environment;
  day_night_mode_ = dayNightMode;
  result_ = CRefData();
  const CRefData source = config ? config : CRefData();
  config_ = source->Clone();
  // A missing or non-String item leaves the name as it was, so a later configuration without it
  // keeps the earlier one.
  FirstString(source, Token("Description"), description_);
  FirstString(source, Token("DisplayName"), display_name_);
  source->GetInt64(Token("ViolationTimeMs"), violation_time_ms_, default_violation_time_ms_);
  if (violation_time_ms_ < 0)
    violation_time_ms_ = 0;
  source->GetInt64(Token("RestoreDelayMs"), restore_delay_ms_, default_restore_delay_ms_);
  applied_violation_time_ms_ = violation_time_ms_;
  fps_limit_ = source->GetDouble(Token("FpsLimit"), default_fps_limit_);
  // Negative means no limit. The near-zero branch avoids dividing by zero and leaves roughly 24
  // days between processed frames. Otherwise the negated floor rounds the interval up, so the
  // limit is not exceeded: 3 fps gives 333.33 and thus 334 ms.
  if (fps_limit_ < 0)
    process_interval_ms_ = 0;
  else if (fps_limit_ < 1e-10)
    process_interval_ms_ = 2147483647;
  else
    process_interval_ms_ = static_cast<int64_t>(-std::floor(-1000.0 / fps_limit_));
  edge_.Configure();
  first_time_ = -1;
  // With no last time the next run is due whatever the interval.
  last_process_time_ = -1;
  return result_;
}

int32_t CAlarmDetectorBase::GetState() const { return disabled_ ? dsDisabled : State(); }

// Asks State rather than GetState, so a disabled but configured detector still reports its
// latency.
int64_t CAlarmDetectorBase::GetMaxVirtualAlarmLatency() const {
  return State() == dsNotConfigured ? -1 : applied_violation_time_ms_ + 20000;
}

CRefData CAlarmDetectorBase::ProcessVirtual(const CRefData&, int64_t) { return CRefData(); }

bool CAlarmDetectorBase::IsTimeToProcess(int64_t time) {
  if (last_process_time_ == -1 || time - last_process_time_ >= process_interval_ms_) {
    last_process_time_ = time;
    return true;
  }
  return false;
}

bool CAlarmDetectorBase::BeginRun(bool skip, bool& auxChanged, int64_t time) {
  if (first_time_ == -1)
    first_time_ = time;
  // Comes before the due and skip tests, so a signal left standing can time out on frames that are
  // not processed.
  CheckTimeouts(time);
  auxChanged = false;
  frame_timer_.Update(time);
  frame_interval_ = frame_timer_.delta;
  // IsTimeToProcess must stay on the left: it records the time, so a due frame that is skipped
  // still uses up its slot. At 100 ms, a skip at 1000 makes 1050 too early and 1100 due.
  if (!IsTimeToProcess(time) || skip)
    return false;
  process_timer_.Update(time);
  process_interval_ = process_timer_.delta;
  return true;
}

void CAlarmDetectorBase::Run(bool& processed, bool skip, bool& auxChanged, int64_t time) {
  processed = false;
  if (GetState() == dsNotConfigured)
    return;
  const bool run = BeginRun(skip, auxChanged, time);
  if (run) {
    CRefData details = Process(auxChanged, time);
    if (!details)
      details = CRefData();
    // The state is asked again because Process may have changed it. A frame that ends up unable to
    // operate is not counted as processed and sends no metadata, not even a repeat.
    if (GetState() != dsUnableToOperate) {
      processed = true;
      if (GeneratesMetadata()) {
        Stamp(details, time, false, GetVersion());
        details->SetRefData(Token("Osd"), osd_tree_.MakeOsdData(time));
        last_metadata_ = details;
        if (receiver_)
          receiver_->NotifyMetadata(WrapMetadata(details));
      }
      return;
    }
  }
  if (!run && GeneratesMetadata()) {
    // Cloned because last_metadata_ was also handed to the receiver; stamping it directly would
    // turn the processed record into a predicted one.
    CRefData repeated = last_metadata_ ? last_metadata_->Clone() : CRefData();
    Stamp(repeated, time, true, GetVersion());
    if (receiver_)
      receiver_->NotifyMetadata(WrapMetadata(repeated));
  }
}

// Has no frame limit, timeout check or metadata: each call in an operable state reaches
// ProcessVirtual.
void CAlarmDetectorBase::VirtualRun(const CRefData& input, int64_t time) {
  if (State() == dsNotConfigured || State() == dsUnableToOperate)
    return;
  frame_timer_.Update(time);
  process_timer_.Update(time);
  ProcessVirtual(input, time);
  osd_tree_.MakeOsdData(time);
}

CRefData CAlarmDetectorBase::GetBaseConfig() const {
  CRefData tree;
  tree->AddStdString(Token("DisplayName"), display_name_);
  tree->AddStdString(Token("Description"), description_);
  tree->AddInt(Token("Version"), GetVersion());
  tree->AddInt64(Token("ViolationTimeMs"), violation_time_ms_);
  tree->AddInt64(Token("RestoreDelayMs"), restore_delay_ms_);
  tree->AddDouble(Token("FpsLimit"), fps_limit_);
  return tree;
}

bool CAlarmDetectorBase::IsOperational() const {
  const int32_t s = GetState();
  return !disabled_ && (s == dsNormal || s == dsSignal || s == dsInit);
}

CRefData CAlarmDetectorBase::WrapMetadata(const CRefData& data) const {
  CRefData tree;
  tree->AddStdString(Token("Class"), ClassName());
  tree->AddGuid(Token("DetectorID"), id_.bytes);
  tree->AddRefData(Token("Data"), data);
  return tree;
}

// The state changes on each call but the first reason stays, so a caller testing several
// conditions in a row reports the earliest that failed.
void CAlarmDetectorBase::SetNotConfigured(const char* reason) {
  ChangeState(dsNotConfigured);
  if (!result_)
    result_ = CRefData();
  if (!result_->HasKey(Token("Reason"))) {
    result_->AddString(Token("Reason"), reason ? reason : "");
    result_->AddString(Token("Location"), "");
  }
}

// Only the pointer is kept, so the object must outlive its use here. The order of adding decides
// which object CheckSubObjects reports first.
void CAlarmDetectorBase::AddSubObject(const std::string& name, CVCABase* object, CAlarmEventMgr* events) {
  if (!object)
    return;
  object->SetName(name);
  object->SetEventMgr(events);
  sub_objects_.push_back(object);
}

void CAlarmDetectorBase::CheckSubObjects() {
  if (!result_)
    result_ = CRefData();
  if (result_->HasKey(Token("Reason")))
    return;
  for (CVCABase* object : sub_objects_)
    if (object->VcaState() == CVCABase::vsNotConfigured) {
      ChangeState(dsNotConfigured);
      result_->AddStdString(Token("Reason"), object->GetReason());
      result_->AddStdString(Token("Location"), object->GetLocation());
      return;
    }
}

void CAlarmDetectorBase::SetAlarm(bool alarm, int64_t time) {
  // Returns before the edge detector sees the value, so an alarm already present during
  // initialisation still counts as a rise on the first call afterwards.
  if (GetState() == dsInit)
    return;
  const int32_t edge = edge_.Update(alarm ? 1 : 0);
  if (edge == 1)
    Signal(time);
  else if (edge == 2)
    Restore(time);
}

} // namespace ynq

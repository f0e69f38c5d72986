#include "legacy/lib2x/alarm_mgr/AlarmDetectorCover.h"

#include <algorithm>
#include <cstdio>

#include "legacy/lib2x/base/Environment.h"
#include "legacy/lib2x/base/Synchron.h"

namespace ynq {

namespace {

// -1 until first asked: then on unless the environment the library was loaded with holds
// KWLIB2X_COVER_STDOUT=0, which a host whose standard output carries a protocol of its own sets.
std::atomic<int> console_output{-1};

} // namespace

CAlarmDetectorCover::CAlarmDetectorCover(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id)
    : CAlarmDetectorStructure(receiver, virtualMode, id) {
  description_ = kDescription;
  display_name_ = kClassName;
  AddSubObject("vca_cover_", &object_, this);
}

void CAlarmDetectorCover::SetConsoleOutput(bool enabled) { console_output = enabled ? 1 : 0; }

bool CAlarmDetectorCover::ConsoleOutput() {
  if (console_output < 0) {
    bool off = false;
    // Without the library's start-up (a program linking it statically) there is no snapshot.
    if (CMutex* mutex = EnvironmentMutex()) {
      CAutoLock lock(mutex);
      const CEnvironmentTable* table = EnvironmentSnapshot();
      off = table && table->Get("KWLIB2X_COVER_STDOUT") == "0";
    }
    int expected = -1;
    console_output.compare_exchange_strong(expected, off ? 0 : 1);
  }
  return console_output == 1;
}

CRefData CAlarmDetectorCover::Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) {
  CAlarmDetectorVideo::Configure(config, environment, dayNightMode, time);
  printed_alarm_ = false;
  object_.Configure(config_, resolution_.dx, resolution_.dy, time);
  ReadSensitivity();
  // Past 100 + 1/3 the rule's divisor turns negative; outside 0..100 it means nothing.
  const double s = sensitivity_ >= 0 ? std::min(sensitivity_, 100.0) : 0.0;
  const float h = static_cast<float>(50.0 / ((100.0 - s) * 3.0 + 1.0));
  ResetFilter(100.0f - h, 100.0f - h / 0.66667f);
  CheckSubObjects();
  // Outside the masks nothing counts as structure: 100 minus the share is at least 100 minus
  // the masks' share of the picture.
  const double covered = static_cast<double>(object_.MaskArea()) * 100.0 /
                         (static_cast<double>(resolution_.dx) * static_cast<double>(resolution_.dy));
  if (h > covered)
    SetNotConfigured(kMaskAlwaysInAlarm);
  if (h / 0.66667f > covered)
    SetNotConfigured(kMaskNoRestore);
  return result_;
}

CRefData CAlarmDetectorCover::GetConfig() const { return ConfigWith(object_.GetConfig()); }

CRefData CAlarmDetectorCover::ProcessImage(const TCImageView<TTGray>& image, int64_t time) {
  CRefData details;
  const float share = object_.Process(details, image, time);
  if (GetState() == dsUnableToOperate)
    return details;
  bool alarm = Judge(details, share, time);
  if (object_.VcaState() != CVCACover::vsWorking)
    alarm = false;
  SetAlarmAndPrint(alarm, time);
  return details;
}

void CAlarmDetectorCover::SetAlarmAndPrint(bool alarm, int64_t time) {
  // The base ignores the alarm while initialising; so does the print.
  const bool judged = GetState() != dsInit;
  SetAlarm(alarm, time);
  if (!judged || alarm == printed_alarm_)
    return;
  printed_alarm_ = alarm;
  if (ConsoleOutput()) {
    std::fputs(alarm ? "SIGNAL\n" : "RESTORE\n", stdout);
    std::fflush(stdout);
  }
}

} // namespace ynq

#pragma once
// "AlarmDetectorCover": signals when the camera's objective is covered, that is when the edge
// structure the cover object measures stays almost gone. Its alarm is raised only once the object
// works, and each raise and end is also written to the process's standard output ("SIGNAL\n",
// "RESTORE\n") for hosts that watch it; SetConsoleOutput, or KWLIB2X_COVER_STDOUT=0 in the
// environment the library is loaded with, turns that off.
#include <atomic>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorStructure.h"
#include "legacy/lib2x/vca/VCACover.h"

namespace ynq {

class CAlarmDetectorCover : public CAlarmDetectorStructure {
public:
  static constexpr const char* kClassName = "AlarmDetectorCover";
  static constexpr const char* kDescription = "Signals when the objective of the camera is covered.";
  static constexpr const char* kMaskAlwaysInAlarm = "Detector is allways in alarm because mask is too small.";
  static constexpr const char* kMaskNoRestore = "Restore to normal state is not possible because mask is too small.";

  CAlarmDetectorCover(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id);

  std::string ClassName() const override { return kClassName; }
  std::string Description() const override { return kDescription; }
  CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) override;
  CRefData GetConfig() const override;

  // SetAlarm, and on its rising edge "SIGNAL\n", on its falling edge "RESTORE\n" to stdout.
  void SetAlarmAndPrint(bool alarm, int64_t time);
  // Process-wide, on unless the environment said otherwise: whether the raises and ends go to
  // standard output.
  static void SetConsoleOutput(bool enabled);
  static bool ConsoleOutput();

  const CVCACover& Object() const { return object_; }

protected:
  COsdable& ObjectOsd() override { return object_; }
  CRefData ProcessImage(const TCImageView<TTGray>& image, int64_t time) override;

private:

  CVCACover object_;
  bool printed_alarm_ = false;
};

} // namespace ynq

#pragma once
// "AlarmDetectorIO": turns the state of one input port into a detector alarm. No input-port
// states reach it in this library, so every processed frame counts the port as inactive and it
// never signals; hosts still create, configure, query, enable and disable it.
#include "legacy/lib2x/alarm_mgr/AlarmDetectorBase.h"

namespace ynq {

class CAlarmDetectorIO : public CAlarmDetectorBase {
public:
  static constexpr const char* kClassName = "AlarmDetectorIO";
  static constexpr const char* kDescription = "Signals when the selected io-port is activated.";

  CAlarmDetectorIO(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id);

  int BaseType() const override { return btIO; }
  std::string ClassName() const override { return kClassName; }
  std::string Description() const override { return kDescription; }
  int32_t GetVersion() const override { return kDetectorVersion; }
  // Sends the initialising and normal events (codes 5 and 2).
  CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) override;
  CRefData GetConfig() const override;
  bool NeedsCalibration() const override { return false; }
  bool NeedsTracker() const override { return false; }
  void SetAuxData(const CRefData&) override {}
  CRefData GetAuxData() const override { return CRefData(); }
  bool GeneratesMetadata() const override { return false; }
  CRefData Process(bool& auxChanged, int64_t time) override;

  // The port states a frame is judged on: the Bool item at index "InputPort" (true = active);
  // a missing or mistyped item counts as inactive. Nothing in this library sets them.
  void SetInputStates(const CRefData& states) { inputs_ = states; }
  int InputPort() const { return input_port_; }

private:
  CAlarmHysteresis input_filter_;
  int input_port_ = 0;
  CRefData inputs_;
};

} // namespace ynq

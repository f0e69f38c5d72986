#pragma once
// "AlarmDetectorRotation": signals when the camera has turned, that is when the straight edges
// its lines were drawn along are no longer found there. The configuration's answer carries
// "LineStatus", one Bool per line.
#include "legacy/lib2x/alarm_mgr/AlarmDetectorStructure.h"
#include "legacy/lib2x/vca/VCARotation.h"

namespace ynq {

class CAlarmDetectorRotation : public CAlarmDetectorStructure {
public:
  static constexpr const char* kClassName = "AlarmDetectorRotation";
  static constexpr const char* kDescription = "Signals on camera rotation.";

  CAlarmDetectorRotation(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id);

  std::string ClassName() const override { return kClassName; }
  std::string Description() const override { return kDescription; }
  CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) override;
  CRefData GetConfig() const override;

  const CVCARotation& Object() const { return object_; }

protected:
  COsdable& ObjectOsd() override { return object_; }
  CRefData ProcessImage(const TCImageView<TTGray>& image, int64_t time) override;

private:

  CVCARotation object_;
};

} // namespace ynq

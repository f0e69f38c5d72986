// CAlarmDetectorMotion: the alarm manager's image-based motion detector. Its CVCASimpleMotion
// watches up to eight areas; this class signals (code 100) when any area goes into alarm and
// restores when none is left, counting no alarm while an area is still learning.
#pragma once

#include "main/lib/detector/a_alarm_detector_video.h"
#include "main/lib/detector/alarm_detector_classes.h"
#include "main/lib/vca/old_vca_utils/simple_motion.h"

namespace kwlib {

class CAlarmDetectorMotion : public AAlarmDetectorVideo {
public:
    CAlarmDetectorMotion(IAlarmNotifyReceiver* receiver, const CGuid& id, bool builtIn, CImageDataCache* cache);

    // Normal once configured.
    CommandResult Activate() override;
    CommandResult Process(CData& status, bool& alarm) override;
    CData ProcessVirtual(const CData& input, const CTimestampSet& frame) override;

    CVCASimpleMotion& GetMotion() noexcept { return m_motion; }
    int32_t GetEdge() const noexcept { return m_edge; }

private:
    void UpdateAlarm(bool flag);

    CAlarmDetectorKindConfiguration m_config;
    CVCASimpleMotion m_motion;
};

}  // namespace kwlib

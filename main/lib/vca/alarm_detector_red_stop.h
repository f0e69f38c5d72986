// CAlarmDetectorRedStop: the alarm manager's red-stop detector, a tracker-based detector over
// CVCARedStop with both point modes. It runs at every tracker step like the other tracker-based
// classes, but its state stays with the analytics object: initialising while the traffic-light
// model learns, normal once the model knows the light.
#pragma once

#include "main/lib/detector/a_alarm_detector_video.h"
#include "main/lib/detector/alarm_detector_classes.h"
#include "main/lib/vca/vca_red_stop.h"

namespace kwlib {

// Over any red-stop analytics class constructed as Analytics(owner, cache, tracker, center,
// shadowFilter).
template <class Analytics>
class TAlarmDetectorRedStop : public AAlarmDetectorTracker {
public:
    TAlarmDetectorRedStop(const CDetectorArgs& args, const CGuid& id, bool builtIn)
        : AAlarmDetectorTracker(args.receiver, args.cache, &m_config, DetectorBaseType::dbtTracker, &m_analytics,
                                args.tracker),
          m_config(*FindAlarmDetectorKind("AlarmDetectorRedStop"), builtIn, id),
          m_analytics(this, args.cache, args.tracker, m_config.kind.center, m_config.kind.shadowFilter) {}

    Analytics& GetTypedAnalytics() noexcept { return m_analytics; }

private:
    struct CConfiguration : CAlarmDetectorKindConfiguration {
        CConfiguration(const CAlarmDetectorKind& k, bool builtIn, const CGuid& id)
            : CAlarmDetectorKindConfiguration(k, builtIn, id), kind(k) {}
        const CAlarmDetectorKind& kind;
    };
    CConfiguration m_config;
    Analytics m_analytics;
};

using CAlarmDetectorRedStop = TAlarmDetectorRedStop<CVCARedStop>;

}  // namespace kwlib

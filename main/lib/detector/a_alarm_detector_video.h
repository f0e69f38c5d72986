// Alarm detectors that own an analytics object: AAlarmDetectorVideo works on the frames of a
// video source and forwards configuration and processing to its AVCABase; AAlarmDetectorTracker
// is a video detector whose analytics object reads the figures of the manager's tracker, which it
// keeps alive, and which runs at every step (its "FpsLimit" is forced to 0).
//
// One configuration tree carries both halves: the alarm-detector items ("DisplayName",
// "Enabled", ...) and the analytics object's items (the lines of a tripwire, ...).
#pragma once

#include <memory>

#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/detector/a_vca_base.h"

namespace kwlib {

class CTracker;

inline constexpr const char* kAlarmDetectorVideoSource = "main/lib/detector/a_alarm_detector_video";

class AAlarmDetectorVideoConfiguration : public AAlarmDetectorBaseConfiguration {
public:
    using AAlarmDetectorBaseConfiguration::AAlarmDetectorBaseConfiguration;
};

class AAlarmDetectorTrackerConfiguration : public AAlarmDetectorVideoConfiguration {
public:
    using AAlarmDetectorVideoConfiguration::AAlarmDetectorVideoConfiguration;
};

class AAlarmDetectorVideo : public AAlarmDetectorBase {
public:
    // `analytics` is the concrete class's member; not owned.
    AAlarmDetectorVideo(IAlarmNotifyReceiver* receiver, CImageDataCache* imageCache,
                        AAlarmDetectorVideoConfiguration* configuration, DetectorBaseType::Enum baseType,
                        AVCABase* analytics)
        : AAlarmDetectorBase(receiver, imageCache, configuration, baseType), m_analytics(analytics) {}

    // The analytics object takes the tree first; when it refuses, the previous configuration
    // (both halves) is applied again and the refusal returned.
    CommandResult Configure(const CData& configuration, bool isFallback) override;
    // The alarm-detector items, then the analytics object's, under the one key.
    void WriteConfiguration(CData& target, Token key, bool withOptions) const override;
    CommandResult Process(CData& status, bool& alarm) override;

    AVCABase& GetAnalytics() const noexcept { return *m_analytics; }

protected:
    AVCABase* m_analytics;
};

class AAlarmDetectorTracker : public AAlarmDetectorVideo {
public:
    AAlarmDetectorTracker(IAlarmNotifyReceiver* receiver, CImageDataCache* imageCache,
                          AAlarmDetectorTrackerConfiguration* configuration, DetectorBaseType::Enum baseType,
                          AVCABase* analytics, std::shared_ptr<CTracker> tracker)
        : AAlarmDetectorVideo(receiver, imageCache, configuration, baseType, analytics), m_tracker(std::move(tracker)) {}

    // Success also forces "FpsLimit" to 0: the tracker paces these detectors.
    CommandResult Activate() override;
    // A status filled by Process; the analytics object reads the tracker, not the input.
    CData ProcessVirtual(const CData& input, const CTimestampSet& frame) override;

    const std::shared_ptr<CTracker>& GetTracker() const noexcept { return m_tracker; }

protected:
    std::shared_ptr<CTracker> m_tracker;
};

}  // namespace kwlib

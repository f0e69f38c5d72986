// The alarm detector classes a manager can register: one row per class with its kind word (the
// class name is "AlarmDetector" + the word), description, defaults and input kind; the
// configuration records built from a row; and the wrapper that makes a tracker-based alarm
// detector of any analytics object that reads the tracker.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "main/lib/detector/a_alarm_detector_video.h"
#include "main/lib/detector/detector_class.h"

namespace kwlib {

struct CAlarmDetectorKind {
    const char* kindWord;
    const char* description;
    DetectorBaseType::Enum baseType;
    long long violationTimeMs;
    long long restoreDelayMs;
    double fpsLimit;
    // The two flags a tracker-based class hands its analytics object.
    bool center;
    bool shadowFilter;

    std::string ClassName() const { return std::string("AlarmDetector") + kindWord; }
};

// Every registrable class, IO first, then the video and the tracker-based classes.
std::span<const CAlarmDetectorKind> AlarmDetectorKinds() noexcept;
// The row of the class named "AlarmDetector" + kind word; null for any other name.
const CAlarmDetectorKind* FindAlarmDetectorKind(std::string_view className) noexcept;

// The eleven common items with the row's defaults; the display name is "Built-in " for a built-in
// detector, the kind word in words (CamelCaseToWords), then " detector".
class CAlarmDetectorKindConfiguration : public AAlarmDetectorTrackerConfiguration {
public:
    CAlarmDetectorKindConfiguration(const CAlarmDetectorKind& kind, bool builtIn, const CGuid& detectorID);
};

class CAlarmDetectorSabotageConfiguration : public CAlarmDetectorKindConfiguration {
public:
    CAlarmDetectorSabotageConfiguration(bool builtIn, const CGuid& detectorID);
    CFairySimpleItem<bool> IgnoreTooBright{*this, tk::IgnoreTooBright, false};
    CFairySimpleItem<bool> IgnoreTooDark{*this, tk::IgnoreTooDark, true};
    CFairySimpleItem<bool> IgnoreRedirect{*this, tk::IgnoreRedirect, false};
    CFairySimpleItem<bool> IgnoreOutOfFocus{*this, tk::IgnoreOutOfFocus, false};
};

class CAlarmDetectorStolenObjectConfiguration : public CAlarmDetectorKindConfiguration {
public:
    CAlarmDetectorStolenObjectConfiguration(bool builtIn, const CGuid& detectorID);
    CFairySimpleItem<double> Sensitivity{*this, tk::Sensitivity, 50.0};
};

class CAlarmDetectorIOConfiguration : public CAlarmDetectorKindConfiguration {
public:
    CAlarmDetectorIOConfiguration(bool builtIn, const CGuid& detectorID);
    CFairySimpleItem<int> InputPort{*this, tk::InputPort, 0};
};

// What a factory hands a new detector: the buffer it reports to, the cache it reads and, for the
// tracker-based classes, the manager's tracker.
struct CDetectorArgs {
    IAlarmNotifyReceiver* receiver = nullptr;
    CImageDataCache* cache = nullptr;
    std::shared_ptr<CTracker> tracker;
};

// Makes a detector of one class from the arguments of its input kind, its id and the built-in flag.
using DetectorMaker = std::function<std::shared_ptr<AAlarmDetectorBase>(const CDetectorArgs&, const CGuid&, bool)>;

// A tracker-based alarm detector over an analytics object constructed as
// Analytics(owner, cache, tracker, center, shadowFilter). It runs at every tracker step ("FpsLimit"
// forced to 0 at every activation) and is normal once activated.
template <class Analytics>
class TAlarmDetectorTracker : public AAlarmDetectorTracker {
public:
    TAlarmDetectorTracker(const CAlarmDetectorKind& kind, const CDetectorArgs& args, const CGuid& id, bool builtIn)
        : AAlarmDetectorTracker(args.receiver, args.cache, &m_config, DetectorBaseType::dbtTracker, &m_analytics,
                                args.tracker),
          m_config(kind, builtIn, id),
          m_analytics(this, args.cache, args.tracker, kind.center, kind.shadowFilter) {}

    CommandResult Activate() override {
        CommandResult result = AAlarmDetectorTracker::Activate();
        if (!Succeeded(result)) return result;
        SetStateNormal();
        return ApiSuccess();
    }

    Analytics& GetTypedAnalytics() noexcept { return m_analytics; }

private:
    CAlarmDetectorKindConfiguration m_config;
    Analytics m_analytics;
};

}  // namespace kwlib

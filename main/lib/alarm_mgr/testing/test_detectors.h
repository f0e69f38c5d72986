// Small detectors for the tests of the alarm-detector layer: each does the least its level
// needs, so that the layer's own behaviour shows.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "main/lib/tracker/tracker.h"
#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/detector/a_alarm_detector_video.h"

namespace kwlib::test {

// A detector of the base level only: Process reports what `step` puts into the status.
class CTestDetector : public AAlarmDetectorBase {
public:
    // The base is constructed before the config member, so at that point it receives only the
    // address of an object not yet built.
    explicit CTestDetector(IAlarmNotifyReceiver* receiver, CImageDataCache* cache, const char* className = "AlarmDetectorIO",
                           bool builtIn = false, const CGuid& id = CGuid())
        : AAlarmDetectorBase(receiver, cache, &config, DetectorBaseType::dbtIO),
          config(className, "IO", "Signals when the selected io-port is activated.", builtIn, id) {}

    // With failActivate set, it returns before the state is changed to normal.
    CommandResult Activate() override {
        if (failActivate) return ApiFailure("Port missing!");
        SetStateNormal();
        return ApiSuccess();
    }
    // The run is counted before step is called, so step already sees its own run in the count.
    // Without a step, status and alarm stay as the caller passed them, and the result is success
    // either way.
    CommandResult Process(CData& status, bool& alarm) override {
        ++runs;
        if (step) step(status, alarm);
        return ApiSuccess();
    }

    AAlarmDetectorBaseConfiguration config;
    std::function<void(CData&, bool&)> step;
    bool failActivate = false;
    int runs = 0;
};

// Adds one integer that defaults to 1, a value CFigureLister accepts; a test sets it negative to
// provoke a refusal.
class CWidthConfiguration : public AVCABaseConfiguration {
public:
    CFairySimpleItem<int> Width{*this, tk::Width, 1};
};

// Refuses a negative "Width"; reports the ids of the tracked figures of the tracker's state (when
// it has a tracker) or its width.
class CFigureLister : public AVCABase {
public:
    // The tracker is optional: without one, Process reports the configured width instead of
    // figures.
    CFigureLister(AAlarmDetectorBase* owner, CImageDataCache* cache, std::shared_ptr<CTracker> tracker = nullptr)
        : AVCABase(owner, cache, &config), m_tracker(std::move(tracker)) {}
    // Zero is accepted; only values below it fail.
    CommandResult Reset() override { return config.Width.value < 0 ? ApiFailure("Width!") : ApiSuccess(); }
    CommandResult Process(CData& status, bool& alarm) override {
        // The base step goes first, and its failure is returned before the count, so runs holds
        // only the passes that got beyond it.
        CommandResult base = AVCABase::Process(status, alarm);
        if (!Succeeded(base)) return base;
        ++runs;
        if (!m_tracker) {
            // The alarm flag stays as the base step left it on this path.
            status.Add(tk::Width, config.Width.value);
            return base;
        }
        const auto state = m_tracker->GetState();
        std::vector<int64_t> ids;
        for (const auto& [id, f] : state->figures)
            if (f->tracked) ids.push_back(id);
        // Sorted so that the reported list does not depend on the order in which the state holds
        // its figures.
        std::sort(ids.begin(), ids.end());
        CData& list = *status.AddData(tk::Figures);
        // All ids go under the same key 0, so a reader tells them apart by position, not by key.
        for (int64_t id : ids) list.Add(Token{0}, id);
        // Overwrites whatever the base step set. With figures 7 and 3 tracked and 5 untracked, the
        // list is 3, 7 and the alarm is true; with none tracked, the list is empty and the alarm
        // false.
        alarm = !ids.empty();
        return base;
    }
    CWidthConfiguration config;
    int runs = 0;

private:
    std::shared_ptr<CTracker> m_tracker;
};

// Video-level detector over CFigureLister without a tracker, so its status carries the width.
class CTestVideo : public AAlarmDetectorVideo {
public:
    CTestVideo(IAlarmNotifyReceiver* receiver, CImageDataCache* cache)
        : AAlarmDetectorVideo(receiver, cache, &config, DetectorBaseType::dbtVideo, &analytics),
          config("AlarmDetectorMotion", "Motion", "Signals any movement in selected area.", false, CGuid(), 0, 3000, 7.0),
          analytics(this, cache) {}
    // Goes straight to the normal state without calling the base class's Activate, unlike
    // CTestTracker.
    CommandResult Activate() override {
        SetStateNormal();
        return ApiSuccess();
    }
    AAlarmDetectorVideoConfiguration config;
    CFigureLister analytics;
};

class CTestTracker : public AAlarmDetectorTracker {
public:
    // The tracker pointer is copied, not moved, into the base because the analytics object needs
    // it afterwards; both then share one tracker.
    CTestTracker(IAlarmNotifyReceiver* receiver, CImageDataCache* cache, std::shared_ptr<CTracker> tracker)
        : AAlarmDetectorTracker(receiver, cache, &config, DetectorBaseType::dbtTracker, &analytics, tracker),
          config("AlarmDetectorTripwire", "Tripwire", "Signals on tracked objects that crosses the line specified.", false,
                 CGuid()),
          analytics(this, cache, tracker) {}
    CommandResult Activate() override {
        CommandResult r = AAlarmDetectorTracker::Activate();
        // Normal state is set only once the base has activated; its failure is passed on
        // unchanged.
        if (Succeeded(r)) SetStateNormal();
        return r;
    }
    AAlarmDetectorTrackerConfiguration config;
    CFigureLister analytics;
};

}  // namespace kwlib::test

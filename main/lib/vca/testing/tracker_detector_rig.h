// Test support of the tracker-based detectors: one analytics object inside the alarm manager's
// tracker-based wrapper, reading a scripted tracker and reporting to a recording receiver, so a
// test scripts figures, steps the detector and reads the statuses and events it pushed.
#pragma once

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "main/lib/detector/alarm_detector_classes.h"
#include "main/lib/vca/testing/line_crossing.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib::test {

template <class Analytics>
class TTrackerDetectorRig {
public:
    // `kind`: the class row whose two modes the analytics object gets. The scripted tracker's
    // space is 16384 wide, as the states read from metadata are: tracker units are then
    // virtual units / 16.
    explicit TTrackerDetectorRig(const CAlarmDetectorKind& kind, int32_t width = 16384, int32_t height = 16384)
        : script(width, height), detector(kind, Args(), CGuid(), false) {
        AlarmMgrComponents();
    }
    explicit TTrackerDetectorRig(const char* className) : TTrackerDetectorRig(*FindAlarmDetectorKind(className)) {}
    // Over another tracker (the real one over a clip); the scripted tracker stays unused.
    TTrackerDetectorRig(const char* className, std::shared_ptr<CTracker> tracker)
        : TTrackerDetectorRig(*FindAlarmDetectorKind(className), std::move(tracker)) {}
    TTrackerDetectorRig(const CAlarmDetectorKind& kind, std::shared_ptr<CTracker> tracker)
        : script(16384, 16384), detector(kind, Args(std::move(tracker)), CGuid(), false) {
        AlarmMgrComponents();
    }

    CommandResult Configure(const CData& config) {
        CommandResult r = detector.Configure(config, false);
        receiver.Clear();
        return r;
    }
    // Publishes the scripted state at `t` and runs the detector once; its status.
    CData Step(int64_t t) {
        script.Publish(t);
        return Run();
    }
    // Runs the detector once over the tracker's newest state.
    CData Run() {
        CData status;
        bool alarm = false;
        last = detector.Process(status, alarm);
        return status;
    }
    Analytics& Analytic() { return detector.GetTypedAnalytics(); }

    CScriptedTracker script;
    CRecordingReceiver receiver;
    CImageDataCache cache;
    TAlarmDetectorTracker<Analytics> detector;
    CommandResult last;

private:
    CDetectorArgs Args(std::shared_ptr<CTracker> tracker = nullptr) {
        CDetectorArgs a;
        a.receiver = &receiver;
        a.cache = &cache;
        a.tracker = tracker ? std::move(tracker) : script.tracker;
        return a;
    }
};

// "<type>@<trigger ms since 1970>" per tracker event received.
inline std::vector<std::string> TriggerTexts(const CRecordingReceiver& receiver) {
    std::vector<std::string> texts;
    for (const auto& e : receiver.trackerEvents)
        texts.push_back(std::string(DetectorEventTypeName(e->DetectorEventType.Value())) + "@" +
                        std::to_string(FromUtcItem(e->GetDescriptor()->EventTriggerTime.value)));
    return texts;
}

// A configuration with the given lines (virtual units) and "AlarmDirection".
inline CData LinesConfig(std::initializer_list<std::array<int32_t, 4>> lines, const char* direction = "Both") {
    CData config;
    CData& list = *config.AddData(tk::Lines);
    for (const auto& l : lines) {
        CData& line = *list.AddData();
        line.Add(tk::X0, l[0]);
        line.Add(tk::Y0, l[1]);
        line.Add(tk::X1, l[2]);
        line.Add(tk::Y1, l[3]);
    }
    config.Add(tk::AlarmDirection, direction);
    return config;
}

}  // namespace kwlib::test

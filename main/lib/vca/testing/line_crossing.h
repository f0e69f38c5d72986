// A small line-crossing analytics object for the detectors' and the alarm manager's tests: it
// reads the tracker's published figures, as the tracker-based detectors do, and signals (code 100)
// once per figure when the figure's centre passes from one side of a configured line to the other.
// It stands in for the line detectors wherever a test needs a real tracker-based detector.
#pragma once

#include <map>
#include <memory>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/fairy/fairy_enum.h"
#include "main/lib/calib/calibration.h"
#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/detector/a_vca_base.h"
#include "main/lib/detector/alarm_detector_classes.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_state.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib::test {

// The detectors' components and the calibration component the manager reads, as the library
// registers them; returns the capturing logger, emptied.
inline CCapturingLogger& AlarmMgrComponents() {
    static const bool registered = [] {
        EnsureVcaComponents();
        CComponentRepository::Instance()->Register<CCalibration>([] { return new CCalibration; }, "CCalibration");
        return true;
    }();
    (void)registered;
    return FreshLog();
}

class CLineCrossingConfiguration : public AVCABaseConfiguration {
public:
    // Virtual units; the line is taken as infinite.
    CFairyNestedArray<CLineConfiguration> Lines{*this, tk::Lines};
};

class CLineCrossing : public AVCABase {
public:
    CLineCrossing(AAlarmDetectorBase* owner, CImageDataCache* cache, std::shared_ptr<CTracker> tracker, bool, bool)
        : AVCABase(owner, cache, &config), m_tracker(std::move(tracker)) {}

    CommandResult Reset() override {
        m_sides.clear();
        m_signalled.clear();
        m_lastState = -1;
        return config.Lines.Empty() ? ApiFailure("No line!") : ApiSuccess();
    }

    CommandResult Process(CData& status, bool& alarm) override {
        CommandResult base = AVCABase::Process(status, alarm);
        if (!Succeeded(base) || !m_tracker) return base;
        const auto state = m_tracker->GetState();
        if (state->times.time0 == m_lastState) return base;
        m_lastState = state->times.time0;
        const CLineConfiguration& line = config.Lines[0];
        for (const auto& [id, f] : state->figures) {
            if (!f->tracked || !f->history || f->history->count == 0) continue;
            const CFigureHistoryItem item = f->history->GetLastItem();
            // History centres are in blocks of 16 pixels, as the box corners.
            const int64_t x = CornerToVirtual(item.cx, state->width), y = CornerToVirtual(item.cy, state->width);
            const int64_t cross = int64_t{line.X1.value - line.X0.value} * (y - line.Y0.value) -
                                  int64_t{line.Y1.value - line.Y0.value} * (x - line.X0.value);
            const int side = cross > 0 ? 1 : cross < 0 ? -1 : 0;
            auto [entry, first] = m_sides.try_emplace(id, side);
            if (!first && side != 0 && entry->second != 0 && side != entry->second && !m_signalled.count(id)) {
                m_signalled[id] = true;
                auto descriptor = std::make_shared<CVCATrackerEventDescriptor>();
                descriptor->ID.value = id;
                descriptor->EventTriggerTime.value = state->times.time1;
                m_owner->SendTrackerSignal(100, descriptor);
                alarm = true;
            }
            if (side != 0) entry->second = side;
        }
        return base;
    }

    CLineCrossingConfiguration config;

private:
    std::shared_ptr<CTracker> m_tracker;
    std::map<int64_t, int> m_sides;
    std::map<int64_t, bool> m_signalled;
    int64_t m_lastState = -1;
};

}  // namespace kwlib::test

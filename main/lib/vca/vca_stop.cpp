/*
 * Decides whether a figure ran the stop line by walking back through its history and measuring
 * ground distance and speed. A crossing arms the path through the base class; MakeEvent then asks
 * RanTheLine and either raises the event, marks the figure as passed, or leaves it armed when no
 * calibration is available.
 */
#include "main/lib/vca/vca_stop.h"

#include <cmath>

#include "main/lib/calib/calibration.h"

namespace kwlib {

namespace {

constexpr double kSpeedLimitKmh = 25.0;
constexpr float kDistanceM = 5.0f;

}  // namespace

void CVCAStop::OnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                          const CTrackerStateFigure& figure) {
    TriggerOnCrossing(path, directions, state, figure);
}

std::optional<bool> CVCAStop::RanTheLine(const CFigureHistory& h, uint32_t p) const {
    CCalibration* calibration = GetComponent<CCalibration>();
    if (!calibration) return std::nullopt;
    {
        CAutoLock lock(calibration->Lock());
        if (!calibration->Calibrator()->IsConfigured()) return std::nullopt;
    }
    const uint32_t n = h.count;
    // Items before w are outside the history window and are not measured.
    const uint32_t w = n > kHistoryWindow ? n - kHistoryWindow : 0;
    const auto state = CurrentTrackerState();
    const int32_t width = static_cast<int32_t>(static_cast<uint32_t>(state ? state->width : 0) / 16u);
    const auto ground = [&](const CFigureHistoryItem& item, float out[2]) {
        const int px[2] = {item.cx, item.cy};
        out[0] = out[1] = 0;
        CAutoLock lock(calibration->Lock());
        calibration->Calibrator()->PixelToGround(out, px, width);
    };
    // The index is unsigned, so p - 1 would wrap round at zero.
    if (p == 0) return false;
    uint32_t i = p - 1;
    if (i <= w) return false;
    float sum = 0;
    while (true) {
        // Steps back to the first item more than 999 ms older, or to the window's start. At least
        // one item is consumed, so the loop ends.
        const CFigureHistoryItem m = h.GetItem(static_cast<int32_t>(i));
        while (i != w && SaturatingSub(m.times.time0, h.GetItem(static_cast<int32_t>(i)).times.time0) <= 999) --i;
        const CFigureHistoryItem earlier = h.GetItem(static_cast<int32_t>(i));
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(SaturatingSub(m.times.time0, earlier.times.time0)));
        // A remainder under 500 ms is neither judged nor added to the distance.
        if (d > 499) {
            float a[2], b[2];
            ground(earlier, a);
            ground(m, b);
            const float dist = static_cast<float>(std::sqrt(double(b[0] - a[0]) * (b[0] - a[0]) + double(b[1] - a[1]) * (b[1] - a[1])));
            sum += dist;
            // Metres per millisecond become km/h: 8.33 m in 1000 ms gives 30, which passes, and
            // already exceeds 5 m.
            const double speed = double(dist) * 1000.0 / d * 3.6;
            if (speed < kSpeedLimitKmh) return false;
            if (sum > kDistanceM) return true;
        }
        if (i <= w) return sum > kDistanceM;
    }
}

void CVCAStop::MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) {
    if (state->state == CFigureProcessState::kWaitingForFilter) {
        AVCATracking::MakeEvent(figure, state);
        return;
    }
    if (state->state != CFigureProcessState::kArmed || !figure.history) return;
    const std::optional<bool> ran = RanTheLine(*figure.history, state->historyIndex);
    if (!ran) return;  // judged again at the next item, once a calibration is in force
    if (*ran) {
        Raise(figure, state, figure.history->GetItem(static_cast<int32_t>(state->historyIndex)).times);
        return;
    }
    // This state is not kArmed, so the check above turns later items away.
    state->SetState(kPassed, CTimestampSet{}, nullptr);
}

}  // namespace kwlib

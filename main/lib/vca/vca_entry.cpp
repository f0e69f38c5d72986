#include "main/lib/vca/vca_entry.h"

#include "main/lib/alarm_mgr/a_alarm_detector_base.h"

namespace kwlib {

CommandResult CVCAEntry::Process(CData& status, bool& alarm) {
    CommandResult base = AVCAMasked::Process(status, alarm);
    if (!Succeeded(base)) return base;
    CData& figures = FindOrAddData(status, tk::Figures);
    const auto trackerState = CurrentTrackerState();
    TakeClosedFigures(true);
    if (!trackerState) return ApiSuccess();
    const int32_t s = trackerState->width;
    for (const MaskedFigure& m : UpdateMaskedFigures(*trackerState)) {
        const FigureStatePtr& state = m.state;
        const CTrackerStateFigure* figure = FindFigure(state->figureId, *trackerState);
        if (figure && figure->history) {
            switch (state->state) {
                case CFigureProcessState::kWaitingForFilter: MakeEvent(*figure, state); break;
                case CFigureProcessState::kArmed: RunTest(*figure, state, *m.mask); break;
                case CFigureProcessState::kSignalled:
                    if (config.Center.value || config.ShadowFilter.value) LeaveTest(*figure, state, *m.mask, s);
                    break;
                default: break;
            }
        }
        AppendFigureStatus(figures, figure, state->figureId, state->state == CFigureProcessState::kSignalled);
    }
    return ApiSuccess();
}

void CVCAEntry::RunTest(const CTrackerStateFigure& figure, const FigureStatePtr& state, const CMaskFigureState& mask) {
    const CFigureHistory& history = *figure.history;
    const uint32_t n = history.count;
    const int64_t violation = m_owner ? m_owner->GetConfigurationObject().ViolationTimeMs.value : 0;
    for (const CMaskInterval& run : mask.intervals) {
        if (run.start == run.end || run.end < state->historyIndex) continue;
        state->historyIndex = run.start;
        const CFigureHistoryItem last = history.GetItem(static_cast<int32_t>(run.end - 1));
        const int64_t d = SaturatingSub(last.times.time0, run.time);
        // A run from the figure's first observation means it was inside from the start.
        if ((!m_fromOutside || run.start != 0) && d > violation) {
            MakeEvent(figure, state);
            break;
        }
    }
    if (!mask.intervals.empty() && mask.intervals.back().end < n) state->historyIndex = n - 1;
}

}  // namespace kwlib

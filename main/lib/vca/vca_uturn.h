// CVCAUTurn: signals a tracked figure that turns back at the configured line. The line's
// orientation gives two opposite reference directions A and B (along the line: the carriageways
// a centre line separates); a figure that came in one of them, crossed the line in the configured
// direction and then moved in the other for at least a second signals. Movement is measured over
// windows of at least one second of the figure's track.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "main/lib/base/geometry/geometry.h"
#include "main/lib/vca/a_vca_tripwire.h"

namespace kwlib {

class CVCAUTurnConfiguration : public AVCATripwireConfiguration {};

// The movement angle of (dx, dy) mirrored (D = -angle), and whether it is within 45 degrees after
// the reference `r` (D - r, 360 added once when negative, then compared unsigned: a difference
// still negative never matches).
bool TurnDirectionMatches(int16_t d, int16_t reference) noexcept;

class CVCAUTurn : public AVCATracking {
public:
    enum Stage : int32_t { kNone = 0, kCameA = 1, kCameB = 2, kCrossedAfterA = 3, kCrossedAfterB = 4 };
    struct TTurnState {
        int32_t stage = kNone;
        CBoxPath path;
    };

    CVCAUTurn(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker, bool useCenter,
              bool shadowFilter)
        : AVCATracking(owner, imageCache, std::move(tracker), &config, useCenter, shadowFilter) {}

    CommandResult Reset() override;
    CommandResult Process(CData& status, bool& alarm) override;

    // The figure's turn state, created at stage 1 in point mode, else 4.
    TTurnState& GetTurnState(int64_t figureId);

    int16_t ReferenceA() const noexcept { return m_a; }
    int16_t ReferenceB() const noexcept { return m_b; }
    const CSegment& Line() const noexcept { return m_line; }
    const std::unordered_map<int64_t, TTurnState>& TurnStates() const noexcept { return m_turnStates; }

    CVCAUTurnConfiguration config;

private:
    bool PointMode() const noexcept { return config.Center.value || config.ShadowFilter.value; }
    void MapLine(int32_t widthScale);
    void CrossingStep(const CFigureHistory& history, const FigureStatePtr& state, TTurnState& turn);
    void DirectionStep(const CTrackerStateFigure& figure, const FigureStatePtr& state, TTurnState& turn);

    std::unordered_map<int64_t, TTurnState> m_turnStates;
    CSegment m_line{};
    int32_t m_widthScale = 0;
    int16_t m_a = 0;
    int16_t m_b = 0;
};

}  // namespace kwlib

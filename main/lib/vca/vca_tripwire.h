// CVCATripwire: signals a tracked figure that crosses one of the configured lines in the
// configured direction. In box mode the signal follows the crossing at once; in point mode
// ("Center" or "ShadowFilter") it waits until the followed point has moved farther from every
// line than a radius taken from the figure's size, so that a figure hovering on the line does not
// signal; the event still carries the moment of the crossing.
#pragma once

#include <unordered_map>

#include "main/lib/vca/a_vca_tripwire.h"

namespace kwlib {

class CVCATripwireConfiguration : public AVCATripwireConfiguration {};

// Half the smaller side of the largest box enclosing item `index`'s box among the items within
// 499 ms before it, clamped to low..high tracker units (low when the half is below it).
int32_t CrossingRadius(const CFigureHistory& history, uint32_t index, int32_t low = 5, int32_t high = 15);
// The smallest squared distance from (px, py) to the segments (a zero-length one is a point).
int64_t SquaredDistanceToLines(int32_t px, int32_t py, const std::vector<CSegment>& lines) noexcept;

class CVCATripwire : public AVCATripwire {
public:
    CVCATripwire(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                 bool useCenter, bool shadowFilter);

    CommandResult Process(CData& status, bool& alarm) override;
    void ResetBoxPath(int64_t figureId) override;
    void OnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                    const CTrackerStateFigure& figure) override;
    void MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) override;

    CVCATripwireConfiguration config;

private:
    struct Pending {
        CTimestampSet trigger;
        int32_t radius;
    };
    std::unordered_map<int64_t, Pending> m_pending;
};

}  // namespace kwlib

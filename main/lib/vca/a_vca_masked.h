// AVCAMasked: the base of the zone detectors. It turns the configured "Masks" into polygons,
// tells whether a point or a box lies inside them, and keeps for every figure the runs of history
// items during which the figure was inside, so that a detector can ask each step since when and
// for how long a figure has been in its zone.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

#include "main/lib/base/geometry/polygon.h"
#include "main/lib/imgproc/mask_items.h"
#include "main/lib/vca/a_vca_tracking.h"

namespace kwlib {

class AVCAMaskedConfiguration : public AVCATrackingConfiguration {
public:
    // One polygon per array: x, y vertex pairs in virtual units (an odd last value is ignored).
    CMaskArray Masks{*this, tk::Masks};
};

// A run [start, end) of history items inside the masks; `time` is its first item's first time.
struct CMaskInterval {
    uint32_t start = 0;
    int64_t time = 0;
    uint32_t end = 0;
};

struct CMaskFigureState {
    std::list<CMaskInterval> intervals;
    uint32_t lastIndex = 0;
    bool hasNonShadow = false;
    uint32_t lastNonShadowIndex = 0;
};

// Whether the segments cross at one point that is an inner point of both (touching and collinear
// segments do not cross).
bool SegmentsCrossStrictly(const CSegment& a, const CSegment& b) noexcept;
// A tracker coordinate of a state of width scale S in virtual units.
int32_t TrackerToVirtual(int32_t c, int32_t widthScale) noexcept;

class AVCAMasked : public AVCATracking {
public:
    struct MaskedFigure {
        FigureStatePtr state;
        CMaskFigureState* mask;
    };

    AVCAMasked(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
               AVCAMaskedConfiguration* configuration, bool useCenter, bool shadowFilter);

    CommandResult Reset() override;
    // The base's check; on success the mask items go into the status.
    CommandResult Process(CData& status, bool& alarm) override;

    bool HasMasks() const noexcept { return !m_polygons.empty(); }
    // Virtual units.
    bool IsPointInMasks(int32_t x, int32_t y) const;
    // The first polygon that contains the box's top-left corner decides: inside unless one of its
    // edges crosses the box's edges.
    bool IsRectInMasks(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const;
    // The states of this step's figures with their runs inside the masks, brought up to date.
    std::vector<MaskedFigure> UpdateMaskedFigures(const CTrackerState& state);

    const std::unordered_map<int64_t, CMaskFigureState>& MaskFigures() const noexcept { return m_maskFigures; }

protected:
    using ArmedTest = std::function<void(const CTrackerStateFigure&, const FigureStatePtr&, const CMaskFigureState&)>;
    // The zone detectors' step after the base's: closed figures restored, then each figure by its
    // state (armed: `armed`; waiting: the filter again; signalled: the leave test with "Center" or
    // "ShadowFilter") and its status entry under "Figures". With `needsRun` a figure that has
    // never been inside is left out.
    void StepFigures(CData& status, bool needsRun, const ArmedTest& armed);
    // A signalled figure whose newest item is out of the masks (its box centre; with the shadow
    // filter also its box and its non-shadow centre) is restored and starts afresh.
    void LeaveTest(const CTrackerStateFigure& figure, const FigureStatePtr& state, CMaskFigureState& mask,
                   int32_t widthScale);

    std::deque<CPolygon> m_polygons;
    CData m_maskData;
    std::unordered_map<int64_t, CMaskFigureState> m_maskFigures;
    AVCAMaskedConfiguration* m_maskedConfiguration;

private:
    bool ItemInside(const CFigureHistory& history, const CFigureHistoryItem& item, const CMaskFigureState& mask,
                    int32_t widthScale) const;
};

}  // namespace kwlib

// AVCATripwire: the base of the line-crossing detectors. It maps the configured lines into the
// tracker's coordinates, follows one reference point (the figure's centre, or its non-shadow
// centre) or the four corners of the figure's box along the figure's history, tests every step
// against every line, gathers per point the directions in which it crossed, and hands the figure
// to the concrete detector (OnCrossing) once all its points crossed in a common direction. It
// writes each figure's status, and in single-point mode ends a signal once no line touches the
// figure's newest box.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "main/lib/base/geometry/geometry.h"
#include "main/lib/vca/a_vca_tracking.h"
#include "main/lib/vca/vca_configuration.h"

namespace kwlib {

inline constexpr const char* kTripwireSource = "main/lib/vca/a_vca_tripwire";

class AVCATripwireConfiguration : public AVCATrackingConfiguration {
public:
    using AVCATrackingConfiguration::ToCData;
    // Virtual units, indexed from 0.
    CFairyNestedArray<CLineConfiguration> Lines{*this, tk::Lines};
    // Used as a bit mask: 1 left to right, 2 right to left.
    TSettable<CEnumeration<CrossDirection::Enum>> AlarmDirection{*this, tk::AlarmDirection, CrossDirection::Both,
                                                                 CrossDirectionTable()};

    // The items, then "IndexesOfCrossedLines".
    CData ToCData() const override;
};

// One followed point: the step from previous to current, and the directions it crossed in.
struct CPathPoint {
    int32_t prevX = 0, prevY = 0, curX = 0, curY = 0;
    uint32_t directions = 0;
    bool valid = false;

    void Add(int32_t x, int32_t y) noexcept {
        if (valid) {
            prevX = curX, prevY = curY;
        } else {
            prevX = x, prevY = y;
            valid = true;
        }
        curX = x, curY = y;
    }
};

// The path record of one figure.
struct CBoxPath {
    std::vector<CPathPoint> points;
    std::set<int32_t> crossedLines;
    bool triggered = false;

    void AddPoint(int32_t x, int32_t y) {
        if (points.empty()) points.resize(1);
        points[0].Add(x, y);
    }
    // The four corners (left, top), (right, top), (left, bottom), (right, bottom).
    void AddBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        if (points.size() < 4) points.resize(4);
        points[0].Add(x0, y0);
        points[1].Add(x1, y0);
        points[2].Add(x0, y1);
        points[3].Add(x1, y1);
    }
    // Directions, crossed lines and the triggered flag cleared; positions kept.
    void Reset() {
        for (CPathPoint& p : points) p.directions = 0;
        crossedLines.clear();
        triggered = false;
    }
};

// The crossing of the step (px, py) -> (cx, cy) over the segment: 0 none, 1 left to right,
// 2 right to left (seen from the segment's first end toward its second, y downward). A point
// exactly on the line counts as the left-hand side. 64-bit products: lines and boxes come from
// configurations and metadata of any size.
uint32_t StepCrossing(int32_t px, int32_t py, int32_t cx, int32_t cy, const CSegment& line) noexcept;

// A line in virtual units into tracker units of a state of width scale S.
CSegment LineToTracker(const CLineConfiguration& line, int32_t widthScale) noexcept;

class AVCATripwire : public AVCATracking {
public:
    AVCATripwire(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                 AVCATripwireConfiguration* configuration, bool useCenter, bool shadowFilter);

    CommandResult Reset() override;
    CommandResult Process(CData& status, bool& alarm) override;

    // Directions, crossed lines and the triggered flag of the figure's path cleared.
    virtual void ResetBoxPath(int64_t figureId);
    // All points of the figure's path crossed in `directions`; the detector decides.
    virtual void OnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                            const CTrackerStateFigure& figure) = 0;

    // The figure's path, created with one or four invalid points.
    CBoxPath& GetBoxPath(int64_t figureId);
    bool SinglePointMode() const noexcept {
        return m_tripwireConfiguration->ShadowFilter.value || m_tripwireConfiguration->Center.value;
    }
    const std::vector<CSegment>& Segments() const noexcept { return m_segments; }
    const std::map<int64_t, CBoxPath>& BoxPaths() const noexcept { return m_boxPaths; }

protected:
    // Marks the line of the smallest index among the path's crossed lines as crossed.
    void MarkFirstCrossedLine(const CBoxPath& path);
    // The common answer to a crossing: a path already triggered starts anew (ResetBoxPath);
    // otherwise a crossing in the alarm direction marks the first crossed line, triggers the path
    // and makes the figure's event.
    void TriggerOnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                           const CTrackerStateFigure& figure);
    // The lines in tracker units of `widthScale`.
    void MapLines(int32_t widthScale);
    // The width scale the lines are mapped with.
    int32_t m_widthScale = 0;

    std::map<int64_t, CBoxPath> m_boxPaths;
    std::vector<CSegment> m_segments;
    AVCATripwireConfiguration* m_tripwireConfiguration;

private:
    // The armed figure's unconsumed history items, step by step.
    void FollowPath(const CTrackerStateFigure& figure, const FigureStatePtr& state);
    // Single-point mode: the restore once no line touches the newest box.
    void RestoreWhenClear(const CTrackerStateFigure& figure, const FigureStatePtr& state);
};

}  // namespace kwlib

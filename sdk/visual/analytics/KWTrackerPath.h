#pragma once
// The path a tracker display keeps behind one object across frames, in virtual units: every 5
// centres of the object's box are averaged into a candidate, kept when it lies 6 pixels (of a
// 320-pixel-wide picture) from each of the last six points, at most 49 points (the oldest go).
// A path whose object vanished waits a grace time for it to come back; it is drawn as a spline
// ribbon ending at the object.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sdk/visual/analytics/KWFigure.h"

namespace kw::visual {

class TKWAnalyticsCanvas;

// The colour of the path of an object: entry (ID mod 12, taken non-negative) of 12 colours, alpha 0x80.
uint32_t TrackerPathColor(int64_t AID);

class TKWTrackerFigurePath {
public:
    static constexpr int32_t MaxPoints = MAX_FIGURE_PATH_LENGH - 1;

    // ALastFigure: where the object's latest state is kept (with its selection), nil for none.
    TKWTrackerFigurePath(int64_t AID, std::unique_ptr<TKWFigure> ALastFigure);
    // The object in the next frame; APathWidth the ribbon's half-width in pixels.
    void Update(const TKWFigure& AFigure, int32_t APathWidth);
    // Takes over another object's path (a split); the ID stays, the colour is chosen again.
    void Assign(const TKWTrackerFigurePath& ASource);
    // Records the tick when the object first goes missing.
    void Mark(bool AInFrame);
    // Missing for more than AGraceMSec (tick differences survive the counter's wrap).
    bool NeedToDelete(uint32_t ANow, uint32_t AGraceMSec) const;
    // Nothing while the object is missing or with fewer than 2 points. A stopped object shows
    // its own history instead, and only while it is selected. AOverrideColor 0: its own colour.
    void DrawPath(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData, uint32_t AOverrideColor) const;

    int64_t ID() const { return FID; }
    uint32_t Color() const { return FPathColor; }
    bool Tracked() const { return FTracked; }
    bool InFrame() const { return FInFrame; }
    int32_t PointCount() const { return FPointCount; }
    const D3DXVECTOR2* Points() const { return FPath.data(); }
    const TKWDXRect& PrevBound() const { return FPrevBound; }
    TKWFigure* LastFigure() const { return FLastFigure.get(); }

private:
    int64_t FID;
    bool FInFrame = true;
    TKWFigurePath FPath{};
    bool FTracked = false;
    D3DXVECTOR2 FAvgPoint{0, 0};
    TKWDXRect FPrevBound;
    uint32_t FPathColor = 0;
    int32_t FPathWidth = 1;
    int32_t FPointCount = 0;
    std::unique_ptr<TKWFigure> FLastFigure;
    int32_t FAvgPointCount = 0;
    uint32_t FMarkToDeleteTime = 0;
};

// The paths of one display, one an object ID, in the order the objects appeared.
class TKWTrackerPathList {
public:
    TKWTrackerFigurePath* PathOf(int64_t AID) const;
    TKWTrackerFigurePath& Add(std::unique_ptr<TKWTrackerFigurePath> APath);
    // From the last path to the first: marks each by AInFrame, then drops it when ADrop says so
    // (given the tick count now).
    void Sweep(const std::function<bool(const TKWTrackerFigurePath&)>& AInFrame,
               const std::function<bool(const TKWTrackerFigurePath&, uint32_t)>& ADrop);
    // The path of AFigure updated, started (with ALastFigure) when there is none.
    TKWTrackerFigurePath& Follow(const TKWFigure& AFigure, int32_t APathWidth, const std::function<std::unique_ptr<TKWFigure>()>& ALastFigure);
    // Every tracked object's path, blended.
    void DrawTracked(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData, uint32_t AOverrideColor) const;
    const std::vector<std::unique_ptr<TKWTrackerFigurePath>>& Items() const { return FPaths; }

private:
    std::vector<std::unique_ptr<TKWTrackerFigurePath>> FPaths;
};

}  // namespace kw::visual

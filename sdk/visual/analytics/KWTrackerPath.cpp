/*
 * Builds and draws the trail behind each followed object. Follow looks a path up by object ID or
 * starts one, and Update then feeds it the centre of the object's box; the centres gather in a
 * running sum that becomes a stored point once enough are in and the object has moved far enough.
 * Sweep handles presence: it marks each path as seen or missing and removes those the caller's
 * predicate names. DrawTracked hands the paths flagged as tracked to DrawPath, which turns virtual
 * points into a screen ribbon.
 */
#include "sdk/visual/analytics/KWTrackerPath.h"

#include <algorithm>

#include "platform/WinClock.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/overlay/KWPolygonPath.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw::visual {

uint32_t TrackerPathColor(int64_t AID) {
    static constexpr uint32_t kColors[12] = {0xFF0000, 0x008000, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF,
                                             0x800000, 0x00FF00, 0x000080, 0xFFFFFF, 0x800080, 0x008080};
    // a negative ID must not index before the table
    const int64_t i = ((AID % 12) + 12) % 12;
    // The remainder keeps the sign of the ID: -1 gives -1, plus 12 is 11, so the last entry is
    // taken and the result is 0x80008080.
    return 0x80000000u | kColors[i];
}

TKWTrackerFigurePath::TKWTrackerFigurePath(int64_t AID, std::unique_ptr<TKWFigure> ALastFigure)
    : FID(AID), FLastFigure(std::move(ALastFigure)) {}

void TKWTrackerFigurePath::Update(const TKWFigure& AFigure, int32_t APathWidth) {
    // 0 means no colour chosen yet. Every table colour carries alpha 0x80, so a chosen one can
    // never be mistaken for it.
    if (FPathColor == 0) FPathColor = TrackerPathColor(AFigure.ID());
    FTracked = AFigure.Tracked();
    FPrevBound = TKWDXRect(AFigure.Rect());
    FPathWidth = APathWidth;
    if (FLastFigure) {
        // the selection is the view's, not the tracker's
        const bool selected = FLastFigure->Selected();
        FLastFigure->Assign(AFigure);
        FLastFigure->SetSelected(selected);
    }
    FAvgPoint = FAvgPoint + FPrevBound.Center();
    ++FAvgPointCount;
    // The very first centre is stored at once, so the path has a starting point before an average
    // exists. It stays in the sum too and counts towards the first average.
    if (FAvgPointCount < 5) {
        if (FPointCount == 0) {
            FPath[0] = FPrevBound.Center();
            FPointCount = 1;
        }
        return;
    }
    // When the candidate is too close and the loop below returns, sum and count are not reset. The
    // next call then averages over 6 centres, then 7, so an object standing still adds no points.
    const D3DXVECTOR2 candidate = FAvgPoint / float(FAvgPointCount);
    // six pixels of a 320-pixel-wide picture in virtual units
    const float spacing = float(ConvertScreenToVirtual({6, 0}, 320).X);
    for (int32_t i = std::max(0, FPointCount - 6); i < FPointCount; ++i)
        if (D3DXVec2Dist(candidate, FPath[size_t(i)]) < spacing) return;
    FPath[size_t(FPointCount)] = candidate;
    // The slot at FPointCount must stay free for the next write. With 49 points the new one lands
    // in slot 49, everything moves down by one, the oldest is overwritten and the count stays 49.
    if (FPointCount + 1 == MAX_FIGURE_PATH_LENGH)
        std::copy(FPath.begin() + 1, FPath.end(), FPath.begin());
    else
        ++FPointCount;
    FAvgPoint = {0, 0};
    FAvgPointCount = 0;
}

void TKWTrackerFigurePath::Assign(const TKWTrackerFigurePath& ASource) {
    FInFrame = ASource.FInFrame;
    FTracked = ASource.FTracked;
    // The unfinished sum and FAvgPointCount must be copied together, or the next average would
    // divide by the wrong number.
    FAvgPoint = ASource.FAvgPoint;
    FPrevBound = ASource.FPrevBound;
    FPathWidth = ASource.FPathWidth;
    FPointCount = ASource.FPointCount;
    if (FLastFigure && ASource.FLastFigure) FLastFigure->Assign(*ASource.FLastFigure);
    FAvgPointCount = ASource.FAvgPointCount;
    FMarkToDeleteTime = ASource.FMarkToDeleteTime;
    FPath = ASource.FPath;
    // Makes the next Update choose a colour from the ID of the figure it is given, not keep the
    // source's.
    FPathColor = 0;
}

void TKWTrackerFigurePath::Mark(bool AInFrame) {
    // Only the change from present to missing takes a tick. Further calls with false keep the
    // first one, so the wait is measured from the disappearance; a tick left from an earlier
    // absence is ignored by NeedToDelete while FInFrame is set.
    if (FInFrame && !AInFrame) FMarkToDeleteTime = GetTickCount();
    FInFrame = AInFrame;
}

bool TKWTrackerFigurePath::NeedToDelete(uint32_t ANow, uint32_t AGraceMSec) const {
    // Unsigned arithmetic: marked at 0xFFFFFF00 and asked at 0x100, the difference is 0x200, or
    // 512 ms. Exactly AGraceMSec still keeps the path.
    return !FInFrame && FMarkToDeleteTime != 0 && uint32_t(ANow - FMarkToDeleteTime) > AGraceMSec;
}

void TKWTrackerFigurePath::DrawPath(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                    uint32_t AOverrideColor) const {
    if (!FInFrame) return;
    const uint32_t color = AOverrideColor ? AOverrideColor : FPathColor;
    const D3DXVECTOR2* points = FPath.data();
    int32_t count = FPointCount;
    if (FLastFigure && FLastFigure->State() == TKWFigureState::fsStopped) {
        if (!FLastFigure->Selected() || FLastFigure->HistoryLength() <= 0) return;
        points = FLastFigure->History().data();
        count = std::min(FLastFigure->HistoryLength(), MAX_FIGURE_PATH_LENGH);
    }
    if (count < 2) return;
    const TRect bound{int32_t(FPrevBound.Left()), int32_t(FPrevBound.Top()), int32_t(FPrevBound.Right()), int32_t(FPrevBound.Bottom())};
    const std::vector<TKWScreenVertex> screen = ConvertPathToScreen(ARenderData, bound, points, count, FPathColor);
    std::vector<D3DXVECTOR2> path;
    path.reserve(screen.size());
    // Only the position is taken over. The colour given to the conversion above is dropped here,
    // and the ribbon gets its colour, override included, from the array below.
    for (const TKWScreenVertex& v : screen) path.push_back({v.x, v.y});
    const uint32_t colors[1] = {color};
    const TKWPolygonPathGeometry g =
        CreatePolygonPathFromPoints(BuildPolygonPathPoints(path, true, kScreenPathMaxSplinePoints), float(FPathWidth), colors, 0);
    ADirectX.RenderTriangleList(g.Triangles);
}

// The pointer survives growth of the list, since the vector holds owning pointers, but not the
// removal of that path in Sweep.
TKWTrackerFigurePath* TKWTrackerPathList::PathOf(int64_t AID) const {
    for (const auto& p : FPaths)
        if (p->ID() == AID) return p.get();
    return nullptr;
}

// Takes ownership and does not look for an existing path with the same ID; PathOf would go on
// returning the earlier one.
TKWTrackerFigurePath& TKWTrackerPathList::Add(std::unique_ptr<TKWTrackerFigurePath> APath) { return *FPaths.emplace_back(std::move(APath)); }

void TKWTrackerPathList::Sweep(const std::function<bool(const TKWTrackerFigurePath&)>& AInFrame,
                               const std::function<bool(const TKWTrackerFigurePath&, uint32_t)>& ADrop) {
    const uint32_t now = GetTickCount();
    // Backwards, so that erasing shifts only entries already visited. Mark comes before ADrop
    // because the predicate has to see the presence of this round.
    for (size_t i = FPaths.size(); i-- > 0;) {
        FPaths[i]->Mark(AInFrame(*FPaths[i]));
        if (ADrop(*FPaths[i], now)) FPaths.erase(FPaths.begin() + std::ptrdiff_t(i));
    }
}

TKWTrackerFigurePath& TKWTrackerPathList::Follow(const TKWFigure& AFigure, int32_t APathWidth,
                                                 const std::function<std::unique_ptr<TKWFigure>()>& ALastFigure) {
    TKWTrackerFigurePath* path = PathOf(AFigure.ID());
    // The factory is called only for a new path; an empty one means that no last figure is kept.
    if (!path) path = &Add(std::make_unique<TKWTrackerFigurePath>(AFigure.ID(), ALastFigure ? ALastFigure() : nullptr));
    path->Update(AFigure, APathWidth);
    return *path;
}

void TKWTrackerPathList::DrawTracked(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                     uint32_t AOverrideColor) const {
    const TKWAnalyticsBlendScope blend(ADirectX);
    for (const auto& path : FPaths)
        if (path->Tracked()) path->DrawPath(ADirectX, ARenderData, AOverrideColor);
}

}  // namespace kw::visual

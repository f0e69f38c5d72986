/*
 * Collects polygons and direction signs and paints them onto an analytics canvas. The Add methods
 * only store what is drawable; Paint then cuts the polygons into pixel rows, clipped to the panel,
 * and sends all fills as one triangle list, followed by the outlines and last the signs. Striped
 * polygons take the same rows and split them into diagonal bands, so they rely on the vertex order
 * that AddPolygonSpanTriangles writes. The free functions for colours and circles keep no state.
 */
#include "sdk/visual/analytics/KWZonePaper.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/PolygonSpans.h"
#include "sdk/visual/analytics/KWQuillonMotionInfo.h"

namespace kw::visual {

namespace {

TKWScreenVertex V(D3DXVECTOR2 P, uint32_t AColor) { return {P.x, P.y, 0, 1, AColor, 0, 0}; }

D3DCOLORVALUE ColorValueOf(uint32_t AARGB) {
    // The packed colour has alpha on top, the float colour has it last: 0x6000C800 becomes red 0,
    // green 200/255, blue 0, alpha 96/255.
    return {float((AARGB >> 16) & 0xFF) / 255, float((AARGB >> 8) & 0xFF) / 255, float(AARGB & 0xFF) / 255,
            float(AARGB >> 24) / 255};
}

}  // namespace

uint32_t BlendARGB(uint32_t AFrom, uint32_t ATo, float AWeight) {
    return ColorValueToARGB(AlarmColorValue(ColorValueOf(AFrom), ColorValueOf(ATo), AWeight));
}

// The percentage is passed on unscaled, so the weight of BlendARGB is on a scale of percent, not
// of 0 to 1.
uint32_t AlarmBlendColor(double AAlarmPercent) { return BlendARGB(0xFF00FF00, 0xFFFF0000, float(AAlarmPercent)); }

void AddPolygonSpanTriangles(std::vector<TKWScreenVertex>& AList, const std::vector<TPoint>& APoints, uint32_t AColor,
                             const TKWDXRect& APanel) {
    if (APoints.size() < 3) return;
    int64_t top = APoints[0].Y, bottom = APoints[0].Y;
    for (const TPoint& p : APoints) top = std::min<int64_t>(top, p.Y), bottom = std::max<int64_t>(bottom, p.Y);
    // Clipping the rows first bounds the work by the panel: a polygon from Y -1000 to 5000 on a
    // panel 240 high costs 240 rows.
    top = std::max<int64_t>(top, int64_t(std::floor(APanel.Top())));
    bottom = std::min<int64_t>(bottom, int64_t(std::ceil(APanel.Bottom())));
    const float left = std::floor(APanel.Left()), right = std::ceil(APanel.Right());
    std::vector<TPolygonSpan> spans;
    for (int64_t y = top; y < bottom; ++y) {
        PolygonRowSpans(APoints, int32_t(y), false, spans);
        for (const TPolygonSpan& s : spans) {
            // X and the count are added as floats, so a span far to the right cannot overflow an
            // integer.
            const float x0 = std::max(float(s.X), left), x1 = std::min(float(s.X) + float(s.Count), right);
            if (x0 >= x1) continue;
            // pixel centres lie on whole numbers
            const D3DXVECTOR2 lt{x0 - 0.5f, float(y) - 0.5f}, rt{x1 - 0.5f, float(y) - 0.5f};
            const D3DXVECTOR2 lb{x0 - 0.5f, float(y) + 0.5f}, rb{x1 - 0.5f, float(y) + 0.5f};
            // Two triangles per span, six vertices, starting with the upper left and upper right
            // corners. Paint reads these two back by position, so the order must not change.
            for (D3DXVECTOR2 p : {lt, rt, lb, rt, rb, lb}) AList.push_back(V(p, AColor));
        }
    }
}

std::vector<TPoint> CirclePolygon(D3DXVECTOR2 ACentre, float ARadius, int32_t ASegments) {
    // Fewer than three segments would enclose no area, so three is the least. The first point is
    // not repeated at the end.
    const int32_t n = std::max(3, ASegments);
    std::vector<TPoint> points;
    points.reserve(size_t(n));
    for (int32_t k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        points.push_back({int32_t(std::lround(ACentre.x + ARadius * std::cos(a))), int32_t(std::lround(ACentre.y + ARadius * std::sin(a)))});
    }
    return points;
}

void TKWZonePaper::AddPolygon(const std::vector<TPoint>& AScreenPoints, uint32_t AColor, uint32_t ABorderColor) {
    if (AScreenPoints.size() < 3) return;
    TPolygon& p = FPolygons.emplace_back();
    p.Points = AScreenPoints;
    // Two zero colours keep the polygon's initial ones. If just one is zero both are taken, which
    // allows an outline without a fill.
    if (AColor != 0 || ABorderColor != 0) p.Color = AColor, p.BorderColor = ABorderColor;
}

void TKWZonePaper::AddThresholdedDirection(int32_t AX, int32_t AY, int32_t ALength, double ADirectionDeg,
                                           double AThresholdDeg, bool AShowThreshold) {
    // camera values that are not numbers give no sign rather than NaN geometry
    if (ALength <= 0 || !std::isfinite(ADirectionDeg) || !std::isfinite(AThresholdDeg)) return;
    FDirections.push_back({{AX, AY}, ALength, ADirectionDeg, AThresholdDeg, AShowThreshold});
}

void TKWZonePaper::Paint(TKWAnalyticsCanvas& ACanvas) const {
    if (FPolygons.empty() && FDirections.empty()) return;
    const TKWAnalyticsBlendScope blend(ACanvas);
    std::vector<TKWScreenVertex> fills;
    for (const TPolygon& p : FPolygons) {
        // This also keeps a period of zero away from the division below.
        if (p.StripePeriod <= 0) {
            AddPolygonSpanTriangles(fills, p.Points, p.Color, FPanel);
            continue;
        }
        // the stripes: the fill where (x + y) / period is even, the border colour where odd
        const size_t from = fills.size();
        AddPolygonSpanTriangles(fills, p.Points, p.Color, FPanel);
        // The rows are copied out and the list is cut back, because the bands are appended to that
        // same list while the rows are read.
        std::vector<TKWScreenVertex> rows(fills.begin() + std::ptrdiff_t(from), fills.end());
        fills.resize(from);
        for (size_t i = 0; i + 6 <= rows.size(); i += 6) {
            // Adding the half pixel back gives the whole-numbered row and span edges.
            const float y = rows[i].y + 0.5f, x0 = rows[i].x + 0.5f, x1 = rows[i + 1].x + 0.5f;
            const auto period = float(p.StripePeriod);
            for (float x = x0; x < x1;) {
                const float band = std::floor((x + y) / period);
                // A band ends where x + y reaches the next multiple of the period. With period 8,
                // row 3 and a span from 0 to 20, the pieces are 0 to 5 in the fill, 5 to 13 in the
                // border colour and 13 to 20 in the fill.
                const float end = std::min(x1, (band + 1) * period - y);
                // A negative odd band gives a remainder of -1, still not 0, so the stripes keep
                // alternating left of or above the origin.
                const uint32_t color = int64_t(band) % 2 == 0 ? p.Color : p.BorderColor;
                const D3DXVECTOR2 lt{x - 0.5f, y - 0.5f}, rt{end - 0.5f, y - 0.5f}, lb{x - 0.5f, y + 0.5f}, rb{end - 0.5f, y + 0.5f};
                for (D3DXVECTOR2 q : {lt, rt, lb, rt, rb, lb}) fills.push_back(V(q, color));
                x = end;
            }
        }
    }
    if (!fills.empty()) ACanvas.RenderTriangleList(fills);
    for (const TPolygon& p : FPolygons) ACanvas.RenderPolygon(p.Points, p.BorderColor);
    for (const TDirection& d : FDirections) {
        const D3DXVECTOR2 start{float(d.Start.X), float(d.Start.Y)};
        auto ray = [&](double ADeg, float ALength) {
            const double a = ADeg * std::numbers::pi / 180;
            // Y grows downwards on the screen, hence the minus: 90 degrees points up, and angles
            // run counterclockwise.
            return start + D3DXVECTOR2{float(std::cos(a)), -float(std::sin(a))} * ALength;
        };
        const auto length = float(d.Length);
        if (d.ShowThreshold) {
            // A length of 60 gives a width of 2; from 150 on it stays at 5.
            const float width = std::min(length / 15, 10.0f) / 2;
            ACanvas.RenderLine(start, ray(d.DirectionDeg + d.ThresholdDeg, 0.8f * length), ThresholdColor, width);
            ACanvas.RenderLine(start, ray(d.DirectionDeg - d.ThresholdDeg, 0.8f * length), ThresholdColor, width);
        }
        const D3DXVECTOR2 end = ray(d.DirectionDeg, length);
        ACanvas.RenderLine(start, end, MainDirectionColor, std::min(length / 12, 13.0f) / 2);
        // the head: two strokes back from the tip at +-150 degrees
        const float head = std::max(4.0f, length / 6);
        auto back = [&](double ADeg) {
            const double a = (d.DirectionDeg + ADeg) * std::numbers::pi / 180;
            return end + D3DXVECTOR2{float(std::cos(a)), -float(std::sin(a))} * head;
        };
        ACanvas.RenderLine(end, back(150), MainDirectionColor, 1);
        ACanvas.RenderLine(end, back(-150), MainDirectionColor, 1);
    }
}

}  // namespace kw::visual

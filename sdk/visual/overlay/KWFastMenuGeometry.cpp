/*
 * Computes button rectangles for three menu shapes without drawing or keeping any state. For a
 * ring, RingLayout asks FreeArc which part of the circle is on screen; FreeArc collects the
 * circle's crossings with the four viewport edges through IntersectionPoint and picks the pair
 * farthest apart. Rows and columns are stepped straight from the area's edges or centre.
 */
#include "sdk/visual/overlay/KWFastMenuGeometry.h"

#include <cmath>

#include "platform/Rounding.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

namespace {

constexpr float kPi = 3.141592654f;  // D3DX_PI

}  // namespace

// Puts A + t(B - A) into the circle's equation and solves for t; only 0 to 1 lies on the segment.
// From (10, 0) to (100, 0) with radius 50 about the origin, A is inside and is added, t = -0.67 is
// dropped and t = 0.44 gives (50, 0).
std::vector<D3DXVECTOR2> IntersectionPoint(D3DXVECTOR2 A, D3DXVECTOR2 B, D3DXVECTOR2 ACenter, float ARadius) {
    std::vector<D3DXVECTOR2> r;
    const double dx = double(B.x) - A.x, dy = double(B.y) - A.y, fx = double(A.x) - ACenter.x, fy = double(A.y) - ACenter.y;
    const double a = dx * dx + dy * dy, b = 2 * (fx * dx + fy * dy), c = fx * fx + fy * fy - double(ARadius) * ARadius;
    auto add = [&](D3DXVECTOR2 P) {
        if (r.size() < 2) r.push_back(P);
    };
    if (PointInCircle(A, ACenter, ARadius)) add(A);
    if (PointInCircle(B, ACenter, ARadius)) add(B);
    // A segment of no length would make the roots below divide by zero.
    if (a == 0) return r;
    const double disc = b * b - 4 * a * c;
    if (disc < 0) return r;
    const double s = std::sqrt(disc);
    for (double t : {(-b - s) / (2 * a), (-b + s) / (2 * a)}) {
        if (t < 0 || t > 1) continue;
        add({float(A.x + t * dx), float(A.y + t * dy)});
        // A tangent has one double root, which would otherwise be added twice.
        if (disc == 0) break;
    }
    return r;
}

bool PointInCircle(D3DXVECTOR2 APoint, D3DXVECTOR2 ACenter, float ARadius) {
    const double dx = double(APoint.x) - ACenter.x, dy = double(APoint.y) - ACenter.y;
    return dx * dx + dy * dy < double(ARadius) * ARadius;
}

bool IsPointOnLeftSide(D3DXVECTOR2 V, D3DXVECTOR2 A, D3DXVECTOR2 B) { return (V.x - A.x) * (B.y - A.y) < (B.x - A.x) * (V.y - A.y); }

TKWFreeArc FreeArc(D3DXVECTOR2 ACenter, float ARadius, const D3DVIEWPORT9& AViewPort) {
    const float x = float(AViewPort.X), y = float(AViewPort.Y), w = float(AViewPort.Width), h = float(AViewPort.Height);
    const D3DXVECTOR2 v{x + w / 2, y + h / 2};
    const D3DXVECTOR2 edges[4][2] = {{{x, y}, {x + w, y}}, {{x + w, y}, {x + w, y + h}}, {{x + w, y + h}, {x, y + h}}, {{x, y + h}, {x, y}}};
    std::vector<D3DXVECTOR2> points;
    // True crossings lie at ARadius give or take rounding, so the test radius is 0.001 smaller to
    // keep them.
    for (const auto& e : edges)
        for (D3DXVECTOR2 p : IntersectionPoint(e[0], e[1], ACenter, ARadius))
            // ends inside the ring are no crossings
            if (!PointInCircle(p, ACenter, ARadius - 0.001f) && points.size() < 4) points.push_back(p);
    if (points.size() < 2) return {3 * kPi / 2, 2 * kPi};
    float best = -1;
    D3DXVECTOR2 a{}, b{};
    for (D3DXVECTOR2 pi : points)
        for (D3DXVECTOR2 pj : points) {
            const float angle = AngleBetween(pi - ACenter, pj - ACenter, false);
            if (angle > best) best = angle, a = pi, b = pj;
        }
    if (IsPointOnLeftSide(v, a, b)) std::swap(a, b);
    // angles as the buttons are placed, clockwise on the screen; the arc is the one that runs
    // through the viewport (a crossing pair bounds two arcs, and only one of them is shown)
    auto screenAngle = [&](D3DXVECTOR2 P) {
        const float t = std::atan2(P.y - ACenter.y, P.x - ACenter.x);
        return t < 0 ? t + 2 * kPi : t;
    };
    float start = screenAngle(a), interval = screenAngle(b) - start;
    // Crossings at 7pi/4 and pi/4 differ by -3pi/2, which becomes a clockwise run of pi/2.
    if (interval <= 0) interval += 2 * kPi;
    const float mid = start + interval / 2;
    const D3DXVECTOR2 m = ACenter + D3DXVECTOR2{std::cos(mid), std::sin(mid)} * ARadius;
    // With the arc's midpoint off the viewport, the other arc of the same pair is taken: it starts
    // at b and covers the rest of the circle.
    if (!(m.x >= x && m.x <= x + w && m.y >= y && m.y <= y + h)) {
        start = screenAngle(b);
        interval = 2 * kPi - interval;
    }
    return {start, interval};
}

std::vector<TKWDXRect> RingLayout(D3DXVECTOR2 ACenter, float ARadius, float ASize, int32_t ACount, float AStartAngle,
                                  const D3DVIEWPORT9& AViewPort) {
    std::vector<TKWDXRect> r;
    if (ACount <= 0) return r;
    const TKWFreeArc arc = FreeArc(ACenter, ARadius, AViewPort);
    // Half a step in from the arc's start keeps the first and last buttons off its ends: four
    // buttons on a whole ring start at 3pi/2 + pi/4 and step by pi/2.
    float a = std::abs(AStartAngle) < 0.001f ? arc.Start + arc.Interval / float(2 * ACount) : AStartAngle;
    for (int32_t i = 0; i < ACount; ++i) {
        const D3DXVECTOR2 p = ACenter + D3DXVECTOR2{std::cos(a), std::sin(a)} * ARadius;
        r.emplace_back(p.x - ASize, p.y - ASize, p.x + ASize, p.y + ASize);
        a += arc.Interval / float(ACount);
    }
    return r;
}

std::vector<TKWDXRect> RowLayout(const TKWDXRect& AArea, float ASize, float ASpace, int32_t ACount, bool ACenterAlign, int32_t AVisibleCount) {
    std::vector<TKWDXRect> r;
    float left = AArea.Left();
    // Centred by AVisibleCount, though ACount squares are laid out: around 300 with size 32, space
    // 6 and two visible, left is 300 - 38 = 262.
    if (ACenterAlign) left = AArea.Center().x - float(AVisibleCount) * (ASize + ASpace) / 2;
    const float top = AArea.Bottom() - ASize - ASpace, bottom = AArea.Bottom() - ASpace;
    for (int32_t i = 0; i < ACount; ++i, left += ASize + ASpace) r.emplace_back(left, top, left + ASize, bottom);
    return r;
}

std::vector<TKWDXRect> ColumnLayout(const TKWDXRect& AArea, float ASize, float ASpace, int32_t ACount, bool ACenterAlign, int32_t AVisibleCount) {
    std::vector<TKWDXRect> r;
    // The first button is the lowest and the rest go up: a bottom of 350 with size 32 and space 6
    // gives 312 to 344, then 274 to 306. Only the uncentred column is rounded to whole pixels.
    float top = float(RoundHalfEven32(AArea.Bottom() - ASize - ASpace)), bottom = float(RoundHalfEven32(AArea.Bottom() - ASpace));
    if (ACenterAlign) {
        const float half = float(AVisibleCount) * (ASize + ASpace) / 2;
        top = AArea.Center().y + half - ASize - ASpace;
        bottom = AArea.Center().y + half - ASpace;
    }
    for (int32_t i = 0; i < ACount; ++i, top -= ASize + ASpace, bottom -= ASize + ASpace) r.emplace_back(ASpace, top, ASize + ASpace, bottom);
    return r;
}

}  // namespace kw

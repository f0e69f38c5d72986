/*
 * Builds lines in the form a*x + b*y + c = 0 and intersects them with determinants, in floating
 * point and in wrapping 32-bit integers. CQuadrangle joins the meeting points of its opposite
 * sides into a vanishing line.
 */
#include "main/lib/base/line_intersection.h"

#include <cmath>

namespace kwlib {

namespace {

constexpr float kTolerance = 1e-6f;

int32_t Wrap(uint32_t v) noexcept { return static_cast<int32_t>(v); }
uint32_t U(int32_t v) noexcept { return static_cast<uint32_t>(v); }

}  // namespace

int32_t SaturatingTrunc(long double v) noexcept {
    v = std::trunc(v);
    // The negated test also catches NaN, for which each comparison is false, and sends it to
    // INT32_MIN.
    if (!(v >= static_cast<long double>(INT32_MIN))) return INT32_MIN;
    if (v > static_cast<long double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

CLine2D::CLine2D(float x1, float y1, float x2, float y2, float tolerance) {
    if (std::fabs(x1 - x2) < tolerance) {
        // Nearly equal x values give exactly x = x1, so b is a true 0.
        a = 1;
        b = 0;
        c = -x1;
        return;
    }
    a = y1 - y2;
    b = x2 - x1;
    c = -(a * x1 + b * y1);
}

bool IntersectLines(TCPoint<float>& out, const CLine2D& l1, const CLine2D& l2, float tolerance) {
    const double det = static_cast<double>(l1.a) * l2.b - static_cast<double>(l1.b) * l2.a;
    if (std::fabs(det) < tolerance) return false;
    out.x = static_cast<float>((static_cast<double>(l1.b) * l2.c - static_cast<double>(l1.c) * l2.b) / det);
    out.y = static_cast<float>((static_cast<double>(l1.c) * l2.a - static_cast<double>(l1.a) * l2.c) / det);
    return true;
}

void CLineIntersection::Calculate(const CLine2D& l1, const CLine2D& l2) {
    using Real = long double;
    const Real det = Real(l1.a) * l2.b - Real(l1.b) * l2.a;
    if (std::fabs(det) < Real(kParallelLimit)) {
        parallel = true;
        // The direction runs along l1; point and pixel keep their old values.
        direction = {-l1.b, l1.a};
        return;
    }
    parallel = false;
    const Real x = (Real(l1.b) * l2.c - Real(l1.c) * l2.b) / det;
    const Real y = (Real(l1.c) * l2.a - Real(l1.a) * l2.c) / det;
    point = {static_cast<float>(x), static_cast<float>(y)};
    // Adding 0.5 and cutting toward zero turns 1.5 into 2 and -1.7 into -1.
    pixel = {SaturatingTrunc(x + Real(0.5)), SaturatingTrunc(y + Real(0.5))};
}

bool CQuadrangle::GetVanishingLine(CLine2D& out) const {
    auto line = [](const TCPoint<float>& u, const TCPoint<float>& v) { return CLine2D(u.x, u.y, v.x, v.y, kTolerance); };
    TCPoint<float> v1, v2;
    const bool meet = IntersectLines(v1, line(p[0], p[1]), line(p[2], p[3]), kTolerance);
    IntersectLines(v2, line(p[0], p[3]), line(p[1], p[2]), kTolerance);
    // With P0P1 and P2P3 parallel, the line runs through v2 in the direction of P0P1.
    out = meet ? line(v2, v1) : line(v2, {v2.x + (p[1].x - p[0].x), v2.y + (p[1].y - p[0].y)});
    return meet;
}

void CIntLine2D::Set(int32_t x0, int32_t y0, int32_t x1, int32_t y1) noexcept {
    if (x0 == x1) {
        a = 1;
        b = 0;
        c = Wrap(0u - U(x0));
        return;
    }
    // Unsigned arithmetic wraps, where signed overflow would be undefined.
    a = Wrap(U(y0) - U(y1));
    b = Wrap(U(x1) - U(x0));
    c = Wrap((U(y1) - U(y0)) * U(x0) - (U(x1) - U(x0)) * U(y0));
}

bool CIntLine2D::Intersect(TCPoint<int32_t>& out, const CIntLine2D& o) const noexcept {
    const uint32_t ab = U(a) * U(o.b), ba = U(o.a) * U(b);
    if (ab == ba) return false;
    const int64_t det = Wrap(ab - ba);
    const int64_t nx = Wrap(U(b) * U(o.c) - U(o.b) * U(c));
    const int64_t ny = Wrap(U(o.a) * U(c) - U(a) * U(o.c));
    // Results are in 1/64 units. Lines (1, 3, 0) and (1, 0, -1) give det -3, nx -3 and ny 1, so x
    // is 64 and y is 64 / -3 = -21. In 64 bits the product cannot overflow.
    out.x = static_cast<int32_t>(nx * 64 / det);
    out.y = static_cast<int32_t>(ny * 64 / det);
    return true;
}

}  // namespace kwlib

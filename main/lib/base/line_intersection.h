// Straight lines in the plane and their meeting points: float lines a x + b y + c = 0 with the
// intersection record the geometry code reads, the vanishing line of a quadrangle, and integer
// lines whose intersection comes in 26.6 fixed point.
#pragma once

#include <cstdint>

namespace kwlib {

template <class T>
struct TCPoint {
    T x{};
    T y{};
    friend bool operator==(const TCPoint&, const TCPoint&) = default;
};

// v truncated toward zero; values beyond 32 bits (and NaN) saturate instead of overflowing.
int32_t SaturatingTrunc(long double v) noexcept;

// a x + b y + c = 0.
struct CLine2D {
    float a = 0;
    float b = 0;
    float c = 0;

    CLine2D() = default;
    CLine2D(float a_, float b_, float c_) : a(a_), b(b_), c(c_) {}
    // The line through two points; vertical (1, 0, -x1) when |x1 - x2| < tolerance.
    CLine2D(float x1, float y1, float x2, float y2, float tolerance);
};

// False (the point untouched) when |a1 b2 - b1 a2| < tolerance.
bool IntersectLines(TCPoint<float>& out, const CLine2D& first, const CLine2D& second, float tolerance);

class CLineIntersection {
public:
    static constexpr float kParallelLimit = 1e-6f;

    // Sets `parallel` and, accordingly, either `direction` or `point` and `pixel`.
    void Calculate(const CLine2D& first, const CLine2D& second);

    bool parallel = false;
    TCPoint<float> direction;  // (-b1, a1), along the first line
    TCPoint<float> point;
    TCPoint<int32_t> pixel;  // point + 0.5, truncated toward zero
};

// Four corners in outline order.
struct CQuadrangle {
    TCPoint<float> p[4];

    // The line through the meeting points of the opposite sides; when P0P1 and P2P3 are
    // parallel, the line through the other meeting point parallel to P0P1. Returns whether
    // P0P1 and P2P3 meet.
    bool GetVanishingLine(CLine2D& out) const;
};

struct CSegment {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
};

// a x + b y + c = 0 on integers; all arithmetic wraps modulo 2^32.
struct CIntLine2D {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;

    void Set(int32_t x0, int32_t y0, int32_t x1, int32_t y1) noexcept;
    void Set(const CSegment& s) noexcept { Set(s.x0, s.y0, s.x1, s.y1); }
    // The meeting point in 1/64 units (truncated toward zero); false, `out` untouched, for
    // parallel or identical lines.
    bool Intersect(TCPoint<int32_t>& out, const CIntLine2D& other) const noexcept;
};

}  // namespace kwlib

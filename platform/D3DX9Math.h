#pragma once
// Stand-in for the D3DX math types the drawing code passes around: the two-, three- and
// four-float vectors (D3DXVECTOR2/3/4), with the component-wise arithmetic D3DX gives them and the
// two-float helpers the overlays call. Arithmetic is single precision, as D3DX's.

#include <cmath>

namespace kw {

struct D3DXVECTOR2 {
    float x = 0;
    float y = 0;
    friend D3DXVECTOR2 operator+(D3DXVECTOR2 a, D3DXVECTOR2 b) { return {a.x + b.x, a.y + b.y}; }
    friend D3DXVECTOR2 operator-(D3DXVECTOR2 a, D3DXVECTOR2 b) { return {a.x - b.x, a.y - b.y}; }
    friend D3DXVECTOR2 operator*(D3DXVECTOR2 a, float s) { return {a.x * s, a.y * s}; }
    friend bool operator==(const D3DXVECTOR2&, const D3DXVECTOR2&) = default;
};

struct D3DXVECTOR3 {
    float x = 0;
    float y = 0;
    float z = 0;
    friend bool operator==(const D3DXVECTOR3&, const D3DXVECTOR3&) = default;
};

struct D3DXVECTOR4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;
    friend D3DXVECTOR4 operator+(D3DXVECTOR4 a, D3DXVECTOR4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
    friend D3DXVECTOR4 operator-(D3DXVECTOR4 a, D3DXVECTOR4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
    friend D3DXVECTOR4 operator*(D3DXVECTOR4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
    friend bool operator==(const D3DXVECTOR4&, const D3DXVECTOR4&) = default;
};

inline float D3DXVec2Length(D3DXVECTOR2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline float D3DXVec2Dot(D3DXVECTOR2 a, D3DXVECTOR2 b) { return a.x * b.x + a.y * b.y; }
// The z of the three-dimensional cross product.
inline float D3DXVec2CCW(D3DXVECTOR2 a, D3DXVECTOR2 b) { return a.x * b.y - a.y * b.x; }
// The unit vector; a zero vector stays zero (D3DX gives zero as well).
inline D3DXVECTOR2 D3DXVec2Normalize(D3DXVECTOR2 v) {
    const float l = D3DXVec2Length(v);
    return l > 0 ? D3DXVECTOR2{v.x / l, v.y / l} : D3DXVECTOR2{};
}
// The Catmull-Rom spline through v1 (s = 0) and v2 (s = 1) with v0 and v3 as neighbours.
inline D3DXVECTOR2 D3DXVec2CatmullRom(D3DXVECTOR2 v0, D3DXVECTOR2 v1, D3DXVECTOR2 v2, D3DXVECTOR2 v3, float s) {
    const float s2 = s * s;
    const float s3 = s2 * s;
    auto c = [&](float p0, float p1, float p2, float p3) {
        return 0.5f * (2.0f * p1 + (-p0 + p2) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s2 +
                       (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * s3);
    };
    return {c(v0.x, v1.x, v2.x, v3.x), c(v0.y, v1.y, v2.y, v3.y)};
}

}  // namespace kw

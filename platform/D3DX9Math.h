/*
 * Vector and matrix arithmetic, all of it inline. The pointer forms compute their result from the
 * inputs before writing to out, so out may name one of the inputs, and they return out so that
 * calls can be nested. The value forms forward to the pointer forms and hold no arithmetic of
 * their own. Matrices are built from a zeroed or identity matrix, combined with the product
 * operator, and then applied to points by the TransformCoord functions, which end with the
 * division by w.
 */
#pragma once
// Stand-in for the D3DX math the drawing code uses: two-, three- and four-float vectors, the 4x4
// matrix of row vectors (v' = v * M, translation in the fourth row) and the helpers over them, as
// D3DX defines them.

#include <cmath>

#include "platform/D3D9Types.h"

namespace kw {

struct D3DXVECTOR2 {
    float x = 0;
    float y = 0;
    friend D3DXVECTOR2 operator+(D3DXVECTOR2 a, D3DXVECTOR2 b) { return {a.x + b.x, a.y + b.y}; }
    friend D3DXVECTOR2 operator-(D3DXVECTOR2 a, D3DXVECTOR2 b) { return {a.x - b.x, a.y - b.y}; }
    friend D3DXVECTOR2 operator*(D3DXVECTOR2 a, float s) { return {a.x * s, a.y * s}; }
    friend D3DXVECTOR2 operator*(float s, D3DXVECTOR2 a) { return {a.x * s, a.y * s}; }
    friend D3DXVECTOR2 operator/(D3DXVECTOR2 a, float s) { return {a.x / s, a.y / s}; }
    D3DXVECTOR2 operator-() const { return {-x, -y}; }
    D3DXVECTOR2& operator+=(D3DXVECTOR2 b) { return *this = *this + b; }
    D3DXVECTOR2& operator-=(D3DXVECTOR2 b) { return *this = *this - b; }
    D3DXVECTOR2& operator*=(float s) { return *this = *this * s; }
    friend bool operator==(const D3DXVECTOR2&, const D3DXVECTOR2&) = default;
};

// Derives from D3DVECTOR, so it can be passed where the plain struct is expected. The three-float
// constructor is what lets the operators return brace lists. Equality spells out the inherited
// fields, because a defaulted comparison would need the base struct to be comparable too.
struct D3DXVECTOR3 : D3DVECTOR {
    D3DXVECTOR3() = default;
    D3DXVECTOR3(float ax, float ay, float az) : D3DVECTOR{ax, ay, az} {}
    friend D3DXVECTOR3 operator+(D3DXVECTOR3 a, D3DXVECTOR3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend D3DXVECTOR3 operator-(D3DXVECTOR3 a, D3DXVECTOR3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend D3DXVECTOR3 operator*(D3DXVECTOR3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend bool operator==(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

struct D3DXVECTOR4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend D3DXVECTOR4 operator+(D3DXVECTOR4 a, D3DXVECTOR4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
    friend D3DXVECTOR4 operator-(D3DXVECTOR4 a, D3DXVECTOR4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
    friend D3DXVECTOR4 operator*(D3DXVECTOR4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
    friend bool operator==(const D3DXVECTOR4&, const D3DXVECTOR4&) = default;
};

struct D3DXMATRIX : D3DMATRIX {
    D3DXMATRIX() = default;
    D3DXMATRIX(const D3DMATRIX& m) : D3DMATRIX(m) {}  // NOLINT: implicit, as D3DX converts
    float& operator()(int row, int col) { return m[row][col]; }
    float operator()(int row, int col) const { return m[row][col]; }
    // Row i of a times column j of b. For a row vector, v * (a * b) equals (v * a) * b, so the
    // left matrix acts first. Scaling by 2 and then moving by 10 keeps 10 in the fourth row; the
    // reverse order gives 20 there.
    friend D3DXMATRIX operator*(const D3DXMATRIX& a, const D3DXMATRIX& b) {
        D3DXMATRIX r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
                r.m[i][j] = s;
            }
        return r;
    }
};

// A colour of four floats, converting to and from ARGB.
struct D3DXCOLOR {
    float r = 0, g = 0, b = 0, a = 0;
    D3DXCOLOR() = default;
    D3DXCOLOR(float ar, float ag, float ab, float aa) : r(ar), g(ag), b(ab), a(aa) {}
    // Alpha sits in the top byte, followed by red, green and blue. Dividing by 255 makes a full
    // byte exactly 1, so 0x80FF0000 gives red 1 and alpha 128/255.
    explicit D3DXCOLOR(D3DCOLOR c)
        : r(((c >> 16) & 255) / 255.f), g(((c >> 8) & 255) / 255.f), b((c & 255) / 255.f), a((c >> 24) / 255.f) {}
    // Each channel clamped to 0..1, then Trunc(c * 255 + 0.5).
    explicit operator D3DCOLOR() const {
        // Clamping has to come before the conversion: a channel above 1 would otherwise spill into
        // the bits of its neighbour. 0.5 gives 127.5 + 0.5 = 128, and 2.0 gives 255. The outer
        // cast makes the later shifts work on a D3DCOLOR, not on an int whose sign bit alpha would
        // reach.
        auto byte = [](float v) { return static_cast<D3DCOLOR>(static_cast<int>((v < 0 ? 0 : v > 1 ? 1 : v) * 255.f + 0.5f)); };
        return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
    }
};

inline float D3DXVec2Length(const D3DXVECTOR2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }
inline float D3DXVec2LengthSq(const D3DXVECTOR2* v) { return v->x * v->x + v->y * v->y; }
inline float D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->x + a->y * b->y; }
// The z of the cross product: positive when b turns counter-clockwise from a.
inline float D3DXVec2CCW(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->y - a->y * b->x; }
// A zero vector normalises to zero.
inline D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v) {
    // Testing the length avoids 0/0. A vector so short that its squares underflow to zero also
    // comes out as zero. (3, 4) has length 5 and gives (0.6, 0.8).
    float l = D3DXVec2Length(v);
    *out = l > 0 ? D3DXVECTOR2{v->x / l, v->y / l} : D3DXVECTOR2{};
    return out;
}
inline D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b, float s) {
    *out = {a->x + s * (b->x - a->x), a->y + s * (b->y - a->y)};
    return out;
}
// The Catmull-Rom spline through v1 (s = 0) and v2 (s = 1), v0 and v3 its neighbours.
inline D3DXVECTOR2* D3DXVec2CatmullRom(D3DXVECTOR2* out, const D3DXVECTOR2* v0, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2,
                                       const D3DXVECTOR2* v3, float s) {
    float s2 = s * s, s3 = s2 * s;
    // Evaluates the cubic for one coordinate. At s = 0 just 2 * p1 is left, and at s = 1 the terms
    // sum to 2 * p2, so the halving returns the inner points themselves. The slope is (p2 - p0) /
    // 2 at the start and (p3 - p1) / 2 at the end, which makes neighbouring segments join
    // smoothly.
    auto f = [&](float p0, float p1, float p2, float p3) {
        return 0.5f * (2 * p1 + (-p0 + p2) * s + (2 * p0 - 5 * p1 + 4 * p2 - p3) * s2 + (-p0 + 3 * p1 - 3 * p2 + p3) * s3);
    };
    *out = {f(v0->x, v1->x, v2->x, v3->x), f(v0->y, v1->y, v2->y, v3->y)};
    return out;
}
// (x, y, 0, 1) * M, divided by the resulting w.
// Value forms of the two-float helpers, for drawing code that computes with vectors by value.
inline float D3DXVec2Length(D3DXVECTOR2 v) { return D3DXVec2Length(&v); }
// Passing addresses selects the pointer overload, so this does not call itself.
inline float D3DXVec2Dot(D3DXVECTOR2 a, D3DXVECTOR2 b) { return D3DXVec2Dot(&a, &b); }
inline float D3DXVec2CCW(D3DXVECTOR2 a, D3DXVECTOR2 b) { return D3DXVec2CCW(&a, &b); }
inline D3DXVECTOR2 D3DXVec2Normalize(D3DXVECTOR2 v) {
    D3DXVECTOR2 out;
    D3DXVec2Normalize(&out, &v);
    return out;
}
inline D3DXVECTOR2 D3DXVec2CatmullRom(D3DXVECTOR2 v0, D3DXVECTOR2 v1, D3DXVECTOR2 v2, D3DXVECTOR2 v3, float s) {
    D3DXVECTOR2 out;
    D3DXVec2CatmullRom(&out, &v0, &v1, &v2, &v3, s);
    return out;
}

// The point has z = 0, so the third row of the matrix drops out; its implied fourth component of 1
// brings in the translation row.
inline D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DMATRIX* m) {
    float x = v->x * m->m[0][0] + v->y * m->m[1][0] + m->m[3][0];
    float y = v->x * m->m[0][1] + v->y * m->m[1][1] + m->m[3][1];
    float w = v->x * m->m[0][3] + v->y * m->m[1][3] + m->m[3][3];
    // A zero w is replaced by 1, which leaves x and y undivided instead of infinite or NaN. For a
    // matrix made of scaling, rotation and translation, w is already 1.
    if (w == 0) w = 1;
    *out = {x / w, y / w};
    return out;
}
inline D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DMATRIX* m) {
    float r[4];
    // The four components are collected first because the fourth one divides the other three.
    for (int c = 0; c < 4; ++c) r[c] = v->x * m->m[0][c] + v->y * m->m[1][c] + v->z * m->m[2][c] + m->m[3][c];
    if (r[3] == 0) r[3] = 1;
    *out = {r[0] / r[3], r[1] / r[3], r[2] / r[3]};
    return out;
}
inline float D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }

// Assigning a value-initialised matrix clears whatever out held, so the loop has to write the
// diagonal alone.
inline D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
    *out = D3DXMATRIX();
    for (int i = 0; i < 4; ++i) out->m[i][i] = 1;
    return out;
}
inline D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    *out = *a * *b;
    return out;
}
inline D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
    D3DXMatrixIdentity(out);
    out->m[3][0] = x, out->m[3][1] = y, out->m[3][2] = z;
    return out;
}
inline D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz) {
    *out = D3DXMATRIX();
    // The last diagonal element must be set as well: starting from zeros, it would otherwise make
    // w zero for each point transformed.
    out->m[0][0] = sx, out->m[1][1] = sy, out->m[2][2] = sz, out->m[3][3] = 1;
    return out;
}
// Rotation about z by angle radians (counter-clockwise in a y-up system).
inline D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
    D3DXMatrixIdentity(out);
    float c = std::cos(angle), s = std::sin(angle);
    // The minus sign belongs in the second row because vectors are rows. At a quarter turn (1, 0)
    // picks up the first row and becomes (0, 1); with the signs swapped it would turn the other
    // way.
    out->m[0][0] = c, out->m[0][1] = s, out->m[1][0] = -s, out->m[1][1] = c;
    return out;
}
// The left-handed orthographic projection of the box l..r, b..t, zn..zf onto -1..1, -1..1, 0..1.
inline D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
    D3DXMatrixIdentity(out);
    // The box must have extent on each axis, since r - l, t - b and zf - zn are divisors. Top may
    // be smaller than bottom, which flips y.
    out->m[0][0] = 2 / (r - l), out->m[1][1] = 2 / (t - b), out->m[2][2] = 1 / (zf - zn);
    // The offsets carry their sign in the reversed divisors. For l = 0 and r = 640 the x offset is
    // 640 / -640 = -1, so x = 640 lands on 640 * 2 / 640 - 1 = 1.
    out->m[3][0] = (l + r) / (l - r), out->m[3][1] = (t + b) / (b - t), out->m[3][2] = zn / (zn - zf);
    return out;
}
inline D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
    // Filled separately because writing straight into out would destroy elements still to be read
    // when out is m.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
    *out = r;
    return out;
}

}  // namespace kw

#pragma once
// Stand-in for the one D3DX math type the drawing code passes around: the two-float vector
// (D3DXVECTOR2), with the component-wise arithmetic D3DX gives it.

namespace kw {

struct D3DXVECTOR2 {
    float x = 0;
    float y = 0;
    friend D3DXVECTOR2 operator+(D3DXVECTOR2 a, D3DXVECTOR2 b) { return {a.x + b.x, a.y + b.y}; }
    friend D3DXVECTOR2 operator-(D3DXVECTOR2 a, D3DXVECTOR2 b) { return {a.x - b.x, a.y - b.y}; }
    friend D3DXVECTOR2 operator*(D3DXVECTOR2 a, float s) { return {a.x * s, a.y * s}; }
    friend bool operator==(const D3DXVECTOR2&, const D3DXVECTOR2&) = default;
};

}  // namespace kw

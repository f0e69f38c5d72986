#pragma once
// The vertex records of screen drawing: a pre-transformed screen vertex (position with reciprocal
// w, ARGB colour, one texture coordinate; FVF XYZRHW | DIFFUSE | TEX1, 28 bytes), and vertices
// the caller's transform places (position, colour, a texture coordinate of two components, 24
// bytes, or of three, 28 bytes).

#include <cstdint>

namespace kw {

struct TKWScreenVertex {
    float x = 0;
    float y = 0;
    float z = 0;
    float rhw = 1;
    uint32_t color = 0;
    float u = 0;
    float v = 0;
};
static_assert(sizeof(TKWScreenVertex) == 28);

inline constexpr uint32_t kScreenVertexFVF = 0x144;

struct TKWScreenVertex_T {
    float x = 0;
    float y = 0;
    float z = 0;
    uint32_t color = 0;
    float u = 0;
    float v = 0;
};
static_assert(sizeof(TKWScreenVertex_T) == 24);

struct TKWScreenVertex_T3 {
    float x = 0;
    float y = 0;
    float z = 0;
    uint32_t color = 0;
    float u = 0;
    float v = 0;
    float w = 0;
};
static_assert(sizeof(TKWScreenVertex_T3) == 28);

}  // namespace kw

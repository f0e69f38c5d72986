/*
 * Checks the spline, the matrix order, the projection and the colour conversion against values
 * worked out by hand, with exact comparison where the arithmetic allows it.
 */
#include "platform/D3DX9Math.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(D3DX9Math, CatmullRomPassesThroughItsInnerPointsAndTheirTangent) {
    D3DXVECTOR2 p0{0, 0}, p1{1, 2}, p2{3, 3}, p3{6, 2}, out;
    EXPECT_EQ(*D3DXVec2CatmullRom(&out, &p0, &p1, &p2, &p3, 0), p1);
    EXPECT_EQ(*D3DXVec2CatmullRom(&out, &p0, &p1, &p2, &p3, 1), p2);
    // at the middle: (-p0 + 9 p1 + 9 p2 - p3) / 16
    D3DXVec2CatmullRom(&out, &p0, &p1, &p2, &p3, 0.5f);
    // The outer points weigh -1 and the inner ones 9, so x is 30 / 16 = 1.875.
    EXPECT_FLOAT_EQ(out.x, (9 * 1 + 9 * 3 - 6) / 16.f);
    EXPECT_FLOAT_EQ(out.y, (9 * 2 + 9 * 3 - 2) / 16.f);
}

TEST(D3DX9Math, RowVectorTransformsComposeLeftToRight) {
    D3DXMATRIX s, t, r, m;
    D3DXMatrixScaling(&s, 2, 3, 1);
    D3DXMatrixTranslation(&t, 10, 20, 0);
    D3DXMatrixMultiply(&m, &s, &t);  // scale first, then move
    D3DXVECTOR2 v{1, 1}, out;
    // 1 * 2 + 10 = 12 and 1 * 3 + 20 = 23. Moving first would give (22, 63).
    EXPECT_EQ(*D3DXVec2TransformCoord(&out, &v, &m), (D3DXVECTOR2{12, 23}));
    D3DXMatrixRotationZ(&r, 3.14159265f / 2);
    D3DXVECTOR2 x{1, 0};
    D3DXVec2TransformCoord(&out, &x, &r);
    // The float cosine of a rounded quarter turn is not exactly zero, hence the tolerance.
    EXPECT_NEAR(out.x, 0, 1e-6);  // x turns towards y
    EXPECT_NEAR(out.y, 1, 1e-6);
}

TEST(D3DX9Math, OrthographicProjectionMapsTheBoxOntoClipSpace) {
    D3DXMATRIX m;
    // Passing bottom 480 and top 0 puts screen y = 0 at clip y = 1.
    D3DXMatrixOrthoOffCenterLH(&m, 0, 640, 480, 0, 0, 1);  // y down, as the screen
    D3DXVECTOR3 a(0, 0, 0), b(640, 480, 1), out;
    D3DXVec3TransformCoord(&out, &a, &m);
    EXPECT_FLOAT_EQ(out.x, -1);
    EXPECT_FLOAT_EQ(out.y, 1);
    EXPECT_FLOAT_EQ(out.z, 0);
    D3DXVec3TransformCoord(&out, &b, &m);
    EXPECT_FLOAT_EQ(out.x, 1);
    EXPECT_FLOAT_EQ(out.y, -1);
    EXPECT_FLOAT_EQ(out.z, 1);
}

TEST(D3DX9Math, FloatColoursBecomeBytesByClampingAndRounding) {
    EXPECT_EQ(D3DCOLOR(D3DXCOLOR(1.0f, 0, 0, 0.5f)), 0x80FF0000u);
    EXPECT_EQ(D3DCOLOR(D3DXCOLOR(0, 200 / 255.f, 0, 96 / 255.f)), 0x6000C800u);
    // 2.0 clamps to FF, -1.0 to 00, and 0.5 rounds up to 80.
    EXPECT_EQ(D3DCOLOR(D3DXCOLOR(2.0f, -1.0f, 0.5f, 1.0f)), 0xFFFF0080u);
    D3DXVECTOR2 z{0, 0}, n;
    EXPECT_EQ(*D3DXVec2Normalize(&n, &z), z);
}

}  // namespace
}  // namespace kw

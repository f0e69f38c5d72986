/*
 * Draws the primitives on a device and checks them from two sides: the pixels of the finished
 * picture, and the device calls recorded while drawing. Frame runs a lambda and gives the picture.
 * Calls runs one and gives its recorded calls, which Draws narrows to the draws, and VerticesOf
 * turns a draw's bytes back into vertices. Device state such as the bound texture, depth value,
 * vertex format and blending carries over from one call to the next inside a test, so set-up lines
 * must stay ahead of the draws that rely on them.
 */
#include "sdk/visual/render/KWDirectXPrimitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sdk/visual/render/KWDirectXDrawTest.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {
namespace {

using testing::TPicture;

// Colours are 0xAARRGGBB and opaque, so a pixel can be compared for equality without blending.
// BLACK doubles as the background that untouched pixels are expected to show.
constexpr uint32_t RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, WHITE = 0xFFFFFFFF, BLACK = 0xFF000000;

class Primitives : public testing::TDrawTest {};

// Only meaningful for draws made with TKWScreenVertex: the vertex count is the byte count divided
// by that type's size, so bytes of another vertex type would be misread without an error.
std::vector<TKWScreenVertex> VerticesOf(const TKWD3D9Call& ACall) {
    std::vector<TKWScreenVertex> v(ACall.Vertices.size() / sizeof(TKWScreenVertex));
    memcpy(v.data(), ACall.Vertices.data(), v.size() * sizeof(TKWScreenVertex));
    return v;
}

TEST_F(Primitives, AWidthLineIsTwiceItsWidthAcrossAndTheThinLineUnbindsTheTexture) {
    struct Case {
        D3DXVECTOR2 a, b;
        float width;
        // Twice the width, because the top and left edges count and the bottom and right ones do
        // not: width 3 around y = 20 spans 17 to 23 and lights rows 17 to 22, six of them. Width 0
        // takes the one-pixel path.
        int across;  // lit pixels across the line's middle
    } cases[] = {{{8, 20}, {56, 20}, 3, 6}, {{30, 4}, {30, 60}, 5, 10}, {{8, 40}, {56, 40}, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        TPicture p = Frame([&] { RenderLine(*Dx, c.a, c.b, RED, c.width); });
        // The scan runs across the line, down column 32 for a horizontal one and along row 32 for
        // a vertical one. The segments must therefore pass through 32 and be parallel to an axis.
        const bool horizontal = c.a.y == c.b.y;
        int across = 0;
        for (uint32_t i = 0; i < 64; ++i) across += (horizontal ? p.At(32, i) : p.At(i, 32)) == RED;
        EXPECT_EQ(across, c.across);
        // the lit band is centred on the segment
        const uint32_t line = uint32_t(horizontal ? c.a.y : c.a.x);
        EXPECT_EQ(horizontal ? p.At(32, line) : p.At(line, 32), RED);
    }
    // the recorded quad: four pre-transformed vertices at +-W along the normal, fan of two
    auto draws = Draws(Calls([&] { RenderLine(*Dx, {10, 10}, {20, 10}, GREEN, 2.0f); }));
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].FVF, kScreenVertexFVF);
    EXPECT_EQ(draws[0].Args[0], uint32_t(D3DPT_TRIANGLEFAN));
    EXPECT_EQ(draws[0].Args[1], 2u);
    auto v = VerticesOf(draws[0]);
    ASSERT_EQ(v.size(), 4u);
    // Each row is x, y, u, v. The line runs along y = 10 with width 2, so the sides lie at 12 and
    // 8. The corners go start, end, end, start, which keeps the fan from crossing itself.
    const float want[4][4] = {{10, 12, 0, 0}, {20, 12, 1, 0}, {20, 8, 1, 1}, {10, 8, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, want[i][0]);
        EXPECT_FLOAT_EQ(v[i].y, want[i][1]);
        EXPECT_EQ(v[i].u, want[i][2]);
        EXPECT_EQ(v[i].v, want[i][3]);
        EXPECT_EQ(v[i].rhw, 1.0f);
        EXPECT_EQ(v[i].color, GREEN);
    }
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), D3DCULL_CCW);
    // width 0 unbinds a bound texture; a width line over one point draws nothing
    const int32_t tex = MakeTexture(1, 1, {WHITE});
    // Bound first, so that the null texture found below can only be the work of the thin line.
    Dx->SetTextureID(tex);
    RenderLine(*Dx, {1, 1}, {5, 1}, RED, 0.0f);
    ComPtr<IDirect3DBaseTexture9> bound;
    Dx->D3DDevice()->GetTexture(0, bound.ReleaseAndGetAddressOf());
    EXPECT_FALSE(bound);
    // Coinciding ends give no direction to take a normal from; both overloads with a width have to
    // stop before drawing.
    EXPECT_TRUE(Draws(Calls([&] {
                    RenderLine(*Dx, {5, 5}, {5, 5}, RED, 3.0f);
                    RenderLine(*Dx, {5, 5}, {5, 5}, RED, BLUE, 3.0f);
                })).empty());
}

TEST_F(Primitives, RectanglesOutlineWholePixelsInwards) {
    struct Case {
        TKWDXRect rect;
        uint8_t width;
        // Inclusive pixels. In the first case 10.5 rounds down to 10, and 20.2 rounds up to 21 and
        // loses one, giving 20. The last case asks for nine outlines in a 4 x 3 pixel rectangle,
        // so the nesting has to end once the middle is filled.
        int l, t, r, b;  // the outermost outline's pixels
    } cases[] = {{{10.5f, 10.5f, 20.2f, 20.2f}, 1, 10, 10, 20, 20}, {{4, 6, 40, 30}, 3, 4, 6, 39, 29}, {{30, 30, 34, 33}, 9, 30, 30, 33, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.l);
        TPicture p = Frame([&] { RenderRect(*Dx, c.rect, WHITE, c.width); });
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool inside = x >= c.l && x <= c.r && y >= c.t && y <= c.b;
                // The number of the nested outline this pixel belongs to, 0 for the outermost.
                // With width 3 from x = 4, column 6 has depth 2 and is lit, while column 7 has
                // depth 3 and stays dark away from the other edges.
                const int depth = std::min({x - c.l, c.r - x, y - c.t, c.b - y});
                const bool want = inside && depth < c.width;
                ASSERT_EQ(p.At(uint32_t(x), uint32_t(y)) == WHITE, want) << x << "," << y;
            }
    }
    // the float-edge form: one-pixel lines on the edges, alpha switched off when asked
    Dx->SetAlphaTest(true);
    TPicture p = Frame([&] { RenderRect(*Dx, TKWDXRect(8, 8, 24, 16), GREEN, true); });
    EXPECT_EQ(RenderState(D3DRS_ALPHATESTENABLE), 0u);
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), 0u);
    // Both ends are included: this form draws on the float edges themselves, so the right edge is
    // at 24, where the whole-pixel form would put it at 23.
    for (int x = 8; x <= 24; ++x) EXPECT_EQ(p.At(uint32_t(x), 8), GREEN) << x;
    for (int y = 8; y <= 16; ++y) EXPECT_EQ(p.At(24, uint32_t(y)), GREEN) << y;
    EXPECT_EQ(p.At(16, 12), BLACK);
}

// Every pixel whose centre is clearly inside the circle is filled, none clearly outside; the
// outline stays within a pixel of the radius and goes all the way round.
void CheckCircle(const TPicture& APicture, float AX, float AY, float AR, uint32_t AFill, uint32_t ABorder) {
    // Counted so that a missing or broken outline fails, since the distance checks alone would
    // accept a circle without border pixels.
    int ringPixels = 0;
    for (uint32_t y = 0; y < APicture.Height; ++y)
        for (uint32_t x = 0; x < APicture.Width; ++x) {
            // Pixel centres are on whole numbers, so no half pixel is added. Between AR - 1 and AR
            // + 0.75 a pixel that is not border is left unchecked, because the circle is really a
            // polygon: with 20 segments and radius 24 its sides run up to 0.3 pixels inside the
            // true circle.
            const float d = std::hypot(float(x) - AX, float(y) - AY);
            const uint32_t c = APicture.At(x, y);
            if (c == ABorder) {
                ++ringPixels;
                ASSERT_LE(std::abs(d - AR), 1.0f) << x << "," << y;
            } else if (d < AR - 1.0f) {
                ASSERT_EQ(c, AFill) << x << "," << y;
            } else if (d > AR + 0.75f) {
                ASSERT_EQ(c, BLACK) << x << "," << y;
            }
        }
    // A diagonal one-pixel line lights only about 0.71 pixels per unit of length, hence the factor
    // 0.7. Radius 12 needs at least 52 border pixels.
    EXPECT_GE(ringPixels, int(2 * 3.14159f * AR * 0.7f));
}

TEST_F(Primitives, SuccessiveCirclesOfOtherRadiiAndCentresAreEachExact) {
    // Centre, radius and colours change from call to call, so geometry left over from an earlier
    // circle would show up as wrong pixels.
    CheckCircle(Frame([&] { RenderCircle(*Dx, {20, 24}, 12, RED, 0, true, WHITE); }), 20, 24, 12, RED, WHITE);
    CheckCircle(Frame([&] { RenderCircle(*Dx, {36, 30}, 24, BLUE, 0, true, GREEN); }), 36, 30, 24, BLUE, GREEN);
    CheckCircle(Frame([&] { RenderCircle(*Dx, {32, 32}, 20, 48, GREEN, 0, true, WHITE); }), 32, 32, 20, GREEN, WHITE);
    // the outline alone, at depth 1
    CheckCircle(Frame([&] { RenderCircleBorder(*Dx, {30, 34}, 16, WHITE); }), 30, 34, 16, BLACK, WHITE);
    auto draws = Draws(Calls([&] { RenderCircle(*Dx, {30, 30}, 10, RED, 0.25f, true, WHITE); }));
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].Args[0], uint32_t(D3DPT_TRIANGLEFAN));
    // A fan over 20 points makes 18 triangles. The outline needs a 21st vertex that repeats the
    // first, which gives the strip its 20 segments.
    EXPECT_EQ(draws[0].Args[1], 18u);
    EXPECT_EQ(draws[1].Args[0], uint32_t(D3DPT_LINESTRIP));
    EXPECT_EQ(draws[1].Args[1], 20u);
    for (const TKWScreenVertex& v : VerticesOf(draws[0])) EXPECT_EQ(v.z, 0.25f);
    EXPECT_TRUE(Draws(Calls([&] { RenderCircle(*Dx, {30, 30}, 10, 2, RED, 0, true, WHITE); })).empty());
    // a segment count from outside is bounded
    draws = Draws(Calls([&] { RenderCircle(*Dx, {30, 30}, 10, 2000000000, RED, 0, false, 0); }));
    ASSERT_EQ(draws.size(), 1u);
    // The count is cut to 4096 before the vertices are built: 4094 triangles here, and 4097
    // vertices from CreateCircle, whose extra one closes the outline.
    EXPECT_EQ(draws[0].Args[1], uint32_t(kMaxCircleSegments - 2));
    EXPECT_EQ(CreateCircle(5000).size(), size_t(kMaxCircleSegments + 1));
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), D3DCULL_CCW);
}

TEST_F(Primitives, PolygonsFillTheirInsideAndBadInputDrawsNothing) {
    // an L of six points; its fan would cover the notch, its triangulation does not
    const std::vector<TPoint> l = {{8, 8}, {24, 8}, {24, 40}, {56, 40}, {56, 56}, {8, 56}};
    // Four triangles that meet along shared edges without overlapping. Their areas 384 + 256 + 384
    // + 256 make 1280, the area of the L, so the test below can demand an exact match for each
    // pixel.
    const std::vector<uint16_t> tris = {0, 1, 5, 1, 2, 5, 2, 4, 5, 2, 3, 4};
    TPicture p = Frame([&] { RenderIndexedFilledPolygon(*Dx, l, tris, GREEN); });
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Half-open ranges follow the fill rule: pixels on a left or top edge belong to the
            // shape, those on a right or bottom edge do not.
            const bool in = (x >= 8 && x < 24 && y >= 8 && y < 56) || (x >= 8 && x < 56 && y >= 40 && y < 56);
            ASSERT_EQ(p.At(uint32_t(x), uint32_t(y)) == GREEN, in) << x << "," << y;
        }
    // a square both ways round: culling is off while filling and back to counter-clockwise after
    for (auto sq : {std::vector<TPoint>{{10, 10}, {30, 10}, {30, 30}, {10, 30}}, std::vector<TPoint>{{10, 10}, {10, 30}, {30, 30}, {30, 10}}}) {
        p = Frame([&] { RenderFilledPolygon(*Dx, sq, RED); });
        // 20 x 20 pixels, 10 to 29 in both directions. If culling stayed on, one of the two
        // windings would leave the picture empty.
        EXPECT_EQ(Lit(p, RED).size(), 400u);
        EXPECT_EQ(RenderState(D3DRS_CULLMODE), D3DCULL_CCW);
    }
    // the closed outline reaches back to the first point
    p = Frame([&] { RenderPolygon(*Dx, std::vector<TPoint>{{10, 10}, {40, 10}, {40, 40}, {10, 40}}, WHITE); });
    EXPECT_EQ(p.At(10, 25), WHITE);
    EXPECT_EQ(p.At(25, 10), WHITE);
    EXPECT_EQ(p.At(25, 25), BLACK);
    // per-vertex colours reach their corners
    p = Frame([&] { RenderColorFilledPolygon(*Dx, std::vector<TPoint>{{0, 0}, {64, 0}, {64, 64}, {0, 64}}, std::vector<uint32_t>{RED, GREEN, BLUE, WHITE}); });
    // The limits leave room for interpolation: pixel (62, 1) is slightly off its corner and has
    // about 61/64 of full green, 243 against the limit of 240.
    EXPECT_GT((p.At(1, 1) >> 16) & 0xFF, 0xF0u);
    EXPECT_GT((p.At(62, 1) >> 8) & 0xFF, 0xF0u);
    EXPECT_GT(p.At(62, 62) & 0xFF, 0xF0u);

    const std::vector<TPoint> two = {{1, 1}, {30, 30}};
    const std::vector<TPoint> tri = {{1, 1}, {30, 1}, {1, 30}};
    TKWScreenVertex sv[2];
    // One recording covers the whole list, so a failure tells that something was drawn but not by
    // which call. Each call breaks one precondition, such as two points for a polygon or four
    // indices for triangles.
    auto none = Draws(Calls([&] {
        RenderPolygon(*Dx, two, RED);
        RenderFilledPolygon(*Dx, two, RED);
        RenderFilledPolygon_T(*Dx, two, RED);
        RenderPolygon(*Dx, std::span<const TKWScreenVertex>(sv, 2), RED, true);
        RenderEmptyPolygon(*Dx, std::span<const TKWScreenVertex>(sv, 2), RED);
        RenderTexturedPolygon(*Dx, std::span<const TKWScreenVertex>(sv, 2), RED);
        RenderColorFilledPolygon(*Dx, tri, std::vector<uint32_t>{RED, RED});  // a colour short
        RenderIndexedFilledPolygon(*Dx, tri, std::vector<uint16_t>{0, 1, 2, 0}, RED);
        RenderIndexedFilledPolygon(*Dx, tri, std::vector<uint16_t>{0, 1, 3}, RED);  // beyond the points
        RenderIndexedFilledPolygon(*Dx, two, std::vector<uint16_t>{0, 1, 1}, RED);
        RenderTexturedRect(*Dx, TKWDXRect(0, 0, 4, 4), std::vector<uint32_t>{RED, RED, RED});
        RenderArrow(*Dx, std::vector<D3DXVECTOR2>(7), RED, RED);
        RenderDirection(*Dx, {3, 3}, {3, 3}, RED, RED, 4);
        RenderPolyline(*Dx, std::vector<D3DXVECTOR2>{{1, 1}}, RED);
    }));
    EXPECT_TRUE(none.empty());
}

TEST_F(Primitives, ScreenVertexPolygonsKeepTheirVerticesAndRestoreCulling) {
    const int32_t tex = MakeTexture(1, 1, {WHITE});
    // Red along the top and blue along the bottom, so the fill shows whether the vertices kept
    // their colours. The white texel leaves them unchanged when it modulates them.
    std::vector<TKWScreenVertex> q = {{8, 8, 0, 1, RED, 0, 0}, {40, 8, 0, 1, RED, 1, 0}, {40, 40, 0, 1, BLUE, 1, 1}, {8, 40, 0, 1, BLUE, 0, 1}};
    for (bool border : {false, true}) {
        // Bound again on each pass because the bordered form unbinds it.
        Dx->SetTextureID(tex);
        TPicture p = Frame([&] { RenderPolygon(*Dx, q, GREEN, border); });
        EXPECT_EQ(RenderState(D3DRS_CULLMODE), D3DCULL_CCW);
        EXPECT_EQ(p.At(8, 24) == GREEN, border);
        // the fill keeps the vertices' own colours
        EXPECT_GT((p.At(24, 10) >> 16) & 0xFF, 0xE0u);
        EXPECT_GT(p.At(24, 38) & 0xFF, 0xE0u);
    }
    // the textured fan takes one colour and z = DepthValue
    Dx->SetDepthValue(0.5f);
    auto draws = Draws(Calls([&] { RenderTexturedPolygon(*Dx, q, WHITE); }));
    // Put back before the ASSERTs, which leave the test at once when they fail.
    Dx->SetDepthValue(0);
    ASSERT_EQ(draws.size(), 1u);
    auto v = VerticesOf(draws[0]);
    ASSERT_EQ(v.size(), 4u);
    // The source vertex is blue with z = 0, so white and 0.5 must come from the call, while u = 1
    // must come from the vertex.
    EXPECT_EQ(v[2].color, WHITE);
    EXPECT_EQ(v[2].z, 0.5f);
    EXPECT_EQ(v[2].u, 1.0f);
}

TEST_F(Primitives, DirectionsAndArrowsFillTheirOutline) {
    D3DXVECTOR2 pts[8];
    // CreateDirection fills seven points. RenderArrow wants eight, so the first is repeated to
    // close the outline.
    ASSERT_TRUE(CreateDirection({8, 32}, {56, 32}, 4, std::span(pts, 7)));
    pts[7] = pts[0];
    std::vector<TPoint> outline;
    // PointInPolyEx works on whole-number points, so this outline can be half a pixel off the
    // drawn one. That is why the loop below judges only pixels clearly inside or clearly outside
    // and skips the band between.
    for (int i = 0; i < 7; ++i) outline.push_back({int32_t(std::lround(pts[i].x)), int32_t(std::lround(pts[i].y))});
    for (int pass = 0; pass < 2; ++pass) {
        TPicture p = Frame([&] {
            if (pass == 0) {
                RenderDirection(*Dx, {8, 32}, {56, 32}, RED, WHITE, 4);
            } else {
                RenderArrow(*Dx, pts, RED, WHITE);
            }
        });
        int inside = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // well inside the shape (every neighbour inside too): the fill colour or the border
                bool deep = true;
                // A pixel is deep when its whole 3 x 3 neighbourhood is inside. White is accepted
                // there too, because the border may reach inwards.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) deep = deep && PointInPolyEx(outline, x + dx, y + dy);
                const uint32_t c = p.At(uint32_t(x), uint32_t(y));
                if (deep) {
                    ++inside;
                    ASSERT_TRUE(c == RED || c == WHITE) << x << "," << y;
                } else if (!PointInPolyEx(outline, x, y)) {
                    bool near = false;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) near = near || PointInPolyEx(outline, x + dx, y + dy);
                    if (!near) {
                        ASSERT_EQ(c, BLACK) << x << "," << y;
                    }
                }
            }
        // Without this, an outline that contained no deep pixels would pass the fill check without
        // testing it.
        EXPECT_GT(inside, 100);
    }
    auto draws = Draws(Calls([&] { RenderDirection(*Dx, {8, 32}, {56, 32}, RED, WHITE, 4); }));
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].Name, "DrawIndexedPrimitiveUP");
    EXPECT_EQ(draws[0].Args[0], uint32_t(D3DPT_TRIANGLELIST));
    EXPECT_EQ(draws[0].Args[1], 5u);
    // Five triangles for seven points: two cover the quad 0, 1, 5, 6, and three meeting at point 3
    // cover points 1 to 5. Both groups share the edge from 1 to 5. The fill takes seven vertices;
    // only the outline takes the closing eighth.
    EXPECT_EQ(draws[0].Indices, (std::vector<uint32_t>{0, 6, 5, 0, 5, 1, 2, 1, 3, 3, 1, 5, 3, 5, 4}));
    EXPECT_EQ(draws[0].Vertices.size(), 7 * sizeof(TKWScreenVertex));
    EXPECT_EQ(draws[1].Args[0], uint32_t(D3DPT_LINESTRIP));
    EXPECT_EQ(draws[1].Args[1], 7u);
    auto outlineVertices = VerticesOf(draws[1]);
    EXPECT_EQ(outlineVertices.back().x, outlineVertices.front().x);
    EXPECT_EQ(outlineVertices.back().y, outlineVertices.front().y);
}

TEST_F(Primitives, TexturedRectsMapTheTextureCornersAndColours) {
    // Texels run row by row: red and green on top, blue and white below.
    const int32_t tex = MakeTexture(2, 2, {RED, GREEN, BLUE, WHITE});
    // Filtering is off so that a pixel near a corner shows one texel exactly and not a blend of
    // neighbours.
    Dx->SetFilter(false);
    Dx->SetTextureID(tex);
    TPicture p = Frame([&] { RenderTexturedRect(*Dx, TKWDXRect(0, 0, 64, 64), WHITE); });
    EXPECT_EQ(p.At(1, 1), RED);
    EXPECT_EQ(p.At(62, 1), GREEN);
    EXPECT_EQ(p.At(1, 62), BLUE);
    EXPECT_EQ(p.At(62, 62), WHITE);
    // a rectangle on pixel centres covers left to right - 1
    p = Frame([&] { RenderTexturedRect(*Dx, TKWDXRect(10, 12, 20, 30), WHITE, TKWDXRect(0.5f, 0.5f, 1, 1)); });
    // Texture coordinates from 0.5 to 1 pick the white texel alone, so counting white pixels
    // measures the rectangle: 20 - 10 by 30 - 12, with (19, 29) the last one lit.
    EXPECT_EQ(Lit(p, WHITE).size(), 10u * 18u);
    EXPECT_EQ(p.At(10, 12), WHITE);
    EXPECT_EQ(p.At(19, 29), WHITE);
    p = Frame([&] { RenderTexturedRect(*Dx, TKWDXRect(0, 0, 64, 64), WHITE, {1, 1}, {0, 1}, {0, 0}, {1, 0}); });  // turned half round
    EXPECT_EQ(p.At(1, 1), WHITE);
    EXPECT_EQ(p.At(62, 62), RED);
    // corner colours modulate the texel; the flat form unbinds the texture
    p = Frame([&] { RenderTexturedRect(*Dx, TKWDXRect(0, 0, 64, 64), std::vector<uint32_t>{WHITE, WHITE, WHITE, 0xFF000000}); });
    EXPECT_EQ(p.At(1, 1), RED);
    p = Frame([&] { RenderFilledRect(*Dx, TKWDXRect(4, 4, 8, 8), GREEN); });
    // The 2 x 2 texture was still bound before this call. Had it stayed bound, green modulated by
    // the red and blue texels would turn black and fewer than 16 pixels would match.
    EXPECT_EQ(Lit(p, GREEN).size(), 16u);
}

TEST_F(Primitives, AnAlphaLineFadesFromItsMiddleToItsEnds) {
    // The alpha lines draw in the current vertex format and do not switch blending on, so format,
    // texture and blending have to be set here first.
    Dx->D3DDevice()->SetFVF(kScreenVertexFVF);
    Dx->SetTexture(nullptr);
    Dx->SetAlphaBlend(true);
    TPicture p = Frame([&] {
        // The line lies at y = 20 + 4 and runs from x = 2 to 62, with alpha 0 at the ends and 255
        // at x = 32. One pixel in, at x = 3, alpha is about 255 / 30 = 8, well under the limit of
        // 0x20.
        RenderHoriztalAlphaLine(*Dx, {32, 20}, 30, 4, 255, 255, 255, 0, 255);
        RenderVerticalAlphaLine(*Dx, {20, 32}, 30, 0, 0, 255, 0, 0, 255);
    });
    Dx->SetAlphaBlend(false);
    EXPECT_GT(p.At(32, 24) & 0xFF, 0xF0u);
    EXPECT_LT(p.At(3, 24) & 0xFF, 0x20u);
    EXPECT_LT(p.At(60, 24) & 0xFF, 0x20u);
    EXPECT_GT((p.At(20, 32) >> 8) & 0xFF, 0xF0u);
    EXPECT_LT((p.At(20, 3) >> 8) & 0xFF, 0x20u);
    // The row of the centre itself stays dark, which shows that the offset moved the line.
    EXPECT_EQ(p.At(32, 20), BLACK);
}

TEST_F(Primitives, ShapesForTheDisplaysEllipsesAndTrails) {
    TPicture p = Frame([&] { RenderEllipse(*Dx, TKWDXRect(8, 20, 56, 44), 64, GREEN, true); });
    EXPECT_EQ(p.At(32, 32), GREEN);
    EXPECT_EQ(p.At(10, 32), GREEN);
    EXPECT_EQ(p.At(32, 22), GREEN);
    EXPECT_EQ(p.At(32, 18), BLACK);
    // Inside the rectangle but outside the ellipse: with centre (32, 32) and radii 24 and 12,
    // (22/24)² + (10/12)² is about 1.5, more than 1.
    EXPECT_EQ(p.At(10, 22), BLACK);
    p = Frame([&] { RenderEllipse(*Dx, TKWDXRect(8, 20, 56, 44), 64, GREEN, false); });
    EXPECT_EQ(p.At(32, 32), BLACK);
    EXPECT_EQ(p.At(56, 32), GREEN);
    p = Frame([&] { RenderPolyline(*Dx, std::vector<D3DXVECTOR2>{{4, 4}, {40, 4}, {40, 40}}, WHITE); });
    EXPECT_EQ(p.At(20, 4), WHITE);
    EXPECT_EQ(p.At(40, 20), WHITE);
    EXPECT_EQ(p.At(20, 20), BLACK);  // open: not closed back to the start
    // On the diagonal from the last point back to the first, where a closing segment would run.
    EXPECT_EQ(p.At(22, 22), BLACK);
}

TEST_F(Primitives, ThreeComponentTextureVerticesDrawThroughTheTransforms) {
    IDirect3DDevice9* dev = Dx->D3DDevice();
    D3DXMATRIX id, proj;
    D3DXMatrixIdentity(&id);
    // Maps x and y from 0 to 64 onto the 64-pixel frame with y downwards, so that transformed
    // coordinates land on the same pixels as in the screen family.
    D3DXMatrixOrthoOffCenterLH(&proj, 0, 64, 64, 0, 0, 1);
    dev->SetTransform(D3DTS_WORLD, &id);
    dev->SetTransform(D3DTS_VIEW, &id);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    // The transformed family sets no vertex format, so the one matching TKWScreenVertex_T3 must be
    // in place before the first draw.
    dev->SetFVF(kTransformedVertexFVF_T3);
    Dx->SetTexture(nullptr);
    const std::vector<TKWScreenVertex_T3> quad = {{40, 40, 0, GREEN}, {60, 40, 0, GREEN}, {60, 60, 0, GREEN}, {40, 60, 0, GREEN}};
    TPicture p = Frame([&] {
        RenderRect_T3(*Dx, TKWDXRect(4, 4, 20, 12), WHITE, false);
        RenderCircle_T3(*Dx, {16.5f, 40.5f}, 8, 32, RED, 0, false, 0);
        RenderPolygon_T3(*Dx, quad, BLUE, true);
    });
    EXPECT_EQ(p.At(4, 8), WHITE);
    EXPECT_EQ(p.At(12, 4), WHITE);
    EXPECT_EQ(p.At(12, 8), BLACK);
    // The centre may lie between pixels here. With radius 8 around (16.5, 40.5), row 34 is 6.5
    // away and filled, while row 30 is 10.5 away and stays black.
    EXPECT_EQ(p.At(16, 40), RED);
    EXPECT_EQ(p.At(16, 34), RED);
    EXPECT_EQ(p.At(16, 30), BLACK);
    EXPECT_EQ(p.At(50, 50), GREEN);
    // The left edge is the segment from the fourth point back to the first, so blue here shows
    // that the border is closed.
    EXPECT_EQ(p.At(40, 50), BLUE);
    auto draws = Draws(Calls([&] { RenderLine_T3(*Dx, {1, 1}, {9, 1}, RED); }));
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].FVF, kTransformedVertexFVF_T3);
    // Compared as a byte count because VerticesOf reads only the screen vertex type.
    EXPECT_EQ(draws[0].Vertices.size(), 2 * sizeof(TKWScreenVertex_T3));
}

}  // namespace
}  // namespace kw

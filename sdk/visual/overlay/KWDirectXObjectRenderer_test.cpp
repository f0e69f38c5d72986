/*
 * Draws one overlay scene through both renderer classes that CreateObjectRenderer can return and
 * checks that pixels, vertex formats and draw calls come out as expected. The fixture sets the
 * device's transforms and supplies the shared Scene. Frame gives a picture to compare pixel by
 * pixel, while Calls gives the recorded device calls, which Draws narrows to the drawing ones.
 * Transforms have to be set before a frame is taken, as the transformed renderer's vertices pass
 * through them.
 */
#include "sdk/visual/overlay/KWDirectXObjectRenderer.h"

#include <gtest/gtest.h>

#include <set>

#include "sdk/visual/render/KWDirectXDrawTest.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"

namespace kw {
namespace {

using testing::TPicture;

constexpr uint32_t RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, WHITE = 0xFFFFFFFF;

class ObjectRenderer : public testing::TDrawTest {
protected:
    // World space in pixels of the 64 x 64 target, scaled by AZoom about the top left.
    void SetTransforms(float AZoom) {
        IDirect3DDevice9* dev = Dx->D3DDevice();
        D3DXMATRIX world, id, proj;
        D3DXMatrixScaling(&world, AZoom, AZoom, 1);
        D3DXMatrixIdentity(&id);
        // Top is 0 and bottom is 64, so y runs downwards and at zoom 1 a world unit falls on the
        // pixel of the same number. At zoom 2 the point (10, 10) lands on pixel (20, 20).
        D3DXMatrixOrthoOffCenterLH(&proj, 0, 64, 64, 0, 0, 1);
        dev->SetTransform(D3DTS_WORLD, &world);
        dev->SetTransform(D3DTS_VIEW, &id);
        dev->SetTransform(D3DTS_PROJECTION, &proj);
    }
    // The overlay code both renderers serve.
    static void Scene(TKWDirectXObjectRenderer& R) {
        R.SetFVF();
        R.RenderRect(TKWDXRect(2, 2, 30, 20), WHITE, uint8_t(2));
        R.RenderFilledPolygon(std::vector<TPoint>{{6, 30}, {28, 30}, {6, 60}}, RED);
        R.RenderCircle({46, 44}, 12, BLUE, 0, true, GREEN);
        R.RenderLine({34, 6}, {60, 6}, GREEN, 2.0f);
        R.RenderDirection({34, 22}, {60, 22}, RED, WHITE, 3);
        std::vector<TKWScreenVertex> quad = {
            {36, 12, 0, 1, BLUE}, {44, 12, 0, 1, BLUE}, {44, 16, 0, 1, BLUE}, {36, 16, 0, 1, BLUE}};
        R.RenderPolygon(quad, WHITE, true);
    }
};

TEST_F(ObjectRenderer, BothClassesDrawTheSameSceneInTheirOwnVertexFormat) {
    auto screen = CreateObjectRenderer(false, Dx);
    auto transformed = CreateObjectRenderer(true, Dx);
    // Without these two checks the comparison below could pass by setting one class against
    // itself.
    ASSERT_FALSE(dynamic_cast<TKWDirectXTransformedRenderer*>(screen.get()));
    ASSERT_TRUE(dynamic_cast<TKWDirectXTransformedRenderer*>(transformed.get()));
    SetTransforms(1);
    const TPicture a = Frame([&] { Scene(*screen); });
    const TPicture b = Frame([&] { Scene(*transformed); });
    int differ = 0;
    // Mismatches are counted rather than asserted one by one, so a broken scene gives one failure
    // and not thousands.
    for (size_t i = 0; i < a.Pixels.size(); ++i) differ += a.Pixels[i] != b.Pixels[i];
    EXPECT_EQ(differ, 0);
    // Two empty pictures would also be equal, so the scene must be seen to have drawn. The red
    // triangle alone has legs of 22 and 30, an area of 330 pixels.
    EXPECT_GT(Lit(a, RED).size(), 300u);
    EXPECT_GT(Lit(a, BLUE).size(), 300u);

    auto formats = [&](TKWDirectXObjectRenderer& r) {
        // The set folds repeated formats together, so equality with a one-element set proves that
        // every draw of the scene used that format.
        std::set<uint32_t> f;
        for (const TKWD3D9Call& c : Draws(Calls([&] { Scene(r); }))) f.insert(c.FVF);
        return f;
    };
    EXPECT_EQ(formats(*screen), std::set<uint32_t>{kScreenVertexFVF});
    EXPECT_EQ(formats(*transformed), std::set<uint32_t>{kTransformedVertexFVF});
    // the screen-space draws carry 28-byte vertices, the transformed ones 24
    for (const TKWD3D9Call& c : Draws(Calls([&] {
             transformed->RenderFilledPolygon(std::vector<TPoint>{{0, 0}, {4, 0}, {0, 4}}, RED);
         })))
        EXPECT_EQ(c.Vertices.size(), 3 * sizeof(TKWScreenVertex_T));
}

TEST_F(ObjectRenderer, TheTransformedRendererDrawsThroughTheZoom) {
    TKWDirectXTransformedRenderer r(Dx);
    SetTransforms(2);
    r.SetFVF();
    TPicture p = Frame([&] { r.RenderTexturedRect(TKWDXRect(4, 4, 12, 12), GREEN); });
    // The rectangle is 8 units a side, so at zoom 2 it covers pixels 8 to 23 both ways: 16 x 16 =
    // 256.
    EXPECT_EQ(Lit(p, GREEN).size(), 256u);
    EXPECT_EQ(p.At(8, 8), GREEN);
    EXPECT_EQ(p.At(23, 23), GREEN);
    p = Frame([&] { r.RenderRect(TKWDXRect(2, 2, 10, 10), WHITE, false); });
    EXPECT_EQ(p.At(4, 12), WHITE);   // the left edge, x 2 -> 4
    EXPECT_EQ(p.At(20, 12), WHITE);  // the right edge, x 10 -> 20
    // World point (6, 6) lies inside the rectangle and stays black, as just the outline is drawn.
    EXPECT_EQ(p.At(12, 12), 0xFF000000u);
    // filled shapes show whichever way their points run under the transform, and the caller's
    // culling is put back
    Dx->D3DDevice()->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    p = Frame([&] {
        // The two lines run in opposite directions and the two squares below list their corners in
        // opposite orders, so D3DCULL_CW would drop one of a pair if it were in force during the
        // draws.
        r.RenderLine({2, 4}, {12, 4}, GREEN, 1.0f);
        r.RenderLine({12, 20}, {2, 20}, GREEN, 1.0f);
        r.RenderFilledPolygon(std::vector<TPoint>{{20, 2}, {30, 2}, {30, 12}, {20, 12}}, RED);
        r.RenderFilledPolygon(std::vector<TPoint>{{20, 16}, {20, 26}, {30, 26}, {30, 16}}, RED);
    });
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), D3DCULL_CW);
    // Each line is 10 units long, 20 pixels when zoomed, and 4 pixels thick.
    EXPECT_EQ(Lit(p, GREEN).size(), 2u * 20 * 4);
    // Each square is 10 units a side, so 20 x 20 pixels.
    EXPECT_EQ(Lit(p, RED).size(), 2u * 20 * 20);
}

TEST_F(ObjectRenderer, AnUnboundRendererDrawsNothingUntilBound) {
    for (bool transformed : {false, true}) {
        auto r = CreateObjectRenderer(transformed);
        EXPECT_TRUE(Draws(Calls([&] {
                        Scene(*r);
                        // The path takes its device as an argument, so the null has to be passed
                        // here as well.
                        r->RenderPolygonPath(nullptr, 3, false, std::vector<TKWScreenVertex>(3), 3, RED, nullptr, 0);
                    })).empty());
        r->SetDirectX(Dx);
        SetTransforms(1);
        EXPECT_FALSE(Draws(Calls([&] { Scene(*r); })).empty());
    }
}

TEST_F(ObjectRenderer, PathsGoToTheImageWhenGivenElseToTheDevice) {
    const std::vector<TKWScreenVertex> path = {{8, 32, 0, 1}, {32, 32, 0, 1}, {56, 32, 0, 1}, {99, 99, 0, 1}};
    for (bool transformed : {false, true}) {
        SCOPED_TRACE(transformed);
        auto r = CreateObjectRenderer(transformed, nullptr);  // the path's device is its own argument
        SetTransforms(1);
        r->SetFVF();
        // The renderer was made without a device, so the test puts the matching vertex format on
        // the device itself.
        Dx->D3DDevice()->SetFVF(transformed ? kTransformedVertexFVF : kScreenVertexFVF);
        TPicture p = Frame([&] { r->RenderPolygonPath(Dx, 3, false, path, 3, RED, nullptr, WHITE); });
        // 2 x 3 pixels across (29 to 34) and the border line along the lower edge
        for (uint32_t y = 0; y < 64; ++y) EXPECT_EQ(p.At(32, y) != 0xFF000000u, y >= 29 && y <= 35) << y;
        EXPECT_EQ(p.At(32, 30), RED);
        EXPECT_NE(p.At(20, 32), 0xFF000000u);
        EXPECT_EQ(p.At(60, 32), 0xFF000000u);  // only the first three points
        EXPECT_EQ(p.At(32, 40), 0xFF000000u);
        TKWMemImage image = CreateKWMemBinaryImage(64, 64);
        // With an image given, the same path must set pixels there and cause no device draw. Row
        // 32 is the path's centre and row 40 is beyond its 3 pixel half-width.
        EXPECT_TRUE(Draws(Calls([&] { r->RenderPolygonPath(Dx, 3, false, path, 3, RED, &image, WHITE); })).empty());
        EXPECT_EQ(image.GetValue(32, 32, 0), 1u);
        EXPECT_EQ(image.GetValue(32, 40, 0), 0u);
    }
}

}  // namespace
}  // namespace kw

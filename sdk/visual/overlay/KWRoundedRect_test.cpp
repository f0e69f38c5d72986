#include "sdk/visual/overlay/KWRoundedRect.h"

#include <gtest/gtest.h>

#include "common/KWProcess.h"
#include "sdk/visual/render/KWDirectXDrawTest.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"
#include "sdk/visual/render/KWShader.h"

namespace kw {
namespace {

using testing::ReadBack;
using testing::TPicture;

int MaxChannelDiff(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 32; s += 8) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
}

TEST(RoundedRect, OutlinesRoundTheCornersTheModeNames) {
    const TKWDXRect rect(20, 20, 120, 80);
    struct TCase {
        TKWRoundedRectType Mode;
        size_t Vertices;                  // the closing one included
        std::vector<D3DXVECTOR2> Square;  // corners kept square
    };
    const TCase cases[] = {
        {rrtAllCornerRound, 4 * 8 + 1, {}},
        {rrtLeftCornersRound, 2 * 8 + 2 + 1, {{120, 20}, {120, 80}}},
        {rrtRightCornersRound, 2 * 8 + 2 + 1, {{20, 20}, {20, 80}}},
        {rrtTopCornersRound, 2 * 8 + 2 + 1, {{120, 80}, {20, 80}}},
        {rrtBottomCornersRound, 2 * 8 + 2 + 1, {{20, 20}, {120, 20}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        TKWRoundedRect r(nullptr, rect, c.Mode, 8.0, 8);
        const std::vector<TKWScreenVertex>& v = r.Coords();
        ASSERT_EQ(v.size(), c.Vertices);
        EXPECT_EQ(v.front().x, v.back().x);
        EXPECT_EQ(v.front().y, v.back().y);
        for (D3DXVECTOR2 corner : c.Square)
            EXPECT_TRUE(std::any_of(v.begin(), v.end(), [&](const TKWScreenVertex& p) { return p.x == corner.x && p.y == corner.y; }));
        for (const TKWScreenVertex& p : v) {
            // inside the rectangle, texture coordinates across it, white
            EXPECT_GE(p.x, 20 - 1e-4);
            EXPECT_LE(p.x, 120 + 1e-4);
            EXPECT_GE(p.y, 20 - 1e-4);
            EXPECT_LE(p.y, 80 + 1e-4);
            EXPECT_NEAR(p.u, (p.x - 20) / 100, 1e-5);
            EXPECT_NEAR(p.v, (p.y - 20) / 60, 1e-5);
            EXPECT_EQ(p.color, 0xFFFFFFFFu);
        }
    }
    // all corners: quarter circles of radius 8 inset by a pixel, from (21, 29) up to (29, 21)
    TKWRoundedRect all(nullptr, rect, rrtAllCornerRound, 8.0, 8);
    EXPECT_NEAR(all.Coords()[0].x, 21, 1e-4);
    EXPECT_NEAR(all.Coords()[0].y, 29, 1e-4);
    EXPECT_NEAR(all.Coords()[7].x, 29, 1e-4);
    EXPECT_NEAR(all.Coords()[7].y, 21, 1e-4);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(std::hypot(all.Coords()[size_t(k)].x - 29, all.Coords()[size_t(k)].y - 29), 8, 1e-4);
    // no curve with fewer than two vertices a corner, no outline for an empty rectangle
    EXPECT_TRUE(TKWRoundedRect(nullptr, rect, rrtAllCornerRound, 8.0, 1).Coords().empty());
    EXPECT_TRUE(TKWRoundedRect(nullptr, TKWDXRect(20, 20, 20, 80), rrtAllCornerRound, 8.0, 8).Coords().empty());
}

class RoundedRectDraw : public testing::TDrawTest {
protected:
    void SetUp() override { StartDevice(160, 120); }
    // Two halves of different colours, as the video under a menu.
    TPicture Video() {
        Dx->ClearTarget(0xFF203040);
        Dx->D3DDevice()->BeginScene();
        RenderTexturedRect(*Dx, TKWDXRect(80, 0, 160, 120), 0xFF605040);
        Dx->D3DDevice()->EndScene();
        return Back();
    }
    TPicture Back() { return ReadBack(Dx->D3DDevice(), Dx->BackBuffer()); }
};

TEST_F(RoundedRectDraw, OpaqueFramesGetTheOutlineAndClearPutsThePictureBack) {
    const TPicture video = Video();
    TKWRoundedRect r(Dx, TKWDXRect(20, 20, 120, 80), rrtAllCornerRound, 8.0, 8);
    Dx->D3DDevice()->BeginScene();
    r.Render(nullptr, true, 1.0);
    Dx->D3DDevice()->EndScene();
    TPicture shown = Back();
    EXPECT_EQ(shown.At(70, 21), RoundedRectOutlineColor);   // top edge between the corners
    EXPECT_EQ(shown.At(119, 50), RoundedRectOutlineColor);  // right edge
    EXPECT_EQ(shown.At(21, 21), video.At(21, 21));          // the corner is cut off
    EXPECT_EQ(shown.At(70, 50), video.At(70, 50));          // no blur effect: the inside stays
    r.Clear();
    EXPECT_EQ(Back().Pixels, video.Pixels);

    // a translucent frame after an opaque one starts from the clean picture and draws no outline
    Dx->D3DDevice()->BeginScene();
    r.Render(nullptr, false, 1.0);
    r.Render(nullptr, false, 0.5);
    Dx->D3DDevice()->EndScene();
    EXPECT_EQ(Back().Pixels, video.Pixels);
}

TEST_F(RoundedRectDraw, OnlyTheVisiblePartAndTheDirtyPartAreKept) {
    // past the back buffer's corner: 40 x 40 of it are visible
    const TPicture video = Video();
    TKWRoundedRect r(Dx, TKWDXRect(120, 80, 200, 160), rrtAllCornerRound, 8.0, 8);
    Dx->D3DDevice()->BeginScene();
    r.Render(nullptr, true, 1.0);
    Dx->D3DDevice()->EndScene();
    ASSERT_GE(r.BackGround(), 0);
    EXPECT_EQ(Mgr->GetTexture(r.BackGround())->Width, 40u);
    EXPECT_EQ(Mgr->GetTexture(r.BackGround())->Height, 40u);
    EXPECT_EQ(r.DisplayRect(), (TRect{120, 80, 160, 120}));
    r.Clear();
    EXPECT_EQ(Back().Pixels, video.Pixels);

    // the video changes under the menu; only the dirty part is taken again
    TKWRoundedRect menu(Dx, TKWDXRect(20, 20, 120, 100), rrtAllCornerRound, 8.0, 8);
    Dx->D3DDevice()->BeginScene();
    menu.Render(nullptr, true, 0.5);
    Dx->ClearTarget(0xFF0000FF);
    menu.SetDirtyRect(TKWDXRect(40, 40, 60, 60));
    menu.Render(nullptr, true, 0.5);
    Dx->D3DDevice()->EndScene();
    Dx->ClearTarget(0xFF000000);
    menu.Clear();
    const TPicture shown = Back();
    EXPECT_EQ(shown.At(50, 50), 0xFF0000FFu);
    EXPECT_EQ(shown.At(30, 30), video.At(30, 30));
    EXPECT_EQ(shown.At(100, 90), video.At(100, 90));
    EXPECT_EQ(shown.At(10, 10), 0xFF000000u);
}

TEST_F(RoundedRectDraw, TheBlurPassSoftensTheEdgeUnderTheMenuAndTintsIt) {
    SetApplicationDatasPath(std::string(KW_SOURCE_ROOT) + "/sdk/visual/render/");
    TKWShader blur(Dx, KWSharpenEffectFile());
    ASSERT_GE(blur.EffectID(), 0);
    const TPicture video = Video();  // the halves meet at x = 80
    TKWRoundedRect r(Dx, TKWDXRect(20, 20, 120, 80), rrtAllCornerRound, 8.0, 8);
    Dx->D3DDevice()->BeginScene();
    r.Render(&blur, true, 1.0);
    Dx->D3DDevice()->EndScene();
    const TPicture shown = Back();
    auto red = [](uint32_t c) { return int((c >> 16) & 0xFF); };
    // the sharp step (0x20 to 0x60 in red) becomes a ramp a few pixels wide, rising all the way
    for (uint32_t x = 77; x <= 82; ++x) {
        SCOPED_TRACE(x);
        EXPECT_GT(red(shown.At(x, 50)), 0x20 + 2);
        EXPECT_LT(red(shown.At(x, 50)), 0x60 - 2);
        EXPECT_LT(red(shown.At(x - 1, 50)), red(shown.At(x, 50)));
    }
    EXPECT_GT(red(shown.At(80, 50)), red(video.At(79, 50)));
    EXPECT_LT(red(shown.At(79, 50)), red(video.At(80, 50)));
    // flat video far from the edge keeps its colour under a white tint; outside nothing changes
    EXPECT_LE(MaxChannelDiff(shown.At(40, 50), video.At(40, 50)), 1);
    EXPECT_LE(MaxChannelDiff(shown.At(110, 50), video.At(110, 50)), 1);
    EXPECT_EQ(shown.At(10, 50), video.At(10, 50));
    EXPECT_EQ(shown.At(70, 10), video.At(70, 10));
    EXPECT_EQ(shown.At(70, 21), RoundedRectOutlineColor);  // the outline still goes over the blur

    // the tint multiplies: half red takes 0x60 to 0x30
    r.Clear();
    r.SetColor(D3DCOLORVALUE{0.5f, 1, 1, 1});
    Dx->D3DDevice()->BeginScene();
    r.Render(&blur, true, 1.0);
    Dx->D3DDevice()->EndScene();
    const uint32_t tinted = Back().At(110, 50);
    EXPECT_NEAR(red(tinted), 0x30, 1);
    EXPECT_NEAR(int((tinted >> 8) & 0xFF), 0x50, 1);
}

}  // namespace
}  // namespace kw

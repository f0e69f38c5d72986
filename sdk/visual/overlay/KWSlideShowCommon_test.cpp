/*
 * Checks the animator's fade and rectangle movement step by step, and the vertices of the map
 * cubes. The fixture puts a manual tick clock in place, so a start delay runs out only when a test
 * advances that clock, while the progress of an animation comes from the elapsed milliseconds
 * handed to each step. The two inputs are independent, so a test of a delay has to move the clock
 * as well as call the step. The cube test uses neither and runs without the fixture.
 */
#include "sdk/visual/overlay/KWSlideShowCommon.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/WinClock.h"

namespace kw {
namespace {

class SlideShowAnimator : public ::testing::Test {
protected:
    // Declared before FScoped, so it is built first and destroyed last; the scoped object refers
    // to it for its whole life.
    TManualClock FClock{5000};
    TScopedClock FScoped{FClock};
};

// Keeps every rectangle the animation produces, as a descendant that moves an object would.
class TRecordingAnimator : public TKWSlideShowAnimator {
public:
    // The base call stores the rectangle as the current one. Without it GetCurrentRect would not
    // follow the recorded list.
    void UpDateAnim(const TKWDXRect& ARect) override {
        TKWSlideShowAnimator::UpDateAnim(ARect);
        Rects.push_back(ARect);
    }
    std::vector<TKWDXRect> Rects;
};

TEST_F(SlideShowAnimator, FadeTrailsItsPhaseByOneStepAndEndsOnTheDestination) {
    IKWSlideShowAnimatorPtr a = Create<TKWSlideShowAnimator, IKWSlideShowAnimator>();
    EXPECT_EQ(a->GetRef(), 1);
    // Before any start the colour is the default of TColorAnimData, black with alpha 1, and phase
    // 1.0 means that no fade is pending.
    EXPECT_EQ(a->GetColor(), 0xFF000000u);
    EXPECT_EQ(a->GetColorAnimTime(), 1.0);

    ASSERT_TRUE(a->StartColorAnim(0xFF666666, 0xCC000000, 1.0, 0, {}));
    EXPECT_EQ(a->GetColor(), 0xFF666666u);
    EXPECT_TRUE(a->GetStarted());
    EXPECT_FALSE(a->GetAnimStarted());
    int steps = 0;
    bool done = false;
    uint32_t previous = a->GetColor();
    while (!done && steps < 50) {
        FClock.Advance(20);
        done = a->NextColorAnim(20);
        ++steps;
        // A step of 20 ms at speed 1.0 adds 0.1 to the phase, but the colour still belongs to
        // phase 0, the value before the step, and so equals the source.
        if (steps == 1) {
            EXPECT_EQ(a->GetColor(), 0xFF666666u);
            EXPECT_DOUBLE_EQ(a->GetColorAnimTime(), 0.1);
            EXPECT_TRUE(a->GetAnimStarted());
        }
        // Each channel moves only toward its destination.
        EXPECT_LE(a->GetColor() & 0xFF, previous & 0xFF);
        EXPECT_LE(a->GetColor() >> 24, previous >> 24);
        previous = a->GetColor();
    }
    ASSERT_TRUE(done);
    // Ten steps of 0.1 bring the phase to 1; the range leaves room for one more call.
    EXPECT_GE(steps, 10);
    EXPECT_LE(steps, 11);
    EXPECT_EQ(a->GetColor(), 0xCC000000u);
    EXPECT_FALSE(a->GetStarted());
    EXPECT_EQ(a->GetColorAnimTime(), 1.0);
}

TEST_F(SlideShowAnimator, DelaysHoldTheSourceEvenAcrossTheTickCountsWrap) {
    // The second start lies 256 ms before the 32-bit tick count wraps, so a delay of 300 ms ends
    // at tick 44 after the wrap. A plain comparison of tick values would end the wait at once.
    for (uint64_t start : {uint64_t(5000), uint64_t(0xFFFFFF00)}) {
        FClock.SetTick(start);
        IKWSlideShowAnimatorPtr a = Create<TKWSlideShowAnimator, IKWSlideShowAnimator>();
        a->StartColorAnim(0xFF666666, 0x00000000, 1.0, 300, {TKWAnimationFlag::afShowtFirstUpDate});
        // Fifteen steps of 20 ms make exactly 300 ms, and the source must still show at that
        // moment; only the sixteenth step, at 320 ms, has to find the fade running.
        for (int i = 0; i < 15; ++i) {
            FClock.Advance(20);
            EXPECT_FALSE(a->NextColorAnim(20)) << start << " step " << i;
            EXPECT_EQ(a->GetColor(), 0xFF666666u);
        }
        FClock.Advance(20);
        EXPECT_FALSE(a->NextColorAnim(20));
        EXPECT_TRUE(a->GetAnimStarted()) << start;
        EXPECT_TRUE(a->GetFlags().Contains(TKWAnimationFlag::afShowtFirstUpDate));
        a->EndColorAnim();
        EXPECT_EQ(a->GetColor(), 0x00000000u);
        EXPECT_EQ(a->GetDestColor(), 0x00000000u);
    }
}

TEST_F(SlideShowAnimator, RectangleMovesEasedAndReportsTheEndOneStepLate) {
    // Made with new, so AfterConstruction is called by hand before the first interface pointer
    // takes hold. From then on keep owns the object, and raw only reaches members that the
    // interface lacks, such as GetAnimTime and Rects.
    TRecordingAnimator* raw = new TRecordingAnimator;
    raw->AfterConstruction();
    IKWSlideShowAnimatorPtr keep(raw);
    EXPECT_FALSE(raw->StartAnim(TKWDXRect(0, 0, 10, 10), TKWDXRect(0, 0, 10, 10), 1.0, 0, {}));
    ASSERT_TRUE(raw->StartAnim(TKWDXRect(0, 0, 10, 10), TKWDXRect(100, 50, 140, 70), 1.0, 0, {}));
    EXPECT_FALSE(raw->NextAnim(0));
    EXPECT_FALSE(raw->NextAnim(0));
    EXPECT_EQ(raw->GetAnimTime(), 0);  // elapsed 0 never advances
    ASSERT_EQ(raw->Rects.size(), 2u);
    EXPECT_TRUE(raw->Rects[0] == TKWDXRect(0, 0, 10, 10));

    // Speeds up below 0.3 and slows down above 0.7: the steps of equal time grow, then shrink.
    std::vector<double> times{raw->GetAnimTime()};
    bool finished = false;
    // The limit of 400 steps turns an animation that never ends into a failed assertion and not a
    // hanging test.
    for (int i = 0; i < 400 && !finished; ++i) {
        finished = raw->NextAnim(2);
        times.push_back(raw->GetAnimTime());
    }
    ASSERT_TRUE(finished);
    // times[0] is the progress before the loop, so times[k] is the progress after k steps: the
    // twentieth step must cover more than the second.
    EXPECT_GT(times[20] - times[19], times[2] - times[1]);
    EXPECT_TRUE(raw->Rects.back() == TKWDXRect(100, 50, 140, 70));
    EXPECT_TRUE(raw->NextAnim(2));

    // A large step is capped; the step after it produces the destination and reports the end.
    ASSERT_TRUE(raw->StartAnim(TKWDXRect(0, 0, 10, 10), TKWDXRect(20, 20, 30, 30), 2.0, 0, {}));
    EXPECT_FALSE(raw->NextAnim(100000));
    EXPECT_EQ(raw->GetAnimTime(), 1.0);
    EXPECT_TRUE(raw->NextAnim(20));
    EXPECT_TRUE(raw->GetCurrentRect() == TKWDXRect(20, 20, 30, 30));

    // A delayed start waits on the clock; EndAnim jumps to the destination.
    ASSERT_TRUE(raw->StartAnim(TKWDXRect(0, 0, 10, 10), TKWDXRect(50, 0, 60, 10), 1.0, 100, {}));
    const size_t before = raw->Rects.size();
    FClock.Advance(99);
    // Only 99 of the 100 ms have passed on the clock. The 20 ms handed to the step do not count
    // towards the delay, and no rectangle is produced.
    EXPECT_FALSE(raw->NextAnim(20));
    EXPECT_EQ(raw->Rects.size(), before);
    raw->EndAnim();
    EXPECT_TRUE(raw->GetAnimFinished());
    EXPECT_TRUE(raw->GetCurrentRect() == TKWDXRect(50, 0, 60, 10));
}

TEST(KWMapRender, CubeFacesFollowTheirTableAndMoveWithThePosition) {
    const TKWMapCube cube = CreateMapCube({1, 2, 3}, 0xFF123456, 0.5);
    // Centre (1, 2, 3) and half edge 0.5 give 1 - 0.5, 2 + 0.5 and 3 - 0.5.
    EXPECT_EQ(cube[0].Position, (D3DXVECTOR3{0.5f, 2.5f, 2.5f}));
    EXPECT_EQ(cube[4].Texture, (D3DXVECTOR2{1, 0}));
    EXPECT_EQ(cube[23].Position, (D3DXVECTOR3{0.5f, 1.5f, 3.5f}));
    EXPECT_EQ(cube[23].Texture, (D3DXVECTOR2{0, 1}));
    // Every face is planar on its side of the cube.
    for (int f = 0; f < 6; ++f)
        for (int v = 0; v < 4; ++v) {
            const TKWMapVertex& x = cube[size_t(f * 4 + v)];
            EXPECT_EQ(x.Color, 0xFF123456u);
            // The dot product with the normal measures the position along it. Less the same
            // product for the centre, it must be +0.5; a normal pointing inwards would give -0.5.
            const float along = x.Position.x * x.Normal.x + x.Position.y * x.Normal.y + x.Position.z * x.Normal.z;
            const float centre = 1 * x.Normal.x + 2 * x.Normal.y + 3 * x.Normal.z;
            EXPECT_FLOAT_EQ(along - centre, 0.5f) << f;
        }
    EXPECT_EQ(MapRedCube[0].Color, 0xFFFF0000u);
    EXPECT_EQ(MapGreenCube[5].Position, (D3DXVECTOR3{-0.5f, -0.5f, 0.5f}));
    const TKWMapVertex v = CreateMapVertex(1, 2, 3, 0.25f, 0.75f, 7);
    EXPECT_EQ(v.Spec, 0u);
    EXPECT_EQ(v.Texture, (D3DXVECTOR2{0.25f, 0.75f}));
}

}  // namespace
}  // namespace kw

#include "tools/test-site/KWTestSceneObjects.h"

#include <gtest/gtest.h>

#include "tools/test-site/KWTestMediaLoop.h"

using namespace kw::testing;

namespace {

bool Overlap(const TKWTestBox& A, const TKWTestBox& B) {
    return A.X < B.X + B.Width && B.X < A.X + A.Width && A.Y < B.Y + B.Height && B.Y < A.Y + A.Height;
}

TKWTestBox LineBox(const TKWTestScene& AScene) {
    return {AScene.LineFrom().X, AScene.LineFrom().Y, 1, AScene.LineTo().Y - AScene.LineFrom().Y};
}

bool CentreIn(const TKWTestBox& ABox, const TKWTestBox& AZone) {
    return AZone.Contains(ABox.X + ABox.Width / 2, ABox.Y + ABox.Height / 2);
}

// What the detectors are shown, in pictures of the demo cameras' sizes and the tests' small ones,
// over loops of the lengths in use: per pass the crossing shape crosses the line once, the entering
// one comes into the zone, the stopping one stands still from its stop frame on; no shape touches
// another, the burnt-in numbers, or a line or zone not meant for it.
TEST(TKWTestSceneTest, EachPassCrossesEntersAndStopsWithoutTheShapesTouching) {
    const struct {
        int32_t Width, Height, Frames;
    } sizes[] = {{1920, 1080, 250}, {1280, 720, 250}, {640, 480, 100}, {352, 288, 10}, {160, 120, 12}, {64, 48, 10}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.Width << "x" << size.Height << " " << size.Frames);
        const TKWTestScene scene(size.Width, size.Height, size.Frames);
        const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(size.Width, size.Height);
        const TKWTestBox counter{0, 0, burn.Block * (TKWTestBurnIn::TimeBits + 2), burn.Block * 4};
        const TKWTestBox line = LineBox(scene), picture{0, 0, size.Width, size.Height};
        int32_t crossings = 0, entries = 0;
        std::vector<TKWTestSceneObject> previous = scene.Objects(size.Frames - 1);
        ASSERT_EQ(previous.size(), 3u);
        for (int32_t i = 0; i < size.Frames; ++i) {
            SCOPED_TRACE(i);
            const std::vector<TKWTestSceneObject> now = scene.Objects(i);
            ASSERT_EQ(now.size(), 3u);
            for (size_t k = 0; k < now.size(); ++k) {
                const TKWTestBox& b = now[k].Box;
                EXPECT_GT(b.Width, 0);
                EXPECT_GT(b.Height, 0);
                EXPECT_TRUE(picture.Contains(b.X, b.Y) && picture.Contains(b.X + b.Width - 1, b.Y + b.Height - 1));
                EXPECT_EQ(b.X % 2 + b.Y % 2, 0);
                EXPECT_FALSE(Overlap(b, counter));
                for (size_t m = k + 1; m < now.size(); ++m) EXPECT_FALSE(Overlap(b, now[m].Box));
                const TKWTestSceneRole role = now[k].Role;
                if (role != TKWTestSceneRole::Crosses) {
                    EXPECT_FALSE(Overlap(b, line));
                }
                if (role != TKWTestSceneRole::Enters) {
                    EXPECT_FALSE(Overlap(b, scene.Zone()));
                }
                const TKWTestBox& p = previous[k].Box;
                if (role == TKWTestSceneRole::Crosses) {
                    // the whole shape passes the line's ends: the line is crossed, not clipped
                    EXPECT_TRUE(b.Y >= line.Y && b.Y + b.Height <= line.Y + line.Height);
                    crossings += p.X + p.Width / 2 < line.X && b.X + b.Width / 2 >= line.X;
                }
                if (role == TKWTestSceneRole::Enters) entries += !CentreIn(p, scene.Zone()) && CentreIn(b, scene.Zone());
                if (role == TKWTestSceneRole::Stops && i > 0) {
                    EXPECT_EQ(p == b, i > scene.StopFrame());
                }
            }
            previous = now;
        }
        EXPECT_EQ(crossings, 1);
        EXPECT_EQ(entries, 1);
        // the frame number wraps onto the loop
        EXPECT_EQ(scene.Objects(size.Frames + 3)[0].Box, scene.Objects(3)[0].Box);
    }
}

// The smallest picture a description allows still gets shapes inside it.
TEST(TKWTestSceneTest, TinyPicturesKeepTheShapesInside) {
    const TKWTestScene scene(16, 16, 1);
    for (const TKWTestSceneObject& o : scene.Objects(0)) {
        EXPECT_GT(o.Box.Width, 0);
        EXPECT_LE(o.Box.X + o.Box.Width, 16);
        EXPECT_LE(o.Box.Y + o.Box.Height, 16);
    }
}

}  // namespace

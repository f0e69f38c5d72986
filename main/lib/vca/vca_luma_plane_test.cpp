/*
 * Checks both accessors with a null cache, then against a 160 by 90 frame shown through the test
 * fixture.
 */
#include "main/lib/vca/vca_luma_plane.h"

#include <gtest/gtest.h>

#include "main/lib/imgproc/image_cache.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

TEST(VcaLumaPlane, TheCurrentFrameAsPlainValues) {
    EXPECT_EQ(CurrentFrameInfo(nullptr), CTimestampSet{});
    EXPECT_EQ(CurrentLumaPlane(nullptr).pixels, nullptr);

    test::CLumaFrames frames(160, 90);
    // The last pixel of the last row, so reading it back at 89 * pitch + 159 needs both the right
    // start and the right pitch.
    frames.At(159, 89) = 77;
    frames.Show(CTimestampSet{1, 2, 3});
    EXPECT_EQ(CurrentFrameInfo(&frames.cache), (CTimestampSet{1, 2, 3}));
    const CLumaPlaneView plane = CurrentLumaPlane(&frames.cache);
    ASSERT_NE(plane.pixels, nullptr);
    EXPECT_EQ(plane.width, 160);
    EXPECT_EQ(plane.rows, 90);
    EXPECT_EQ(plane.pitch, frames.Pitch());
    EXPECT_EQ(plane.pixels[89 * plane.pitch + 159], 77);
}

}  // namespace
}  // namespace kwlib

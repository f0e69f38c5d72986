/*
 * Checks the mask building, the frame clock and the blurred background with flat pictures, so that
 * the expected pixels can be worked out by hand. Each fixture test starts with a fresh,
 * unconfigured background. Where blending is tested, Configure runs at time 0, the first frame
 * only starts the clock, and the background moves from a later frame on. Frame times are made up,
 * so nothing waits for real time.
 */
#include "main/lib/vca/old_vca_utils/simple_blur_bck.h"

#include <gtest/gtest.h>

#include <cmath>

#include "main/lib/base/exception.h"
#include "main/lib/vca/testing/mask_test_support.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

// The items all share the key Token{0}, since only their order and values matter.
CData MasksTree(std::initializer_list<std::vector<int16_t>> polygons) {
    CData masks;
    for (const auto& p : polygons) masks.Add(Token{0}, new CInt16Array(p));
    return masks;
}

TCImageView<TTGray> Flat(int32_t w, int32_t h, uint8_t value) {
    return test::ShadedImage(w, h, [value](int32_t, int32_t) { return value; });
}

// All the times are equal, so a result does not depend on which of them the code reads.
CTimestampSet At(int64_t ms) { return {ms, ms, ms}; }

TEST(BuildMaskTest, PolygonsInVirtualUnitsAndTheWholeFrameFallback) {
    struct Case {
        const char* name;
        CData masks;
        CMaskBox rect;  // x, y, width, height
    };
    // 16384 virtual units span the width on both axes: on 64 x 48 one unit step of 4096 is 16 px.
    const Case cases[] = {
        {"none", CData(), {0, 0, 64, 48}},
        {"rectangle", MasksTree({{4096, 4096, 8192, 4096, 8192, 8192, 4096, 8192}}), {16, 16, 16, 16}},
        {"odd trailing value ignored", MasksTree({{4096, 4096, 8192, 4096, 8192, 8192, 4096, 8192, 99}}), {16, 16, 16, 16}},
        {"pointless polygon dropped", MasksTree({{7}}), {0, 0, 64, 48}},
    };
    for (const Case& c : cases) {
        CMask mask;
        BuildMask(mask, c.masks, 64, 48);
        EXPECT_EQ(mask.GetWidth(), 64) << c.name;
        EXPECT_EQ(mask.GetRowCount(), 48) << c.name;
        const CMaskBox r = mask.GetBoundingRect();
        // One pixel of slack on position and size leaves room for how the mask treats a polygon's
        // border.
        EXPECT_NEAR(r.x0, c.rect.x0, 1) << c.name;
        EXPECT_NEAR(r.y0, c.rect.y0, 1) << c.name;
        EXPECT_NEAR(r.x1, c.rect.x1, 1) << c.name;
        EXPECT_NEAR(r.y1, c.rect.y1, 1) << c.name;
        // The slack is about one row plus one column: the whole frame is filled as 63 x 47 = 2961
        // pixels against 3072, which is 111 short where 113 is allowed.
        EXPECT_NEAR(mask.GetArea(), c.rect.x1 * c.rect.y1, c.rect.x1 + c.rect.y1 + 1) << c.name;
    }
}

TEST(BuildMaskTest, WrongItemTypeNamesItsIndex) {
    CData masks = MasksTree({{0, 0, 100, 0, 100, 100}});
    // Item 0 is a valid polygon, so the index in the message must be 1, that of this integer.
    masks.Add(Token{0}, int32_t{5});
    CMask mask;
    try {
        BuildMask(mask, masks, 64, 48);
        FAIL() << "no exception";
    } catch (const CDataException& e) {
        EXPECT_NE(std::string(e.what()).find('1'), std::string::npos) << e.what();
    }
}

TEST(FrameTimeDeltaTest, FirstBackwardsAndNormal) {
    CFrameTimeDelta d;
    d.Reset();
    d.Update(1000);
    EXPECT_EQ(d.GetStatus(), CFrameTimeDelta::kFirst);
    EXPECT_EQ(d.GetDelta(), 0);
    d.Update(1040);
    EXPECT_EQ(d.GetStatus(), CFrameTimeDelta::kNormal);
    EXPECT_EQ(d.GetDelta(), 40);
    d.Update(900);
    EXPECT_EQ(d.GetStatus(), CFrameTimeDelta::kBackwards);
    EXPECT_EQ(d.GetDelta(), 0);
    d.Update(950);  // measured from the earlier time
    EXPECT_EQ(d.GetDelta(), 50);
}

class BlurBckTest : public ::testing::Test {
protected:
    void SetUp() override { test::EnsureVcaComponents(); }
    CVCASimpleBlurBck bck;
};

// The blend against the closed form 1 - (1 - w)^(dt / T), worked out in double here.
TEST_F(BlurBckTest, BlendFollowsTheTimeWeightedShare) {
    CData config;
    config.Add(tk::ReferenceNewWeight, 0.025);
    // Odd width: padded rows. Without "Masks" the frame rectangle (0, 0)-(W - 1, H - 1) is
    // filled, which leaves out the last column and row.
    ASSERT_TRUE(bck.Configure(config, 9, 5, At(0)));
    EXPECT_EQ(bck.GetMask().GetArea(), 8 * 4);
    const TCImageView<TTGray> bright = Flat(9, 5, 228);
    bck.Add(bright, At(0));  // starts the clock only
    EXPECT_EQ(bck.Sample(7, 3), 16384);
    double expected = 128.0;
    // The repeated 1140 has a share of 0 and must change nothing. The first step of 40 ms has the
    // share 1 - 0.975^0.4, about 0.0101, and lifts 128 to about 129.01.
    const int64_t times[] = {40, 140, 1140, 1140, 5000};
    int64_t last = 0;
    for (int64_t t : times) {
        bck.Add(bright, At(t));
        const double share = 1.0 - std::pow(1.0 - 0.025, static_cast<double>(t - last) / 100.0);
        expected += (228.0 - expected) * share;
        last = t;
        // 0.05 gray is about six steps of 1/128, which leaves room for the rounding down in each
        // blend.
        EXPECT_NEAR(bck.Sample(7, 3) / 128.0, expected, 0.05) << "t=" << t;
        EXPECT_EQ(bck.Sample(0, 0), bck.Sample(7, 3));
    }
    EXPECT_EQ(bck.GetState(), CVCASimpleBlurBck::kReady);
    // Time going backwards leaves the background alone.
    const int16_t before = bck.Sample(3, 3);
    // The frame is black, so blending it by mistake would visibly darken the sample.
    bck.Add(Flat(9, 5, 0), At(100));
    EXPECT_EQ(bck.Sample(3, 3), before);
}

TEST_F(BlurBckTest, OneStepOfTheDefaultWeight) {
    // keep = trunc(0.9f x 32767) = 29490, take = 3277: (29490 x 16384 + 3277 x 228 x 128) >> 15.
    ASSERT_TRUE(bck.Configure(CData(), 4, 4, At(0)));
    bck.Add(Flat(4, 4, 228), At(0));
    bck.Add(Flat(4, 4, 228), At(0));  // no time passed
    EXPECT_EQ(bck.Sample(1, 1), 16384);
    bck.Add(Flat(4, 4, 228), At(100));
    EXPECT_EQ(bck.Sample(1, 1), 17663);
    TCImageView<TTGray> out = Flat(4, 4, 0);
    bck.GetBck8Image(out);
    // 17663 / 128 is 137.99: the fraction is cut off, not rounded.
    EXPECT_EQ(out.At(1, 1).y, 137);
}

TEST_F(BlurBckTest, OnlyTheMaskIsUpdatedAndCompared) {
    CData config;
    config.AddData(tk::Masks, MasksTree({{0, 0, 8192, 0, 8192, 16384, 0, 16384}}));  // left half
    config.Add(tk::Sensitivity, 75.0);
    ASSERT_TRUE(bck.Configure(config, 32, 32, At(0)));
    EXPECT_EQ(bck.GetThreshold(), 10);
    bck.Add(Flat(32, 32, 200), At(0));
    bck.Add(Flat(32, 32, 200), At(1000));
    // Ten intervals of 100 ms keep 0.9^10, about 0.35, of the old value, so 128 moves to about
    // 175, above the 168 asked for here.
    EXPECT_GT(bck.Sample(2, 10), 16384 + 128 * 40);
    EXPECT_EQ(bck.Sample(30, 10), 16384);

    TCImageView<TTGray> diff = Flat(32, 32, 7);
    bck.Diff(diff, Flat(32, 32, 128));
    EXPECT_EQ(diff.At(30, 10).y, 7);  // outside: untouched
    EXPECT_EQ(diff.At(2, 10).y, (bck.Sample(2, 10) >> 7) - 128);

    const CData written = bck.GetConfiguration();
    // The masks and four values; a configuration without masks would give four items.
    EXPECT_EQ(written.Count(), 5);
    EXPECT_NE(written.Find(tk::Masks), -1);
    EXPECT_DOUBLE_EQ(written.GetDouble(tk::Sensitivity, 0), 75.0);
    // The weight is held as a float, so it comes back as 0.1f widened to double and not as 0.1.
    EXPECT_DOUBLE_EQ(written.GetDouble(tk::ReferenceNewWeight, 0), static_cast<double>(0.1f));
}

TEST_F(BlurBckTest, AuxDataRoundTripsThroughTheSerialImage) {
    ASSERT_TRUE(bck.Configure(CData(), 20, 10, At(0)));
    bck.Add(Flat(20, 10, 40), At(0));
    bck.Add(Flat(20, 10, 40), At(2000));
    const CData aux = bck.GetAuxData();
    ASSERT_NE(aux.Find(tk::Bck), -1);

    CVCASimpleBlurBck other;
    EXPECT_FALSE(other.SetAuxData(aux)) << "not configured";
    ASSERT_TRUE(other.Configure(CData(), 20, 10, At(0)));
    EXPECT_FALSE(other.SetAuxData(CData()));
    CData damaged;
    const uint8_t junk[40] = {7};
    damaged.Add(tk::Bck, std::make_shared<CBinData>(junk, sizeof junk));
    EXPECT_FALSE(other.SetAuxData(damaged));
    // Both refused loads must have left the fresh background at gray 128.
    EXPECT_EQ(other.Sample(5, 5), 16384);
    CVCASimpleBlurBck smaller;
    ASSERT_TRUE(smaller.Configure(CData(), 10, 10, At(0)));
    EXPECT_FALSE(smaller.SetAuxData(aux)) << "another size";
    ASSERT_TRUE(other.SetAuxData(aux));
    // The saved image has 8 bits per pixel, so the restored sample is the original with its
    // fraction bits cleared.
    EXPECT_EQ(other.Sample(5, 5), (bck.Sample(5, 5) >> 7) * 128);
    // Loading does not advance the state; only Add does, by the time since Configure.
    EXPECT_EQ(other.GetState(), CVCASimpleBlurBck::kConfigured);
}

TEST_F(BlurBckTest, UnconfiguredUseIsRefusedWithTheGuard) {
    // Saving answers with an empty tree where the picture operations below raise an exception.
    EXPECT_TRUE(bck.GetAuxData().Empty());
    TCImageView<TTGray> img = Flat(4, 4, 0);
    try {
        bck.Add(img, At(0));
        FAIL() << "no exception";
    } catch (const CException& e) {
        EXPECT_NE(std::string(e.what()).find("Guard condition should be false: ! IsConfigured()"), std::string::npos);
    }
    // One picture can serve as both source and target, because the guard stops the call before a
    // pixel is read.
    EXPECT_THROW(bck.Diff(img, img), CException);
    EXPECT_THROW(bck.GetBck8Image(img), CException);
}

}  // namespace
}  // namespace kwlib

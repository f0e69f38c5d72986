/*
 * Pins the gradient arithmetic byte by byte, then drives the detector with painted frames to check
 * its limits, refusals, learning and recovery. The scene tests configure a detector on the
 * fixture's frame cache, step it over rising timestamps and read its state and percentage.
 * Painting and time are separate: a run shows whatever was painted last, so a test tells its story
 * by what it paints between runs. Detectors that share the cache also share its picture and clock.
 */
#include "main/lib/vca/vca_stolen_object.h"

#include <gtest/gtest.h>

#include <cmath>

#include "main/lib/vca/testing/mask_test_support.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

using test::CLumaFrames;

using test::VirtualRect;

CData Config(CData masks, double sensitivity = 50.0) {
    CData config;
    // The masks are nested under their own key, so an empty tree still gives a configuration that
    // has the key but lists nothing.
    config.AddData(tk::Masks, std::move(masks));
    config.Add(tk::Sensitivity, sensitivity);
    return config;
}

TEST(GradientImageTest, SobelOfAStepAndTheBorder) {
    // A vertical step 0 -> 80 between columns 4 and 5: gx = 4 x 80 = 320, a = 40, m = 40.
    const TCImageView<TTGray> step = test::ShadedImage(10, 8, [](int32_t x, int32_t) { return x >= 5 ? 80 : 0; });
    CGradientImage g;
    MakeGradientImage(g, step, true);
    ASSERT_EQ(g.width, 10);
    ASSERT_EQ(g.height, 8);
    // Columns 4 and 5 both have the step inside their 3 x 3 window, so they read alike: 40 + 100 =
    // 140 for display and 40 + 128 = 168 for the horizontal derivative.
    EXPECT_EQ(g.At(4, 3), (std::array<uint8_t, 4>{140, 168, 128, 40}));
    EXPECT_EQ(g.At(5, 3), (std::array<uint8_t, 4>{140, 168, 128, 40}));
    EXPECT_EQ(g.At(3, 3), (std::array<uint8_t, 4>{100, 128, 128, 0}));
    // The points (4, 1) and (4, 6) lie on the step itself, so they read as border just because the
    // frame is two pixels deep.
    for (auto [x, y] : {std::pair{0, 0}, {1, 4}, {8, 4}, {9, 7}, {4, 1}, {4, 6}})
        EXPECT_EQ(g.At(x, y), (std::array<uint8_t, 4>{0, 128, 128, 0})) << x << "," << y;
    // A horizontal step the other way: negative b clamps into the byte.
    const TCImageView<TTGray> down = test::ShadedImage(8, 8, [](int32_t, int32_t y) { return y >= 4 ? 0 : 255; });
    MakeGradientImage(g, down, true);
    // gy = -4 x 255, b = (-1020 + 4) >> 3 = -127, m = (0 + 127 + 127) >> 1.
    EXPECT_EQ(g.At(3, 3), (std::array<uint8_t, 4>{227, 128, 1, 127}));
    // Both derivatives at once reach the largest magnitude.
    const TCImageView<TTGray> corner = test::ShadedImage(8, 8, [](int32_t x, int32_t y) { return x >= 4 && y >= 4 ? 255 : 0; });
    MakeGradientImage(g, corner, false);
    // At the corner pixel gx = 255 + 2 x 255 = 765, and (765 + 4) >> 3 = 96, likewise for gy. The
    // magnitude is (96 + 96 + 96) >> 1 = 144.
    EXPECT_EQ(g.At(4, 4), (std::array<uint8_t, 4>{244, 224, 224, 144}));  // a = b = 96
}

TEST(StolenObjectTest, SensitivitySetsTheAngleFactors) {
    struct Case {
        double sensitivity;
        int32_t lower, upper;
    };
    // The two limits are not exact mirror images: at 25 and at 100 they differ by one in size, so
    // both are pinned.
    const Case cases[] = {{0, -119, 119}, {25, -255, 256}, {50, -423, 423}, {75, -600, 600}, {100, -767, 768}};
    EXPECT_FLOAT_EQ(Interpolate3(70, 50, 30, 25), 60.0f);
    EXPECT_FLOAT_EQ(Interpolate3(70, 50, 30, 75), 40.0f);
    test::EnsureVcaComponents();
    CLumaFrames frames(320, 240);
    for (const Case& c : cases) {
        CVCAStolenObject d(nullptr, &frames.cache);
        CData masks;
        // The rectangle covers 60 x 60 = 3600 pixels, between the limits of 200 and 0.15 x 76800 =
        // 11520, so size cannot cause a refusal here.
        masks.Add(Token{0}, VirtualRect(320, 100, 80, 160, 140));
        ASSERT_TRUE(Succeeded(d.SetConfiguration(Config(std::move(masks), c.sensitivity))));
        EXPECT_EQ(d.GetLowerLimit(), c.lower) << c.sensitivity;
        EXPECT_EQ(d.GetUpperLimit(), c.upper) << c.sensitivity;
    }
}

TEST(StolenObjectTest, MaskSizeLimitsAtTheirEdges) {
    // The bounding rectangle's area counts: from 200 up to 0.15 x 640 x 480 = 46080.
    test::EnsureVcaComponents();
    CLumaFrames frames(640, 480);
    struct Case {
        int32_t w, h;
        bool accepted;
    };
    // Both limits are inclusive: 9 x 22 = 198 fails and 10 x 20 = 200 passes, while 320 x 144 =
    // 46080 passes and 321 x 144 = 46224 fails.
    for (const Case c : {Case{9, 22, false}, Case{10, 20, true}, Case{320, 144, true}, Case{321, 144, false}}) {
        CData masks;
        masks.Add(Token{0}, VirtualRect(640, 100, 100, 100 + c.w, 100 + c.h));
        CVCAStolenObject d(nullptr, &frames.cache);
        EXPECT_EQ(Succeeded(d.SetConfiguration(Config(std::move(masks)))), c.accepted) << c.w << "x" << c.h;
        if (c.accepted) {
            // The last two members of this box carry width and height, not the right and bottom
            // edges.
            EXPECT_EQ(d.GetBox(), (CMaskBox{100, 100, c.w, c.h}));
        }
    }
}

TEST(StolenObjectTest, UnusableMasksAreRefused) {
    test::EnsureVcaComponents();
    CLumaFrames frames(320, 240);
    struct Case {
        const char* message;
        CData config;
    };
    // A configuration without the masks key and one with an empty mask list are refused with
    // different messages, so both are built.
    CData none;
    none.Add(tk::Sensitivity, 50.0);
    CData tiny, huge;
    tiny.Add(Token{0}, VirtualRect(320, 10, 10, 20, 20));     // 10 x 10 < 200
    huge.Add(Token{0}, VirtualRect(320, 0, 0, 200, 100));     // 20000 > 0.15 x 76800
    const Case cases[] = {{"Mask does not exist!", none},
                          {"No masks configured!", Config(CData())},
                          {"The mask is too small!", Config(tiny)},
                          {"The mask is too large!", Config(huge)}};
    for (const Case& c : cases) {
        CVCAStolenObject d(nullptr, &frames.cache);
        const CommandResult r = d.SetConfiguration(c.config);
        EXPECT_FALSE(Succeeded(r)) << c.message;
        EXPECT_EQ(r.exception.message, c.message);
        EXPECT_FALSE(d.IsConfigured());
        // A refused configuration must also leave nothing to save as a reference.
        EXPECT_TRUE(d.GetAuxData().Empty());
    }
}

// A shelf: a soft horizontal gradient with a textured box on it, inside a guarded rectangle.
class StolenObjectScene : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureVcaComponents();
        CData masks;
        // The guarded area is 80 x 70 pixels and leaves a margin of at least 15 pixels round the
        // 40 x 40 box, so the box's outline is inside it too.
        masks.Add(Token{0}, VirtualRect(320, 100, 80, 180, 150));
        config = Config(std::move(masks));
    }
    void Paint(bool object, double light) {
        frames.Paint([&](int32_t x, int32_t y) {
            // The shelf rises by one grey level in 16 columns or 32 rows, far too softly to
            // compete with the box, whose 8-pixel squares differ by 160.
            double v = 70 + x / 16.0 + y / 32.0;
            if (object && x >= 120 && x < 160 && y >= 95 && y < 135) v = ((x / 8 + y / 8) % 2) ? 200 : 40;
            return static_cast<uint8_t>(std::clamp(v * light, 0.0, 255.0));
        });
    }
    // Frames every 200 ms; the last step's percentage.
    float Run(CVCAStolenObject& d, int64_t fromMs, int64_t toMs) {
        // The end time is inclusive, so equal start and end times give exactly one step.
        for (int64_t t = fromMs; t <= toMs; t += 200) {
            frames.Show(t);
            CData status;
            // Starting from true shows that the step itself clears the flag.
            bool alarm = true;
            EXPECT_TRUE(Succeeded(d.Run(status, alarm)));
            EXPECT_FALSE(alarm);
            EXPECT_NE(status.Find(tk::DetectPercent), -1);
            EXPECT_NE(status.Find(tk::Masks), -1);
        }
        return d.GetDetectPercent();
    }
    CLumaFrames frames{320, 240};
    CData config;
};

TEST_F(StolenObjectScene, RemovedObjectSignalsAfterLearningAndLightingDoesNot) {
    Paint(true, 1.0);
    frames.Show(0);
    CVCAStolenObject d(nullptr, &frames.cache);
    ASSERT_TRUE(Succeeded(d.SetConfiguration(config)));
    EXPECT_EQ(Run(d, 0, 10000), 0.0f);
    EXPECT_EQ(d.GetState(), CVCAStolenObject::kLearning) << "learning lasts more than 10 s";
    // One millisecond past the ten seconds is enough to end learning, which together with the
    // check above fixes the boundary as exclusive.
    Run(d, 10001, 10001);
    EXPECT_EQ(d.GetState(), CVCAStolenObject::kWorking);
    // The threshold starts at 10, so a larger value shows that it was taken from the learnt
    // picture.
    EXPECT_GT(d.GetReferenceThreshold(), 10);
    EXPECT_LT(Run(d, 10201, 14001), 10.0f) << "the object is still there";

    // Scaling takes the squares from 200 and 40 to 120 and 24, so their contrast falls from 160 to
    // 96 without any value being clipped.
    Paint(true, 0.6);  // the lights dim: edges keep their direction
    EXPECT_LT(Run(d, 14200, 24000), 15.0f);

    // The light stays at 0.6, so the rise that follows comes from the missing box alone.
    Paint(false, 0.6);
    const float soon = Run(d, 24200, 24200);
    // The current background forgets the box over some 15 s of frames.
    const float later = Run(d, 24400, 44000);
    EXPECT_LT(soon, later);
    EXPECT_GT(later, 80.0f) << "the box's edges are gone from the current background";
}

TEST_F(StolenObjectScene, ALearntReferenceSurvivesARestart) {
    Paint(true, 1.0);
    frames.Show(0);
    CVCAStolenObject first(nullptr, &frames.cache);
    ASSERT_TRUE(Succeeded(first.SetConfiguration(config)));
    // The run must go past ten seconds, or there would be no finished reference to take out.
    Run(first, 0, 11000);
    const CData aux = first.GetAuxData();
    ASSERT_NE(aux.Find(tk::Bck), -1);

    // A new detector that never saw the object: given the reference, it finds it missing.
    Paint(false, 1.0);
    frames.Show(20000);
    CVCAStolenObject second(nullptr, &frames.cache);
    EXPECT_FALSE(second.SetAuxData(aux)) << "not configured yet";
    ASSERT_TRUE(Succeeded(second.SetConfiguration(config)));
    // The reference is handed over after the configuration, because an unconfigured detector
    // refuses it.
    ASSERT_TRUE(second.SetAuxData(aux));
    // Twenty seconds is longer than the learning time, so a detector that ignored the given
    // reference would have learnt the empty shelf and ended near zero, as the third one does.
    EXPECT_GT(Run(second, 20000, 40000), 60.0f);

    // Without it, the empty shelf is the reference and nothing is missing.
    CVCAStolenObject third(nullptr, &frames.cache);
    frames.Show(40000);
    ASSERT_TRUE(Succeeded(third.SetConfiguration(config)));
    EXPECT_LT(Run(third, 40000, 60000), 10.0f);
}

TEST_F(StolenObjectScene, AResizedSourceStartsLearningAgain) {
    Paint(true, 1.0);
    frames.Show(0);
    CVCAStolenObject d(nullptr, &frames.cache);
    ASSERT_TRUE(Succeeded(d.SetConfiguration(config)));
    Run(d, 0, 11000);
    // Being in the working state first makes the later learning state a real change.
    ASSERT_EQ(d.GetState(), CVCAStolenObject::kWorking);
    const CMaskBox before = d.GetBox();

    // The frame below points into these buffers, so they have to outlive the step that reads it.
    std::vector<uint8_t> luma(640 * 480, 90), chroma(640 * 240, 128);
    CImageDataFrame frame;
    frame.timestamps = {12000, 12000, 12000};
    frame.luma = luma.data();
    frame.chroma = chroma.data();
    frame.width = 640;
    frame.height = 480;
    // The fixture paints at 320 x 240, so the larger frame is put into the cache directly.
    frames.cache.SetFrame(frame);
    CData status;
    bool alarm = false;
    // A single step has to notice the new size, rescale the masks and drop the old percentage.
    ASSERT_TRUE(Succeeded(d.Run(status, alarm)));
    EXPECT_EQ(d.GetState(), CVCAStolenObject::kLearning);
    EXPECT_EQ(d.GetBox().x0, 2 * before.x0) << "the same virtual masks at the new size";
    EXPECT_EQ(d.GetDetectPercent(), 0.0f);
}

}  // namespace
}  // namespace kwlib

/*
 * Tests the frame cache with small synthetic frames whose pixels follow simple formulas, so
 * expected values can be calculated for any position. Each test hands a CImageDataFrame to
 * SetFrame and then reads planes, sizes, histogram or mean back. Several change the source pixels
 * between calls to tell a kept result from a freshly built one. The pixel vectors belong to the
 * test and have to stay alive while the cache reads through its pointers. Odd sizes, padded and
 * tight pitches, missing planes and refused frames cover the edge cases.
 */
#include "main/lib/imgproc/image_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <utility>

namespace kwlib {
namespace {

// A frame whose planes are allocated exactly (pitch x rows), so that any read past a plane's
// end trips the address sanitizer.
struct TestFrame {
    // The record points into these vectors, so they must not be resized after the constructor and
    // must outlive every use of the record.
    std::vector<uint8_t> luma, chroma;
    CImageDataFrame record;

    TestFrame(int32_t width, int32_t height, int32_t lumaPitch, int32_t chromaPitch) {
        // Repeats the cache's rule for pitch 0, so that the buffers match what it will read: width
        // 6 gives 9 / 4 * 4 = 8.
        const int32_t lp = lumaPitch ? lumaPitch : (width + 3) / 4 * 4;
        const int32_t cp = chromaPitch ? chromaPitch : (width + 3) / 4 * 4;
        luma.resize(static_cast<std::size_t>(lp) * height);
        chroma.resize(static_cast<std::size_t>(cp) * (height / 2));
        // The byte counter wraps from 255 to 0 on larger frames.
        std::iota(luma.begin(), luma.end(), uint8_t{0});
        // Chroma rows read U0 V0 U1 V1 ... with U = 10 * row + pair, V = 100 + the same.
        for (int32_t r = 0; r < height / 2; ++r)
            for (int32_t j = 0; j < width / 2; ++j) {
                // Row 1, pair 2 holds U = 12 and V = 112, so a mix-up of planes, rows or pairs
                // shows in the value.
                chroma[r * cp + 2 * j] = static_cast<uint8_t>(10 * r + j);
                chroma[r * cp + 2 * j + 1] = static_cast<uint8_t>(100 + 10 * r + j);
            }
        record.luma = luma.data();
        record.chroma = chroma.data();
        record.width = width;
        record.height = height;
        // The arguments are passed on unrounded, so a 0 reaches the cache and exercises its
        // default.
        record.lumaPitch = lumaPitch;
        record.chromaPitch = chromaPitch;
    }
};

TEST(CImageDataCache, PlanesForWidthsWithAndWithoutPadding) {
    struct Case {
        int32_t width, height, lumaPitch, chromaPitch, expectedPitch;
    } cases[] = {
        {8, 4, 0, 0, 8},   // multiple of 4
        {6, 4, 0, 0, 8},   // padded to 8
        {6, 4, 6, 6, 6},   // tightly packed, explicit pitches
        {7, 5, 7, 9, 7},   // odd width and height: last column and row stay 0
        {10, 2, 16, 12, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitch " << c.lumaPitch);
        TestFrame f(c.width, c.height, c.lumaPitch, c.chromaPitch);
        CImageDataCache cache;
        cache.SetFrame(f.record);
        const CGrayPlane y = cache.GetPlane(0, 0);
        EXPECT_EQ(y, (CGrayPlane{f.luma.data(), c.width, c.height, c.expectedPitch}));
        const CGrayView yv = cache.GetPlaneImage(0, 0);
        EXPECT_EQ(yv.stride, c.expectedPitch);
        EXPECT_EQ(yv.dx, c.width);
        // The luma view is the frame's own memory, not a copy.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(yv.ptr), f.luma.data());
        EXPECT_EQ(cache.GetPlane(0, 3).rows, c.height / 2);

        for (int plane : {1, 2}) {
            const CGrayView v = cache.GetPlaneImage(0, plane);
            ASSERT_NE(v.ptr, nullptr);
            EXPECT_EQ(v.dx, c.width);
            EXPECT_EQ(v.dy, c.height);
            // The U and V buffers have a stride of their own, whatever the pitch of the source
            // chroma.
            EXPECT_EQ(v.stride % 4, 0);
            for (int32_t row = 0; row < c.height; ++row)
                for (int32_t x = 0; x < c.width; ++x) {
                    // Integer division leaves out the odd last column and row: for 7 x 5, x = 6
                    // gives 3, not below 7 / 2 = 3, and row 4 gives 2, not below 5 / 2 = 2.
                    const bool inside = row / 2 < c.height / 2 && x / 2 < c.width / 2;
                    // In plane 2, the pixel at x = 3, row 2 comes from chroma row 1, pair 1: 100 +
                    // 10 + 1 = 111.
                    const int expected = inside ? (plane == 2 ? 100 : 0) + 10 * (row / 2) + x / 2 : 0;
                    ASSERT_EQ(v.At(x, row).y, expected) << "plane " << plane << " at " << x << "," << row;
                }
        }
        // The copy has its own buffer, rows packed to a multiple of 4.
        const CGrayView copy = cache.CopyPlaneImage(0, 0);
        EXPECT_NE(copy.storage, yv.storage);
        // This holds for tight sources as well: a 6-wide plane with pitch 6 is copied into rows of
        // 8 bytes.
        EXPECT_EQ(copy.stride, (c.width + 3) / 4 * 4);
        for (int32_t row = 0; row < c.height; ++row)
            EXPECT_EQ(0, std::memcmp(copy.Row(row), yv.Row(row), static_cast<std::size_t>(c.width)));
    }
    CImageDataCache cache;
    TestFrame f(640, 480, 0, 0);
    cache.SetFrame(f.record);
    EXPECT_EQ(cache.GetPlane(0, 3), (CGrayPlane{f.chroma.data(), 640, 240, 640}));
    // A width that is not a multiple of 4 has to show a pitch above the width, here 644 for 642.
    TestFrame g(642, 2, 0, 0);
    cache.SetFrame(g.record);
    EXPECT_EQ(cache.GetPlane(0, 3).pitch, 644);
    EXPECT_EQ(cache.GetPlane(1, 0), CGrayPlane{});
    // GetPlane describes only memory the frame already has, so separate U is not offered here;
    // GetPlaneImage builds it.
    EXPECT_EQ(cache.GetPlane(0, 1), CGrayPlane{});
}

TEST(CImageDataCache, ViewsArePerFrame) {
    TestFrame f(8, 4, 0, 0);
    CImageDataCache cache;
    cache.SetFrame(f.record);
    const CGrayView a = cache.GetPlaneImage(0, 0);
    const CGrayView b = cache.GetPlaneImage(0, 0);
    // Equal storage proves that the second request was answered with the kept view.
    EXPECT_EQ(a.storage, b.storage);
    EXPECT_TRUE(cache.IsCurrent(a));
    CGrayView u = cache.GetPlaneImage(0, 1);
    const uint8_t firstU = u.At(2, 0).y;
    // The very same record still counts as a new frame, so a must stop being current although its
    // pixel address has not changed.
    cache.SetFrame(f.record);
    EXPECT_FALSE(cache.IsCurrent(a));
    EXPECT_NE(cache.GetPlaneImage(0, 0).storage, a.storage);
    // A U view held across the frame keeps its own pixels: the next frame builds another.
    f.chroma[2] = 99;
    // Byte 2 of the chroma row is the U of pair 1, which covers columns 2 and 3. Because u still
    // holds the old buffer, the cache has to allocate another one.
    const CGrayView u2 = cache.GetPlaneImage(0, 1);
    EXPECT_NE(u2.storage, u.storage);
    EXPECT_EQ(u.At(2, 0).y, firstU);
    EXPECT_EQ(u2.At(2, 0).y, 99);
}

TEST(CImageDataCache, AssertionsAndEmptyResults) {
    TestFrame f(8, 4, 0, 0);
    CImageDataCache cache;
    cache.SetFrame(f.record);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache.GetPlaneImage(0, 3).ptr, nullptr);
    EXPECT_EQ(cache.GetPlaneImage(-1, 0).ptr, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "------------> ASSERTION FAILED at main/lib/imgproc/image_cache:125 : _plane != planeUV is false!\n"
              "------------> ASSERTION FAILED at main/lib/imgproc/image_cache:185 : _level >= 0 is false!\n");
    // A positive level and an unknown plane number give empty views silently, unlike the two calls
    // above.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache.GetPlaneImage(1, 0).ptr, nullptr);
    EXPECT_EQ(cache.GetPlaneImage(0, 7).ptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Copying a plane that does not exist gives a view of size 0.
    EXPECT_EQ(cache.CopyPlaneImage(1, 0).dx, 0);

    CImageDataFrame noChroma = f.record;
    noChroma.chroma = nullptr;
    cache.SetFrame(noChroma);
    EXPECT_EQ(cache.GetPlaneImage(0, 2).ptr, nullptr);

    // A pitch below the width would make every row read the next one: refused, frame kept.
    CImageDataFrame bad = f.record;
    // An id that no accepted frame uses, so the last check can tell whether a refused record was
    // partly stored.
    bad.frameId = 77;
    bad.lumaPitch = 4;
    EXPECT_THROW(cache.SetFrame(bad), CException);
    // Back to the default pitch, so that the negative height alone causes the second refusal.
    bad.lumaPitch = 0;
    bad.height = -1;
    EXPECT_THROW(cache.SetFrame(bad), CException);
    EXPECT_NE(cache.GetFrameId(), 77);
}

// A frame may have rows but no columns (or the reverse): its planes, their upsampled chroma
// and their copies are empty and touch no storage.
TEST(CImageDataCache, FramesWithoutColumnsOrRows) {
    for (const auto& [w, h] : {std::pair{0, 4}, std::pair{6, 0}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        TestFrame f(w, h, 8, 8);
        // With height 0 the fixture's vectors are empty and data() may be null, which would test
        // the missing-plane path. This buffer gives both planes non-null pointers.
        std::vector<uint8_t> some(8 * 4, 1);
        f.record.luma = f.record.chroma = some.data();
        CImageDataCache cache;
        cache.SetFrame(f.record);
        for (int32_t plane : {0, 1, 2}) {
            const CGrayView view = cache.GetPlaneImage(0, plane);
            EXPECT_EQ(view.dx, w);
            const CGrayView copy = cache.CopyPlaneImage(0, plane);
            // One of the two sizes is 0, whichever the case, so the product covers both.
            EXPECT_EQ(copy.dx * copy.dy, 0);
        }
    }
}

TEST(CImageDataCache, HistogramOfTheLumaPlaneOncePerFrame) {
    // 5 wide with a padded pitch of 8: the padding bytes must not be counted.
    std::vector<uint8_t> luma(8 * 2, 7);
    for (int x = 0; x < 5; ++x) {
        // Row 0 becomes 0, 10, 20, 30, 40 and row 1 five times 200. The 3 padding bytes of each
        // row keep the value 7, so a nonzero bin 7 would reveal that padding was counted.
        luma[static_cast<size_t>(x)] = static_cast<uint8_t>(10 * x);
        luma[static_cast<size_t>(8 + x)] = 200;
    }
    CImageDataFrame frame;
    frame.luma = luma.data();
    frame.width = 5;
    frame.height = 2;
    frame.lumaPitch = 8;
    CImageDataCache cache;
    cache.SetFrame(frame);
    const CHistogram* h = cache.GetHistogram();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->bins[0], 1);
    EXPECT_EQ(h->bins[40], 1);
    EXPECT_EQ(h->bins[200], 5);
    EXPECT_EQ(h->bins[7], 0);
    // The sum 1100 over 10 pixels gives 110.
    EXPECT_EQ(cache.GetMeanIntensity(), (0 + 10 + 20 + 30 + 40 + 5 * 200) / 10);
    // The first pixel of row 1 changes from 200 to 7. The histogram must not notice until SetFrame
    // is called, after which bin 200 drops to 4 and bin 7 rises to 1.
    luma[8] = 7;
    EXPECT_EQ(cache.GetHistogram()->bins[200], 5);  // kept until the next frame
    cache.SetFrame(frame);
    EXPECT_EQ(cache.GetHistogram(), h);  // the cache's own histogram, rebuilt
    EXPECT_EQ(h->bins[200], 4);
    EXPECT_EQ(h->bins[7], 1);
}

TEST(CImageDataCache, MeanLevelsAndData) {
    std::vector<uint8_t> luma(6 * 3, 100);
    CImageDataFrame frame;
    frame.frameId = 5;
    frame.timestamps = {1, 2, 3};
    frame.luma = luma.data();
    frame.width = 6;
    frame.height = 3;
    frame.lumaPitch = 6;
    CImageDataCache cache;
    // This result is remembered as well, so the 100 expected after SetFrame also shows that the
    // mean was reset.
    EXPECT_EQ(cache.GetMeanIntensity(), 0);  // no frame yet
    cache.SetFrame(frame);
    EXPECT_EQ(cache.GetMeanIntensity(), 100);
    luma[0] = 0;
    EXPECT_EQ(cache.GetMeanIntensity(), 100);  // kept until the next frame
    cache.SetFrame(frame);
    // One of the 18 pixels is now 0: 1700 / 18, truncated to 94.
    EXPECT_EQ(cache.GetMeanIntensity(), (100 * 17) / 18);
    EXPECT_EQ(cache.GetFrameId(), 5);
    EXPECT_EQ(cache.GetInfo(), (CTimestampSet{1, 2, 3}));

    EXPECT_EQ(cache.GetLevelForWidth(160), 0);
    EXPECT_EQ(cache.GetTrackingLevel(320), 0);
    EXPECT_EQ(cache.GetLevelCount(), 1);
    EXPECT_EQ(cache.GetMaxLevel(), 0);
    EXPECT_EQ(cache.GetLevelImage(1), CLevelSize{});
    EXPECT_EQ(cache.GetFrameSize(), (CLevelSize{6, 3}));
    // Filled beforehand to show that GetLevelSizes replaces the content and does not append.
    std::vector<CLevelSize> sizes{{9, 9}, {8, 8}};
    cache.GetLevelSizes(sizes);
    EXPECT_EQ(sizes, (std::vector<CLevelSize>{{6, 3}}));
    EXPECT_EQ(cache.GetLumaData(0), luma.data());
    EXPECT_EQ(cache.GetLumaData(1), nullptr);
    // Level 3 does not exist, so the stored level has to remain 0.
    cache.SetHistogramLevel(3);
    EXPECT_EQ(cache.GetHistogramLevel(), 0);

    EXPECT_FALSE(cache.HasData());
    CData d;
    d.Add(tk::Name, "meta");
    cache.SetData(d);
    // A new frame between SetData and the checks shows that data is not tied to one frame.
    cache.SetFrame(frame);
    EXPECT_TRUE(cache.HasData());
    EXPECT_EQ(cache.GetData().GetString(tk::Name, ""), "meta");
    EXPECT_FALSE(cache.HasEntry("k"));
    EXPECT_TRUE(cache.GetEntry("k").Empty());
    cache.SetEntry("k", d);
    // Clearing the source after storing it shows that the cache keeps its own copy: entry k must
    // still return its text.
    d.Clear();
    cache.SetEntry("k2", d);
    EXPECT_TRUE(cache.HasEntry("k"));
    EXPECT_EQ(cache.GetEntry("k").GetString(tk::Name, ""), "meta");
}

}  // namespace
}  // namespace kwlib

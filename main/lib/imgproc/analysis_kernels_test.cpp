// Background model, sample lines and the detection-area grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <random>

#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/imgproc/background_model.h"
#include "main/lib/imgproc/detection_grid.h"
#include "main/lib/imgproc/sample_line.h"

namespace kwlib {
namespace {

// Keeps one frame and its model images together so that a test can start from a uniform mean and
// variance.
struct Model {
    int w, h;
    std::vector<uint8_t> frame;
    TCImageX<float, int> mean, var;
    TCImageX<unsigned char, int> fg;
    // The extra byte keeps the frame vector non-empty even for the 0 x 4 model used below.
    Model(int width, int height, float m, float v) : w(width), h(height), frame(std::size_t(width) * height + 1), mean(width, height), var(width, height), fg(width, height) {
        // The fill runs over the full stride, so padding columns hold defined values too.
        std::fill(mean.GetWritePtr(), mean.GetWritePtr() + mean.stride * h, m);
        std::fill(var.GetWritePtr(), var.GetWritePtr() + var.stride * h, v);
    }
    // The plane only points into `frame`, with rows packed at w bytes, so the model must outlive
    // it.
    CGrayPlane Plane() const { return {frame.data(), w, h, w}; }
};

// Compares with tolerances, not bit for bit. The width of 33 is no multiple of 4, 8 or 16, so a
// kernel working in blocks also has a leftover column to handle.
TEST(BackgroundModel, AgainstScalarReference) {
    const float a = 0.05f, b = 0.5f, k = 16, d = 100, ceiling = 900;
    Model mdl(33, 17, 0, 0);
    std::mt19937 rng(3);
    for (int y = 0; y < mdl.h; ++y)
        for (int x = 0; x < mdl.w; ++x) {
            mdl.mean.GetWritePtr()[y * mdl.mean.stride + x] = static_cast<float>(rng() % 256);
            mdl.var.GetWritePtr()[y * mdl.var.stride + x] = static_cast<float>(rng() % 300);
            mdl.frame[y * mdl.w + x] = static_cast<uint8_t>(rng() % 256);
        }
    // The update works in place, so the old model is copied first. These copies and the checks
    // below index by i alone, which relies on the float images having a stride equal to their
    // width.
    std::vector<float> m0(mdl.mean.GetReadPtr(), mdl.mean.GetReadPtr() + mdl.w * mdl.h);
    std::vector<float> v0(mdl.var.GetReadPtr(), mdl.var.GetReadPtr() + mdl.w * mdl.h);
    // Starting at -1 shows that the update sets the counters; adding to them would leave both one
    // too low.
    int32_t high = -1, count = -1;
    UpdateBackgroundModel(a, b, k, d, ceiling, false, mdl.Plane(), mdl.mean, mdl.var, mdl.fg, high, count);
    int32_t refHigh = 0, refCount = 0;
    for (int i = 0; i < mdl.w * mdl.h; ++i) {
        // The same formula in float, the precision the model is stored in.
        const float p = mdl.frame[i], m = m0[i], v = v0[i], c = a * b;
        const float D = (p - m) * (p - m);
        // Both tests are strict: a difference of 10 gives D = 100, which does not exceed d = 100
        // and stays background.
        const bool isFg = D > d && D > k * v;
        // The mean always moves by c = 0.025 of the difference. The variance moves by the same c
        // for foreground but by the faster a = 0.05 for background.
        const float nm = (1 - c) * m + c * p;
        const float nv = isFg ? (1 - c) * v + c * D : (1 - a) * v + a * D;
        refCount += isFg;
        // Counted before the ceiling is applied.
        refHigh += nv > d;
        // The magnitude is the root of the excess over the higher threshold: D = 400 with v = 10
        // gives sqrt(400 - 160), about 15.5, stored as 15. Truncation can tip either way on a tiny
        // rounding difference, hence the tolerance of 1 below.
        const int mag = isFg ? int(std::sqrt(D - std::max(d, k * v))) : 0;
        ASSERT_NEAR(mdl.mean.GetReadPtr()[i], nm, 1e-3) << i;
        ASSERT_NEAR(mdl.var.GetReadPtr()[i], std::min(nv, ceiling), 1e-2) << i;
        // The foreground image has its own stride, so i is split into row and column: i = 40 is
        // row 1, column 7.
        ASSERT_NEAR(mdl.fg.GetReadPtr()[i / mdl.w * mdl.fg.stride + i % mdl.w], mag, 1) << i;
    }
    EXPECT_EQ(count, refCount);
    EXPECT_EQ(high, refHigh);
}

// The model update one pixel a step, as the tracker has always computed it, over plain arrays.
struct Reference {
    int w, h;
    std::vector<uint8_t> frame;
    int framePitch;
    std::vector<float> mean, var;
    int varPitch;
    std::vector<uint8_t> fg;
    int fgPitch;
    // Only the first w columns of a row are written, so whatever lies beyond them is expected back
    // unchanged.
    void Update(float a, float b, float k, float d, float ceiling, bool binary, int32_t& high, int32_t& count) {
        high = count = 0;
        const float c = a * b, keepMean = 1 - c, keepVariance = 1 - a;
        for (int y = 0; y < h; ++y) {
            float* m = mean.data() + y * w;
            float* v = var.data() + y * varPitch;
            uint8_t* f = fg.data() + y * fgPitch;
            // The picture starts one byte into the vector, as in the plane given to the kernels,
            // so its first row does not begin at the vector's own alignment.
            const uint8_t* p = frame.data() + 1 + y * framePitch;
            for (int x = 0; x < w; ++x) {
                const float diff = p[x] - m[x];
                const float dd = diff * diff;
                const float kv = k * v[x];
                float nv;
                // A NaN variance fails both this test and the two comparisons below, so the pixel
                // is background, is not counted as high, and NaN is stored. With 0 < a < 1 an
                // infinite variance is background too, but it counts as high and is stored as the
                // ceiling.
                if (dd > d && dd > kv) {
                    nv = keepMean * v[x] + c * dd;
                    ++count;
                    f[x] = binary ? 255 : static_cast<unsigned char>(std::sqrt(dd - std::max(d, kv)));
                } else {
                    nv = keepVariance * v[x] + a * dd;
                    f[x] = 0;
                }
                m[x] = keepMean * m[x] + c * p[x];
                high += nv > d;
                v[x] = nv > ceiling ? ceiling : nv;
            }
        }
    }
};

template <class T>
void Load(TCImageX<T, int>& image, const std::vector<T>& from) {
    // Copies the vector as one block, padding included, so its pitch must equal the image's
    // stride.
    std::memcpy(image.GetWritePtr(), from.data(), from.size() * sizeof(T));
}
template <class T>
bool SameBits(const TCImageX<T, int>& image, const std::vector<T>& expected) {
    // Comparing bytes lets equal NaN patterns match, which == would not, and tells 0.0 from -0.0.
    // Row padding is compared as well.
    return std::memcmp(image.GetReadPtr(), expected.data(), expected.size() * sizeof(T)) == 0;
}

// Every row kernel against the reference, bit for bit, on random models of awkward sizes and
// pitches: thresholds met exactly (D == d, D == k x v), variances above the ceiling, zero,
// subnormal, infinite and NaN variances, subnormal means. Columns beyond the mean's width and the foreground
// image's row slack must stay untouched.
TEST(BackgroundModel, KernelsMatchTheReferenceBitForBit) {
    using background_model::TKernel;
    // The last three sets are extremes. With a = b = 1 the old model is dropped and the mean jumps
    // to the pixel. With a = 0 both rates are zero, so the mean stays put. With a ceiling of 0
    // every positive variance is stored as 0.
    struct Params {
        float a, b, k, d, ceiling;
    } params[] = {{0.05f, 0.5f, 16, 100, 900}, {0.01f, 0.5f, 16, 100, 2000}, {1, 1, 0, 0, 1e9f}, {0, 2, 4, 25, 50},
                  {0.3f, 0.1f, 1, 0, 0}};
    // The fixed seed makes a failure repeat on the next run of the same build.
    std::mt19937 rng(11);
    auto uniform = [&](float hi) { return std::uniform_real_distribution<float>(0, hi)(rng); };
    // The widths lie on and around multiples of 4, 8 and 16, so full blocks, leftovers and rows
    // shorter than a block all occur.
    for (int w : {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 100})
        for (const Params& q : params)
            for (bool binary : {false, true}) {
                const int h = 1 + static_cast<int>(rng() % 5);
                // Frame, variance and foreground get different pitches, so a kernel that used one
                // image's pitch for another would read or write the wrong pixels.
                Reference ref{w, h, {}, w + 5, {}, {}, w + 3, {}, TCImageX<unsigned char, int>::StrideFor(w + 2)};
                ref.frame.resize(std::size_t(ref.framePitch) * h + 1);
                for (auto& s : ref.frame) s = static_cast<uint8_t>(rng());
                ref.mean.resize(std::size_t(w) * h);
                ref.var.resize(std::size_t(ref.varPitch) * h);
                // The filler is neither 0 nor 255, so in magnitude mode a write into the row slack
                // shows up in the comparison.
                ref.fg.assign(std::size_t(ref.fgPitch) * h, 0xA5);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < ref.varPitch; ++x) {
                        float& v = ref.var[y * ref.varPitch + x];
                        if (x >= w) {
                            // Marks the columns past the width. The loop must continue here,
                            // because the mean has no such columns to index.
                            v = -7;
                            continue;
                        }
                        float& m = ref.mean[y * w + x];
                        uint8_t& p = ref.frame[1 + y * ref.framePitch + x];
                        const bool stillRow = y % 2 == 1;  // even rows keep every block on the float path
                        // An integer from 1 to 0x7FFFFF times 2^-149 covers the subnormal range
                        // from its smallest value to just below 2^-126.
                        const auto subnormal = [&] { return std::ldexp(static_cast<float>(1 + rng() % 0x7FFFFF), -149); };
                        m = rng() % 2 ? static_cast<float>(rng() % 256) : uniform(255);
                        // A mean of 60 gives a pixel of 50 and D = 100, equal to d in the first
                        // two parameter sets and so still background.
                        if (rng() % 4 == 0 && m >= 10) p = static_cast<uint8_t>(m - 10);  // D == 100 for whole means
                        if (stillRow && rng() % 8 == 0) m = subnormal(), p = rng() % 2 ? 0 : p;  // a black pixel's decayed mean
                        // Taken after pixel and mean have their final values; otherwise case 0
                        // below would miss the threshold.
                        const float diff = p - m;
                        switch (rng() % 8) {
                            // With k = 16 and a difference of 8, v is 4 and k x v is 64, the same
                            // as D. For k = 0 the division gives infinity or NaN, two more special
                            // inputs.
                            case 0: v = diff * diff / q.k; break;  // D == k x v
                            case 1: v = 0; break;
                            case 2: v = !stillRow ? 0.5f : rng() % 2 ? subnormal() : std::ldexp(static_cast<float>(1 + rng() % 60), -149); break;
                            // One in four of these is NaN, the rest are infinite.
                            case 3: v = static_cast<float>(rng() % 4 == 0 ? NAN : INFINITY); break;
                            case 4: v = q.ceiling * 2; break;
                            default: v = uniform(3000);
                        }
                    }
                // Each kernel must start from the untouched model, so it is saved before the
                // reference is updated in place.
                const Reference start = ref;
                int32_t refHigh, refCount;
                ref.Update(q.a, q.b, q.k, q.d, q.ceiling, binary, refHigh, refCount);
                // The reference does not remove lone pixels itself, so the expected image and
                // count go through the library's own removal. This loop therefore checks the row
                // kernels, not the removal; a lone pixel is tested in EdgeCases.
                if (binary) {
                    TCImageX<unsigned char, int> cleaned(w + 2, h);  // the removal covers the whole foreground image
                    Load(cleaned, ref.fg);
                    RemoveIsolatedPixels(cleaned, refCount);
                    std::memcpy(ref.fg.data(), cleaned.GetReadPtr(), ref.fg.size());
                }
                for (TKernel kernel : {TKernel::Scalar, TKernel::SSE2, TKernel::AVX2}) {
                    // Kernels that are not available are skipped silently, so a pass covers only
                    // those that ran.
                    if (!background_model::KernelAvailable(kernel)) continue;
                    // The variance image is wider than the frame, so the number of columns to
                    // update has to come from the plane.
                    TCImageX<float, int> mean(w, h), var(ref.varPitch, h);
                    TCImageX<unsigned char, int> fg(w + 2, h);
                    Load(mean, start.mean);
                    Load(var, start.var);
                    Load(fg, start.fg);
                    int32_t high = -1, count = -1;
                    background_model::Update(kernel, q.a, q.b, q.k, q.d, q.ceiling, binary,
                                             {start.frame.data() + 1, w, h, start.framePitch}, mean, var, fg, high, count);
                    const std::string where = "kernel " + std::to_string(int(kernel)) + " w " + std::to_string(w) +
                                              " a " + std::to_string(q.a) + (binary ? " binary" : " magnitude");
                    // EXPECT lets the remaining checks and kernels run after a mismatch, and the
                    // label tells which combination failed.
                    EXPECT_TRUE(SameBits(mean, ref.mean)) << where;
                    EXPECT_TRUE(SameBits(var, ref.var)) << where;
                    EXPECT_TRUE(SameBits(fg, ref.fg)) << where;
                    EXPECT_EQ(high, refHigh) << where;
                    EXPECT_EQ(count, refCount) << where;
                }
            }
}

TEST(BackgroundModel, EdgeCases) {
    // With d = 100 and k = 16, the first case has D = 0 and is background. The second has D = 121
    // against 100 and 64, so it is foreground with magnitude sqrt(21), stored as 4. The third has
    // k x v = 160, above 121, and is background again.
    struct Case {
        float mean, var, pixel;
        bool fg;
        int magnitude;
    } cases[] = {{50, 20, 50, false, 0}, {50, 4, 61, true, 4}, {50, 10, 61, false, 0}};
    for (const auto& c : cases) {
        Model mdl(1, 1, c.mean, c.var);
        mdl.frame[0] = static_cast<uint8_t>(c.pixel);
        int32_t high, count;
        UpdateBackgroundModel(0.1f, 0.5f, 16, 100, 1000, false, mdl.Plane(), mdl.mean, mdl.var, mdl.fg, high, count);
        EXPECT_EQ(count, c.fg ? 1 : 0) << c.var;
        EXPECT_EQ(mdl.fg.GetReadPtr()[0], c.magnitude);
        // With no difference the mean stays and the variance shrinks by 1 - a: 20 becomes 18.
        if (c.pixel == c.mean) {
            EXPECT_FLOAT_EQ(mdl.mean.GetReadPtr()[0], c.mean);
            EXPECT_FLOAT_EQ(mdl.var.GetReadPtr()[0], 0.9f * c.var);
        }
    }
    // The ceiling is stored but the variance still counts as high.
    Model ceil(1, 1, 0, 500);
    ceil.frame[0] = 0;
    int32_t high, count;
    // The new variance is 0.9 x 500 = 450, above d = 100, and is then stored as 200.
    UpdateBackgroundModel(0.1f, 0.5f, 16, 100, 200, false, ceil.Plane(), ceil.mean, ceil.var, ceil.fg, high, count);
    EXPECT_EQ(high, 1);
    EXPECT_FLOAT_EQ(ceil.var.GetReadPtr()[0], 200);

    // Binary mode: a lone foreground pixel is removed and uncounted.
    Model lone(5, 5, 0, 0);
    std::fill(lone.frame.begin(), lone.frame.end(), 0);
    lone.frame[2 * 5 + 2] = 200;
    // D is 40000 here, so the pixel does pass the foreground test before the removal clears it.
    UpdateBackgroundModel(0.1f, 0.5f, 16, 100, 1000, true, lone.Plane(), lone.mean, lone.var, lone.fg, high, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(lone.fg.GetReadPtr()[2 * lone.fg.stride + 2], 0);

    Model empty(0, 4, 0, 0);
    // The counters start at 7 to show that they are zeroed even when there are no pixels.
    high = count = 7;
    UpdateBackgroundModel(0.1f, 0.5f, 16, 100, 1000, true, empty.Plane(), empty.mean, empty.var, empty.fg, high, count);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(count, 0);
}

// A horizontal line of ten points, two ends and eight inner ones, over pixels 0 to 9, so each
// pixel is worth 10 %.
struct LineFixture : testing::Test {
    TCImageX<unsigned char, int> image{16, 1};
    CSampleLine line{0};
    void SetUp() override {
        line.firstEnd = {0, 0};
        line.secondEnd = {9, 0};
        for (int x = 1; x < 9; ++x) line.innerPoints.push_back({x, 0});
        Paint(200);
    }
    // The range is half-open, and the defaults cover exactly the ten pixels of the line.
    void Paint(uint8_t v, int from = 0, int to = 10) { std::fill(image.GetWritePtr() + from, image.GetWritePtr() + to, v); }
};

TEST_F(LineFixture, Classification) {
    // Pixel 0 is the first end. A value of 127 is a miss there but not a negative one, unlike the
    // 20 used below.
    Paint(127, 0, 1);
    line.Update(image, 10);
    EXPECT_EQ(line.hits, 9u);
    EXPECT_EQ(line.misses, 1u);
    EXPECT_FALSE(line.firstEnd.hit);
    EXPECT_TRUE(line.on);  // 90 % and no negatives

    Paint(20, 0, 2);  // 8 hits, 2 negative misses: 80 % is not enough
    line.Update(image, 20);
    EXPECT_FALSE(line.on);
    EXPECT_EQ(line.offSince, 20);
    EXPECT_FALSE(line.inverted);

    Paint(200);
    // Nine hits are enough again despite the negative, so a run towards switching on starts and
    // its time is recorded.
    Paint(20, 0, 1);  // 9 hits, 1 negative
    line.Update(image, 30);
    EXPECT_EQ(line.pendingSince, 30);
}

TEST_F(LineFixture, DebouncedSwitchOn) {
    Paint(0);
    // The flip makes dark pixels count as hits from the next update on. This update is not part of
    // the run, which begins at t = 0.
    line.Update(image, -5);  // all dark with bright polarity: off, polarity flips
    EXPECT_FALSE(line.on);
    EXPECT_TRUE(line.inverted);
    for (int64_t t : {0, 500, 999}) {
        line.Update(image, t);
        EXPECT_FALSE(line.on) << t;
    }
    EXPECT_EQ(line.pendingSince, 0);
    // Exactly 1000 ms after the run began is enough; 999 was not.
    line.Update(image, 1000);
    EXPECT_TRUE(line.on);
    EXPECT_EQ(line.onSince, 1000);
    EXPECT_EQ(line.offSince, -1);

    Paint(127);  // all misses, none negative: off without a polarity flip
    line.Update(image, 1100);
    EXPECT_TRUE(line.inverted);
    Paint(0);
    // This run starts at 1200 and is broken at 1400, so the next one starts at 1500. At 2400 it is
    // 900 ms old and the line is still off; had the first run survived, it would be 1200 ms old
    // and the line on.
    line.Update(image, 1200);
    line.Update(image, 1300);
    Paint(127);  // breaks the run
    line.Update(image, 1400);
    Paint(0);
    for (int64_t t : {1500, 2400}) line.Update(image, t);
    EXPECT_FALSE(line.on);
    line.Update(image, 2500);
    EXPECT_TRUE(line.on);
}

// A mask array item needs a record to belong to, and this is the smallest one.
struct GridRecord : CDataFairy<GridRecord> {
    CMaskArray masks{*this, tk::Masks};
};

TEST(DetectionGrid, CellsFollowTheArea) {
    GridRecord cfg;
    CMask area;
    // All 48 flags (8 x 6) start false, so the first check shows that an empty mask list sets
    // every cell.
    std::vector<bool> inside(48, false);
    UpdateDetectionArea(cfg.masks, 640, 480, 8, 6, 2, area, inside);
    EXPECT_EQ(std::count(inside.begin(), inside.end(), true), 48);

    // Right half of the picture (virtual units): block columns 2 and 3 of the 4 x 3 area image.
    cfg.masks.value = {{8192, 0, 16384, 0, 16384, 16384, 8192, 16384}};
    UpdateDetectionArea(cfg.masks, 640, 480, 8, 6, 2, area, inside);
    // The area's rows follow the picture's shape: 16384 x 480 / 640 = 12288.
    EXPECT_EQ(area.GetRowCount(), 12288);
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(inside[r * 8 + c], c >= 4) << r << "," << c;

    // A zero picture keeps the flags.
    std::vector<bool> before = inside;
    // The flags are kept, but the area itself is emptied.
    UpdateDetectionArea(cfg.masks, 0, 480, 8, 6, 2, area, inside);
    EXPECT_EQ(inside, before);
    EXPECT_EQ(area.GetArea(), 0);
}

TEST(DetectionGrid, PartialBlocksAgainstPaintedReference) {
    GridRecord cfg;
    cfg.masks.value = {{1000, 2000, 15000, 4000, 9000, 11000, 3000, 9000}};
    // None of these grids divides evenly in both directions or the same way: 9 x 7 by 2 gives 4 x
    // 3 blocks with a column and a row left over, and 11 x 5 by 3 gives 3 x 1 with two of each.
    for (auto [cols, rows, f] : {std::tuple{9u, 7u, 2u}, std::tuple{10u, 8u, 2u}, std::tuple{11u, 5u, 3u}}) {
        CMask area;
        // Passed in empty, so the call has to size it to rows x cols before the loop reads it.
        std::vector<bool> inside;
        UpdateDetectionArea(cfg.masks, 1280, 720, cols, rows, f, area, inside);
        TCImageX<unsigned char, int> ref(static_cast<int>(cols / f), static_cast<int>(rows / f));
        ClearImage(ref);
        area.PaintTo(ref);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c) {
                // Leftover cells take the last block: with 9 columns and a factor of 2, column 8
                // would fall in block 4 and is held at 3.
                const int x = std::min<int>(c / f, ref.dx - 1), y = std::min<int>(r / f, ref.dy - 1);
                ASSERT_EQ(inside[r * cols + c], ref.GetReadPtr()[y * ref.stride + x] == 255) << cols << " " << r << "," << c;
            }
    }
}

}  // namespace
}  // namespace kwlib

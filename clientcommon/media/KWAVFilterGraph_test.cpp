/*
 * Runs small synthetic frames through the filter graph and checks where samples land, which
 * filters form the chain and when a graph is built again. Sample values follow simple formulas, so
 * each expected result can be worked out by hand. Filters() and BuildCount() show what the output
 * alone cannot, such as a needless rebuild. Output frames belong to the test, which hands them to
 * a TFramePtr or frees them itself.
 */
#include "clientcommon/media/KWAVFilterGraph.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/KWTestDebugLines.h"
#include "clientcommon/media/KWAVCodec.h"
#include "clientcommon/media/KWTestFrames.h"

namespace kw {
namespace {

using test::At;
using test::FillPlane;
using test::MakeFrame;
using test::TFramePtr;
using RT = TKWRotationType;
using Turn = TKWAVFilterGraph::TRotationType;

// A 4:2:0 frame whose every sample differs from its neighbours, so any misplaced sample shows.
TFramePtr PatternFrame(int w, int h) {
    // In 4:2:0 both chroma planes have half the width and half the height, so w and h should be
    // even. Each plane gets a formula of its own, which would also reveal swapped planes.
    auto f = MakeFrame(w, h, AV_PIX_FMT_YUV420P);
    FillPlane(f.get(), 0, w, h, [](int x, int y) { return static_cast<uint8_t>(x * 7 + y * 13); });
    FillPlane(f.get(), 1, w / 2, h / 2, [](int x, int y) { return static_cast<uint8_t>(x * 3 + y * 29); });
    FillPlane(f.get(), 2, w / 2, h / 2, [](int x, int y) { return static_cast<uint8_t>(200 - x * 5 - y); });
    return f;
}

// Lists the filter types and not the instance names, in chain order with source and sink included.
std::vector<std::string> ChainNames(const TKWAVFilterGraph& g) {
    std::vector<std::string> names;
    for (AVFilterContext* f : g.Filters()) names.emplace_back(f->filter->name);
    return names;
}

TEST(KWAVFilterGraph, TurnsMovePixelsExactly) {
    // Where output sample (x, y) of a plane of the input's size w x h comes from.
    using Source = std::function<std::pair<int, int>(int x, int y, int w, int h)>;
    struct Case {
        RT rotation;
        bool swapsSides;
        Source from;
        std::vector<std::string> chain;
    };
    // For the 12x8 luma plane, output (0, 0) comes from (0, 7) with rt90, from (11, 0) with rt270
    // and from (11, 7) with rt180. Both quarter turns have the same chain of names, so only the
    // pixels tell their directions apart.
    const Case cases[] = {
        {RT::rt90, true, [](int x, int y, int, int h) { return std::pair{y, h - 1 - x}; },
         {"buffer", "transpose", "buffersink"}},
        {RT::rt270, true, [](int x, int y, int w, int) { return std::pair{w - 1 - y, x}; },
         {"buffer", "transpose", "buffersink"}},
        {RT::rt180, false, [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; },
         {"buffer", "vflip", "hflip", "buffersink"}},
    };
    // At this size no two luma samples are equal: x * 7 + y * 13 reaches at most 168, so it does
    // not wrap, and it would repeat only 13 columns apart. The sides differ so that a swap of
    // width and height shows.
    const int W = 12, H = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rotation));
        auto in = PatternFrame(W, H);
        TKWAVFilterGraph graph;
        graph.SetRotationFilter(c.rotation);
        AVFrame* out = nullptr;
        ASSERT_TRUE(graph.Process(nullptr, in.get(), out));
        // Takes the frame over before the ASSERTs below, which leave the test early when they
        // fail.
        TFramePtr owned(out);
        EXPECT_EQ(ChainNames(graph), c.chain);
        EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(out->width, c.swapsSides ? H : W);
        ASSERT_EQ(out->height, c.swapsSides ? W : H);
        for (int plane = 0; plane < 3; ++plane) {
            // Luma is 12x8 and each chroma plane 6x4; after a quarter turn they are 8x12 and 4x6.
            const int pw = plane ? W / 2 : W, ph = plane ? H / 2 : H;
            const int ow = c.swapsSides ? ph : pw, oh = c.swapsSides ? pw : ph;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    auto [sx, sy] = c.from(x, y, pw, ph);
                    ASSERT_EQ(At(out, plane, x, y), At(in.get(), plane, sx, sy))
                        << "plane " << plane << " at " << x << "," << y;
                }
        }
    }
}

// Which turn a graph applied, told from where the input's corner samples went.
Turn AppliedTurn(TKWAVFilterGraph& AGraph) {
    // The luma corners are all different: 0 and 21 in the top row, 13 and 34 in the bottom row.
    // The output's first sample is therefore 13 after a right turn, 21 after a left turn and 34
    // after a half turn, and an unequal width and height show that a quarter turn took place.
    const int W = 4, H = 2;
    auto in = PatternFrame(W, H);
    AVFrame* out = nullptr;
    // A refused frame counts as no turn, which is how a graph without filters answers.
    if (!AGraph.Process(nullptr, in.get(), out)) return Turn::rtNone;
    TFramePtr owned(out);
    const uint8_t first = At(out, 0, 0, 0);
    if (out->width == W) return first == At(in.get(), 0, W - 1, H - 1) ? Turn::rtTurn180 : Turn::rtNone;
    return first == At(in.get(), 0, 0, H - 1) ? Turn::rtTurnRight : Turn::rtTurnLeft;
}

TEST(KWAVFilterGraph, TurnBetweenOrientations) {
    // Rows are the source orientation, columns the destination. From rt90 to rt0, expected[1][0],
    // is one turn to the left. The diagonal is not used, because equal orientations are checked
    // against the turn set beforehand.
    const Turn expected[4][4] = {
        {Turn::rtNone, Turn::rtTurnRight, Turn::rtTurn180, Turn::rtTurnLeft},
        {Turn::rtTurnLeft, Turn::rtNone, Turn::rtTurnRight, Turn::rtTurn180},
        {Turn::rtTurn180, Turn::rtTurnLeft, Turn::rtNone, Turn::rtTurnRight},
        {Turn::rtTurnRight, Turn::rtTurn180, Turn::rtTurnLeft, Turn::rtNone},
    };
    for (int src = 0; src < 4; ++src)
        for (int dst = 0; dst < 4; ++dst) {
            TKWAVFilterGraph graph;
            // Equal orientations keep the turn set before.
            graph.SetRotationFilter(RT::rt90);
            graph.SetRotationFilter(static_cast<RT>(src), static_cast<RT>(dst));
            const Turn want = src == dst ? Turn::rtTurnRight : expected[src][dst];
            EXPECT_EQ(AppliedTurn(graph), want) << src << " -> " << dst;
        }
}

// Even rows carry one field (200), odd rows the other (50): the comb a moving interlaced picture
// shows. yadif gives the first frame at once and fills the odd rows from the even ones.
TEST(KWAVFilterGraph, DeinterlacesTheFirstFrame) {
    const int W = 32, H = 16;
    auto in = MakeFrame(W, H, AV_PIX_FMT_YUV420P);
    FillPlane(in.get(), 0, W, H, [](int, int y) { return y % 2 ? 50 : 200; });
    FillPlane(in.get(), 1, W / 2, H / 2, [](int, int) { return 128; });
    FillPlane(in.get(), 2, W / 2, H / 2, [](int, int) { return 128; });
    in->interlaced_frame = 1;
    // Says that the even rows, counted from 0, are the earlier field.
    in->top_field_first = 1;

    TKWAVFilterGraph graph;
    graph.SetDeinterlaceFilter(true);
    AVFrame* out = nullptr;
    ASSERT_TRUE(graph.Process(nullptr, in.get(), out));
    TFramePtr owned(out);
    EXPECT_EQ(ChainNames(graph), (std::vector<std::string>{"buffer", "yadif", "buffersink"}));
    ASSERT_EQ(out->width, W);
    ASSERT_EQ(out->height, H);
    // Rows 3, 7 and 9 went in as 50 and must come out near 200, rebuilt from their even
    // neighbours; row 2 belongs to the kept field and must stay as it was.
    for (int y : {2, 3, 7, 9}) EXPECT_NEAR(At(out, 0, W / 2, y), 200, 2) << "row " << y;
}

TEST(KWAVFilterGraph, ChainOrderWithEveryFilter) {
    // The setters only store wishes; the order of the chain is fixed in RebuildGraph. The half
    // turn adds two filters, so three wishes make four stages between source and sink.
    TKWAVFilterGraph graph;
    graph.SetDeinterlaceFilter(true);
    graph.SetRotationFilter(RT::rt180);
    graph.SetColorSpace(true);
    auto in = PatternFrame(16, 8);
    AVFrame* out = nullptr;
    ASSERT_TRUE(graph.Process(nullptr, in.get(), out));
    av_frame_free(&out);
    EXPECT_EQ(ChainNames(graph),
              (std::vector<std::string>{"buffer", "yadif", "vflip", "hflip", "colorspace", "buffersink"}));
}

// Full-range BT.709 to limited-range BT.601: black 0 becomes 16, white 255 becomes 235.
TEST(KWAVFilterGraph, ColorSpaceMovesToLimitedRange) {
    const int W = 16, H = 8;
    auto in = MakeFrame(W, H, AV_PIX_FMT_YUV420P);
    // The step lies at column 8. The samples checked, columns 2 and 13, are well away from it, so
    // filtering at the edge cannot touch them.
    FillPlane(in.get(), 0, W, H, [](int x, int) { return x < W / 2 ? 0 : 255; });
    FillPlane(in.get(), 1, W / 2, H / 2, [](int, int) { return 128; });
    FillPlane(in.get(), 2, W / 2, H / 2, [](int, int) { return 128; });
    in->color_range = AVCOL_RANGE_JPEG;
    TKWAVFilterGraph graph;
    graph.SetColorSpace(true);
    AVFrame* out = nullptr;
    ASSERT_TRUE(graph.Process(nullptr, in.get(), out));
    TFramePtr owned(out);
    EXPECT_NEAR(At(out, 0, 2, 3), 16, 1);
    // Full-range luma v becomes 16 + v * 219 / 255, so 255 gives 235. Neutral chroma stays at 128
    // in both ranges.
    EXPECT_NEAR(At(out, 0, 13, 3), 235, 1);
    EXPECT_NEAR(At(out, 1, 2, 2), 128, 1);
}

TEST(KWAVFilterGraph, BuildsOncePerConfigurationAndFrameLayout) {
    TKWAVFilterGraph graph;
    graph.SetRotationFilter(RT::rt90);
    // Returns the output size, or 0x0 when Process gave no frame, so one comparison covers both
    // success and shape.
    auto process = [&](int w, int h) {
        auto in = PatternFrame(w, h);
        AVFrame* out = nullptr;
        const bool ok = graph.Process(nullptr, in.get(), out);
        TFramePtr owned(out);
        return ok ? std::pair{out->width, out->height} : std::pair{0, 0};
    };
    // Three frames with the same filters and layout must share one graph.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(process(16, 8), (std::pair{8, 16}));
    EXPECT_EQ(graph.BuildCount(), 1);

    // A new picture size needs a graph of its own.
    EXPECT_EQ(process(32, 8), (std::pair{8, 32}));
    // The second frame of the new size finds a fitting graph, so the count rises by one and not by
    // two.
    EXPECT_EQ(process(32, 8), (std::pair{8, 32}));
    EXPECT_EQ(graph.BuildCount(), 2);

    graph.SetRotationFilter(RT::rt180);
    EXPECT_EQ(process(32, 8), (std::pair{32, 8}));
    EXPECT_EQ(graph.BuildCount(), 3);

    // Nothing wanted: the graph goes and frames pass untouched.
    graph.SetRotationFilter(RT::rt0);
    // With no turn left and no other filter set, Process returns false and releases the graph,
    // which is why the filter list below is empty.
    EXPECT_FALSE(graph.NeedToProcess());
    EXPECT_EQ(process(32, 8), (std::pair{0, 0}));
    EXPECT_TRUE(graph.Filters().empty());

    // The same configuration as before the release is built anew.
    graph.SetRotationFilter(RT::rt180);
    EXPECT_EQ(process(32, 8), (std::pair{32, 8}));
    // The builds are rt90 at 16x8, rt90 at 32x8, rt180 at 32x8, and rt180 again after the release.
    EXPECT_EQ(graph.BuildCount(), 4);
}

// yadif takes no packed RGB, and without automatic conversion the graph cannot be configured.
TEST(KWAVFilterGraph, FailedBuildReportsFFmpegsTextAndIsNotRetried) {
    TKWTestDebugLines lines;
    TKWAVFilterGraph graph;
    graph.SetDeinterlaceFilter(true);
    auto in = MakeFrame(16, 8, AV_PIX_FMT_BGRA);
    // The first pass builds and fails; the second finds the same filters and layout and returns
    // false without building. One build and one debug line are therefore expected for two frames.
    for (int i = 0; i < 2; ++i) {
        AVFrame* out = nullptr;
        EXPECT_FALSE(graph.Process(nullptr, in.get(), out));
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(graph.BuildCount(), 1);
    EXPECT_TRUE(graph.Filters().empty());
    // The expected line takes its text from AVErrorText, so the test does not depend on FFmpeg's
    // wording.
    EXPECT_EQ(lines.Count("Cannot config graph. (" + AVErrorText(AVERROR(EINVAL)) + ")"), 1);
}

TEST(KWAVFilterGraph, ProcessReplacesTheFrame) {
    auto source = PatternFrame(16, 8);
    // The clone shares the source's buffers, which raises their reference count to 2. The count
    // can be 1 again below only if both the replaced frame and the graph have let go of their
    // references.
    AVFrame* frame = av_frame_clone(source.get());
    TKWAVFilterGraph graph;
    graph.SetRotationFilter(RT::rt270);
    ASSERT_TRUE(graph.Process(nullptr, frame));
    EXPECT_EQ(frame->width, 8);
    EXPECT_EQ(frame->height, 16);
    // The input's reference went with the replaced frame.
    EXPECT_EQ(av_buffer_get_ref_count(source->buf[0]), 1);
    av_frame_free(&frame);

    AVFrame* untouched = av_frame_clone(source.get());
    graph.SetRotationFilter(RT::rt0);
    // Without a wanted filter the pointer is left alone: the same 16 pixel wide frame is still
    // there and still the test's to free.
    EXPECT_FALSE(graph.Process(nullptr, untouched));
    EXPECT_EQ(untouched->width, 16);
    av_frame_free(&untouched);
}

TEST(KWAVFilterGraph, RotateImageTo) {
    IKWImagePtr img = CreateKWImageBySizeInPixels(TKWPixelFormat::pfRGB, 6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            // The first two bytes of each pixel hold its own column and row, so any output pixel
            // names the input pixel it came from.
            uint8_t* p = img->GetPixelPtr(x, y);
            p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 9, p[3] = 255;
        }
    // From lying on its right side (rt90) back upright: a quarter turn to the left.
    IKWImagePtr upright = TKWAVFilterGraph::RotateImageTo(img, RT::rt90, RT::rt0);
    ASSERT_TRUE(upright);
    // The sink is pinned to the input's pixel format, so a turn must not change the image's
    // format.
    EXPECT_EQ(upright->GetPixelFormat(), TKWPixelFormat::pfRGB);
    EXPECT_EQ(upright->GetRotationType(), RT::rt0);
    ASSERT_EQ(upright->GetWidthInPixels(), 4);
    ASSERT_EQ(upright->GetHeightInPixels(), 6);
    // Counter-clockwise: output (x, y) comes from input (w - 1 - y, x).
    EXPECT_EQ(upright->GetPixelPtr(0, 0)[0], 5);
    // Output (0, 0) comes from column 6 - 1 - 0 = 5 of row 0.
    EXPECT_EQ(upright->GetPixelPtr(0, 0)[1], 0);
    // The opposite corner, output (3, 5), comes from column 6 - 1 - 5 = 0 of row 3.
    EXPECT_EQ(upright->GetPixelPtr(3, 5)[0], 0);
    EXPECT_EQ(upright->GetPixelPtr(3, 5)[1], 3);

    EXPECT_FALSE(TKWAVFilterGraph::RotateImageTo(img, RT::rt180, RT::rt180));
    // The orientations differ here, so the empty result comes from Process turning the image down
    // and not from the early return for equal ones.
    EXPECT_FALSE(TKWAVFilterGraph::RotateImageTo(CreateKWImage(), RT::rt0, RT::rt90));
}

}  // namespace
}  // namespace kw

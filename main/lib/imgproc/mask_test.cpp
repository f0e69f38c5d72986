/*
 * Exercises CMask: polygons rasterised into half-open runs per row, rows combined by set
 * operations, and runs painted onto images. Two tests compare the fill with an exact reference:
 * Covered expands the runs into bytes, while Inside judges a pixel from the vertices after Clamped
 * has pulled them into the frame. The others pin literal run lists, boxes and error texts. Each
 * test builds its own masks, so none relies on another having run.
 */
#include "main/lib/imgproc/mask.h"

#include <gtest/gtest.h>

#include <random>

#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/imgproc/mask_items.h"

namespace kwlib {
namespace {

CPolygon Poly(std::vector<CPoint> pts) {
    CPolygon p;
    p.AssignPoints(std::move(pts));
    return p;
}

// Even-odd test of the pixel (x, y) against the polygon's edges, sampled at (x + 1/2, y) with
// edges half-open in y, in exact integers: an independent statement of what the fill covers.
bool Inside(const std::vector<CPoint>& pts, int32_t x, int32_t y) {
    // Fewer than three points enclose no pixel; a whole frame for an empty list is a rule of the
    // mask, tested separately.
    if (pts.size() < 3) return false;
    bool in = false;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        CPoint a = pts[i], b = pts[(i + 1) % pts.size()];
        // Orienting the edge downwards in y makes dy positive, so multiplying the comparison by it
        // keeps its direction.
        if (a.y > b.y) std::swap(a, b);
        // Horizontal edges fail this test, so dy is never 0. An edge from y 10 to 20 counts for
        // rows 10 to 19, which keeps a vertex shared by two edges from being counted twice as the
        // outline passes through it.
        if (!(a.y <= y && y < b.y)) continue;
        // Both sides are scaled by 2 * dy, so nothing is rounded. For the edge (10,10)-(10,20) at
        // y 10, the left side is 200; x = 9 gives 190 and is not past it, x = 10 gives 210 and
        // toggles.
        const int64_t dy = b.y - a.y;
        // crossing x = a.x + (y - a.y) * (b.x - a.x) / dy lies left of x + 1/2
        if (2 * (int64_t{a.x} * dy + int64_t{y - a.y} * (b.x - a.x)) < int64_t{2 * x + 1} * dy) in = !in;
    }
    return in;
}

// Moves the vertices instead of cutting the edges, which changes slopes: at w = 47, (80,3) becomes
// (46,3). The reference needs the same distortion to agree with the mask.
std::vector<CPoint> Clamped(std::vector<CPoint> pts, int32_t w, int32_t h) {
    for (auto& p : pts) p = {std::clamp(p.x, 0, w - 1), std::clamp(p.y, 0, h - 1)};
    return pts;
}

// The pixels the mask's half-open runs cover, at the mask's own size.
std::vector<uint8_t> Covered(const CMask& m) {
    std::vector<uint8_t> px(static_cast<std::size_t>(m.GetWidth()) * m.GetRowCount(), 0);
    // Clipping the runs to the frame keeps the writes inside px.
    for (int32_t y = 0; y < m.GetRowCount(); ++y)
        for (const CRun& r : m.GetRow(y))
            for (int32_t x = std::max(r.start, 0); x < std::min(r.end, m.GetWidth()); ++x)
                px[static_cast<std::size_t>(y) * m.GetWidth() + x] = 255;
    return px;
}

TEST(Mask, PolygonsAgainstPointInPolygonReference) {
    struct Case {
        const char* name;
        std::vector<std::vector<CPoint>> polys;
    };
    // The shapes include rows with several runs: the comb has three teeth in rows 8 to 29, and the
    // bow tie crosses itself.
    const std::vector<Case> cases = {
        {"square", {{{10, 10}, {20, 10}, {20, 20}, {10, 20}}}},
        {"triangle", {{{3, 1}, {40, 7}, {12, 35}}}},
        {"concave arrow", {{{2, 2}, {40, 20}, {2, 38}, {15, 20}}}},
        {"concave comb", {{{1, 1}, {45, 1}, {45, 30}, {35, 30}, {35, 8}, {25, 8}, {25, 30}, {15, 30}, {15, 8}, {5, 8}, {5, 30}, {1, 30}}}},
        {"bow tie", {{{0, 0}, {40, 30}, {40, 0}, {0, 30}}}},
        {"outside frame, clamped", {{{-20, -5}, {80, 3}, {30, 90}}}},
        {"two overlapping united", {{{2, 2}, {25, 2}, {25, 25}, {2, 25}}, {{15, 15}, {40, 15}, {40, 33}, {15, 33}}}},
    };
    for (int32_t w : {47, 48}) {
        const int32_t h = 37;
        for (const Case& c : cases) {
            std::list<CPolygon> list;
            for (const auto& p : c.polys) list.push_back(Poly(p));
            CMask m;
            m.Create(w, h, list);
            const auto px = Covered(m);
            int32_t area = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    bool in = false;
                    // Each polygon is judged alone and the results are ORed. Counting the edges of
                    // both squares together would clear their overlap, columns and rows 15 to 24.
                    for (const auto& p : c.polys) in = in || Inside(Clamped(p, w, h), x, y);
                    area += in;
                    ASSERT_EQ(px[y * w + x] == 255, in) << c.name << " w=" << w << " at " << x << "," << y;
                }
            // The area is checked apart from the pixels, because Covered would hide two runs over
            // the same pixel by writing it twice.
            EXPECT_EQ(m.GetArea(), area) << c.name;
        }
    }
}

TEST(Mask, RandomPolygonsAgainstReference) {
    // A fixed seed yields the same 200 polygons on every run, so a reported round number can be
    // reproduced.
    std::mt19937 rng(7);
    const int32_t w = 61, h = 43;
    for (int round = 0; round < 200; ++round) {
        std::vector<CPoint> pts(3 + rng() % 6);
        // x runs from -10 to 70 and y from -10 to 52, so vertices fall beyond every side. The cast
        // comes before the subtraction because rng() is unsigned and would wrap below 0.
        for (auto& p : pts) p = {static_cast<int32_t>(rng() % (w + 20)) - 10, static_cast<int32_t>(rng() % (h + 20)) - 10};
        CMask m;
        m.Create(w, h, Poly(pts));
        const auto px = Covered(m);
        const auto cl = Clamped(pts, w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ASSERT_EQ(px[y * w + x] == 255, Inside(cl, x, y)) << round << " " << x << "," << y;
    }
}

TEST(Mask, SquareAreaBoxAndWholeFrameRules) {
    CMask m;
    m.Create(100, 100, Poly({{10, 10}, {20, 10}, {20, 20}, {10, 20}}));
    EXPECT_EQ(m.GetArea(), 100);
    // The box's far sides are exclusive, like a run's end: the last covered column and row are 19.
    EXPECT_EQ(m.GetBoundingBox(), (CMaskBox{10, 10, 20, 20}));
    EXPECT_EQ(m.GetRow(10), (CRunList{{10, 20}}));
    EXPECT_TRUE(m.GetRow(20).empty());

    // Even an outline through the corner pixels misses column 99 and row 49, because right and
    // bottom edges are exclusive. The forms without points below do reach the full frame.
    m.Create(100, 50, Poly({{0, 0}, {99, 0}, {99, 49}, {0, 49}}));
    EXPECT_EQ(m.GetRow(0), (CRunList{{0, 99}}));
    EXPECT_TRUE(m.GetRow(49).empty());

    // Two points are a polygon that covers nothing, unlike no points at all, which means
    // everything.
    m.Create(30, 4, Poly({{1, 1}, {5, 3}}));
    EXPECT_EQ(m.GetArea(), 0);
    EXPECT_EQ(m.GetBoundingBox(), CMaskBox{});

    // An empty list, an empty polygon, an empty tree and a list of empty polygons must all give
    // the whole frame.
    for (int form = 0; form < 4; ++form) {
        CMask whole;
        CData empty;
        if (form == 0) whole.Create(30, 4, std::list<CPolygon>{});
        if (form == 1) whole.Create(30, 4, Poly({}));
        if (form == 2) whole.Create(30, 4, empty);
        if (form == 3) whole.Create(30, 4, std::list<CPolygon>{Poly({}), Poly({})});
        for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(whole.GetRow(y), (CRunList{{0, 30}})) << form;
        EXPECT_EQ(whole.GetBoundingBox(), (CMaskBox{0, 0, 30, 4}));
    }
}

TEST(Mask, VirtualUnitsFromCData) {
    // width 1000: 8192 -> 500, -100 -> 0, 16384 -> 999
    CData tree;
    tree.Add(Token{0}, new CInt16Array{8192, -100, 16384, -100, 16384, 8192, 8192, 8192});
    CMask m(1000, 600, tree);
    // Both axes scale by the width: y 8192 gives row 500 here, where scaling by the height of 600
    // would give 300.
    EXPECT_EQ(m.GetBoundingBox(), (CMaskBox{500, 0, 999, 500}));

    // The nested point form gives the same mask; a missing Y counts as 0.
    CData nested;
    CData* poly = nested.AddData();
    const int32_t xy[][2] = {{8192, -100}, {16384, -100}, {16384, 8192}, {8192, 8192}};
    for (auto& p : xy) {
        CData* pt = poly->AddData();
        pt->Add(tk::X, p[0]);
        // Y is left out exactly where it was -100: that value clamps to 0, the same as the
        // default.
        if (p[1] != -100) pt->Add(tk::Y, p[1]);
    }
    CMask n(1000, 600, nested);
    for (int32_t y = 0; y < 600; ++y) ASSERT_EQ(n.GetRow(y), m.GetRow(y)) << y;
}

TEST(Mask, BadlyTypedCDataRaisesWithIndex) {
    struct Case {
        const char* name;
        CData tree;
        const char* message;
    };
    std::vector<Case> cases(3);
    cases[0] = {"int8 array first", {}, "Unknown index: 0"};
    cases[0].tree.Add(Token{0}, new CInt8Array{1, 2});
    cases[1] = {"int32 second", {}, "Unknown index: 1"};
    cases[1].tree.Add(Token{0}, new CInt16Array{1, 2, 3, 4, 5, 6});
    // Both items share Token{0}, yet the error must say 1: the index is the item's position, not
    // its key.
    cases[1].tree.Add(Token{0}, int32_t{5});
    cases[2] = {"point not a tree", {}, "Unknown index: 2"};
    // The first two points are empty trees and are accepted; the error comes from the integer at
    // position 2.
    CData* p = cases[2].tree.AddData();
    p->AddData();
    p->AddData();
    p->Add(Token{0}, int32_t{3});
    for (auto& c : cases) {
        CMask m;
        try {
            m.Create(40, 30, c.tree);
            ADD_FAILURE() << c.name;
        } catch (const CDataException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        // After the failed Create the mask has its 30 rows but covers nothing.
        EXPECT_EQ(m.GetRowCount(), 30);
        EXPECT_EQ(m.GetArea(), 0) << c.name;
    }
}

TEST(Mask, OddValueCountAsserts) {
    CData tree;
    // Three pairs and a spare 7. The assertion only reports, so the mask is still built from a
    // triangle and has an area.
    tree.Add(Token{0}, new CInt16Array{0, 0, 16384, 0, 16384, 16384, 7});
    testing::internal::CaptureStderr();
    CMask m(64, 64, tree);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("------------> ASSERTION FAILED at ../../main/lib/imgproc/mask:349 : data.size() % 2 == 0 is false!"),
              std::string::npos)
        << err;
    EXPECT_GT(m.GetArea(), 0);
}

TEST(Mask, RowOperations) {
    // The same output list serves every call, so each result must replace the previous one.
    CRunList c;
    UniteRows({{0, 5}}, {{5, 9}}, c, 10);
    EXPECT_EQ(c, (CRunList{{0, 9}}));
    // Runs may come unsorted, and the result is sorted: 0-2 and 1-3 merge into 0-3, and the empty
    // run 9-9 vanishes.
    UniteRows({{6, 8}, {0, 2}}, {{1, 3}, {9, 9}}, c, 10);
    EXPECT_EQ(c, (CRunList{{0, 3}, {6, 8}}));
    IntersectRows({{2, 8}}, {{2, 8}}, c, 10);
    EXPECT_EQ(c, (CRunList{{2, 8}}));
    IntersectRows({{0, 4}, {6, 10}}, {{3, 7}}, c, 10);
    EXPECT_EQ(c, (CRunList{{3, 4}, {6, 7}}));
    // The gap before the first run is written even when it has no width, hence the leading 0-0.
    InvertRow({{0, 5}}, c, 10);
    EXPECT_EQ(c, (CRunList{{0, 0}, {5, 10}}));
    InvertRow({}, c, 10);
    EXPECT_EQ(c, (CRunList{{0, 10}}));
}

TEST(Mask, SetOperationsChecksAndResizing) {
    CMask a, b, r;
    a.Create(100, 10, Poly({{0, 0}, {50, 0}, {50, 9}, {0, 9}}));
    // Width and height both differ from a, and the error must name the widths.
    b.Create(101, 11, Poly({}));
    EXPECT_THROW(
        {
            try {
                r.Unite(a, b);
            } catch (const CException& e) {
                EXPECT_NE(std::string(e.what()).find("CMask::Unite: input mask widths mismatch"), std::string::npos);
                EXPECT_NE(std::string(e.what()).find("mask:789"), std::string::npos) << e.what();
                // Rethrown so that EXPECT_THROW still sees the exception after its text was
                // checked.
                throw;
            }
        },
        CException);
    b.Create(100, 11, Poly({}));
    EXPECT_THROW(r.Intersect(a, b), CException);
    CMask none;
    EXPECT_THROW(r.Invert(none), CException);

    // A result of another size takes the inputs' size.
    b.Create(100, 10, Poly({{40, 0}, {90, 0}, {90, 9}, {40, 9}}));
    r.Create(7, 300, Poly({}));
    r.Unite(a, b);
    EXPECT_EQ(r.GetRowCount(), 10);
    EXPECT_EQ(r.GetRow(3), (CRunList{{0, 90}}));
    r.Create(5, 2, Poly({}));
    r.Intersect(a, b);
    EXPECT_EQ(r.GetRow(3), (CRunList{{40, 50}}));
    // The bottom is 9, not 10, since both inputs end at y 9 and leave the last row empty.
    EXPECT_EQ(r.GetBoundingBox(), (CMaskBox{40, 0, 50, 9}));
    r.Create(3, 1, Poly({}));
    r.Invert(a);
    EXPECT_EQ(r.GetRow(3), (CRunList{{0, 0}, {50, 100}}));
    EXPECT_EQ(r.GetRow(9), (CRunList{{0, 100}}));
    // The result is also the input here; inverting twice must restore 50 x 9 = 450 pixels.
    r.Invert(r);  // in place
    EXPECT_EQ(r.GetArea(), a.GetArea());
    a.Unite(b);
    EXPECT_EQ(a.GetRow(0), (CRunList{{0, 90}}));
}

TEST(Mask, PaintToScales) {
    CMask m;
    m.Create(100, 2, std::vector<CRunList>{{{10, 20}}, {{0, 100}}});
    // Twice the mask's width, so run 10-20 is painted on columns 20 to 40.
    TCImageX<unsigned char, int> img(200, 2);
    ClearImage(img);
    m.PaintTo(img);
    const unsigned char* p = img.GetReadPtr();
    for (int x = 0; x < 200; ++x) EXPECT_EQ(p[x] == 255, x >= 20 && x <= 40) << x;  // end column included
    // The second row starts a stride after the first, which need not equal the width.
    for (int x = 0; x < 200; ++x) EXPECT_EQ(p[img.stride + x], 255);
    // Nothing painted past the row into the padding.
    TCImageX<unsigned char, int> odd(5, 1);
    // Marks the whole stride with 1. The full run ends at column 5, just past the last pixel, so
    // painting its end column would overwrite the mark checked below.
    std::fill(odd.GetWritePtr(), odd.GetWritePtr() + odd.stride, 1);
    CMask full;
    full.Create(5, 1, Poly({}));
    full.PaintTo(odd);
    EXPECT_EQ(odd.GetReadPtr()[5], 1);
    EXPECT_EQ(odd.GetReadPtr()[4], 255);
}

TEST(Mask, FromViewAndOverlays) {
    TCImageView<TTGray> v;
    v.Create(5, 1);
    const uint8_t row[5] = {0, 7, 7, 0, 9};
    for (int x = 0; x < 5; ++x) v.At(x, 0).y = row[x];
    CMask m(v);
    // A stretch that a zero ends stops one column short; the last one reaches the row's end.
    EXPECT_EQ(m.GetRow(0), (CRunList{{1, 2}, {4, 5}}));
    // Factor 2 doubles both sides, turning the single row into two equal ones.
    CMask f(v, 2);
    EXPECT_EQ(f.GetWidth(), 10);
    EXPECT_EQ(f.GetRowCount(), 2);
    EXPECT_EQ(f.GetRow(0), (CRunList{{2, 5}, {8, 9}}));
    EXPECT_EQ(f.GetRow(1), f.GetRow(0));

    TCImageView<TTGray> out;
    out.Create(5, 1);
    for (int x = 0; x < 5; ++x) out.At(x, 0).y = 1;
    // Overlays include each run's end column: (1,2) writes 1 and 2, (4,5) writes 4.
    m.Overlay(out, 200);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out.At(x, 0).y, row[x] ? 200 : 1) << x;
    // The inverse writes from the previous run's end through the next run's start, both
    // included: here 0-1, 2-4, and nothing after the last run's end at 5.
    CMask gaps;
    gaps.Create(10, 1, std::vector<CRunList>{{{2, 4}, {6, 7}}});
    TCImageView<TTGray> wide;
    wide.Create(10, 1);
    for (int x = 0; x < 10; ++x) wide.At(x, 0).y = 1;
    gaps.OverlayInverse(wide, 50);
    // Written are 0-2, 4-6 and 7 to the row's end, so only column 3 keeps its 1.
    const uint8_t inverse[10] = {50, 50, 50, 1, 50, 50, 50, 50, 50, 50};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(wide.At(x, 0).y, inverse[x]) << x;
    for (int x = 0; x < 10; ++x) wide.At(x, 0).y = 1;
    CMask reversed;
    reversed.Create(10, 1, std::vector<CRunList>{{{6, 2}, {8, 7}}});
    reversed.Overlay(wide, 9);  // (6,2) writes 3-5; (8,7) writes nothing
    const uint8_t back[10] = {1, 1, 1, 9, 9, 9, 1, 1, 1, 1};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(wide.At(x, 0).y, back[x]) << x;

    TCImageView<TTRGB> rgb;
    rgb.Create(5, 1);
    for (int x = 0; x < 5; ++x) rgb.At(x, 0) = {9, 9, 9, 9};
    CMask one;
    one.Create(5, 1, std::vector<CRunList>{{{1, 3}}});
    // The third value lands in r, and x is set to 0; column 2 alone lies strictly inside the run
    // and stays 9.
    one.OverlayInverse(rgb, 1, 2, 3);  // columns 0-1 and 3-4
    EXPECT_EQ(rgb.At(0, 0).r, 3);
    EXPECT_EQ(rgb.At(0, 0).x, 0);
    EXPECT_EQ(rgb.At(1, 0).r, 3);
    EXPECT_EQ(rgb.At(2, 0).b, 9);
    EXPECT_EQ(rgb.At(4, 0).r, 3);
    TCImageView<TBool8> bits;
    bits.Create(5, 1);
    for (int x = 0; x < 5; ++x) bits.At(x, 0).v = 1;
    // Without a value the covered columns are set to 0, again including each run's end column.
    m.Overlay(bits);
    EXPECT_EQ(bits.At(2, 0).v, 0);
    EXPECT_EQ(bits.At(3, 0).v, 1);

    TCImageView<TTGray> wrong;
    wrong.Create(4, 1);
    try {
        m.Overlay(wrong, 1);
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_NE(std::string(e.what()).find(" CMask: invalid image dimensions for overlay"), std::string::npos);
    }
}

TEST(Mask, BoundingBoxRowsAndCopy) {
    CMask m;
    // Five rows are given for a height of 8; the box ends at row 5, after the last row with a run.
    m.Create(10, 8, std::vector<CRunList>{{}, {}, {}, {{2, 4}}, {{1, 3}}});
    EXPECT_EQ(m.GetBoundingBox(), (CMaskBox{1, 3, 4, 5}));
    // Same struct, other meaning: position and size, so 3 wide and 2 high instead of the far
    // corner (4,5).
    EXPECT_EQ(m.GetBoundingRect(), (CMaskBox{1, 3, 3, 2}));
    CMask c(m);
    m.Clear();
    EXPECT_EQ(m.GetArea(), 0);
    EXPECT_EQ(c.GetArea(), 4);
    // Clear drops the runs but leaves the bounding box as it was.
    EXPECT_EQ(m.GetBoundingBox(), c.GetBoundingBox());
}

}  // namespace
}  // namespace kwlib

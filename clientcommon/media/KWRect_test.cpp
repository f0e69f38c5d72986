/*
 * Checks the rectangle's arithmetic, pixel rounding, hit tests and data tree form against worked
 * numbers. ExpectEdges is the shared check: besides the four edges it recomputes size, centre and
 * area, so an operation that leaves the cached values stale fails too. Most operations sit in one
 * table of named cases, while const behaviour, boundaries and storage have tests of their own.
 */
#include "clientcommon/media/KWRect.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kw {
namespace {

void ExpectEdges(const TKWDXRect& r, float l, float t, float rt, float b, const std::string& what) {
    // Adds the case name to each failure below, which would otherwise point only at this shared
    // helper.
    SCOPED_TRACE(what);
    EXPECT_FLOAT_EQ(r.Left(), l);
    EXPECT_FLOAT_EQ(r.Top(), t);
    EXPECT_FLOAT_EQ(r.Right(), rt);
    EXPECT_FLOAT_EQ(r.Bottom(), b);
    // Size, centre and area follow the edges after every change.
    EXPECT_FLOAT_EQ(r.Width(), rt - l);
    EXPECT_FLOAT_EQ(r.Height(), b - t);
    EXPECT_FLOAT_EQ(r.Center().x, (l + rt) / 2);
    EXPECT_FLOAT_EQ(r.Center().y, (t + b) / 2);
    EXPECT_FLOAT_EQ(r.Area(), (rt - l) * (b - t));
}

TEST(KWRect, OperationsGiveTheExpectedEdges) {
    // The operation is stored as a callable and run in the loop, so each case builds its own
    // rectangle and none depends on another's result.
    struct Case {
        const char* name;
        std::function<TKWDXRect()> op;
        float l, t, r, b;
    };
    // Const because the cases capture it by reference; those that modify a rectangle work on a
    // copy.
    const TKWDXRect r10(10, 10, 20, 20);
    // The case with both raRight and raLeft also covers the unanchored axis: x keeps its left edge
    // at 10 and runs to 30, while y grows evenly from 10..20 to 5..25.
    const Case cases[] = {
        {"melt into empty", [&] { TKWDXRect e; e.Melt(r10); return e; }, 10, 10, 20, 20},
        {"melt of zero size", [&] { TKWDXRect x = r10; x.Melt(TKWDXRect(3, 3, 3, 3)); return x; }, 10, 10, 20, 20},
        {"melt unites", [&] { TKWDXRect x = r10; x.Melt(TKWDXRect(0, 15, 12, 30)); return x; }, 0, 10, 20, 30},
        {"scale anchored left-top", [&] { TKWDXRect x = r10; x.Scale(2, {TKWRectAlign::raLeft, TKWRectAlign::raTop}); return x; }, 10, 10, 30, 30},
        {"scale anchored right-bottom", [&] { TKWDXRect x = r10; x.Scale(2, {TKWRectAlign::raRight, TKWRectAlign::raBottom}); return x; }, 0, 0, 20, 20},
        {"scale left wins over right", [&] { TKWDXRect x = r10; x.Scale(2, {TKWRectAlign::raRight, TKWRectAlign::raLeft}); return x; }, 10, 5, 30, 25},
        {"scale centred", [&] { TKWDXRect x = r10; x.Scale(2, {}); return x; }, 5, 5, 25, 25},
        {"shrink", [] { TKWDXRect x(0, 0, 10, 10); x.ChangeSize(2); return x; }, 2, 2, 8, 8},
        {"grow", [] { TKWDXRect x(0, 0, 10, 10); x.ChangeSize(2, 3); return x; }, -2, -3, 12, 13},
        {"crop", [] { TKWDXRect x(-5, -5, 5, 5); x.Crop(TKWDXRect(0, 0, 4, 10)); return x; }, 0, 0, 4, 5},
        {"union", [&] { return r10 + TKWDXRect(0, 12, 15, 25); }, 0, 10, 20, 25},
        {"move", [&] { return r10 + D3DXVECTOR2{1, -2}; }, 11, 8, 21, 18},
        {"move back", [&] { return r10 - D3DXVECTOR2{1, -2}; }, 9, 12, 19, 22},
        {"times vector", [&] { return r10 * D3DXVECTOR2{2, 3}; }, 20, 30, 40, 60},
        {"times size", [&] { return r10 * TSize{3, 2}; }, 30, 20, 60, 40},
        {"times scalar", [&] { return r10 * 0.5f; }, 5, 5, 10, 10},
        {"size setters", [] { TKWDXRect x(1, 2, 3, 4); x.SetWidth(10); x.SetHeight(20); return x; }, 1, 2, 11, 22},
        {"from size", [] { return TKWDXRect(1, 2, D3DXVECTOR2{3, 4}); }, 1, 2, 4, 6},
        {"from integer rectangle", [] { return TKWDXRect(TRect{1, 2, 3, 4}); }, 1, 2, 3, 4},
    };
    for (const Case& c : cases) ExpectEdges(c.op(), c.l, c.t, c.r, c.b, c.name);
}

TEST(KWRect, GetCroppedLeavesTheRectangle) {
    const TKWDXRect r(-5, -5, 5, 5);
    ExpectEdges(r.GetCropped(TKWDXRect(0, 0, 4, 10)), 0, 0, 4, 5, "cropped");
    ExpectEdges(r, -5, -5, 5, 5, "original");
}

TEST(KWRect, ConvertsOutwardToWholePixels) {
    EXPECT_EQ(static_cast<TRect>(TKWDXRect(0.5f, 0.5f, 9.2f, 9.2f)), (TRect{0, 0, 10, 10}));
    // Negative edges tell rounding down from truncation: -1.5 must become -2, where truncation
    // would give -1. The whole edge 3 must stay 3.
    EXPECT_EQ(static_cast<TRect>(TKWDXRect(-0.5f, -1.5f, -0.2f, 3)), (TRect{-1, -2, 0, 3}));
}

TEST(KWRect, HitTests) {
    // The first two rectangles share just the line x = 10, which separates IsCollide from
    // IsCollideRigid; the last one starts one pixel further on.
    const TKWDXRect a(0, 0, 10, 10), touching(10, 0, 20, 10), overlapping(9, 9, 20, 20), apart(11, 0, 20, 10);
    EXPECT_TRUE(a.IsCollide(touching));
    EXPECT_FALSE(a.IsCollideRigid(touching));
    EXPECT_TRUE(a.IsCollideRigid(overlapping));
    EXPECT_FALSE(a.IsCollide(apart));

    EXPECT_TRUE(a.IsBoundRect(TKWDXRect(0, 0, 10, 10)));
    EXPECT_FALSE(a.IsBoundRect(TKWDXRect(0, 0, 10, 10.5f)));
    EXPECT_TRUE(a.IsPointInside(TPoint{10, 0}));
    EXPECT_FALSE(a.IsPointInside(D3DXVECTOR2{10.01f, 5}));

    // An offset of 0.00005 is within CompareRect's tolerance of 0.0001 and 0.0002 is outside it,
    // while operator== already rejects the smaller one.
    EXPECT_TRUE(a.CompareRect(TKWDXRect(0.00005f, 0, 10, 10)));
    EXPECT_FALSE(a.CompareRect(TKWDXRect(0.0002f, 0, 10, 10)));
    EXPECT_TRUE(a == TKWDXRect(0, 0, 10, 10));
    EXPECT_FALSE(a == TKWDXRect(0.00005f, 0, 10, 10));
}

TEST(KWRect, DataTreeForm) {
    IKWDataPtr data = TKWDXRect(1.5f, 2, 3, 4.25f).SaveToKWData();
    // The names are checked by index, so this pins the order in which SaveToKWData writes them.
    // The assertion stops the test before an index could run past the end.
    ASSERT_EQ(data->GetCount(), 4);
    EXPECT_EQ(data->GetName(0), "Left");
    EXPECT_EQ(data->GetName(1), "Right");
    EXPECT_EQ(data->GetName(2), "Top");
    EXPECT_EQ(data->GetName(3), "Bottom");
    TKWDXRect back;
    back.LoadFromKWData(data);
    ExpectEdges(back, 1.5f, 2, 3, 4.25f, "round trip");

    // Starts from edges that differ from the defaults, so leftover values cannot pass for loaded
    // ones.
    TKWDXRect fromEmpty(7, 7, 8, 8);
    fromEmpty.LoadFromKWData(CreateKWData());
    ExpectEdges(fromEmpty, 0, 0, 1, 1, "empty tree");
}

}  // namespace
}  // namespace kw

// Feature lines: tracing to the image borders, splitting and weights, the visibility rules, the
// ten-minute window, and the stored form (blob layouts checked byte by byte, bad blobs refused).
#include "main/lib/vca/vca_feature_line.h"

#include <gtest/gtest.h>

#include <cstring>

#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

CEdgePlane Plane(int32_t w, int32_t h, uint8_t fill = 127) {
    CEdgePlane p;
    p.Allocate(w, h);
    std::fill(p.pixels.begin(), p.pixels.end(), fill);
    return p;
}

FeatureLinePtr LineWithPoints(std::size_t n, int32_t y = 10) {
    auto line = std::make_unique<FeatureLine>(0, 2);
    line->start = {0, y, 1};
    for (std::size_t i = 0; i < n; ++i) line->points.push_back({int32_t(i + 1), y, 1});
    line->end = {int32_t(n + 1), y, 1};
    line->strength = 9;
    return line;
}

TEST(FeatureLine, TracedAcrossTheImageToItsBorders) {
    // A positive edge along row 20 of a 60-wide image: the chain runs from the seed to column 8
    // on the left and to W - 8 on the right, and ends one pixel inside both.
    CEdgePlane h = Plane(60, 40);
    for (int32_t x = 0; x < 60; ++x) h.At(x, 20) = 127 + 40;
    CVisitMap visits;
    visits.Fit(h);
    FeatureLineArray out;
    TraceHorizontalLine(30, 20, h, 777, visits, out);
    ASSERT_EQ(out.size(), 1u);
    const FeatureLine& l = *out[0];
    EXPECT_EQ(l.type, 2);
    EXPECT_EQ(l.start.x, 9);
    EXPECT_EQ(l.end.x, 60 - 9);
    EXPECT_EQ(l.strength, 40);
    EXPECT_EQ(l.lastUpdate, 777);
    // Every second move leaves a point; the visited pixels are stamped.
    EXPECT_EQ(l.points.size(), 21u);
    EXPECT_TRUE(visits.Visited(8, 20) && visits.Visited(52, 20));
    // A seed whose chain makes no move gives no line.
    CEdgePlane lone = Plane(60, 40);
    lone.At(30, 20) = 100;
    out.clear();
    TraceHorizontalLine(30, 20, lone, 0, visits, out);
    EXPECT_TRUE(out.empty());
    // The vertical tracer the same way down a column.
    CEdgePlane v = Plane(40, 60);
    for (int32_t y = 0; y < 60; ++y) v.At(20, y) = 127 - 12;
    CVisitMap vv;
    vv.Fit(v);
    TraceVerticalLine(20, 30, v, 0, vv, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->type, 1);
    EXPECT_EQ(out[0]->start.y, 9);
    EXPECT_EQ(out[0]->end.y, 60 - 10);  // down to row H - 9, ending one row above it
}

TEST(FeatureLine, SplittingAndWeights) {
    struct Case {
        std::size_t n;
        std::vector<std::size_t> sizes;  // points per piece
    };
    for (const Case& c : {Case{22, {22}}, Case{23, {10, 11}}, Case{45, {14, 13, 14}}}) {
        FeatureLineArray out;
        SplitFeatureLine(LineWithPoints(c.n), 5, out);
        ASSERT_EQ(out.size(), c.sizes.size()) << c.n;
        for (std::size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k]->points.size(), c.sizes[k]) << c.n << " " << k;
        if (c.n != 23) continue;
        // Points are numbered from x = 1: the first piece ends on point 10, the second starts on 11.
        EXPECT_EQ(out[0]->start.x, 0);
        EXPECT_EQ(out[0]->points.front().x, 1);
        EXPECT_EQ(out[0]->end.x, 11);
        EXPECT_EQ(out[1]->start.x, 12);
        EXPECT_EQ(out[1]->points.front().x, 13);
        EXPECT_EQ(out[1]->points.back().x, 23);
        EXPECT_EQ(out[1]->end.x, 24);
        EXPECT_EQ(out[1]->strength, 9);
        // Flat pieces: all weight horizontal, 100 per tested point.
        EXPECT_EQ(out[0]->verticalWeight, 0);
        EXPECT_EQ(out[0]->horizontalWeight, 100 * 12);
    }
    struct Slope {
        int32_t dx, dy, vertical, horizontal;
    };
    for (const Slope& s : {Slope{10, 0, 0, 300}, Slope{81, 19, 0, 300}, Slope{50, 50, 150, 150}, Slope{19, 81, 300, 0},
                           Slope{0, 0, 0, 300}}) {
        FeatureLine l(0, 1);
        l.start = {0, 0, 1};
        l.points = {{s.dx / 2, s.dy / 2, 1}};
        l.end = {s.dx, s.dy, 1};
        l.Finish();
        EXPECT_EQ(l.verticalWeight, s.vertical) << s.dx << "," << s.dy;
        EXPECT_EQ(l.horizontalWeight, s.horizontal) << s.dx << "," << s.dy;
    }
}

TEST(FeatureLine, SeenWhenMoreThanEightyPercentMatchAndConfirmedAfterASecond) {
    // Ten tested pixels along row 10: start, eight points, end.
    const auto measure = [](int matched, int opposite, FeatureLine& l, int64_t t) {
        CEdgePlane e = Plane(30, 20);
        for (int32_t x = 0; x < 10; ++x) e.At(5 + x, 10) = x < matched ? 127 + 9 : x < matched + opposite ? 127 - 9 : 127;
        l.Measure(e, t);
    };
    const auto line = [] {
        auto l = std::make_unique<FeatureLine>(0, 2);
        l->start = {5, 10, 1};
        for (int32_t x = 6; x < 14; ++x) l->points.push_back({x, 10, 1});
        l->end = {14, 10, 1};
        return l;
    };
    auto l = line();
    measure(9, 0, *l, 100);
    EXPECT_EQ(l->present, 1);
    EXPECT_EQ(l->matchedCount, 9);
    measure(8, 0, *l, 200);
    EXPECT_EQ(l->present, 0);
    EXPECT_EQ(l->absentSince, 200);
    // Absent: seen at 5000 and 5999 stays absent, at 6000 it is present again.
    measure(10, 0, *l, 5000);
    measure(10, 0, *l, 5999);
    EXPECT_EQ(l->present, 0);
    measure(10, 0, *l, 6000);
    EXPECT_EQ(l->present, 1);
    EXPECT_EQ(l->presentSince, 6000);
    // A miss in between restarts the count.
    measure(0, 0, *l, 7000);
    measure(10, 0, *l, 8000);
    measure(0, 0, *l, 8500);
    measure(10, 0, *l, 9000);
    measure(10, 0, *l, 9999);
    EXPECT_EQ(l->present, 0);
    // All pixels of the other polarity: not seen, and the polarity looked for flips.
    auto o = line();
    measure(0, 10, *o, 100);
    EXPECT_EQ(o->present, 0);
    EXPECT_EQ(o->inverted, 1);
    // A point outside the image never matches and is not read.
    auto far = line();
    far->points[3] = {500, -7, 1};
    measure(10, 0, *far, 100);
    EXPECT_EQ(far->unmatchedCount, 1);
    EXPECT_FALSE(far->FitsIn(Plane(30, 20)));
}

TEST(FeatureLine, TenMinuteWindow) {
    // Present 4 minutes, absent 6: at ten minutes' age the window holds 240000 of 600000; later
    // the window slides and drops what fell out of it.
    FeatureLine l(0, 1);
    for (int64_t t = 1000; t <= 600000; t += 1000) {
        l.present = t < 240000 ? 1 : 0;
        l.UpdateHistory(t, true);
    }
    EXPECT_EQ(l.windowLength, 600000);
    EXPECT_EQ(l.windowPresent, 240000);
    EXPECT_EQ(l.countedPresent, 240000);
    EXPECT_EQ(l.countedTime, 600000);
    for (int64_t t = 601000; t <= 700000; t += 1000) l.UpdateHistory(t, false);
    EXPECT_EQ(l.windowPresent, 140000);
    EXPECT_EQ(l.windowLength, 600000);
    EXPECT_EQ(l.countedTime, 600000);  // not counting
    // The entry of 0 fell out of the window; before the remaining one (absent at 240000) the
    // line counts as present.
    ASSERT_EQ(l.log.size(), 1u);
    EXPECT_EQ(l.log[0].time, 240000);
}

TEST(FeatureLine, StoredFormRoundTripsAndBadBlobsAreRefused) {
    auto l = LineWithPoints(3);
    l->Finish();
    l->windowPresent = 0x0102030405060708;
    l->log.push_back({12345, false});
    l->inverted = 1;
    const CData tree = l->ToCData();
    const auto blob = [&tree](Token key) { return tree.At(tree.Find(key)).value.GetBinary(); };
    ASSERT_EQ(blob(tk::PrivateData)->Size(), 56u);
    ASSERT_EQ(blob(tk::PublicData)->Size(), 96u);
    ASSERT_EQ(blob(tk::Features)->Size(), 36u);
    ASSERT_EQ(blob(tk::Log)->Size(), 48u);
    // Layouts: public window present time at 48, the private inverted flag at 24, a log entry's
    // present byte at 8 and zeros after it.
    int64_t wp = 0;
    std::memcpy(&wp, blob(tk::PublicData)->Data() + 48, 8);
    EXPECT_EQ(wp, 0x0102030405060708);
    EXPECT_EQ(blob(tk::PrivateData)->Data()[24], 1);
    EXPECT_EQ(blob(tk::Log)->Data()[24 + 8], 0);
    EXPECT_EQ(blob(tk::Log)->Data()[8], 1);
    for (int i = 9; i < 24; ++i) EXPECT_EQ(blob(tk::Log)->Data()[i], 0);
    const auto back = FeatureLine::CreateFromCData(tree);
    ASSERT_TRUE(back);
    const CData again = back->ToCData();
    for (Token key : {tk::PrivateData, tk::PublicData, tk::Features, tk::Log})
        EXPECT_EQ(again.At(again.Find(key)).value.GetBinary()->Bytes(), blob(key)->Bytes());

    test::CCapturingLogger& logger = test::FreshLog();
    const auto with = [&tree](Token key, std::size_t size) {
        CData t;
        for (int i = 0; i < tree.Count(); ++i) {
            const Token k = tree.At(i).key;
            if (k == key) {
                std::vector<uint8_t> bytes = tree.At(i).value.GetBinary()->Bytes();
                bytes.resize(size);
                t.Add(k, std::make_shared<CBinData>(bytes));
            } else if (k == tk::Type) {
                t.Add(k, tree.GetInt(k, 0));
            } else {
                t.Add(k, tree.At(i).value.GetBinary());
            }
        }
        return t;
    };
    EXPECT_FALSE(FeatureLine::CreateFromCData(with(tk::Log, 23)));
    EXPECT_FALSE(FeatureLine::CreateFromCData(with(tk::PrivateData, 55)));
    EXPECT_FALSE(FeatureLine::CreateFromCData(with(tk::PublicData, 40)));
    EXPECT_FALSE(FeatureLine::CreateFromCData(CData()));
    EXPECT_EQ(logger.With("FEATURELINE SetAuxData FAIL!!!").size(), 4u);
    const auto one = FeatureLine::CreateFromCData(with(tk::Features, 13));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->points.size(), 1u);
}

}  // namespace
}  // namespace kwlib

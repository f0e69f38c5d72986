#include "sdk/visual/analytics/KWMaskLoaders.h"

#include <gtest/gtest.h>

#include <limits>

#include "clientcommon/media/KWPrivacyMasks.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"

namespace kw::visual {
namespace {

IKWDataPtr Point(const IKWDataPtr& AList, int32_t AX, int32_t AY) {
    IKWDataPtr p = AList->AddKWData();
    p->WriteInteger("X", AX);
    p->WriteInteger("Y", AY);
    return p;
}

TEST(KWMaskLoaders, AreasMasksAndLinesAreReadInItemOrder) {
    IKWDataPtr area = CreateKWData();
    Point(area, 10, 20);
    area->AddInteger(5);  // not a point: skipped
    area->AddKWData()->WriteInteger("X", 7);  // Y missing: 0
    Point(area, -3, 16000);
    EXPECT_EQ(LoadAreaFromKWData(area), (TPoints{{10, 20}, {7, 0}, {-3, 16000}}));

    IKWDataPtr lines = CreateKWData();
    for (auto [x0, y0, x1, y1] : {std::array{1, 2, 3, 4}, std::array{30, 40, 50, 60}}) {
        IKWDataPtr s = lines->AddKWData();
        s->WriteInteger("X0", x0);
        s->WriteInteger("Y0", y0);
        s->WriteInteger("X1", x1);
        s->WriteInteger("Y1", y1);
    }
    // A polyline: the first start point and every end point.
    EXPECT_EQ(LoadLineListAsAreaFromKWData(lines), (TPoints{{1, 2}, {3, 4}, {50, 60}}));

    IKWDataPtr box = CreateKWData();
    box->WriteInteger("X1", 1);
    box->WriteInteger("Y1", 2);
    box->WriteInteger("X2", 30);
    EXPECT_EQ(LoadRect(box), (TRect{1, 2, 30, 0}));

    IKWDataPtr arrays = CreateKWData();
    arrays->AddInt16Array({0, 0, 100, 0, 100, 100, 9});  // the odd last value is left out
    arrays->AddString("not an area");
    arrays->AddInt16Array({});
    const TKWMask packed = LoadMaskFromArrayKWData(arrays);
    ASSERT_EQ(packed.size(), 2u);
    EXPECT_EQ(packed[0], (TPoints{{0, 0}, {100, 0}, {100, 100}}));
    EXPECT_TRUE(packed[1].empty());

    for (const IKWDataPtr& nil : {IKWDataPtr(), CreateKWData()}) {
        EXPECT_TRUE(LoadAreaFromKWData(nil).empty());
        EXPECT_TRUE(LoadLineListAsAreaFromKWData(nil).empty());
        EXPECT_TRUE(LoadMaskFromKWData(nil).empty());
        EXPECT_TRUE(LoadMaskFromArrayKWData(nil).empty());
        EXPECT_EQ(LoadRect(nil), TRect{});
    }
    // Reading adds nothing to the trees.
    EXPECT_EQ(area->GetCount(), 4);
    EXPECT_EQ(box->GetCount(), 3);
}

TEST(KWMaskLoaders, MaskReadsAsThePrivacyMasksReadTheirZones) {
    // The simulated site's privacy entry: a zone's "Masks" is a list of polygons.
    IKWDataPtr entry = CreateKWData();
    entry->WriteString("Class", "AlarmDetectorPrivacyMask");
    IKWDataPtr masks = entry->WriteKWData("Data")->WriteKWData("Zones")->AddKWData()->WriteKWData("Masks");
    IKWDataPtr polygon = masks->AddKWData();
    for (auto [x, y] : {std::pair{100, 100}, {5000, 200}, {4000, 6000}, {300, 5000}}) Point(polygon, x, y);
    IKWDataPtr second = masks->AddKWData();
    Point(second, 9000, 9000);
    Point(second, 9100, 9000);

    const TKWMask mask = LoadMaskFromKWData(masks);
    const TKWPrivacyMasks privacy(entry);
    ASSERT_EQ(privacy.Zones().size(), 1u);
    ASSERT_EQ(mask.size(), privacy.Zones()[0].size());
    for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(mask[i], privacy.Zones()[0][i]) << i;

    EXPECT_EQ(CalculateAreaBound(mask[0]), TKWDXRect(100, 100, 5000, 6000));
    EXPECT_EQ(CalculateMaskBound(mask), TKWDXRect(100, 100, 9100, 9000));
    EXPECT_EQ(CalculateMaskBound({}), TKWDXRect(0, 0, 0, 0));
    constexpr float big = static_cast<float>(std::numeric_limits<int32_t>::max());
    EXPECT_EQ(CalculateAreaBound({}), TKWDXRect(big, big, -big, -big));
    // An empty area does not widen the bound of the others.
    EXPECT_EQ(CalculateMaskBound({mask[0], {}}), TKWDXRect(100, 100, 5000, 6000));

    // Drawing: the polygon as a red outline in view pixels (320 wide: 1/51.2 of a unit), the
    // two-point area neither drawn nor returned.
    TKWAnalyticsCanvasRecorder canvas;
    const auto screen = DrawMask(mask, CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false), canvas);
    ASSERT_EQ(screen.size(), 1u);
    EXPECT_EQ(screen[0], (TPoints{{2, 2}, {98, 4}, {78, 117}, {6, 98}}));
    const auto outlines = canvas.Of(TKWAnalyticsCanvasRecorder::TKind::Polygon);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(outlines[0].Color, 0xFFFF0000u);
    EXPECT_EQ(outlines[0].Points.size(), 4u);

    // Onto a paper: the polygon goes there in the given colours, nothing is drawn directly.
    struct TPaper : TKWAnalyticsPaper {
        std::vector<std::pair<TPoints, uint32_t>> Polygons;
        int32_t Cleared = 0;
        void AddPolygon(const std::vector<TPoint>& APoints, uint32_t AColor, uint32_t) override { Polygons.push_back({APoints, AColor}); }
        void ClearSelectionList() override { ++Cleared; }
    } paper;
    TKWAnalyticsCanvasRecorder direct;
    EXPECT_EQ(DrawColorMask(mask, CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false), direct, &paper, 0x80FF0000, 0),
              screen);
    EXPECT_TRUE(direct.Calls.empty());
    ASSERT_EQ(paper.Polygons.size(), 1u);
    EXPECT_EQ(paper.Polygons[0], std::make_pair(screen[0], 0x80FF0000u));
    EXPECT_EQ(paper.Cleared, 1);
}

}  // namespace
}  // namespace kw::visual

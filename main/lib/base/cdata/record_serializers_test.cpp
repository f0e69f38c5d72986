#include "main/lib/base/cdata/record_serializers.h"

#include <gtest/gtest.h>

namespace kwlib {
namespace {

std::vector<CPoint> PointsOf(const CPolygon& p) { return p.Points(); }

TEST(VirtualUnits, Conversions) {
    struct Case {
        int32_t pixel, size, virt, back;
    } cases[] = {
        {960, 1920, 8192, 960}, {-1, 1920, -8, 0 /* truncation toward zero */}, {0, 1080, 0, 0}, {1920, 1920, 16384, 1920},
        {1000000, 1920, 8533333, 1000000},  // no 32-bit overflow on the way
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PixelToVirtual(c.pixel, c.size), c.virt) << c.pixel;
        EXPECT_EQ(VirtualToPixel(c.virt, c.size), c.back) << c.pixel;
    }
    EXPECT_EQ(VirtualToPixel(8192, 1920), 960);
    EXPECT_EQ(PixelToVirtual(5, 0), 5);  // no division by zero
    EXPECT_EQ(VirtualToPixel(5, 0), 5);
}

TEST(RecordSerializers, PointListsRoundTrip) {
    CData d;
    d.Add(tk::Name, "kept");
    WritePoints(d, {});
    ASSERT_EQ(d.Count(), 2);
    EXPECT_EQ(d.GetDataAt(1)->Count(), 0);
    EXPECT_EQ(d.At(1).key, 0);

    CData lists;
    WritePointLists(lists, {});
    EXPECT_EQ(lists.Count(), 0);
    WritePointLists(lists, {CPointList{{1, 2}, {3, 4}}, CPointList{}, CPointList{{-5, 6}}});
    ASSERT_EQ(lists.Count(), 3);
    const CData* first = lists.GetDataAt(0)->GetDataAt(0);
    EXPECT_EQ(first->GetKeyName(first->At(0).key), "X");
    EXPECT_EQ(first->GetKeyName(first->At(1).key), "Y");

    std::list<CPolygon> polys(3);  // cleared first
    ReadPolygons(polys, lists);
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(PointsOf(polys.front()), (std::vector<CPoint>{{1, 2}, {3, 4}}));
    EXPECT_EQ(polys.front().ChangeCounter(), 2u);
    EXPECT_FALSE(polys.front().IsGeometryCurrent());
    EXPECT_EQ(polys.front().Area(), -1);
    EXPECT_EQ(PointsOf(polys.back()), (std::vector<CPoint>{{-5, 6}}));
    EXPECT_NE(polys.front().SerialNumber(), polys.back().SerialNumber());

    CData virt;
    WriteVirtualPointLists(virt, {CPointList{{960, 540}, {-1, 1920}}}, 1920);
    EXPECT_EQ(virt.GetDataAt(0)->GetDataAt(0)->GetInt(tk::X, 0), 8192);
    EXPECT_EQ(virt.GetDataAt(0)->GetDataAt(1)->GetInt(tk::X, 0), -8);
    ReadVirtualPolygons(polys, virt, 1920);
    EXPECT_EQ(PointsOf(polys.front()), (std::vector<CPoint>{{960, 540}, {0, 1920}}));
    CData single;
    WriteVirtualPoints(single, CPointList{{960, 0}}, 1920);
    EXPECT_EQ(single.GetDataAt(0)->GetDataAt(0)->GetInt(tk::X, 0), 8192);
}

TEST(RecordSerializers, ReadPolygonsShapes) {
    CData d;
    CData* pts = d.AddData();
    pts->AddData()->Add(tk::X, 7);           // no Y
    CData* p2 = pts->AddData();
    p2->Add(tk::X, int16_t{9});              // mistyped X
    p2->Add(tk::Y, std::string("str"));      // mistyped Y
    d.Add(5);                                // second item not a tree
    std::list<CPolygon> polys;
    try {
        ReadPolygons(polys, d);
        FAIL();
    } catch (const CDataException& e) {
        EXPECT_STREQ(e.what(), "Exception - Unknown index: 1");
    }
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_EQ(PointsOf(polys.front()), (std::vector<CPoint>{{7, 0}, {0, 0}}));

    CData bad;
    CData* list = bad.AddData();
    list->AddData();
    list->Add(tk::X, 1);  // a point that is not a tree
    try {
        ReadPolygons(polys, bad);
        FAIL();
    } catch (const CDataException& e) {
        EXPECT_STREQ(e.what(), "Exception - Unknown index: 1");
    }
    EXPECT_TRUE(polys.empty());
}

TEST(RecordSerializers, ShortPolygons) {
    std::list<CPolygon> polys(2);
    polys.front().AssignPoints({{40000, -1}, {3, 4}});
    CData d;
    WriteShortPolygons(d, polys);
    ASSERT_EQ(d.Count(), 2);
    EXPECT_EQ(*d.At(0).value.GetInt16Array(), (CInt16Array{-25536, -1, 3, 4}));
    EXPECT_TRUE(d.At(1).value.GetInt16Array()->empty());

    d.Add(Token{0}, new CInt16Array{1, 2, 3});  // odd: the last element is ignored
    std::list<CPolygon> back;
    ReadShortPolygons(back, d);
    ASSERT_EQ(back.size(), 2u);  // the empty array gives none
    EXPECT_EQ(PointsOf(back.front()), (std::vector<CPoint>{{-25536, -1}, {3, 4}}));
    EXPECT_EQ(PointsOf(back.back()), (std::vector<CPoint>{{1, 2}}));

    d.Add(Token{0}, static_cast<CInt16Array*>(nullptr));
    EXPECT_THROW(ReadShortPolygons(back, d), CDataException);
    EXPECT_EQ(back.size(), 2u);

    CData v;
    WriteVirtualShortPointLists(v, {CPointList{{960, 1920}}}, 1920);
    EXPECT_EQ(*v.At(0).value.GetInt16Array(), (CInt16Array{8192, 16384}));
}

TEST(RecordSerializers, RectAndErrorReply) {
    CData d;
    WriteVirtualRect(d, {1, 2}, {3, 4});
    const CData* r = d.GetDataAt(0);
    ASSERT_EQ(r->Count(), 4);
    EXPECT_EQ(r->At(0).key, tk::X0Virtual);
    EXPECT_EQ(r->At(3).key, tk::Y1Virtual);
    EXPECT_EQ(r->GetInt(tk::Y0Virtual, 0), 2);
    EXPECT_EQ(r->GetInt(tk::X1Virtual, 0), 3);

    CData reply;
    reply.Add(tk::Result, 1);
    AddErrorReply(reply, "BadRequestException", "Malformed data structure!");
    ASSERT_EQ(reply.Count(), 3);
    EXPECT_EQ(reply.At(1).key, tk::ExceptionClass);
    EXPECT_EQ(reply.GetString(tk::ExceptionClass, ""), "BadRequestException");
    EXPECT_EQ(reply.GetString(tk::ErrorMessage, ""), "Malformed data structure!");
}

}  // namespace
}  // namespace kwlib

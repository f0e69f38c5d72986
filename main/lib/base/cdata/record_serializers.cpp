#include "main/lib/base/cdata/record_serializers.h"

namespace kwlib {

namespace {

// size 0 writes the coordinates as they are.
void WritePointList(CData& data, const CPointList& points, int size) {
    CData* list = data.AddData();
    for (const CPoint& p : points) {
        CData* point = list->AddData();
        point->Add(tk::X, size ? PixelToVirtual(p.x, size) : p.x);
        point->Add(tk::Y, size ? PixelToVirtual(p.y, size) : p.y);
    }
}

void ReadPointLists(std::list<CPolygon>& polygons, const CData& data, int size) {
    polygons.clear();
    for (int i = 0; i < data.Count(); ++i) {
        const CData* list = data.GetDataAt(i);
        std::vector<CPoint> points;
        points.reserve(static_cast<std::size_t>(list->Count()));
        for (int j = 0; j < list->Count(); ++j) {
            const CData* point = list->GetDataAt(j);
            CPoint p{point->GetInt(tk::X, 0), point->GetInt(tk::Y, 0)};
            if (size) p = {VirtualToPixel(p.x, size), VirtualToPixel(p.y, size)};
            points.push_back(p);
        }
        if (points.empty()) continue;
        polygons.emplace_back().AssignPoints(std::move(points));
    }
}

void AddShorts(CData& data, std::vector<int16_t>&& values) { data.Add(Token{0}, new CInt16Array(std::move(values))); }

}  // namespace

void WritePoints(CData& data, const CPointList& points) { WritePointList(data, points, 0); }

void WriteVirtualPoints(CData& data, const CPointList& points, int size) { WritePointList(data, points, size); }

void WritePointLists(CData& data, const std::list<CPointList>& lists) {
    for (const CPointList& l : lists) WritePointList(data, l, 0);
}

void WriteVirtualPointLists(CData& data, const std::list<CPointList>& lists, int size) {
    for (const CPointList& l : lists) WritePointList(data, l, size);
}

void ReadPolygons(std::list<CPolygon>& polygons, const CData& data) { ReadPointLists(polygons, data, 0); }

void ReadVirtualPolygons(std::list<CPolygon>& polygons, const CData& data, int size) {
    ReadPointLists(polygons, data, size);
}

void WriteShortPolygons(CData& data, const std::list<CPolygon>& polygons) {
    for (const CPolygon& p : polygons) {
        std::vector<int16_t> values;
        p.GetPoints(values);
        AddShorts(data, std::move(values));
    }
}

void ReadShortPolygons(std::list<CPolygon>& polygons, const CData& data) {
    polygons.clear();
    for (int i = 0; i < data.Count(); ++i) {
        const CInt16Array* values = data.At(i).value.GetInt16Array();
        if (!values) throw CDataException(static_cast<unsigned>(i));
        polygons.emplace_back().SetPoints(*values);
        if (polygons.back().Points().empty()) polygons.pop_back();
    }
}

void WriteVirtualShortPointLists(CData& data, const std::list<CPointList>& lists, int size) {
    for (const CPointList& l : lists) {
        std::vector<int16_t> values;
        l.ToVirtualShorts(values, size);
        AddShorts(data, std::move(values));
    }
}

void WriteVirtualRect(CData& data, const CPoint& first, const CPoint& second) {
    CData* rect = data.AddData();
    rect->Add(tk::X0Virtual, first.x);
    rect->Add(tk::Y0Virtual, first.y);
    rect->Add(tk::X1Virtual, second.x);
    rect->Add(tk::Y1Virtual, second.y);
}

void AddErrorReply(CData& reply, const char* exceptionClass, const char* message) {
    reply.Add(tk::ExceptionClass, exceptionClass);
    reply.Add(tk::ErrorMessage, message);
}

}  // namespace kwlib

// Geometry values and error replies in fixed shapes of keys of a CData tree.
//
//   point record     unnamed tree { X, Y } (int32)
//   point list       unnamed tree of point records
//   int16 polygon    one unnamed int16 array x0, y0, x1, y1, ...
//   virtual rect     unnamed tree { X0Virtual, Y0Virtual, X1Virtual, Y1Virtual } (int32)
//   error reply      ExceptionClass, ErrorMessage (strings)
//
// Writers append to the tree and never clear it; readers clear the output list first and raise
// CDataException with the offending item index for an item of the wrong shape, keeping the
// polygons read before it.
#pragma once

#include <list>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/geometry/geometry.h"
#include "main/lib/base/geometry/polygon.h"

namespace kwlib {

void WritePoints(CData& data, const CPointList& points);
void WriteVirtualPoints(CData& data, const CPointList& points, int size);
void WritePointLists(CData& data, const std::list<CPointList>& lists);
void WriteVirtualPointLists(CData& data, const std::list<CPointList>& lists, int size);
void ReadPolygons(std::list<CPolygon>& polygons, const CData& data);
void ReadVirtualPolygons(std::list<CPolygon>& polygons, const CData& data, int size);
void WriteShortPolygons(CData& data, const std::list<CPolygon>& polygons);
void ReadShortPolygons(std::list<CPolygon>& polygons, const CData& data);
void WriteVirtualShortPointLists(CData& data, const std::list<CPointList>& lists, int size);
void WriteVirtualRect(CData& data, const CPoint& first, const CPoint& second);
void AddErrorReply(CData& reply, const char* exceptionClass, const char* message);

}  // namespace kwlib

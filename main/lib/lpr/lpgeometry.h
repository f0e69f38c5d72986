// Two small geometry helpers of the plate reader: the detection-area polygon as a mask image and
// a rectangle read from four integer items of a data node.
#pragma once

#include <cstdint>

namespace kwlib {

class CData;
class CLPImage;

struct LPPolygonPoint {
    int32_t x;
    int32_t y;
};

struct LPRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const LPRect&, const LPRect&) = default;
};

// Clears the whole mask (stride x height bytes) to 0 and sets the pixels inside the polygon
// (closed from the last point to the first) to 255. The vertices count 0.1 row lower, so no row
// passes exactly through one; a horizontal edge is filled only when it runs left to right.
void FillPolygon(CLPImage& mask, const LPPolygonPoint* points, uint32_t count);
// The int32 items "X0", "Y0", "X1", "Y1"; a missing one or one of another type gives 0.
LPRect ReadRect(const CData& data);

}  // namespace kwlib

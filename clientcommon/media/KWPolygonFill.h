#pragma once
// A scan-line polygon filler for burning privacy masks into pictures: the spans of each row by
// the even-odd rule over a closed outline, filled block by block.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Types.h"
#include "clientcommon/media/KWImage.h"

struct AVFrame;

namespace kw {

// One span of a row: Count pixels from X.
struct TRange {
    int32_t X = 0;
    int32_t Count = 0;
    friend bool operator==(const TRange&, const TRange&) = default;
};
using TRangeList = std::vector<TRange>;

// (min x, min y, max x + 1, max y + 1) of the points; (0, 0, 1, 1) for none.
TRect Polygon_GetBounds(std::span<const TPoint> APoints);
// The spans of row Y of the closed polygon (the last point joins the first): an edge crosses the
// rows of [its lower y, its upper y); crossings sorted by X pair up in order.
void Polygon_GetFillRange(std::span<const TPoint> APoints, int32_t Y, TRangeList& ARangeList);
// Blacks out the polygon's pixels: every byte 0 in 32-bit, gray, RGB and 16-bit pictures, luma 0
// and neutral chroma in YUV pictures. Raises EKWImage for a picture it cannot paint (hardware);
// rows and pixels outside the picture are not touched.
void FillPolygon(const IKWImagePtr& AImage, std::span<const TPoint> APoints);
// Paints the polygon black into a planar YUV 4:2:0 frame; frames of other formats stay as they are.
void FillPolygonOnYUV420Frame(AVFrame* AFrame, std::span<const TPoint> APoints);

}  // namespace kw

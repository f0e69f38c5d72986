#pragma once
// Detector areas, masks, line lists and rectangles as the analytics trees carry them (virtual
// units), their bounds and rotation, and the outline drawing of masks. Trees are only read: a
// missing key or an item of another type is skipped or takes its default, and nothing is added
// to the frame's tree (which other views read too).

#include <cstdint>
#include <string_view>
#include <vector>

#include "clientcommon/media/KWImage.h"
#include "clientcommon/media/KWRect.h"
#include "common/KWData.h"
#include "platform/Types.h"
#include "sdk/visual/analytics/KWRenderingData.h"

namespace kw::visual {

class TKWAnalyticsCanvas;
class TKWAnalyticsPaper;

using TPoints = std::vector<TPoint>;
// One closed polygon per area.
using TKWMask = std::vector<TPoints>;
using TKWMaskArray = std::vector<TKWMask>;

// The nested tree of that name; nil when there is none or the item is of another type.
IKWDataPtr FindKWData(const IKWDataPtr& AData, std::string_view AName);
// The nested tree at that position; nil for another type or an index out of range.
IKWDataPtr KWDataAt(const IKWDataPtr& AData, int32_t AIndex);

// "X1", "Y1", "X2", "Y2" as left, top, right, bottom (0 when missing).
TRect LoadRect(const IKWDataPtr& AData);
// One point {"X", "Y"} per nested tree, in item order.
TPoints LoadAreaFromKWData(const IKWDataPtr& AData);
// A polyline from segments {"X0", "Y0", "X1", "Y1"}: the first start point, then every end point.
TPoints LoadLineListAsAreaFromKWData(const IKWDataPtr& AData);
// One area per nested tree, each read as LoadAreaFromKWData.
TKWMask LoadMaskFromKWData(const IKWDataPtr& AData);
// Consecutive (x, y) pairs; an odd last value is left out.
TPoints LoadAreaFromArray(const std::vector<int16_t>& AData);
// One area per 16-bit array item.
TKWMask LoadMaskFromArrayKWData(const IKWDataPtr& AData);

// The first area in pixels of an image AImgWidth wide (virtual units scale with the width on
// both axes); the whole image as four corners when the mask has no area.
TPoints FirstAreaInPixels(const TKWMask& AMask, int32_t AImgWidth, int32_t AImgHeight);

// The bounding box; (MaxInt, MaxInt, -MaxInt, -MaxInt) for no points.
TKWDXRect CalculateAreaBound(const TPoints& AArea);
// The union of the areas' bounds; (0, 0, 0, 0) for an empty mask.
TKWDXRect CalculateMaskBound(const TKWMask& AMask);

void RotateMask(TKWMask& AMask, TKWRotationType ARotateType, int32_t AFrameWidth, int32_t AFrameHeight);
// (x, y) pairs of a 16-bit array; results beyond the 16-bit range are clamped to it.
void RotateMask(std::vector<int16_t>& AVirtualMask, TKWRotationType ARotateType, int32_t AFrameWidth, int32_t AFrameHeight);

// The area in view pixels (each axis zoomed by its own factor); empty below three points.
TPoints AreaToScreen(const TPoints& AArea, const TKWMotionInfoRenderingData& ARenderData);
// Gives the area in view pixels and draws it: without a paper as a closed one-pixel outline in
// red (whatever the colours), with one as a polygon added to the paper in AColor and ABorderColor
// (both 0: the paper's colours), whose selection is cleared afterwards. Areas of fewer than three
// points are neither drawn nor given.
TPoints DrawColorArea(const TPoints& AArea, const TKWMotionInfoRenderingData& ARenderData, TKWAnalyticsCanvas& ADirectX,
                      TKWAnalyticsPaper* ATargetPaper, uint32_t AColor, uint32_t ABorderColor);
TPoints DrawArea(const TPoints& AArea, const TKWMotionInfoRenderingData& ARenderData, TKWAnalyticsCanvas& ADirectX,
                 TKWAnalyticsPaper* ATargetPaper = nullptr);
// Every area of the mask so; one screen polygon per drawn area.
std::vector<TPoints> DrawColorMask(const TKWMask& AMask, const TKWMotionInfoRenderingData& ARenderData,
                                   TKWAnalyticsCanvas& ADirectX, TKWAnalyticsPaper* ATargetPaper, uint32_t AColor,
                                   uint32_t ABorderColor);
std::vector<TPoints> DrawMask(const TKWMask& AMask, const TKWMotionInfoRenderingData& ARenderData,
                              TKWAnalyticsCanvas& ADirectX, TKWAnalyticsPaper* ATargetPaper = nullptr);

}  // namespace kw::visual

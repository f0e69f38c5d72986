// The tracker's detection area over its cell grid: the configured polygons rasterised into one
// 8-bit pixel per block of cellFactor x cellFactor cells, read back into per-cell flags.
#pragma once

#include <cstdint>
#include <vector>

#include "main/lib/imgproc/mask.h"
#include "main/lib/imgproc/mask_items.h"

namespace kwlib {

// Width of the area mask; its row count follows the picture's aspect.
inline constexpr int32_t kAreaMaskWidth = 16384;

// Clears `area`, then, for a picture of levelWidth x levelHeight (both non-zero), rebuilds it
// from `polygons` and sets inside[r * columns + c] for every cell: all true without polygons,
// otherwise whether the cell's block is painted. Cells of a partial last block column or row
// take the last block's pixel. With a zero picture size the flags stay as they are.
void UpdateDetectionArea(const CMaskArray& polygons, int32_t levelWidth, int32_t levelHeight, uint32_t columns,
                         uint32_t rows, uint32_t cellFactor, CMask& area, std::vector<bool>& inside);

}  // namespace kwlib

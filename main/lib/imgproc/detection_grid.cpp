/*
 * Paints the polygons into an image with one pixel per block of cells, then reads that image back
 * into a flag for each cell.
 */
#include "main/lib/imgproc/detection_grid.h"

#include <algorithm>

namespace kwlib {

void UpdateDetectionArea(const CMaskArray& polygons, int32_t levelWidth, int32_t levelHeight, uint32_t columns,
                         uint32_t rows, uint32_t cellFactor, CMask& area, std::vector<bool>& inside) {
    area.Clear();
    if (levelWidth == 0 || levelHeight == 0) return;
    // A 1920 x 1080 picture gives 1080 * 16384 / 1920 = 9216 mask rows, with the product worked in
    // 64 bits.
    area.Create(kAreaMaskWidth, static_cast<int32_t>(int64_t{levelHeight} * kAreaMaskWidth / levelWidth), polygons);
    inside.resize(std::size_t{columns} * rows);
    if (polygons.value.empty()) {
        std::fill(inside.begin(), inside.end(), true);
        return;
    }
    const uint32_t f = std::max(cellFactor, 1u);
    TCImageX<unsigned char, int> image(static_cast<int>(columns / f), static_cast<int>(rows / f));
    ClearImage(image);
    area.PaintTo(image);
    for (uint32_t r = 0; r < rows; ++r) {
        // A grid narrower or lower than one block gives an image without pixels, and its cells all
        // become false.
        const bool haveRow = image.dx > 0 && image.dy > 0;
        const unsigned char* row =
            haveRow ? image.GetWritePtr() + static_cast<std::ptrdiff_t>(std::min<int64_t>(r / f, image.dy - 1)) * image.stride : nullptr;
        for (uint32_t c = 0; c < columns; ++c)
            inside[std::size_t{r} * columns + c] = row && row[std::min<int64_t>(c / f, image.dx - 1)] == 255;
    }
}

}  // namespace kwlib

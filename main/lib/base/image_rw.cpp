#include "main/lib/base/image_rw.h"

#include <algorithm>

#include "main/lib/base/logger.h"

namespace kwlib {

void LogCopyOnWrite() {
    // The logger is looked up before anything changes, so a missing one leaves the image as it was.
    ILogger* logger = GetComponent<ILogger>();
    // The notice keeps its historical source position, which log filters match on.
    if (logger && logger->IsActive()) logger->Log(4, kImageRwSource, 206, "%s", "~ IMAGE COPY-ON_WRITE ~~~~~~~~~~~~~~~~~~~~~~~~~~~");
    DebugBreakHook();
    if (logger && logger->IsActive()) logger->Log(4, kImageRwSource, 208, "%s", "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~");
}

std::size_t CheckedWorkingImageSamples(int64_t dx, int64_t dy, int64_t stride, std::size_t sampleSize) {
    if (dx < 0 || dy < 0 || dx > kMaxImageSidePixels || dy > kMaxImageSidePixels ||
        stride * dy * static_cast<int64_t>(sampleSize) > kMaxImageBytes)
        KWLIB_RAISE(CException, kImageRwSource, "TCImageX", kMsgInvalidRange);
    return static_cast<std::size_t>(stride * dy);
}

namespace {
template <class T>
void ClearAll(TCImageX<T, int>& image) {
    T* first = image.GetWritePtr();
    const std::size_t count = static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.dy);
    if (count) std::memset(first, 0, count * sizeof(T));
}
}  // namespace

void ClearImage(TCImageX<unsigned char, int>& image) { ClearAll(image); }
void ClearImage(TCImageX<unsigned short, int>& image) { ClearAll(image); }

void FillRect(TCImageX<unsigned char, int>& image, int32_t x0, uint32_t y0, int32_t x1, uint32_t y1, uint8_t value) {
    unsigned char* first = image.GetWritePtr();
    const int32_t left = std::max(x0, 0), right = std::min(x1, image.dx);
    if (left >= right || image.dy <= 0) return;
    const uint32_t last = std::min(y1, static_cast<uint32_t>(image.dy) - 1);
    for (uint32_t y = y0; y <= last; ++y)
        std::memset(first + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.stride) + left, value,
                    static_cast<std::size_t>(right - left));
}

void RemoveIsolatedPixels(TCImageX<unsigned char, int>& mask, int32_t& counter) {
    unsigned char* first = mask.GetWritePtr();
    const int dx = mask.dx, dy = mask.dy;
    const std::ptrdiff_t pitch = mask.stride;
    if (dx < 3 || dy < 3) return;
    for (int y = 1; y + 1 < dy; ++y) {
        unsigned char* row = first + y * pitch;
        const unsigned char* up = row - pitch;
        const unsigned char* down = row + pitch;
        int x = 1;
        while (x + 1 < dx) {
            if (row[x] == 0) {
                ++x;
                continue;
            }
            if (row[x + 1] != 0) {
                // Both following samples have a non-zero left neighbour.
                x += 3;
                continue;
            }
            if (row[x - 1] == 0 && up[x - 1] == 0 && up[x] == 0 && up[x + 1] == 0 && down[x - 1] == 0 && down[x] == 0 &&
                down[x + 1] == 0) {
                row[x] = 0;
                --counter;
            }
            x += 2;
        }
    }
}

}  // namespace kwlib

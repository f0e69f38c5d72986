#include "main/lib/base/image_rw.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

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

namespace {

// Whether sample x of `row` is non-zero with all eight neighbours 0.
inline bool Isolated(const unsigned char* up, const unsigned char* row, const unsigned char* down, int x) {
    return row[x] != 0 && (row[x - 1] | row[x + 1] | up[x - 1] | up[x] | up[x + 1] | down[x - 1] | down[x] | down[x + 1]) == 0;
}

}  // namespace

// Clearing an isolated sample leaves every other sample's verdict as it was (its neighbours are
// all 0, so it is no neighbour of any non-zero sample), so the samples may be tested in any
// order and in place: sixteen at a time, then one by one.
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
#if defined(__x86_64__) && defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        auto load = [](const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
        // Columns x - 1 .. x + 16 are read, so the last block ends before column dx - 1.
        for (; x + 17 <= dx; x += 16) {
            const __m128i centre = load(row + x);
            const __m128i around = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(load(up + x - 1), load(up + x)), _mm_or_si128(load(up + x + 1), load(down + x - 1))),
                _mm_or_si128(_mm_or_si128(load(down + x), load(down + x + 1)), _mm_or_si128(load(row + x - 1), load(row + x + 1))));
            const __m128i isolated = _mm_andnot_si128(_mm_cmpeq_epi8(centre, zero), _mm_cmpeq_epi8(around, zero));
            const int bits = _mm_movemask_epi8(isolated);
            if (bits == 0) continue;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_andnot_si128(isolated, centre));
            counter -= __builtin_popcount(static_cast<unsigned>(bits));
        }
#endif
        for (; x + 1 < dx; ++x)
            if (Isolated(up, row, down, x)) {
                row[x] = 0;
                --counter;
            }
    }
}

}  // namespace kwlib

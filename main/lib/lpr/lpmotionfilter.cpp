#include "main/lib/lpr/lpmotionfilter.h"

#include <algorithm>
#include <cstring>

#include "main/lib/lpr/mipmapper.h"

namespace kwlib {

namespace {

// Copies the image's pixels of every run (clipped to the image) into the reference.
void CopyRuns(const CLPImage& image, CLPImage& reference, CRunList& runs) {
    uint32_t x, row, length;
    runs.ResetCursor();
    while (runs.GetNextRun(x, row, length)) {
        if (row >= image.Height() || x >= image.Width()) continue;
        const uint32_t n = std::min(length, image.Width() - x);
        std::memcpy(reference.Row(row) + x, image.Row(row) + x, n);
    }
}

}  // namespace

void CLPMotionFilter::Update(CMipMapper& mipMapper, int32_t level, uint8_t threshold, CRunList& area) {
    const CLPImage* image = mipMapper.GetHalfLevel(level);
    if (!image || !image->Data()) {
        changedRuns_.Clear();
        return;
    }
    if (reference_.Width() != image->Width() || reference_.Height() != image->Height() || !reference_.Data()) {
        if (!reference_.Create(image->Width(), image->Height())) {
            changedRuns_.Clear();
            return;
        }
        reference_.Fill(0);
        CopyRuns(*image, reference_, area);
        changedRuns_.CopyFrom(area);
        return;
    }
    changedRuns_.Clear();
    const int t = threshold;
    uint32_t x, row, length;
    area.ResetCursor();
    while (area.GetNextRun(x, row, length)) {
        if (row >= image->Height() || x >= image->Width()) continue;
        const uint32_t end = x + std::min(length, image->Width() - x);
        const uint8_t* ref = reference_.Row(row);
        const uint8_t* cur = image->Row(row);
        uint32_t start = 0;
        bool open = false;
        for (uint32_t i = x; i < end; ++i) {
            // Taken on integers: the byte difference modulo 256 would count a jump of 245 levels
            // (250 to 5) as no change.
            const int d = ref[i] - cur[i];
            const bool changed = d < -t || d >= t;
            if (changed && !open) start = i, open = true;
            if (!changed && open) changedRuns_.AddRun(start, row, i - start), open = false;
        }
        if (open) changedRuns_.AddRun(start, row, end - start);
    }
    changedRuns_.DilateHorizontal(image->Width());
    changedRuns_.DilateVertical(image->Height());
    CopyRuns(*image, reference_, changedRuns_);
}

}  // namespace kwlib

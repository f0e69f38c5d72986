// CSabotageEdgeImages: the two edge images of a frame's luma in which the sabotage detector traces
// and measures its feature lines: H for steps between brighter and darker rows, V for steps between
// columns. An edge is kept only where the step stands out against the local texture (3 x 3 mean
// and mean deviation). The edges are then thinned to their crest, and their width measured: the
// focus measure of the detector. 127 means no edge; 127 + d a signed half step d.
#pragma once

#include <cstdint>

#include "main/lib/imgproc/image_cache.h"
#include "main/lib/vca/vca_feature_line.h"

namespace kwlib {

class CSabotageEdgeImages {
public:
    // Builds M, D, H and V; with `measure` thins at the lines' points when both lists are given,
    // else over the whole images, and returns the average edge width. 0 when nothing is measured
    // (frames of 5 or fewer rows or columns).
    int32_t Process(const CGrayPlane& luma, bool measure, const FeatureLineArray* horizontal = nullptr,
                    const FeatureLineArray* vertical = nullptr);
    void Smooth(const CGrayPlane& luma);
    int32_t ThinEdges();
    int32_t ThinAtLines(const FeatureLineArray& horizontal, const FeatureLineArray& vertical);

    int32_t Width() const noexcept { return m_width; }
    int32_t Height() const noexcept { return m_height; }

    CEdgePlane M, D, H, V;

private:
    int32_t m_width = 0, m_height = 0;
};

}  // namespace kwlib

// Sabotage edge images over synthetic pictures: flat frames, a weak and a sharp step, thinning to
// one crest per column, and frames too small to have edges.
#include "main/lib/vca/vca_sabotage_edges.h"

#include <gtest/gtest.h>

#include <vector>

namespace kwlib {
namespace {

struct CPicture {
    int32_t w, h;
    std::vector<uint8_t> luma;
    CPicture(int32_t w_, int32_t h_, uint8_t fill = 100) : w(w_), h(h_), luma(std::size_t(w_) * h_, fill) {}
    uint8_t& At(int32_t x, int32_t y) { return luma[std::size_t(y) * w + x]; }
    CGrayPlane Plane() const { return {luma.data(), w, h, w}; }
};

// The values of rows and columns 3 .. size - 4 that differ from 127.
int EdgePixels(const CEdgePlane& e) {
    int n = 0;
    for (int32_t y = 3; y < e.height - 3; ++y)
        for (int32_t x = 3; x < e.width - 3; ++x) n += e.At(x, y) != 127;
    return n;
}

TEST(CSabotageEdgeImages, FlatFramesHaveNoEdges) {
    CSabotageEdgeImages edges;
    CPicture flat(40, 30, 90);
    EXPECT_EQ(edges.Process(flat.Plane(), true), 40);  // no run: the width
    EXPECT_EQ(EdgePixels(edges.H), 0);
    EXPECT_EQ(EdgePixels(edges.V), 0);
    EXPECT_EQ(edges.H.At(3, 3), 127);
    EXPECT_EQ(edges.V.At(36, 26), 127);
    EXPECT_EQ(edges.H.stride, 40);
    // Too small for edges; an odd width gets a stride rounded up to 4.
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{5, 40}, {40, 5}, {0, 0}, {2, 2}})
        EXPECT_EQ(edges.Process(CPicture(w, h).Plane(), true), 0) << w << "x" << h;
    edges.Process(CPicture(41, 30).Plane(), true);
    EXPECT_EQ(edges.H.stride, 44);
}

TEST(CSabotageEdgeImages, StepsBecomeSignedEdgesThinnedToTheirCrest) {
    // Darker above (100) than below: negative polarity in H, no edge in V.
    for (const int step : {2, 60}) {
        CPicture p(40, 30, 100);
        for (int32_t y = 15; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) p.At(x, y) = uint8_t(100 + step);
        CSabotageEdgeImages edges;
        edges.Process(p.Plane(), false);
        EXPECT_EQ(EdgePixels(edges.V), 0) << step;
        if (step == 2) {
            // Half the difference of the means four rows apart.
            for (int32_t y = 3; y < 27; ++y) EXPECT_TRUE(edges.H.At(20, y) == 127 || edges.H.At(20, y) == 126) << y;
            EXPECT_EQ(edges.H.At(20, 14), 126);
            continue;
        }
        // Means 100, 120, 140, 160 on rows 13..16, deviation 26 on rows 14 and 15: rows 13..16
        // are edges (14 and 15 the strongest), rows 12 and 17 fail against the deviation. The
        // crest is the first strongest pixel, and thinning leaves it alone in every column.
        const std::vector<int> column{127, 127 - 20, 127 - 30, 127 - 30, 127 - 20, 127};
        for (int32_t y = 12; y <= 17; ++y) EXPECT_EQ(edges.H.At(20, y), column[std::size_t(y - 12)]) << y;
        const int32_t width = edges.ThinEdges();
        EXPECT_EQ(width, 4);
        EXPECT_EQ(edges.H.At(20, 14), 127 - 30);
        EXPECT_EQ(EdgePixels(edges.H), 40 - 6);
        for (int32_t x = 3; x < 37; ++x) {
            int n = 0;
            for (int32_t y = 3; y < 27; ++y) n += edges.H.At(x, y) != 127;
            EXPECT_EQ(n, 1) << x;
        }
    }
}

}  // namespace
}  // namespace kwlib

// Feature lines of the sabotage detector: short chains of edge pixels of one polarity traced
// through an edge image, roughly horizontal or roughly vertical. A line keeps its points, its mean
// edge strength, a weight split between its vertical and horizontal extent, whether it is visible
// now and since when, and how much of the time it was visible over a sliding 10-minute window and
// over the long term. Its data tree (fixed little-endian blocks) survives a restart.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib {

inline constexpr const char* kFeatureLineSource = "main/lib/vca/vca_infrastructure/FeatureLine";

// An 8-bit image with rows of `stride` bytes (width rounded up to 4).
struct CEdgePlane {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0, stride = 0;

    void Allocate(int32_t w, int32_t h) {
        width = w, height = h, stride = (w + 3) & ~3;
        pixels.assign(std::size_t(stride) * std::size_t(h), 0);
    }
    uint8_t& At(int32_t x, int32_t y) noexcept { return pixels[std::size_t(y) * stride + x]; }
    uint8_t At(int32_t x, int32_t y) const noexcept { return pixels[std::size_t(y) * stride + x]; }
    // Inside the rows and columns 3 .. size - 4 that edge images define.
    bool InEdgeArea(int32_t x, int32_t y) const noexcept { return x >= 3 && y >= 3 && x < width - 3 && y < height - 3; }
};

// The per-pixel stamps that keep the tracer from visiting a pixel twice in one pass.
struct CVisitMap {
    std::vector<uint8_t> bytes;
    int32_t stride = 0;
    uint8_t stamp = 1;

    // Fitted to an edge image: more room clears it and restarts the stamps.
    void Fit(const CEdgePlane& plane);
    // The next pass's stamp; the map is cleared when the stamp would pass 255.
    void NextStamp();
    bool Visited(int32_t x, int32_t y) const noexcept { return bytes[std::size_t(y) * stride + x] == stamp; }
    void Visit(int32_t x, int32_t y) noexcept { bytes[std::size_t(y) * stride + x] = stamp; }
};

struct TCEdgePoint {
    int32_t x = 0, y = 0;
    uint8_t matched = 1;
};

struct TLogEntry {
    int64_t time = 0;
    bool present = false;
};

class FeatureLine {
public:
    static constexpr std::size_t kPrivateBytes = 56;
    static constexpr std::size_t kPublicBytes = 96;
    static constexpr std::size_t kPointBytes = 12;
    static constexpr std::size_t kLogBytes = 24;
    static constexpr int64_t kWindowMs = 600000;
    static constexpr int64_t kConfirmMs = 1000;

    // Created present at `t`.
    FeatureLine(int64_t t, int32_t type);

    // Null (with the log line) for a tree that does not hold a whole line.
    static std::unique_ptr<FeatureLine> CreateFromCData(const CData& tree);
    CData ToCData() const;

    void Finish();
    void UpdateHistory(int64_t t, bool counting);
    void FreezeWindow() noexcept { frozenWindowPresent = windowPresent, frozenWindowLength = windowLength; }
    void Measure(const CEdgePlane& edges, int64_t t);
    // Every tested point (the ends included) lies where the edge image is defined.
    bool FitsIn(const CEdgePlane& edges) const noexcept;

    // Private block.
    int64_t lastUpdate = 0, windowStart = 0;
    int32_t matchedCount = 0, unmatchedCount = 0;
    uint8_t inverted = 0;
    int64_t presentSince = 0, absentSince = -1, seenSince = -1;
    // Public block.
    int32_t type = 0;
    TCEdgePoint start, end;
    int32_t strength = 0;
    uint8_t present = 1;
    int32_t verticalWeight = 0, horizontalWeight = 0;
    int64_t windowPresent = 0, frozenWindowPresent = 0, windowLength = 0, frozenWindowLength = 0;
    int64_t countedPresent = 0, countedTime = 0;

    std::vector<TCEdgePoint> points;
    std::vector<TLogEntry> log;

private:
    void TestPoint(const CEdgePlane& edges, TCEdgePoint& p, int32_t sign, int32_t& hits, int32_t& opposite);
};
using FeatureLinePtr = std::unique_ptr<FeatureLine>;
using FeatureLineArray = std::vector<FeatureLinePtr>;

// Traces the chain through seed (x0, y0) of the horizontal-edge image (left, then right) or of
// the vertical-edge image (up, then down), stamping the visited pixels; a chain with points and
// moves is appended to `out`. The image must have at least 17 rows and columns and the seed lie
// in 8 .. size - 9.
void TraceHorizontalLine(int32_t x0, int32_t y0, const CEdgePlane& h, int64_t time, CVisitMap& visits, FeatureLineArray& out);
void TraceVerticalLine(int32_t x0, int32_t y0, const CEdgePlane& v, int64_t time, CVisitMap& visits, FeatureLineArray& out);
// Largest strength x point count first.
void SortFeatureLines(FeatureLineArray& lines);
// A line of more than 22 (sorted) points into pieces of about equal length, each finished,
// appended to `out`; a shorter line is finished and appended itself.
void SplitFeatureLine(FeatureLinePtr line, int64_t time, FeatureLineArray& out);

}  // namespace kwlib

// The tracker's per-block records, the direction rule every tracker stage shares, the phase
// counters of the block ancestry rings, the figure-appearance window and a checked view of the
// encoder's per-frame information block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwlib {

class CTrackedFigure;

// Directions are whole degrees in (-180, 180]: 0 along +y (down the image), 90 along +x.
inline constexpr int16_t kNoDirection = 8192;

// 51 x 51 angles: entry (a, b), a and b in -25..25, at (b + 25) + 51 * (a + 25) holds atan2(a, b)
// in degrees truncated toward zero; the centre holds kNoDirection.
const int16_t* DirectionTable() noexcept;
inline constexpr int kDirectionTableSide = 51;
inline int16_t DirectionTableAt(int32_t a, int32_t b) noexcept {
    return DirectionTable()[(b + 25) + kDirectionTableSide * (a + 25)];
}
// The direction of the vector (x, y), scaled into the table by max(|x|, |y|) / 25 + 1;
// kNoDirection for the zero vector.
int16_t Direction(int32_t x, int32_t y) noexcept;
// Circular difference of two directions folded into 0..180; -1 when either has no direction
// (so every comparison "difference <= limit" with it fails). Values outside -360..360 count
// as no direction.
int32_t DirectionDifference(int32_t a, int32_t b) noexcept;
inline bool DirectionsWithin(int32_t a, int32_t b, int32_t limit) noexcept {
    const int32_t d = DirectionDifference(a, b);
    return d >= 0 && d <= limit;
}

// A block vector: two components and their direction.
struct CBlockVector {
    int16_t x = 0;
    int16_t y = 0;
    int16_t direction = kNoDirection;
};

inline constexpr int kAncestrySlots = 12;

// One 16 x 16-pixel macroblock of the tracker's grid.
struct CTrackerBlock {
    CTrackedFigure* figure = nullptr;
    CTrackedFigure* figureAtUpdate = nullptr;
    CTrackedFigure* borderFigure = nullptr;
    CTrackedFigure* borderFigureAtUpdate = nullptr;
    // Which block the content was in at each of the last 12 steps, one slot per step.
    CTrackerBlock* rings[2][kAncestrySlots] = {};
    // Into `rings`; set by the grid's owner (a copied block must have them set again).
    CTrackerBlock** currentRing = nullptr;
    CTrackerBlock** previousRing = nullptr;
    // Neighbours in the owning figure's cell index: column order, then row order.
    CTrackerBlock* xPrev = nullptr;
    CTrackerBlock* xNext = nullptr;
    CTrackerBlock* yPrev = nullptr;
    CTrackerBlock* yNext = nullptr;
    int16_t x = 0;
    int16_t y = 0;
    // Velocity, displacement over 6 steps and over 11 steps.
    CBlockVector velocity;
    CBlockVector displacement6;
    CBlockVector displacement11;
    uint8_t contrast = 0;
    uint8_t motionClass = 0;
    uint8_t active = 0;
    // The block may take part in tracking (lies inside the configured area).
    uint8_t inMask = 0;

    // Points the ring selectors at this block's own rings.
    void InitRings() noexcept {
        currentRing = rings[0];
        previousRing = rings[1];
    }
};

// Motion of one block's content, accumulated from the stream's motion vectors (pixels).
struct CBlockMotion {
    int8_t fractionX = 0;
    int8_t fractionY = 0;
    int16_t accumulatedX = 0;
    int16_t accumulatedY = 0;
    int16_t previousAccumulatedX = 0;
    int16_t previousAccumulatedY = 0;
    int16_t referenceX = 0;
    int16_t referenceY = 0;
};

// Ring slots of the ancestry: from the completed-step counter n before its increment, slot C is
// the next step's, B the one written 6 steps before it and A the one 11 steps before.
struct CPhaseCounters {
    int32_t a = 2;
    int32_t b = 7;
    int32_t c = 1;
    void Recompute(uint32_t n) noexcept {
        a = static_cast<int32_t>((n + 2) % 12);
        b = static_cast<int32_t>((n + 7) % 12);
        c = static_cast<int32_t>((n + 1) % 12);
    }
};

// The last ten intervals between appearances of new figures.
class CAppearanceWindow {
public:
    static constexpr int kCapacity = 10;

    explicit CAppearanceWindow(int64_t start = 0) noexcept : m_latest(start) {}
    // The interval since the latest appearance (on the low 32 bits) joins the window.
    void Add(int64_t time) noexcept;
    // (sum + now - latest) / (count + 1), ms.
    int64_t Average(int64_t now) const noexcept;
    int32_t Count() const noexcept { return m_count; }
    int32_t Sum() const noexcept { return m_sum; }
    int64_t Latest() const noexcept { return m_latest; }

private:
    int32_t m_intervals[kCapacity] = {};
    int32_t m_oldest = 0;
    int32_t m_newest = -1;
    int32_t m_count = 0;
    int32_t m_sum = 0;
    int64_t m_latest;
};

// Settings of the figure-history prediction, derived from the appearance window.
struct CPredictionSettings {
    int32_t projectionPercent = 0;
    int32_t probablePercent = 0;
    int32_t timeoutPercent = 0;
};

// The encoder's per-frame information block: a u32 element count, then 24-byte descriptors
// {u32 offset, u32 stride, u32 count, ...} at bytes 4, 28 and 52; 76 header bytes. The view
// accepts a block only when it holds exactly two elements and both lie inside the given size.
class CH264InfoView {
public:
    static constexpr std::size_t kHeaderSize = 76;

    // False (and an empty view) for a block that is short, has another element count or whose
    // elements do not fit in `size` bytes.
    bool Parse(const uint8_t* data, std::size_t size) noexcept;
    // max(offset + stride * count) over both elements, plus the header size: the length a copy
    // of the block takes.
    std::size_t CopyLength() const noexcept { return m_copyLength; }
    // The motion vector (quarter pixels) of the entry; entries beyond MotionEntries() are not
    // available.
    uint32_t MotionEntries() const noexcept { return m_entries; }
    void MotionVector(uint32_t entry, int16_t& x, int16_t& y) const noexcept;

private:
    const uint8_t* m_data = nullptr;
    std::size_t m_copyLength = 0;
    uint32_t m_offset = 0;
    uint32_t m_stride = 0;
    uint32_t m_entries = 0;
};

}  // namespace kwlib

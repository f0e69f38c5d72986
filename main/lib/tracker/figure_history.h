// CFigureHistory: where a tracked figure was in each processed frame, a smoothed copy of that
// record and a small predictor that keeps a search window moving along the figure's recent path
// while it is not seen.
//
// Items live in rings of 50 ("short") or 3000 ("long") items, recycled through two process-wide
// pools so that figures come and go at frame rate without allocating. A history starts on a
// short ring and exchanges it once, when it fills, for a long one.
//
// Read-only views share the owner's rings and read items by absolute index; an item the owner
// has refilled since the view was made is detected by its time stamp. Threads: the pools have a
// lock of their own, and a ring shared with views is written and read under its container's
// lock, so views may be read and released on any thread while the owner goes on adding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "main/lib/base/utils.h"

namespace kwlib {

inline constexpr const char* kFigureHistorySource = "main/lib/tracker/figure_history";

struct CFigureHistoryItem {
    // Inclusive corners in blocks, and the centre ((x0 + x1) / 2, (y0 + y1) / 2).
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t cx = 0, cy = 0;
    // The first stamp is the item's time for every comparison.
    CTimestampSet times;
    int16_t direction = 0;
    uint8_t hasNonShadowCentre = 0;
    int32_t nonShadowX = 0, nonShadowY = 0;
};

// A box of inclusive block corners.
struct CFigureBox {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const CFigureBox&, const CFigureBox&) = default;
};

struct CFigureHistoryRing {
    static constexpr uint32_t kShort = 50;
    static constexpr uint32_t kLong = 3000;

    // Zero-filled items.
    explicit CFigureHistoryRing(uint32_t capacity);

    void Push(const CFigureHistoryItem& item) noexcept;
    // Becomes a copy of the other (its capacity included).
    void Assign(const CFigureHistoryRing& other);
    // Empty again; the items keep their contents.
    void Reset() noexcept { first = 0, last = 0, size = 0; }

    std::unique_ptr<CFigureHistoryItem[]> items;
    uint32_t first = 0;
    int32_t last = 0;
    uint32_t size = 0;
    uint32_t capacity;
};

// The two process-wide FIFO pools of free rings.
class CFigureHistoryPools {
public:
    // Fills the short pool up to `shortRings` and the long pool up to `longRings` new rings.
    static void TopUp(std::size_t shortRings = 2000, std::size_t longRings = 50);
    // Frees every ring either pool holds.
    static void Release();
    static std::size_t ShortCount();
    static std::size_t LongCount();
    // From the front of the pool; a new ring when it is empty (logged for a long ring, with
    // the given source line).
    static CFigureHistoryRing* Take(bool longRing, int line);
    // Reset and returned to the back of the pool of its capacity.
    static void Return(CFigureHistoryRing* ring);
};

// One ring, shared by a history and its read-only views.
class CFigureHistoryContainer {
public:
    explicit CFigureHistoryContainer(bool longRing);
    ~CFigureHistoryContainer();
    CFigureHistoryContainer(const CFigureHistoryContainer&) = delete;
    CFigureHistoryContainer& operator=(const CFigureHistoryContainer&) = delete;

    // A full short ring is exchanged for a long one holding the same items.
    void Push(const CFigureHistoryItem& item);

    // Guards `ring` and its items against the writer.
    mutable std::mutex lock;
    CFigureHistoryRing* ring;
};

// The calibrated ground plane as the prediction uses it (block coordinates of a grid `width`
// blocks wide on both axes, ground points in metres, virtual units of a frame 16384 wide).
class IPredictionGround {
public:
    virtual ~IPredictionGround() = default;
    virtual bool IsConfigured() const = 0;
    virtual void PixelToGround(int32_t x, int32_t y, int32_t width, float& gx, float& gy) const = 0;
    virtual void GroundToVirtual(float gx, float gy, int32_t& vx, int32_t& vy) const = 0;
    virtual float MeasureBoxWidth(const CFigureBox& box, int32_t width) const = 0;
    virtual float MeasureBoxHeight(const CFigureBox& box, int32_t width) const = 0;
};

class CFigureHistory {
public:
    explicit CFigureHistory(bool withSmoothed);
    // deep: a writable copy on rings of its own; otherwise a read-only view of the other's rings.
    CFigureHistory(const CFigureHistory& other, bool deep);
    ~CFigureHistory();
    CFigureHistory& operator=(const CFigureHistory&) = delete;

    // The smoothed box comes from the caller; no smoothing runs.
    void AddItem(const CTimestampSet& times, const CFigureBox& box, const CFigureBox& smoothedBox, int16_t direction,
                 bool hasNonShadowCentre, int32_t nonShadowX, int32_t nonShadowY);
    // The per-frame form: the same box into both parts, then the eight newest smoothed items
    // are recomputed on a degree-7 Bezier curve.
    void AddItem(const CTimestampSet& times, const CFigureBox& box, int16_t direction, bool hasNonShadowCentre,
                 int32_t nonShadowX, int32_t nonShadowY);

    // Copies of items by absolute index; an unavailable or refilled item is logged and gives
    // the fallback.
    CFigureHistoryItem GetLastItem() const;
    CFigureHistoryItem GetItem(int32_t index) const;
    CFigureHistoryItem GetFirstItem() const;
    // Only for histories with a smoothed part.
    CFigureHistoryItem GetSmoothedItem(int32_t index) const;

    // When `other` is this history's writable sharer and this one is a view, they swap roles.
    void TakeWriteRole(CFigureHistory& other);

    void ResetPrediction(bool keepFloor);
    // Starts predicting from the smoothed items when the figure stops being seen; false when
    // no usable reference exists. `ground` may be null.
    bool StartPrediction(const CTimestampSet& now, const IPredictionGround* ground, int32_t width,
                         int32_t projectionPercent, int32_t probablePercent, int32_t timeoutPercent);
    // One prediction step per frame while the figure is missing.
    void AdvancePrediction(const CTimestampSet& now, const IPredictionGround* ground, int32_t width);

    bool IsReadOnly() const noexcept { return readOnly; }
    bool HasSmoothed() const noexcept { return smoothed != nullptr; }
    // Capacity of the raw ring now in use.
    uint32_t RawCapacity() const;

    uint32_t count = 0;
    int64_t stamp = 0;
    int32_t refIndex = -1;
    int64_t refTime = -1;
    int32_t refCx = 0, refCy = 0;
    bool windowOn = true;
    bool boxOn = true;
    int32_t windowTimeoutMs = 0;
    int32_t boxTimeoutMs = 0;
    bool groundMode = false;
    float groundPos[2] = {};
    float refGround[2] = {};
    float refWidthM = 0, refHeightM = 0;
    int32_t baseIndex = -1;
    int64_t lastPredictionTime = -1;
    int32_t floorIndex = 0;
    float remX = 0, remY = 0;
    CFigureBox window;
    CFigureBox box;
    CFigureHistoryItem fallback;

private:
    struct CGetter;
    // The item at ring slot index mod capacity (or at slot 0 for the first item), checked.
    CFigureHistoryItem Fetch(const CFigureHistoryContainer& c, uint32_t index, const CGetter& getter) const;
    void Push(const CFigureHistoryItem& raw, const CFigureHistoryItem& smooth);
    void Smooth();

    std::shared_ptr<CFigureHistoryContainer> raw;
    std::unique_ptr<CFigureHistoryContainer> smoothed;
    bool readOnly = false;
};

}  // namespace kwlib

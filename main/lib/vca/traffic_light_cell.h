// CLightCell: one pixel of the grid a traffic-light model lays over the signal. It takes one
// brightness value per analysis, keeps a histogram of its recent values split incrementally into
// a dark and a bright class, and from that split knows whether its pixel is lit now, the contrast
// between lit and dark, and when it last switched between the two. The lamps are built from cells
// that behave alike.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <set>

namespace kwlib {

class CLightPoints;

class CLightCell {
public:
    struct Sample {
        uint8_t level;
        int64_t time;
    };
    using SampleList = std::list<Sample>;

    static constexpr uint32_t kDefaultCapacity = 400;

    CLightCell(int32_t x_, int32_t y_, uint32_t capacity_ = kDefaultCapacity) : capacity(capacity_), x(x_), y(y_) {}

    void AddSample(uint8_t v, int64_t t);
    // Drops the oldest sample, or in a balanced window one of the class to thin out.
    void RemoveOldestSample();
    // Back to a newly laid cell; position, capacity, minimum dark duration and owner stay.
    void ResetToInitial();
    // The balanced-window mode, with both thinning cursors at the end of the window.
    void SetBalancedWindow(bool on) noexcept {
        balancedWindow = on;
        darkCursor = brightCursor = samples.end();
    }

    std::array<uint32_t, 256> counts{};
    SampleList samples;
    std::multiset<int64_t> switchTimes;
    SampleList::iterator darkCursor = samples.end(), brightCursor = samples.end();
    int64_t resetTime = 0, now = 0, duration = 0, previousDuration = 0;
    // Dark gaps shorter than this are not switches.
    int64_t minimumDark = 0;
    uint32_t levelsUsed = 0;
    CLightPoints* owner = nullptr;
    uint32_t threshold = 0;
    uint32_t capacity;
    uint32_t sampleCount = 0, darkCount = 0, brightCount = 0, darkSum = 0, brightSum = 0;
    uint8_t minLevel = 255, maxLevel = 0, darkMean = 0, brightMean = 0, contrast = 0;
    uint8_t highestDarkTop = 0, lowestThreshold = 0;
    bool split = false, lit = false, balancedWindow = false;
    int32_t x, y;

private:
    int32_t NextLevelAbove(int32_t v) const noexcept;  // -1 when none
    int32_t NextLevelBelow(int32_t v) const noexcept;  // -1 when none
    void UpdateMeans() noexcept;
    void MoveUp();
    void MoveDown();
    void DriftCheck();
    void EndSplit() noexcept;
};

}  // namespace kwlib

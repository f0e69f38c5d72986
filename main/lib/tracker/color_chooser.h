// Colour names of tracked figures.
//
// CRecColor / CColorFlag: one of eleven basic colours, one bit each of a 16-bit value. The
// names are the ones the tracker has always reported ("magneta", "braun").
//
// Colour naming: every per-frame update of a figure samples the frame at the figure's blocks,
// names each sample with one of seven colours from its hue, saturation and lightness, and votes
// for the colour (or the two colours) the figure shows in that frame; the colour with the most
// votes over the figure's life is its colour.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <span>

#include "main/lib/imgproc/image_cache.h"

namespace kwlib {

class CFigureCellIndex;
struct CTrackerBlock;

class CRecColor {
public:
    static constexpr int32_t kUnknownIndex = 11;

    constexpr CRecColor() noexcept = default;
    constexpr explicit CRecColor(uint16_t v) noexcept : value(v) {}

    // "unknown" for a value that is not exactly one of the eleven bits.
    const char* GetName() const noexcept;
    // 0..10, or 11 for an unknown value.
    int32_t GetIndex() const noexcept;
    // The external code: the value, except magenta (11); 0 for an unknown value.
    int32_t GetCode() const noexcept;

    uint16_t value = 0;
};

class CColorFlag : public CRecColor {
public:
    using CRecColor::CRecColor;

    int32_t GetOrdinal() const noexcept { return GetIndex(); }
    // One of the eleven values, else red (1); returns the new value.
    int32_t SetFromInt(int32_t n) noexcept;
    // Exact, case-sensitive name: 0 and the value set; otherwise the value becomes 0 and the
    // result is non-zero.
    int32_t SetFromName(const char* name) noexcept;
};

struct ColorRecord {
    const char* name;
    // The colour code shared with the analytics display and the tracker metadata.
    int32_t colourId;
    // Position in ColorTable, the counter index.
    int32_t index;
};

inline constexpr int kColorCount = 10;
// red, magneta, green, blue, yellow, cyan, white, gray, black, unknown; the order breaks ties.
extern const ColorRecord ColorTable[kColorCount];
// Colour id to record; at() of an id not in the table throws std::out_of_range.
const std::map<int32_t, const ColorRecord*>& ColorById();
// White, gray or black.
bool IsAchromatic(const ColorRecord& record) noexcept;

// a x 4096 / b rounded to the nearest integer, halves away from zero (exact for every 32-bit
// a; b must not be 0).
int32_t FixedDivQ12(int32_t a, int32_t b) noexcept;
// Full-range YCbCr to hue (0 up to 1), saturation and lightness (0..1).
void YCbCrToHsl(uint8_t Y, uint8_t Cr, uint8_t Cb, float& hue, float& saturation, float& lightness) noexcept;
// red, yellow, green, blue for a saturated sample; white, gray or black otherwise.
const ColorRecord* ChooseColor(float hue, float saturation, float lightness);

// The colour state of one tracked figure.
class CFigureColors {
public:
    // Samples the frame at the figure's member blocks (column order) and border blocks; a
    // frame with more than 39 samples decides and votes. `luma` and `chroma` are the frame's
    // planes (chroma: interleaved Cb, Cr pairs), the grid gridW x gridH blocks; a grid without
    // blocks samples nothing.
    void Update(const CGrayPlane& luma, const CGrayPlane& chroma, uint32_t gridW, uint32_t gridH,
                const CFigureCellIndex& blocks, std::span<CTrackerBlock* const> borderBlocks);
    // One record: the colour with the most votes (ties: the later in ColorTable), or unknown.
    std::list<ColorRecord> GetColors() const;

    // Ascending by count; equal counts in insertion order.
    std::multimap<uint32_t, const ColorRecord*> ranking;
    uint32_t sampleCount = 0;
    uint32_t chromaticCount = 0;
    uint32_t achromaticCount = 0;
    uint32_t sampleHistogram[kColorCount] = {};
    uint32_t votes[kColorCount] = {};

private:
    void Sample(const CGrayPlane& luma, const CGrayPlane& chroma, const CTrackerBlock& block, const int32_t (&ratios)[4]);
};

}  // namespace kwlib

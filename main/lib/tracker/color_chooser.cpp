#include "main/lib/tracker/color_chooser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "main/lib/base/logger.h"
#include "main/lib/tracker/figure_cell_index.h"
#include "main/lib/tracker/tracker_data.h"

namespace kwlib {

namespace {

struct ColourRow {
    const char* name;
    int32_t code;
};

// Indexed by the bit number of the value.
constexpr ColourRow kColours[] = {
    {"red", 1},      {"magneta", 11}, {"green", 4},   {"blue", 8},    {"yellow", 16},  {"cyan", 32},
    {"white", 64},   {"gray", 128},   {"black", 256}, {"braun", 512}, {"orange", 1024},
};
constexpr ColourRow kUnknown = {"unknown", 0};

}  // namespace

int32_t CRecColor::GetIndex() const noexcept {
    if (value == 0 || (value & (value - 1)) != 0) return kUnknownIndex;
    const int bit = __builtin_ctz(value);
    return bit < kUnknownIndex ? bit : kUnknownIndex;
}

const char* CRecColor::GetName() const noexcept {
    const int32_t i = GetIndex();
    return i < kUnknownIndex ? kColours[i].name : kUnknown.name;
}

int32_t CRecColor::GetCode() const noexcept {
    const int32_t i = GetIndex();
    return i < kUnknownIndex ? kColours[i].code : kUnknown.code;
}

int32_t CColorFlag::SetFromInt(int32_t n) noexcept {
    value = n > 0 && n <= 1024 && (n & (n - 1)) == 0 ? static_cast<uint16_t>(n) : 1;
    return value;
}

int32_t CColorFlag::SetFromName(const char* name) noexcept {
    for (int32_t i = 0; name && i < kUnknownIndex; ++i)
        if (std::strcmp(name, kColours[i].name) == 0) {
            value = static_cast<uint16_t>(1u << i);
            return 0;
        }
    value = 0;
    return 1;
}

// --- Colour naming ----------------------------------------------------------------------------

const ColorRecord ColorTable[kColorCount] = {
    {"red", 7, 0},   {"magneta", 11, 1}, {"green", 8, 2}, {"blue", 9, 3}, {"yellow", 12, 4},
    {"cyan", 10, 5}, {"white", 3, 6},    {"gray", 5, 7},  {"black", 2, 8}, {"unknown", 0, 9},
};

namespace {

enum : int32_t { kRed = 7, kGreen = 8, kBlue = 9, kYellow = 12, kWhite = 3, kGray = 5, kBlack = 2 };

const ColorRecord& Record(int32_t id) { return *ColorById().at(id); }

}  // namespace

const std::map<int32_t, const ColorRecord*>& ColorById() {
    static const std::map<int32_t, const ColorRecord*> byId = [] {
        std::map<int32_t, const ColorRecord*> m;
        for (const ColorRecord& r : ColorTable) m.emplace(r.colourId, &r);
        return m;
    }();
    return byId;
}

bool IsAchromatic(const ColorRecord& r) noexcept {
    return r.colourId == kWhite || r.colourId == kGray || r.colourId == kBlack;
}

int32_t FixedDivQ12(int32_t a, int32_t b) noexcept {
    // |a| x 8192 needs 45 bits.
    const uint64_t ua = static_cast<uint64_t>(std::llabs(a)), ub = static_cast<uint64_t>(std::llabs(b));
    const int64_t q = static_cast<int64_t>((ua * 8192 / ub + 1) / 2);
    return static_cast<int32_t>((a < 0) != (b < 0) ? -q : q);
}

void YCbCrToHsl(uint8_t Y, uint8_t Cr, uint8_t Cb, float& hue, float& saturation, float& lightness) noexcept {
    const double r = Y + 1.402 * (Cr - 128);
    const double g = Y - 0.34414 * (Cb - 128) - 0.71414 * (Cr - 128);
    const double b = Y + 1.772 * (Cb - 128);
    double max, min;
    if (r > g) {
        if (r > b) max = r, min = std::min(g, b);
        else max = b, min = g;
    } else {
        if (g > b) max = g, min = std::min(r, b);
        else max = b, min = r;
    }
    const double l = (max + min) * 0.5;
    double h = 0, s = 0;
    if (max != min) {
        const double range = max - min;
        s = l <= 127 ? range / (max + min) : range / (512 - (max + min));
        if (max == r) h = (g - b) / range + (g < b ? 6 : 0);
        else if (max == g) h = (b - r) / range + 2;
        else h = (r - g) / range + 4;
    }
    hue = static_cast<float>(h / 6);
    saturation = static_cast<float>(s);
    lightness = static_cast<float>(l / 255);
}

const ColorRecord* ChooseColor(float hue, float saturation, float lightness) {
    using X = long double;
    const X h = hue, s = saturation, l = lightness;
    const X e = std::fabs(X{30.0f} - X{360.0f} * h);
    const X bonus = e < 30 ? X{0.2f} * (X{30.0f} - e) / X{30.0f} : 0;
    X t;
    if (l >= X{0.49f}) t = (l - X{0.48f}) * (l - X{0.48f}) / X{0.1f} + X{0.41f} + bonus;
    else if (l > X{0.23f}) t = (l - X{0.4f}) * (l - X{0.4f}) / X{0.34f} + X{0.4f} + bonus;
    else t = (l - X{0.29f}) * (l - X{0.29f}) / X{0.04f} + X{0.4f} + bonus;
    int32_t id;
    if (s >= t) {
        const X angle = X{360.0f} * h + X{30.0f};
        // Far outside the hue range (or not a number) counts as out of range.
        const int64_t k = std::isfinite(static_cast<double>(angle)) && std::fabs(angle) < 1e12
                              ? static_cast<int64_t>(angle) / 60
                              : -1000;
        switch (k) {
            case 0: case 5: case 6: id = kRed; break;
            case 1: id = kYellow; break;
            case 2: id = kGreen; break;
            case 3: case 4: id = kBlue; break;
            default:
                KWLIB_LOG(1, "main/lib/tracker/color_chooser", "ERROR!!!");
                id = kRed;
                break;
        }
    } else {
        id = l <= X{0.2f} ? kBlack : l >= X{0.92f} ? kWhite : kGray;
    }
    return &Record(id);
}

void CFigureColors::Sample(const CGrayPlane& luma, const CGrayPlane& chroma, const CTrackerBlock& block,
                           const int32_t (&q)[4]) {
    const int64_t x = static_cast<uint16_t>(block.x), y = static_cast<uint16_t>(block.y);
    // The ratios map the grid onto the planes; the clamps only keep a stray block inside them.
    auto clampTo = [](int64_t v, int32_t size) { return std::clamp<int64_t>(v, 0, std::max(size - 1, 0)); };
    const int64_t ly = clampTo(y * q[1] / 4096, luma.rows), lx = clampTo(x * q[0] / 4096, luma.width);
    const int64_t cy = clampTo(y * q[3] / 4096, chroma.rows), pair = clampTo(x * q[2] / 4096, chroma.width / 2);
    const uint8_t Y = luma.first[ly * luma.pitch + lx];
    const uint8_t* cbcr = chroma.first + cy * chroma.pitch + 2 * pair;
    float h, s, l;
    YCbCrToHsl(Y, cbcr[1], cbcr[0], h, s, l);
    ++sampleHistogram[ChooseColor(h, s, l)->index];
    ++sampleCount;
}

void CFigureColors::Update(const CGrayPlane& luma, const CGrayPlane& chroma, uint32_t gridW, uint32_t gridH,
                           const CFigureCellIndex& blocks, std::span<CTrackerBlock* const> borderBlocks) {
    std::fill(std::begin(sampleHistogram), std::end(sampleHistogram), 0u);
    sampleCount = 0;
    // Without blocks the ratios have no divisor; without planes there is nothing to sample.
    if (gridW == 0 || gridH == 0 || gridW > 0x7FFFF || gridH > 0x7FFFF || !luma.first || !chroma.first ||
        luma.width <= 0 || luma.rows <= 0 || chroma.width < 2 || chroma.rows <= 0)
        return;
    const int32_t W = static_cast<int32_t>(gridW) * 4096, H = static_cast<int32_t>(gridH) * 4096;
    const int32_t q[4] = {FixedDivQ12(std::min(luma.width, 0x7FFFF) * 4096, W),
                          FixedDivQ12(std::min(luma.rows, 0x7FFFF) * 4096, H),
                          FixedDivQ12(std::min(chroma.width / 2, 0x7FFFF) * 4096, W),
                          FixedDivQ12(std::min(chroma.rows, 0x7FFFF) * 4096, H)};
    if (blocks.count > 0)
        for (const CTrackerBlock* c = blocks.FirstInColumns(); c != blocks.Sentinel(); c = c->xNext)
            Sample(luma, chroma, *c, q);
    for (const CTrackerBlock* c : borderBlocks)
        if (c) Sample(luma, chroma, *c, q);
    if (sampleCount <= 39) return;

    const uint32_t white = sampleHistogram[Record(kWhite).index], gray = sampleHistogram[Record(kGray).index],
                   black = sampleHistogram[Record(kBlack).index];
    achromaticCount = white + gray + black;
    chromaticCount = sampleCount - achromaticCount;
    ranking.clear();
    for (const ColorRecord& r : ColorTable) ranking.emplace(sampleHistogram[r.index], &r);
    if (chromaticCount < achromaticCount / 5) {
        const int32_t id = white >= black && white > (2 * gray) / 10 ? kWhite : black > (5 * gray) / 10 ? kBlack : kGray;
        ++votes[Record(id).index];
    } else {
        auto top = ranking.rbegin();
        while (top != ranking.rend() && IsAchromatic(*top->second)) ++top;
        if (top != ranking.rend()) {
            ++votes[top->second->index];
            auto below = std::next(top);
            if (below != ranking.rend() && !IsAchromatic(*below->second) && below->first > (7 * top->first) / 10)
                ++votes[below->second->index];
        }
    }
    ranking.clear();
    for (const ColorRecord& r : ColorTable)
        if (votes[r.index] != 0) ranking.emplace(votes[r.index], &r);
}

std::list<ColorRecord> CFigureColors::GetColors() const {
    return {ranking.empty() ? Record(0) : *ranking.rbegin()->second};
}

}  // namespace kwlib

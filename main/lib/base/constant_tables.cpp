#include "main/lib/base/constant_tables.h"

#include <array>

namespace kwlib {

// Function-local statics: no initialisation order among source files matters. The library
// frame touches them all at load, so they are destroyed after its teardown at unload.

const std::string& EmptyText() {
    static const std::string text;
    return text;
}

const std::map<int, const ColorRow*>& ColorMap() {
    static const std::map<int, const ColorRow*> map = [] {
        std::map<int, const ColorRow*> m;
        for (const ColorRow& row : kColorTable) m.emplace(row.code, &row);
        return m;
    }();
    return map;
}

double Trapezoid::Membership(double v) const {
    if (v < a || v > d) return 0.0;
    if (v >= b && v <= c) return 1.0;
    if (v < b) return (v - a) / (static_cast<double>(b) - a);
    return (d - v) / (static_cast<double>(d) - c);
}

int32_t SizeCategory(double widthMetres, double heightMetres) {
    int32_t best = 0;
    double bestScore = 0.0;
    for (const SizeCategoryRow& row : kSizeCategoryTable) {
        const double score = row.width.Membership(widthMetres) * row.height.Membership(heightMetres);
        if (score > bestScore) {
            bestScore = score;
            best = row.category;
        }
    }
    return best;
}

const uint8_t* Base64DecodeTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        t.fill(255);
        for (int p = 0; p < 64; ++p) t[static_cast<uint8_t>(kBase64Alphabet[p])] = static_cast<uint8_t>(p);
        t[static_cast<uint8_t>('=')] = 0;
        return t;
    }();
    return table.data();
}

const std::string& Base64AlphabetText() {
    static const std::string text(kBase64Alphabet, 64);
    return text;
}

}  // namespace kwlib

// Process-wide constants built at load and only read afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kwlib {

// The empty text returned by lookups that find nothing.
const std::string& EmptyText();

// Colour naming of the tracker and the alarm manager's feature list.
struct ColorRow {
    const char* name;
    int code;
    int position;
};
inline constexpr ColorRow kColorTable[10] = {
    {"red", 7, 0},    {"magneta", 11, 1}, {"green", 8, 2}, {"blue", 9, 3},  {"yellow", 12, 4},
    {"cyan", 10, 5},  {"white", 3, 6},    {"gray", 5, 7},  {"black", 2, 8}, {"unknown", 0, 9},
};
// The rows above by colour code.
const std::map<int, const ColorRow*>& ColorMap();

// Size categories of tracked figures: a trapezoid (a, b, c, d) in metres for the width and one
// for the height.
struct Trapezoid {
    float a, b, c, d;
    // 0 below a or above d, 1 from b to c, linear on the flanks.
    double Membership(double v) const;
};
struct SizeCategoryRow {
    int32_t category;
    Trapezoid width;
    Trapezoid height;
};
inline constexpr SizeCategoryRow kSizeCategoryTable[4] = {
    {0, {-100.f, -100.f, -0.1f, -0.1f}, {-100.f, -100.f, -0.1f, -0.1f}},
    {1, {0.f, 0.f, 0.5f, 1.4f}, {0.f, 0.f, 0.2f, 1.0f}},
    {2, {0.f, 0.8f, 1.5f, 2.3f}, {0.f, 1.4f, 2.2f, 2.8f}},
    {3, {0.f, 4.0f, 100.f, 100.f}, {0.f, 3.0f, 100.f, 100.f}},
};
// The category whose width x height membership is greatest (the earlier row on a tie);
// 0 when no product exceeds 0.
int32_t SizeCategory(double widthMetres, double heightMetres);

inline constexpr int kRailwayLightHistoryLimit = 30 - 1;

// Base64 (RFC 4648 standard alphabet). The decode table gives 255 for every byte outside the
// alphabet and 0 for '='.
inline constexpr char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const uint8_t* Base64DecodeTable();
const std::string& Base64AlphabetText();

}  // namespace kwlib

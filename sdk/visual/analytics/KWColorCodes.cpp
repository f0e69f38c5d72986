/*
 * Looks up colours and names by colour code and turns tracker type names into display texts. The
 * constant array holds plain C strings; Table copies it once into entries with std::string names,
 * and both colour getters read that copy. A code that is out of range or has no name gives an
 * empty entry, so callers need no error path.
 */
#include "sdk/visual/analytics/KWColorCodes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace kw::visual {

namespace {

struct TCodeSource {
    uint32_t Color;
    const char* Name;
};

// Indexed by code; empty entries have no name.
constexpr std::array<TCodeSource, KWQuillonColorCodeCount> KCodes{{
    {0, nullptr},
    {0, nullptr},
    {0xFF000000, "Black"},
    {0xFFFFFFFF, "White"},
    {0xFF808080, "Dark Gray"},
    {0xFFA0A0A4, "Gray"},
    {0xFFC0C0C0, "Light Gray"},
    {0xFFFF0000, "Red"},
    {0xFF00FF00, "Green"},
    {0xFF0000FF, "Blue"},
    {0xFF00FFFF, "Cyan"},
    {0xFFFF00FF, "Magenta"},
    {0xFFFFFF00, "Yellow"},
    {0xFF800000, "Dark Red"},
    {0xFF008000, "Dark Green"},
    {0xFF000080, "Dark Blue"},
    {0xFF008080, "Dark Cyan"},
    {0xFF800080, "Dark Magenta"},
    {0xFF808000, "Dark Yellow"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0x80000000, "Transparent Black"},
    {0x80FFFFFF, "Transparent White"},
    {0x80808080, "Transparent Dark Gray"},
    {0x80A0A0A4, "Transparent Gray"},
    {0x80C0C0C0, "Transparent Light Gray"},
    {0x80FF0000, "Transparent Red"},
    {0x8000FF00, "Transparent Green"},
    {0x800000FF, "Transparent Blue"},
    {0x8000FFFF, "Transparent Cyan"},
    {0x80FF00FF, "Transparent Magenta"},
    {0x80FFFF00, "Transparent Yellow"},
    {0x80800000, "Transparent Dark Red"},
    {0x80008000, "Transparent Dark Green"},
    {0x80000080, "Transparent Dark Blue"},
    {0x80008080, "Transparent Dark Cyan"},
    {0x80800080, "Transparent Dark Magenta"},
    {0x80808000, "Transparent Dark Yellow"},
}};

// The static local is built once, on the first call, even when several threads arrive together.
// Entries without a name keep their defaults, so code 20 gives colour 0, an empty name and
// ColorCode 0, not 20.
const std::array<TKWQuillonColorCode, KWQuillonColorCodeCount>& Table() {
    static const auto table = [] {
        std::array<TKWQuillonColorCode, KWQuillonColorCodeCount> t;
        for (int32_t i = 0; i < KWQuillonColorCodeCount; ++i)
            if (KCodes[i].Name) t[i] = {KCodes[i].Color, KCodes[i].Name, static_cast<uint32_t>(i)};
        return t;
    }();
    return table;
}

std::string Lower(std::string AText) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(AText.begin(), AText.end(), AText.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return AText;
}

}  // namespace

void InitColorCodes() { (void)Table(); }

uint32_t GetQuillonColorByColorCode(int32_t AColorCode) { return GetQuillonColorDescByColorCode(AColorCode).Color; }

TKWQuillonColorCode GetQuillonColorDescByColorCode(int32_t AColorCode) {
    // The range is tested on the signed value, before a negative code could turn into a huge
    // index.
    if (AColorCode < 0 || AColorCode >= KWQuillonColorCodeCount) return Table()[0];
    return Table()[AColorCode];
}

std::string LocalizeTrackerObjectType(const std::string& AType) {
    static const std::pair<const char*, const char*> KTypes[] = {
        {"human", "Human"}, {"vehicle", "Vehicle"}, {"smallobject", "Small Object"}, {"other", "Other"},
        {"small", "Small"}, {"normal", "Normal"},   {"large", "Large"}};
    // The whole name must match after lowering: "VEHICLE" gives "Vehicle", while "vehicle " with a
    // trailing space gives "Unknown".
    const std::string type = Lower(AType);
    for (const auto& [name, text] : KTypes)
        if (type == name) return text;
    return "Unknown";
}

}  // namespace kw::visual

#pragma once
// The colour codes second-generation analytics name object colours by (0..38), and the localised
// names of tracker object types.

#include <cstdint>
#include <string>

namespace kw::visual {

struct TKWQuillonColorCode {
    uint32_t Color = 0;     // ARGB
    std::string ColorName;  // localisable
    uint32_t ColorCode = 0;
};
constexpr int32_t KWQuillonColorCodeCount = 39;

// Fills the table (names from the localisable texts); later calls change nothing.
void InitColorCodes();
// The code's colour; 0 outside 0..38.
uint32_t GetQuillonColorByColorCode(int32_t AColorCode);
// The code's entry; the empty entry 0 outside 0..38.
TKWQuillonColorCode GetQuillonColorDescByColorCode(int32_t AColorCode);

// "Human", "Vehicle", "Small Object", "Other", "Small", "Normal", "Large" for the sent type names
// (any letter case); "Unknown" for anything else.
std::string LocalizeTrackerObjectType(const std::string& AType);

}  // namespace kw::visual

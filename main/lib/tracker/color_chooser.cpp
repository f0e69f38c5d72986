#include "main/lib/tracker/color_chooser.h"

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

}  // namespace kwlib

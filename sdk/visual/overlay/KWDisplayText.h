#pragma once
// The small text services of the overlays: elapsed times as text, the splitting of 8-bit strings,
// and the two-entry palette through which a one-byte mask (values 0 and 1) shows its own values.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/KWList.h"

namespace kw {

// A time of ATime milliseconds as [hh:]mm:ss[.zzz]: hours wrap after a day, each field has two
// digits, the milliseconds three cut to their first AMSecDigits (0 to 3). 3723004 ms with hours
// and three digits is "01:02:03.004". A negative time is its magnitude after a "-".
std::string AnsiFormatElapsedTime(int64_t ATime, bool AIncludeHour, bool AIncludeMSec, int32_t AMSecDigits);
std::string FormatElapsedTime(int64_t ATime, bool AIncludeHour, bool AIncludeMSec, int32_t AMSecDigits);

// Appends the pieces of AStr between delimiters to AResult, in order. The piece after the last
// delimiter is always appended, even when empty; the first character is never a delimiter, so
// ",a" is one piece.
void SepareAnsiString(std::string_view AStr, char ADelimiter, IKWStringList& AResult);

// A logical palette of two entries, as GDI's LOGPALETTE takes it.
struct TKWPaletteEntry {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
    friend bool operator==(const TKWPaletteEntry&, const TKWPaletteEntry&) = default;
};
struct TKWBoolPalette {
    uint16_t palVersion = 0x300;
    uint16_t palNumEntries = 2;
    TKWPaletteEntry palPalEntry[2];
};
// Entry 0 is (0, 0, 0), entry 1 is red 1, green 0, blue 0, no flags.
TKWBoolPalette CreateBoolPalette();

}  // namespace kw

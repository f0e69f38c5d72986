/*
 * Turns a millisecond count into clock text, splits delimited 8-bit strings and fills the mask
 * palette. FormatElapsedTime only forwards to AnsiFormatElapsedTime, so a change of format there
 * reaches both. The functions keep no state between calls.
 */
#include "sdk/visual/overlay/KWDisplayText.h"

#include <algorithm>

namespace kw {

namespace {

std::string TwoDigits(int64_t AValue) { return (AValue < 10 ? "0" : "") + std::to_string(AValue); }

}  // namespace

std::string AnsiFormatElapsedTime(int64_t ATime, bool AIncludeHour, bool AIncludeMSec, int32_t AMSecDigits) {
    std::string sign;
    uint64_t magnitude = uint64_t(ATime);
    if (ATime < 0) {
        sign = "-";
        // Negating in uint64_t also works for INT64_MIN, whose magnitude does not fit in int64_t.
        magnitude = uint64_t(0) - magnitude;
    }
    const uint64_t hours = (magnitude % 86400000u) / 3600000u;
    const uint64_t minutes = (magnitude % 3600000u) / 60000u;
    const uint64_t seconds = (magnitude % 60000u) / 1000u;
    const uint64_t ms = magnitude % 1000u;
    std::string text = sign;
    if (AIncludeHour) text += TwoDigits(int64_t(hours)) + ":";
    text += TwoDigits(int64_t(minutes)) + ":" + TwoDigits(int64_t(seconds));
    if (AIncludeMSec) {
        std::string msText = std::to_string(ms);
        // Padded to three digits before the cut: 4 ms is "004", so one digit gives "0", not "4".
        msText.insert(0, 3 - msText.size(), '0');
        text += "." + msText.substr(0, size_t(std::clamp(AMSecDigits, 0, 3)));
    }
    return text;
}

std::string FormatElapsedTime(int64_t ATime, bool AIncludeHour, bool AIncludeMSec, int32_t AMSecDigits) {
    return AnsiFormatElapsedTime(ATime, AIncludeHour, AIncludeMSec, AMSecDigits);
}

void SepareAnsiString(std::string_view AStr, char ADelimiter, IKWStringList& AResult) {
    size_t start = 0;
    for (size_t i = 1; i < AStr.size(); ++i) {
        if (AStr[i] != ADelimiter) continue;
        AResult.Add(std::string(AStr.substr(start, i - start)));
        start = i + 1;
    }
    // After a closing delimiter start equals the size, as in "a," where it is 2, and substr then
    // gives the empty last piece.
    AResult.Add(std::string(AStr.substr(std::min(start, AStr.size()))));
}

TKWBoolPalette CreateBoolPalette() {
    TKWBoolPalette palette;
    palette.palPalEntry[1].peRed = 1;
    return palette;
}

}  // namespace kw

// Small shared helpers of the support library's base layer: text conversions and tests, byte
// counts as text, UTC time texts, a duration reader, environment settings, sleeping, random
// numbers, a point rotation, GUID text and the process-wide type identifiers.
//
// None of the text and time functions reports errors: invalid input gives an empty, false, 0
// or cut result. Whitespace is the C locale's isspace set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kwlib {

// Process-wide identifiers for per-type entries (components, event types): unique, never 0,
// 1 for the first one handed out, never reused. Safe on any thread.
int NextTypeId();

// Three times in milliseconds since 1970-01-01 00:00:00 UTC.
struct CTimestampSet {
    int64_t time0 = 0;
    int64_t time1 = 0;
    int64_t time2 = 0;
    bool operator==(const CTimestampSet&) const = default;
};

// Milliseconds between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr int64_t kFileTimeEpochOffsetMs = 11644473600000LL;

// --- Text -------------------------------------------------------------------------------

// 0-15 for a hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(char c);
// Two lower-case hexadecimal digits per byte, high half first.
std::string BytesToHex(const void* bytes, std::size_t length);
inline std::string BytesToHex(const std::vector<uint8_t>& bytes) { return BytesToHex(bytes.data(), bytes.size()); }
// Pairs of hexadecimal digits of either case; an odd length or any other character gives an
// empty result.
std::vector<uint8_t> HexToBytes(const std::string& text);

// The lenient Base64 reader: whitespace is dropped, reading stops quietly at the first "=" or
// character outside the alphabet, and an unfinished group of 2 or 3 characters still gives its
// 1 or 2 bytes. (Base64Decode of text_encodings.h is the strict reader.)
std::vector<uint8_t> Base64ToBytes(const std::string& text);

// "%" and two hexadecimal digits (either case) give that byte; everything else, "+" included,
// stands for itself, and so do the characters of an invalid or cut-off escape.
std::string UrlDecode(const std::string& text);

// 4 x count blanks; empty for a count of 0 or less.
std::string Indent(int count);
void TrimLeft(std::string& text);
void Trim(std::string& text);
// Every delimiter ends one element (elements may be empty); the piece after the last delimiter
// counts only when it is not empty: "a,b," gives a and b, "," one empty element, "" nothing.
std::vector<std::string> Split(const std::string& text, char delimiter);
bool StartsWith(const std::string& text, const std::string& prefix);
bool EndsWith(const std::string& text, const std::string& suffix);
// Every character is 0-9; true for the empty text.
bool IsDigits(const std::string& text);
// Callers rely on this long-standing rule: fewer than two characters is never an integer (so
// "5" is not), otherwise an optional leading "-" and digits only.
bool IsInteger(const std::string& text);
// At least two characters, and every character from the second on is a digit.
bool IsDigitsAfterFirst(const std::string& text);
// "BuiltIn" gives "Built in": a blank and the lower-cased character wherever a character that
// is not a lower-case letter follows a lower-case letter. A null name gives the empty text.
std::string CamelCaseToWords(const char* name);

// A byte count as value and unit; the unit points to a constant text.
struct ByteCount {
    double value;
    const char* unit;
};
// Both divide by 1000 up to eight times and differ only in their unit texts; the binary
// variant keeps its "KiB", "MiB", ... labels although it divides by 1000, as its readers expect.
ByteCount FormatBytesBinary(uint64_t count);
ByteCount FormatBytesDecimal(uint64_t count);

// --- Time -------------------------------------------------------------------------------

struct TimeOfDay {
    int32_t seconds;       // since 1970-01-01 00:00:00 UTC
    int32_t microseconds;  // 0 to 999,999
};
// Fills the time of day from the system clock; the time-zone argument is ignored. Returns 0.
int GetTimeOfDay(TimeOfDay* out, void* timeZone);

// strftime of the UTC calendar fields of milliseconds / 1000 (at most 511 characters);
// "%Y-%m-%dT%H:%M:%SZ" when the format is empty.
std::string UtcTimeToText(int64_t milliseconds, const std::string& format);
std::string UtcTimeToText(uint64_t milliseconds);
// "%Y-%m-%dT%H:%M:%S" plus ".mmm", and "Z" when zulu.
std::string UtcTimeToTextMs(uint64_t milliseconds, bool zulu);

// An ISO 8601 duration PnYnMnDTnHnMnS in milliseconds (Y = 365 days, M = 30 days before the
// "T" and 1 minute after it). A number without unit and an unknown unit are dropped; reading
// stops at a character where no number can begin. Fractions are read exactly (PT0.3S is 300)
// and each part is truncated toward zero to whole milliseconds.
uint64_t ParseDuration(const std::string& text);

// Not supported: always raises std::runtime_error "Unsupported method 'isPosixTimezone' call!".
[[noreturn]] bool isPosixTimezone(const std::string& text);

// --- Environment ------------------------------------------------------------------------

std::string GetEnv(const std::string& name);
std::string GetEnv(const char* name);
// An empty value removes the variable.
void SetEnv(const std::string& name, const std::string& value);
void SetEnv(const char* name, const char* value);
bool HasEnv(const std::string& name);
bool HasEnv(const char* name);
// atoi of the value; 0 when not set.
int GetEnvInt(const std::string& name);
int GetEnvInt(const char* name);
// True when the lower-cased value is "true" or its atoi value is above 0.
bool GetEnvBool(const std::string& name);
bool GetEnvBool(const char* name);

// --- Other ------------------------------------------------------------------------------

// minimum + (r x span) / 32768 for a 15-bit draw r: for span > 0 from minimum to
// minimum + span - 1. The generator is the library's own (seeded once from the clock), so the
// host's rand() sequence is left alone.
int RandomInt(int minimum, int span);

int SleepMs(int milliseconds);
struct SleepInterval {
    int32_t seconds;
    int32_t nanoseconds;
};
int SleepTimespec(const SleepInterval& interval);

struct Point {
    int x;
    int y;
    bool operator==(const Point&) const = default;
};
// true: (x, y) -> (-y, x); false: (x, y) -> (y, -x).
Point Rotate90(const Point& point, bool direction);

// A new random GUID as 36 characters (8-4-4-4-12), from the kernel's uuid source or, where that
// is not readable, from the library's own random source.
std::string NewGuidText();

}  // namespace kwlib

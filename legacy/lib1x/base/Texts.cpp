/*
 * Turns integers, GUIDs and byte strings into text, compares GUIDs, and finishes a fixed-point
 * line fit from sums the caller has taken. Decimal texts pass through Int64ToString, which
 * separates the sign, to Digits, which writes the magnitude. GUID and byte texts draw on one digit
 * table. No state is kept between calls.
 */
#include "legacy/lib1x/base/Texts.h"

namespace NBase {
namespace {

const char hexDigits[] = "0123456789ABCDEF";

// Digits by repeated subtraction of the largest power of ten not above the value. The magnitude is
// unsigned, so the smallest negative values have their text too.
std::string Digits(bool negative, uint64_t magnitude) {
  static const uint64_t powers[] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull,
                                    10000000000000000000ull};
  std::string text = negative ? "-" : "";
  // 10^19 is the largest power of ten that fits in 64 unsigned bits. The search stops at power 0
  // even for a magnitude of 0, which therefore gives "0".
  int power = 19;
  while (power > 0 && powers[power] > magnitude)
    --power;
  for (; power >= 0; --power) {
    char digit = '0';
    // At most nine subtractions per digit. For 305 the hundreds take three, the tens none, which
    // leaves '0', and the ones five.
    while (magnitude >= powers[power]) {
      magnitude -= powers[power];
      ++digit;
    }
    text += digit;
  }
  return text;
}

void Hex(std::string& out, uint8_t byte) {
  out += hexDigits[byte >> 4];
  out += hexDigits[byte & 15];
}

} // namespace

std::string Int64ToString(int64_t value) {
  const bool negative = value < 0;
  // Negated as unsigned, because the smallest value, -2^63, has no positive counterpart in
  // int64_t; here it gives 2^63.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return Digits(negative, magnitude);
}

std::string IntToString(int32_t value) { return Int64ToString(value); }

std::string GuidToString(const uint8_t guid[16]) {
  std::string text = "{";
  for (int i : {3, 2, 1, 0})
    Hex(text, guid[i]);
  text += '-';
  Hex(text, guid[5]);
  Hex(text, guid[4]);
  text += '-';
  Hex(text, guid[7]);
  Hex(text, guid[6]);
  text += '-';
  // From byte 8 on the bytes are written in stored order, unlike the three fields before.
  Hex(text, guid[8]);
  Hex(text, guid[9]);
  text += '-';
  for (int i = 10; i < 16; ++i)
    Hex(text, guid[i]);
  text += '}';
  return text;
}

void BytesToHex(char* out, const uint8_t* bytes, int count) {
  // The bytes EF BE AD DE give "DEADBEEF". The caller provides room for two characters per byte; a
  // count of 0 writes nothing.
  for (int i = count - 1; i >= 0; --i) {
    *out++ = hexDigits[bytes[i] >> 4];
    *out++ = hexDigits[bytes[i] & 15];
  }
}

bool IsGuidDifferent(const uint8_t a[16], const uint8_t b[16]) {
  for (int i = 0; i < 16; ++i)
    if (a[i] != b[i])
      return true;
  return false;
}

namespace detail {

bool FixedFit(int64_t& slope, int64_t& intercept, int64_t& residual, __int128 sxy, __int128 sxx, __int128 syy,
              int64_t mx, int64_t my, int64_t n) {
  if (sxx == 0)
    return false;
  // Multiplied before dividing to keep the fraction: a slope of 0.2 becomes 204.8, cut to 204,
  // where dividing first would give 0.
  const __int128 scaledSlope = sxy * 1024 / sxx;
  slope = static_cast<int64_t>(scaledSlope);
  // Uses the exact ratio, not the truncated slope. With my = 512, mx = 1536 and a ratio of 0.2 the
  // product is cut to 307 and the intercept is 205; the slope of 204 would give 206.
  intercept = static_cast<int64_t>(my - sxy * mx / sxx);
  // All y are equal, so the line fits exactly; the division by syy below would be by zero.
  if (syy == 0) {
    residual = 0;
    return true;
  }
  const __int128 syyPerPoint = syy / n;
  if (syyPerPoint != 0)
    residual = static_cast<int64_t>(1024 - scaledSlope * (sxy / n) / syyPerPoint);
  else
    // Only with very many points: the same ratio without dividing both sums by n first.
    residual = static_cast<int64_t>(1024 - scaledSlope * sxy / syy);
  return true;
}

} // namespace detail
} // namespace NBase

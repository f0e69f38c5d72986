#include "legacy/lib2x/base/Guid.h"

#include <cstdlib>
#include <cstring>
#include <x86intrin.h>

namespace ynq {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace

bool CGuid::FromString(const char* text) {
  std::memset(bytes, 0, sizeof bytes);
  if (!text || !*text)
    return false;
  // The text is measured only up to 39 characters, so a long or unterminated-looking input is
  // never read further than that.
  if (strnlen(text, 39) != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    return false;
  uint8_t digits[32];
  int n = 0;
  for (int i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24)
      continue;
    const int v = HexValue(text[i]);
    if (v < 0)
      return false;
    digits[n++] = static_cast<uint8_t>(v);
  }
  auto byte_at = [&](int k) { return static_cast<uint8_t>(digits[2 * k] << 4 | digits[2 * k + 1]); };
  // Text bytes 0-3 are one 32-bit number, 4-5 and 6-7 16-bit numbers, all stored little-endian.
  uint8_t out[16];
  out[0] = byte_at(3), out[1] = byte_at(2), out[2] = byte_at(1), out[3] = byte_at(0);
  out[4] = byte_at(5), out[5] = byte_at(4), out[6] = byte_at(7), out[7] = byte_at(6);
  for (int k = 8; k < 16; ++k)
    out[k] = byte_at(k);
  std::memcpy(bytes, out, sizeof bytes);
  return true;
}

void GenerateGuid(uint8_t* buffer) {
  const unsigned long long counter = __rdtsc();
  for (int i = 0; i < 16; ++i)
    buffer[i] = static_cast<uint8_t>(static_cast<unsigned long long>(std::rand()) + (counter >> 24) + counter);
}

} // namespace ynq

// 16-byte GUIDs of the 2.x library: reading the braced text form and generating new ones.
#pragma once

#include <cstdint>

namespace ynq {

struct CGuid {
  uint8_t bytes[16] = {};

  // Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the first group little-endian in bytes 0-3,
  // the next two little-endian 16-bit numbers, then eight bytes in text order. An empty text, or
  // one that is not exactly that form (38 characters, hexadecimal digits), gives 16 zero bytes and
  // false.
  bool FromString(const char* text);

  // Identities compare in all 16 bytes.
  friend bool operator==(const CGuid& a, const CGuid& b) {
    for (int i = 0; i < 16; ++i)
      if (a.bytes[i] != b.bytes[i])
        return false;
    return true;
  }
};

void GenerateGuid(uint8_t* buffer);

} // namespace ynq

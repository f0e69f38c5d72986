// GUID texts of any bytes, in a block of exactly their size: nothing is read past the text, and
// a text that is read back in the canonical form gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "legacy/lib2x/base/Guid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  ynq::CGuid guid;
  if (!guid.FromString(text.data()))
    return 0;
  const uint8_t* b = guid.bytes;
  char again[39];
  std::snprintf(again, sizeof again, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2], b[1],
                b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  ynq::CGuid round;
  if (!round.FromString(again) || std::memcmp(round.bytes, guid.bytes, 16) != 0)
    std::abort();
  return 0;
}

// Any bytes as a block stream, decoded into every output format at every scale-down into a
// destination of the size the header asks for (within a limit): nothing is read or written
// outside the stream and the destination, whatever the result.
#include "legacy/lib1x/codec/blockimage/ImageDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 112)
    return 0;
  std::vector<uint8_t> stream(data, data + size);
  int32_t w, h;
  std::memcpy(&w, data + 100, 4);
  std::memcpy(&h, data + 104, 4);
  if (w < 0 || h < 0 || w > 1024 || h > 1024)
    w = h = 64;
  for (int format : {2, 3, 4, 5, 8})
    for (int s : {1, 2, 4, 8}) {
      const int across = format == 8 ? w / 16 : (format == 4 || format == 5) ? w / s / 2 : w / s;
      const int down = format == 8 ? h / 16 : h / s;
      const size_t sample = format == 8 ? 384 : 4;
      std::vector<uint8_t> target(size_t(across) * size_t(down) * sample + 1);
      NCompress::DecompressImage(format, {across, target.data(), across, down}, stream.data(), stream.size(), s);
    }
  return 0;
}

// Any bytes as a Huffman table form and the stream it codes, or as run-length codes: the readers
// stop at their input's end, their output count and the 480 plane bytes; what they read back is
// coded again to the same values.
#include "legacy/lib1x/codec/blockimage/EntropyCoding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace NCompress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  const int mode = data[0] % 4;
  const int n = 1 + (data[1] | (data[2] << 8)) % 4096;
  data += 3;
  size -= 3;
  if (mode == 0) {
    uint16_t counts[256];
    long used = ReadHuffmanTable(data, size, counts);
    if (used < 0)
      return 0;
    if (static_cast<size_t>(used) > size)
      __builtin_trap();
    THuffmanDecodeTree tree;
    BuildHuffmanDecodeTree(counts, tree);
    std::vector<uint8_t> symbols(static_cast<size_t>(n));
    DecodeHuffmanSymbols(data + used, size - static_cast<size_t>(used), tree, symbols.size(), symbols.data());
    return 0;
  }
  std::vector<int16_t> values(static_cast<size_t>(n));
  int16_t predictor = 0;
  long used = mode == 1   ? DecodeDcDiffs(data, size, predictor, n, values.data())
              : mode == 2 ? DecodeByteRuns(data, size, n, values.data())
                          : DecodeWordRuns(data, size, n, values.data());
  if (used < 0)
    return 0;
  if (static_cast<size_t>(used) > size)
    __builtin_trap();
  std::vector<uint8_t> coded(values.size() * 6 + 8);
  uint32_t histogram[256] = {};
  int16_t start = 0;
  int bytes = mode == 1   ? EncodeDcDiffs(values.data(), n, start, coded.data(), histogram)
              : mode == 2 ? EncodeByteRuns(values.data(), n, coded.data(), histogram)
                          : EncodeWordRuns(values.data(), n, coded.data(), histogram);
  std::vector<int16_t> again(values.size());
  start = 0;
  long reread = mode == 1   ? DecodeDcDiffs(coded.data(), size_t(bytes), start, n, again.data())
                : mode == 2 ? DecodeByteRuns(coded.data(), size_t(bytes), n, again.data())
                            : DecodeWordRuns(coded.data(), size_t(bytes), n, again.data());
  if (reread != bytes || again != values)
    __builtin_trap();
  return 0;
}

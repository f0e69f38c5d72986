#pragma once
// Data-tree streams built by hand for the readers' tests, and a tree's stream as bytes.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq::streamtest {

using Bytes = std::vector<unsigned char>;

inline int Key(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

inline Bytes Stream(const CRefData& tree) {
  const CKWMem block = tree->ToKWMem();
  return Bytes(block.GetPtr(), block.GetPtr() + block.GetSize());
}

// One item: letter, name length, name, size field (the payload's size unless given), payload.
inline Bytes Item(unsigned char letter, const std::string& name, const Bytes& payload, int64_t size = INT64_MIN) {
  Bytes out{letter, static_cast<unsigned char>(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  const uint32_t s = static_cast<uint32_t>(size == INT64_MIN ? static_cast<int64_t>(payload.size()) : size);
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(s >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

} // namespace ynq::streamtest

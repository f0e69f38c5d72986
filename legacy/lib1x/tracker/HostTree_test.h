#pragma once
// A host's own writer and reader of the 1.x tree serial form (type letter, name length, name,
// 32-bit little-endian payload size, payload; a list ends with 0), independent of the library's.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hosttree {

struct TWriter {
  std::string bytes;
  void Head(char type, const std::string& name, uint32_t size) {
    bytes += type;
    bytes += static_cast<char>(name.size());
    bytes += name;
    for (int i = 0; i < 4; ++i)
      bytes += static_cast<char>(size >> (8 * i));
  }
  TWriter& I(const std::string& name, int32_t v) {
    Head('I', name, 4);
    for (int i = 0; i < 4; ++i)
      bytes += static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    return *this;
  }
  TWriter& Q(const std::string& name, int64_t v) {
    Head('Q', name, 8);
    for (int i = 0; i < 8; ++i)
      bytes += static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    return *this;
  }
  TWriter& B(const std::string& name, bool v) {
    Head('B', name, 1);
    bytes += static_cast<char>(v);
    return *this;
  }
  TWriter& S(const std::string& name, const std::string& v) {
    Head('S', name, static_cast<uint32_t>(v.size()));
    bytes += v;
    return *this;
  }
  TWriter& G(const std::string& name, const uint8_t g[16]) {
    Head('G', name, 16);
    bytes.append(reinterpret_cast<const char*>(g), 16);
    return *this;
  }
  TWriter& T(const std::string& name, const TWriter& inner) {
    const std::string body = inner.Form();
    Head('@', name, static_cast<uint32_t>(body.size()));
    bytes += body;
    return *this;
  }
  // The whole list with its end mark.
  std::string Form() const { return bytes + '\0'; }
};

struct TItem {
  char type = 0;
  std::string name;
  std::string payload;
};

// The items of a list; stops at the end mark or at anything that does not fit.
inline std::vector<TItem> ReadList(const std::string& form) {
  std::vector<TItem> items;
  size_t at = 0;
  while (at + 2 <= form.size() && form[at] != 0) {
    TItem item;
    item.type = form[at];
    const size_t nameLength = static_cast<uint8_t>(form[at + 1]);
    if (at + 2 + nameLength + 4 > form.size())
      break;
    item.name = form.substr(at + 2, nameLength);
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
      size |= static_cast<uint32_t>(static_cast<uint8_t>(form[at + 2 + nameLength + i])) << (8 * i);
    at += 2 + nameLength + 4;
    if (at + size > form.size())
      break;
    item.payload = form.substr(at, size);
    at += size;
    items.push_back(item);
  }
  return items;
}

inline const TItem* Find(const std::vector<TItem>& items, const std::string& name) {
  for (const TItem& i : items)
    if (i.name == name)
      return &i;
  return nullptr;
}

} // namespace hosttree

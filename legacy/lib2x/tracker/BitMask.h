#pragma once
// A foreground bit mask: one bit per pixel, the first pixel of a 32-bit word its most significant
// bit. Each row starts on a word of its own and is padded to whole words, so any frame width can
// be held; for widths that are multiples of 32 the layout is the plain one of the library (pixel
// y * dx + x in word (y * dx + x) / 32). Padding bits stay clear.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ynq {

class CBitMask {
public:
  void Resize(int width, int height) {
    m_width = width > 0 ? width : 0;
    m_height = height > 0 ? height : 0;
    m_words = (m_width + 31) / 32;
    m_bits.assign(static_cast<std::size_t>(m_words) * static_cast<std::size_t>(m_height), 0);
  }
  void ClearAll() { std::fill(m_bits.begin(), m_bits.end(), 0u); }

  bool Get(int x, int y) const { return (Row(y)[x >> 5] >> (31 - (x & 31))) & 1u; }
  void Set(int x, int y) { Row(y)[x >> 5] |= 0x80000000u >> (x & 31); }
  void Reset(int x, int y) { Row(y)[x >> 5] &= ~(0x80000000u >> (x & 31)); }
  uint32_t Word(int x, int y) const { return Row(y)[x >> 5]; }

  uint32_t* Row(int y) { return m_bits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_words); }
  const uint32_t* Row(int y) const { return m_bits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_words); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int WordsPerRow() const { return m_words; }
  uint32_t* Data() { return m_bits.data(); }
  const uint32_t* Data() const { return m_bits.data(); }

private:
  int m_width = 0, m_height = 0, m_words = 0;
  std::vector<uint32_t> m_bits;
};

} // namespace ynq

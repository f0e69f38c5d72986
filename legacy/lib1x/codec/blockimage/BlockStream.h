#pragma once
// The block stream's 112-byte header: little-endian fields at fixed offsets. After it come the four
// layers, each a Huffman table and its coded streams, every item at the next multiple of 8.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace NCompress::BlockStream {

inline constexpr uint32_t kHeaderBytes = 112;
inline constexpr uint32_t kGroupSize = 8;

inline constexpr size_t kVersion = 0, kTotal = 4, kHeaderSize = 8;
inline constexpr size_t kStreamOffset = 16; // six u32: coded streams 1-6
inline constexpr size_t kSymbolCount = 40;  // six u32: symbols of streams 1-6
inline constexpr size_t kTableOffset = 64;  // four u32: Huffman tables of layers 1-4
inline constexpr size_t kLayerSize = 80;    // four u32
inline constexpr size_t kGroup = 96, kWidth = 100, kHeight = 104, kTableMode = 108, kQuality = 110;

inline uint32_t Get32(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
inline uint16_t Get16(const uint8_t* p, size_t at) {
  uint16_t v;
  std::memcpy(&v, p + at, 2);
  return v;
}
inline void Put32(uint8_t* p, size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }
inline void Put16(uint8_t* p, size_t at, uint16_t v) { std::memcpy(p + at, &v, 2); }
inline size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }

} // namespace NCompress::BlockStream

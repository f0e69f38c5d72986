#include "legacy/lib1x/codec/blockimage/EntropyCoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace NCompress {
namespace {

// The 16 symbols stored directly in the table form, and the order of the other 240.
const uint8_t kDirectSymbols[16] = {0, 1, 2, 3, 4, 5, 6, 7, 128, 249, 250, 251, 252, 253, 254, 255};

inline int PlaneSymbol(int i) { return i < 120 ? 8 + i : 129 + (i - 120); }

struct TByteOut {
  uint8_t* p;
  uint32_t* histogram;
  void Put(uint8_t b) { *p++ = b; }
  // Counts what was written (after the writing, which then stores no counts in between) and
  // returns its length.
  int Done(const uint8_t* start) const {
    if (histogram)
      for (const uint8_t* b = start; b < p; ++b)
        ++histogram[*b];
    return static_cast<int>(p - start);
  }
  void Word(uint16_t w) {
    Put(static_cast<uint8_t>(w));
    Put(static_cast<uint8_t>(w >> 8));
  }
};

// Calls code(g, v) for each non-zero value v with the g zeros before it; returns the trailing zeros.
// Most quantised values are 0: 64 at a time are tested into one mask and only the others visited,
// so the loop's branches turn once a non-zero value, not once a group of eight.
template <class Code>
int ForEachNonZero(const int16_t* values, int n, Code code) {
  int last = -1, i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto zeros16 = [&](const int16_t* p) { // a bit per value of 16, set where it is 0
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), zero);
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b))));
  };
  for (; i + 64 <= n; i += 64) {
    uint64_t bits = ~(zeros16(values + i) | zeros16(values + i + 16) << 16 | zeros16(values + i + 32) << 32 |
                      zeros16(values + i + 48) << 48);
    while (bits) {
      const int at = i + __builtin_ctzll(bits);
      code(at - last - 1, values[at]);
      last = at;
      bits &= bits - 1;
    }
  }
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
    // Two mask bits per value; the even ones say which are non-zero.
    unsigned bits = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128()))) & 0x5555u;
    while (bits) {
      const int at = i + __builtin_ctz(bits) / 2;
      code(at - last - 1, values[at]);
      last = at;
      bits &= bits - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    if (values[i] == 0)
      continue;
    code(i - last - 1, values[i]);
    last = i;
  }
  return n - last - 1;
}

// Little-endian stores of a whole word.
inline void Store16(uint8_t* p, uint16_t v) {
  const uint8_t le[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::memcpy(p, le, 2);
}
inline void Store32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 24)};
    std::memcpy(p, le, 4);
  }
}

inline int16_t Word16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// Passes `zeros` zeros of an output cleared beforehand (one fill of it costs less than a fill a
// run); false when they would pass its end.
inline bool Zeros(int16_t*& out, const int16_t* end, long zeros) {
  if (zeros > end - out)
    return false;
  out += zeros;
  return true;
}

void SiftUp(THuffmanHeap& heap, uint32_t k) {
  while (k > 1 && heap.entry[k / 2].weight > heap.entry[k].weight) {
    std::swap(heap.entry[k / 2], heap.entry[k]);
    k /= 2;
  }
}

// The shared tree build: calls link(child, parent, bit) for each edge, in the format's order.
template <class Link>
int BuildTree(const uint16_t* counts, Link link) {
  THuffmanHeap heap;
  for (uint32_t s = 0; s < 256; ++s)
    if (counts[s])
      HeapPush(heap, {s + 256, counts[s]});
  int n = static_cast<int>(heap.count);
  if (n == 1) {
    THuffmanHeap::TEntry only;
    HeapPop(heap, only);
    link(only.node, 0u, 0);
    return n;
  }
  uint32_t m = n >= 2 ? static_cast<uint32_t>(n - 2) : 0;
  while (heap.count >= 2) {
    THuffmanHeap::TEntry a, b;
    HeapPop(heap, a);
    HeapPop(heap, b);
    link(a.node, m, 0);
    link(b.node, m, 1);
    if (heap.count == 0)
      break;
    HeapPush(heap, {m, a.weight + b.weight});
    --m;
  }
  return n;
}

} // namespace

int EncodeDcDiffs(const int16_t* values, int n, int16_t& predictor, uint8_t* out, uint32_t* histogram) {
  TByteOut o{out, histogram};
  for (int i = 0; i < n; ++i) {
    auto d = static_cast<int16_t>(static_cast<uint16_t>(values[i]) - static_cast<uint16_t>(predictor));
    if (d >= -127 && d <= 127) {
      o.Put(static_cast<uint8_t>(d));
    } else {
      o.Put(0x80);
      o.Word(static_cast<uint16_t>(d));
    }
    predictor = values[i];
  }
  return o.Done(out);
}

long DecodeDcDiffs(const uint8_t* in, size_t size, int16_t& predictor, int n, int16_t* out) {
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    if (pos >= size)
      return -1;
    int16_t d;
    if (in[pos] == 0x80) {
      if (size - pos < 3)
        return -1;
      d = Word16(in + pos + 1);
      pos += 3;
    } else {
      d = static_cast<int8_t>(in[pos++]);
    }
    predictor = static_cast<int16_t>(static_cast<uint16_t>(predictor) + static_cast<uint16_t>(d));
    out[i] = predictor;
  }
  return static_cast<long>(pos);
}

int EncodeByteRuns(const int16_t* values, int n, uint8_t* out, uint32_t* histogram) {
  TByteOut o{out, histogram};
  const int t = ForEachNonZero(values, n, [&](int g, int16_t v) {
    if (static_cast<unsigned>(g) < 128 && static_cast<uint16_t>(v + 127) < 255) {
      // The usual value, without a branch on its gap (as good as random): the zeros' code (none,
      // 0x00, or 0x80 g) stored as two bytes of which 0, 1 or 2 are kept, then the value. The
      // room for the worst case, 4 bytes a value, holds the spare byte.
      Store16(o.p, g > 1 ? static_cast<uint16_t>(0x80 | g << 8) : uint16_t{0});
      o.p += std::min(g, 2);
      *o.p++ = static_cast<uint8_t>(v);
      return;
    }
    for (int k = 0; k < g / 128; ++k) {
      o.Put(0x80);
      o.Put(0x80);
    }
    const int r = g % 128;
    if (r > 1) {
      o.Put(0x80);
      o.Put(static_cast<uint8_t>(r));
    } else if (r == 1) {
      o.Put(0x00);
    }
    if (v > -128 && v < 128) {
      o.Put(static_cast<uint8_t>(v));
    } else {
      o.Put(0x80);
      o.Put(0xFF);
      o.Word(static_cast<uint16_t>(v));
    }
  });
  if (t > 0) {
    for (int k = 0; k < t / 128; ++k) {
      o.Put(0x80);
      o.Put(0x80);
    }
    o.Put(0x80);
    o.Put(static_cast<uint8_t>(t % 128));
  }
  return o.Done(out);
}

long DecodeByteRuns(const uint8_t* in, size_t size, int n, int16_t* out) {
  std::fill(out, out + n, int16_t{0});
  size_t pos = 0;
  int16_t* o = out;
  const int16_t* end = out + n;
  while (o < end) {
    if (pos >= size)
      return -1;
    uint8_t b = in[pos++];
    if (b != 0x80) {
      *o++ = static_cast<int8_t>(b);
      continue;
    }
    if (pos >= size)
      return -1;
    uint8_t k = in[pos++];
    if (k == 0xFF) {
      if (size - pos < 2)
        return -1;
      *o++ = Word16(in + pos);
      pos += 2;
    } else if (!Zeros(o, end, k)) {
      return -1;
    }
  }
  // A trailing run of a multiple of 128 zeros ends with 0x80 0x00, which adds none; no group starts so.
  if (size - pos >= 2 && in[pos] == 0x80 && in[pos + 1] == 0x00)
    pos += 2;
  return static_cast<long>(pos);
}

int EncodeWordRuns(const int16_t* values, int n, uint8_t* out, uint32_t* histogram) {
  TByteOut o{out, histogram};
  const int t = ForEachNonZero(values, n, [&](int g, int16_t v) {
    if (v > -128 && v < 128) {
      if (g < 253) {
        // Two bytes as one store: the worst case's room holds its spare two.
        Store32(o.p, static_cast<uint32_t>(g) | uint32_t{static_cast<uint8_t>(v)} << 8);
        o.p += 2;
      } else {
        o.Put(0xFF);
        o.Put(static_cast<uint8_t>(v));
        o.Word(static_cast<uint16_t>(g));
      }
    } else {
      o.Word(0xFEFE);
      o.Word(static_cast<uint16_t>(g));
      o.Word(static_cast<uint16_t>(v));
    }
  });
  if (t > 0) {
    o.Word(0xFDFD);
    o.Word(static_cast<uint16_t>(t));
  }
  return o.Done(out);
}

long DecodeWordRuns(const uint8_t* in, size_t size, int n, int16_t* out) {
  std::fill(out, out + n, int16_t{0});
  size_t pos = 0;
  int16_t* o = out;
  const int16_t* end = out + n;
  while (o < end) {
    if (size - pos < 2)
      return -1;
    uint8_t b = in[pos];
    if (b < 253) {
      if (!Zeros(o, end, b) || o == end)
        return -1;
      *o++ = static_cast<int8_t>(in[pos + 1]);
      pos += 2;
      continue;
    }
    if (size - pos < 4)
      return -1;
    long zeros = static_cast<uint16_t>(Word16(in + pos + 2));
    if (!Zeros(o, end, zeros))
      return -1;
    if (b == 0xFD) {
      pos += 4;
      continue;
    }
    if (o == end)
      return -1;
    if (b == 0xFF) {
      *o++ = static_cast<int8_t>(in[pos + 1]);
      pos += 4;
    } else { // 0xFE
      if (size - pos < 6)
        return -1;
      *o++ = Word16(in + pos + 4);
      pos += 6;
    }
  }
  return static_cast<long>(pos);
}

bool HeapPush(THuffmanHeap& heap, THuffmanHeap::TEntry entry) {
  if (heap.count >= 256)
    return false;
  heap.entry[++heap.count] = entry;
  SiftUp(heap, heap.count);
  return true;
}

bool HeapPop(THuffmanHeap& heap, THuffmanHeap::TEntry& entry) {
  if (heap.count == 0)
    return false;
  entry = heap.entry[1];
  uint32_t hole = 1;
  for (;;) {
    uint32_t left = 2 * hole;
    if (left > heap.count)
      break;
    uint32_t next = (left == heap.count || heap.entry[left].weight < heap.entry[left + 1].weight) ? left : left + 1;
    heap.entry[hole] = heap.entry[next];
    hole = next;
  }
  heap.entry[hole] = heap.entry[heap.count];
  --heap.count;
  if (hole <= heap.count)
    SiftUp(heap, hole);
  return true;
}

uint32_t ShiftCounts(int shift, const uint32_t* counts32, uint16_t* counts, uint16_t& max) {
  uint32_t sum = 0;
  max = 0;
  for (int s = 0; s < 256; ++s) {
    uint32_t c = counts32[s] ? std::max<uint32_t>(1, counts32[s] >> shift) : 0;
    counts[s] = static_cast<uint16_t>(std::min<uint32_t>(c, 0xFFFF));
    sum += counts[s];
    max = std::max(max, counts[s]);
  }
  return sum;
}

void BuildHuffmanTree(const uint16_t* counts, THuffmanEncodeTree& tree) {
  std::memset(tree.parent, 0, sizeof tree.parent);
  std::memset(tree.bit, 2, sizeof tree.bit);
  BuildTree(counts, [&](uint32_t child, uint32_t parent, int bit) {
    tree.parent[child] = static_cast<uint8_t>(parent);
    tree.bit[child] = static_cast<uint8_t>(bit);
  });
}

bool AssignHuffmanCodes(const uint16_t* counts, const THuffmanEncodeTree& tree, THuffmanCode& code) {
  for (int s = 0; s < 256; ++s) {
    code.length[s] = 0;
    code.code[s] = 0;
    if (!counts[s])
      continue;
    uint32_t node = static_cast<uint32_t>(s) + 256, value = 0;
    int length = 0;
    do {
      value = (value << 1) | tree.bit[node];
      ++length;
      node = tree.parent[node];
    } while (node != 0 && length <= 16);
    if (length > 16)
      return false;
    code.length[s] = static_cast<uint16_t>(length);
    code.code[s] = static_cast<uint16_t>(value);
  }
  return true;
}

void BuildHuffmanDecodeTree(const uint16_t* counts, THuffmanDecodeTree& tree) {
  for (auto& node : tree.child)
    node[0] = node[1] = 256;
  int n = BuildTree(counts, [&](uint32_t child, uint32_t parent, int bit) { tree.child[parent][bit] = static_cast<uint16_t>(child); });
  // A single symbol is at both children of the root.
  if (n == 1)
    tree.child[0][1] = tree.child[0][0];
}

int BuildHuffmanCode(const uint32_t* histogram, uint16_t* counts, THuffmanCode& code) {
  uint32_t max = *std::max_element(histogram, histogram + 256);
  uint32_t scaled[256];
  std::copy(histogram, histogram + 256, scaled);
  if (max > 20000) {
    float scale = 20000.0f / static_cast<float>(max);
    for (auto& c : scaled)
      if (c)
        c = std::max<uint32_t>(1, static_cast<uint32_t>(std::floor(static_cast<float>(c) * scale + 0.5f)));
  }
  THuffmanEncodeTree tree;
  uint16_t largest = 0;
  for (int shift = 0;; ++shift) {
    ShiftCounts(shift, scaled, counts, largest);
    BuildHuffmanTree(counts, tree);
    if (AssignHuffmanCodes(counts, tree, code))
      break;
  }
  int bits = 0;
  while (largest >> bits)
    ++bits;
  return bits;
}

void CountSymbols(const uint8_t* symbols, size_t n, uint32_t* histogram) {
  // Eight tables take turns, so runs of one symbol (common) do not wait on their own count's
  // last store.
  uint32_t part[8][256] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, symbols + i, 8); // the same counts in either byte order
    for (int k = 0; k < 8; ++k)
      ++part[k][(eight >> (8 * k)) & 0xFF];
  }
  for (; i < n; ++i)
    ++part[0][symbols[i]];
  for (int s = 0; s < 256; ++s) {
    uint32_t sum = 0;
    for (const auto& table : part)
      sum += table[s];
    histogram[s] += sum;
  }
}

size_t PackedHuffmanBytes(const uint32_t* histogram, const THuffmanCode& code) {
  uint64_t bits = 0;
  for (int s = 0; s < 256; ++s)
    bits += uint64_t{histogram[s]} * code.length[s];
  size_t words = bits / 16 + 1;
  return ((2 * words + 3) & ~size_t{3}) + 4;
}

size_t PackHuffmanBits(const uint8_t* symbols, size_t n, const THuffmanCode& code, uint8_t* out) {
  // The words are the bit stream's bytes in order (first bit lowest), so whole 32-bit pieces of a
  // 64-bit accumulator are stored: two codes of at most 16 bits fit above the fewer than 32 held.
  // The low 32 bits are stored after every pair and kept only once they are full, without a
  // branch (where they fill is as good as random); code and length come from one look-up.
  uint32_t entry[256];
  for (int s = 0; s < 256; ++s)
    entry[s] = code.code[s] | uint32_t{code.length[s]} << 16;
  uint64_t acc = 0;
  unsigned held = 0;
  uint8_t* o = out;
  auto put = [&](uint8_t s) {
    acc |= uint64_t{entry[s] & 0xFFFF} << held;
    held += entry[s] >> 16;
  };
  auto flush = [&] {
    Store32(o, static_cast<uint32_t>(acc));
    const unsigned full = held & 32; // held < 64
    o += full / 8;
    acc >>= full;
    held -= full;
  };
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    put(symbols[i]);
    put(symbols[i + 1]);
    flush();
  }
  if (i < n) {
    put(symbols[i]);
    flush();
  }
  // The last, partly filled word and the one after a whole last word, as the format ends.
  const size_t words = static_cast<size_t>(o - out) / 2 + held / 16 + 1;
  for (size_t k = static_cast<size_t>(o - out); k < 2 * words; ++k, acc >>= 8)
    out[k] = static_cast<uint8_t>(acc);
  size_t bytes = ((2 * words + 3) & ~size_t{3}) + 4;
  std::memset(out + 2 * words, 0, bytes - 2 * words);
  return bytes;
}

namespace {

// The tree walked for every value of the next kLookupBits bits (first bit lowest). An entry holds
// the one or two whole codes those bits begin with: symbols in bits 0-7 and 8-15, their count in
// bits 16-17 and the bits they take from bit 20; a count of 0 means no code ends within them, and
// bits 0-7 then hold the inner node reached after all of them.
constexpr int kLookupBits = 12;
constexpr uint32_t kLookupMask = (1u << kLookupBits) - 1;

void FillLookup(const THuffmanDecodeTree& tree, uint32_t node, uint32_t prefix, int depth, uint32_t* table) {
  for (uint32_t bit = 0; bit < 2; ++bit) {
    const uint32_t child = tree.child[node][bit], code = prefix | (bit << depth);
    if (child >= 256) {
      // A leaf at depth + 1: every index whose low bits are its code.
      const uint32_t entry = (child - 256) | (1u << 16) | (static_cast<uint32_t>(depth + 1) << 20);
      for (uint32_t v = code; v < (1u << kLookupBits); v += 1u << (depth + 1))
        table[v] = entry;
    } else if (depth + 1 == kLookupBits) {
      table[code] = child;
    } else {
      FillLookup(tree, child, code, depth + 1, table);
    }
  }
}

void BuildLookup(const THuffmanDecodeTree& tree, uint32_t* table) {
  FillLookup(tree, 0, 0, 0, table);
  // A second code joins the first where it ends within the bits that remain. Downwards, so the
  // entry read at v >> used (below v) still holds one code.
  for (uint32_t v = kLookupMask + 1; v-- > 0;) {
    const uint32_t first = table[v];
    if (((first >> 16) & 3) != 1)
      continue;
    const uint32_t used = first >> 20, second = table[v >> used];
    if (((second >> 16) & 3) != 0 && used + (second >> 20) <= kLookupBits)
      table[v] = (first & 0xFF) | ((second & 0xFF) << 8) | (2u << 16) | ((used + (second >> 20)) << 20);
  }
}

} // namespace

bool DecodeHuffmanSymbols(const uint8_t* in, size_t size, const THuffmanDecodeTree& tree, size_t n, uint8_t* out) {
  static_assert(std::endian::native == std::endian::little, "the bit buffer loads the stream's bytes as one word");
  const uint64_t bitEnd = uint64_t{size} * 8;
  uint64_t bit = 0;
  size_t i = 0;
  // Long streams through the lookup table while eight whole bytes remain to load: every bit the
  // fast loop reads is in the input, so it takes the codes the walk below takes. A code it cannot
  // finish is left to that walk.
  if (n >= 4096) {
    uint32_t table[1 << kLookupBits];
    BuildLookup(tree, table);
    uint64_t buffer = 0; // next bit lowest
    unsigned held = 0;
    size_t pos = 0;
    while (i + 6 <= n && pos + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, in + pos, 8);
      buffer |= word << held; // little-endian: the next bytes above the bits held
      pos += (63 - held) >> 3;
      held |= 56;
      // Three lookups of at most 12 bits each from the at least 56 held.
      int lookup = 0;
      for (; lookup < 3; ++lookup) {
        const uint32_t e = table[buffer & kLookupMask];
        const uint32_t count = (e >> 16) & 3;
        if (count == 0)
          break;
        const uint16_t pair = static_cast<uint16_t>(e);
        std::memcpy(out + i, &pair, 2); // the second byte is rewritten if only one symbol came
        i += count;
        buffer >>= e >> 20;
        held -= e >> 20;
      }
      if (lookup == 3)
        continue;
      // A code longer than the table: walk on from its node with the bits held.
      const unsigned start = held;
      uint32_t node = table[buffer & kLookupMask] & 0xFF;
      uint64_t rest = buffer >> kLookupBits;
      unsigned left = held - kLookupBits;
      while (node < 256 && left > 0) {
        node = tree.child[node][rest & 1];
        rest >>= 1;
        --left;
      }
      if (node < 256) {
        held = start;
        break;
      }
      out[i++] = static_cast<uint8_t>(node - 256);
      buffer = rest;
      held = left;
    }
    bit = uint64_t{pos} * 8 - held;
  }
  for (; i < n; ++i) {
    uint32_t node = 0;
    do {
      if (bit >= bitEnd)
        return false;
      node = tree.child[node][(in[bit >> 3] >> (bit & 7)) & 1];
      ++bit;
    } while (node < 256);
    out[i] = static_cast<uint8_t>(node - 256);
  }
  return true;
}

size_t WriteHuffmanTable(const uint16_t* counts, uint8_t* out) {
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<uint8_t>(counts[kDirectSymbols[i]]);
    out[2 * i + 1] = static_cast<uint8_t>(counts[kDirectSymbols[i]] >> 8);
  }
  uint8_t planes[480] = {};
  for (int b = 0; b < 16; ++b)
    for (int i = 0; i < 240; ++i)
      if ((counts[PlaneSymbol(i)] >> b) & 1)
        planes[30 * b + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  uint8_t* o = out + 32;
  for (int i = 0; i < 480;) {
    if (planes[i]) {
      *o++ = planes[i];
      if (planes[i] == 0x80)
        *o++ = 0x00;
      ++i;
      continue;
    }
    int r = 0;
    while (i + r < 480 && planes[i + r] == 0)
      ++r;
    i += r;
    if (r <= 2) {
      for (int k = 0; k < r; ++k)
        *o++ = 0x00;
    } else if (r <= 255) {
      *o++ = 0x80;
      *o++ = static_cast<uint8_t>(r);
    } else {
      int k = (r - 256) / 255 + 1;
      for (int j = 0; j < k; ++j) {
        *o++ = 0x80;
        *o++ = 0xFF;
      }
      *o++ = 0x80;
      *o++ = static_cast<uint8_t>(r - 255 * k);
    }
  }
  return static_cast<size_t>(o - out);
}

long ReadHuffmanTable(const uint8_t* in, size_t size, uint16_t* counts) {
  if (size < 32)
    return -1;
  std::fill(counts, counts + 256, uint16_t{0});
  for (int i = 0; i < 16; ++i)
    counts[kDirectSymbols[i]] = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  uint8_t planes[480];
  size_t pos = 32;
  int n = 0;
  while (n < 480) {
    if (pos >= size)
      return -1;
    uint8_t b = in[pos++];
    if (b != 0x80) {
      planes[n++] = b;
      continue;
    }
    if (pos >= size)
      return -1;
    uint8_t k = in[pos++];
    if (k == 0) {
      planes[n++] = 0x80;
    } else {
      if (k > 480 - n)
        return -1;
      std::fill(planes + n, planes + n + k, uint8_t{0});
      n += k;
    }
  }
  for (int b = 0; b < 16; ++b)
    for (int i = 0; i < 240; ++i)
      if ((planes[30 * b + i / 8] >> (i % 8)) & 1)
        counts[PlaneSymbol(i)] |= static_cast<uint16_t>(1 << b);
  return static_cast<long>(pos);
}

void ClampMacroblockPlain(const int16_t* values, uint8_t* out) {
  for (int i = 0; i < 384; ++i)
    out[i] = static_cast<uint8_t>(std::clamp(values[i] + 128, 0, 255));
}

void ClampMacroblock(const int16_t* values, uint8_t* out) {
#if defined(__SSE2__)
  // The saturating add keeps v + 128 above 32767 there, which the unsigned pack takes to 255.
  const __m128i bias = _mm_set1_epi16(128);
  for (int i = 0; i < 384; i += 16) {
    const __m128i a = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)), bias);
    const __m128i b = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8)), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#else
  ClampMacroblockPlain(values, out);
#endif
}

} // namespace NCompress

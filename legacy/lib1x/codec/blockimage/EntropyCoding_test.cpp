#include "legacy/lib1x/codec/blockimage/EntropyCoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "main/lib/codec/oldmjpeg_entropy.h"

namespace NCompress {
namespace {

using Bytes = std::vector<uint8_t>;
using Values = std::vector<int16_t>;

enum Coder { Dc, ByteRuns, WordRuns };

Bytes Encode(Coder coder, const Values& v, uint32_t* histogram = nullptr) {
  uint32_t local[256] = {};
  Bytes out(v.size() * 6 + 8);
  int16_t predictor = 0;
  int n = static_cast<int>(v.size());
  uint32_t* h = histogram ? histogram : local;
  int used = coder == Dc ? EncodeDcDiffs(v.data(), n, predictor, out.data(), h)
             : coder == ByteRuns ? EncodeByteRuns(v.data(), n, out.data(), h)
                                 : EncodeWordRuns(v.data(), n, out.data(), h);
  out.resize(static_cast<size_t>(used));
  return out;
}

// Decodes from a heap copy of exactly the given bytes, so a read past them is an ASan failure.
long Decode(Coder coder, const Bytes& in, size_t n, Values& out) {
  Bytes exact(in);
  out.assign(n, 0x5A5A);
  int16_t predictor = 0;
  const int count = static_cast<int>(n);
  return coder == Dc ? DecodeDcDiffs(exact.data(), exact.size(), predictor, count, out.data())
         : coder == ByteRuns ? DecodeByteRuns(exact.data(), exact.size(), count, out.data())
                             : DecodeWordRuns(exact.data(), exact.size(), count, out.data());
}

Values Zeros(int n) { return Values(static_cast<size_t>(n), 0); }
Values With(Values v, int at, int16_t value) {
  v[static_cast<size_t>(at)] = value;
  return v;
}

TEST(RunLengthCoders, KnownBytes) {
  struct Case {
    const char* name;
    Coder coder;
    Values values;
    Bytes bytes;
  } cases[] = {
      {"DC 127 then its difference -128 (escaped) then 300", Dc, {127, -1, 299}, {0x7F, 0x80, 0x80, 0xFF, 0x80, 0x2C, 0x01}},
      {"DC -127 fits a byte", Dc, {-127}, {0x81}},
      {"DC difference wraps at 16 bits", Dc, {32767, -32768}, {0x80, 0xFF, 0x7F, 0x01}},
      {"bytes: 128 trailing zeros", ByteRuns, Zeros(128), {0x80, 0x80, 0x80, 0x00}},
      {"bytes: one zero then a value, then one trailing zero", ByteRuns, {0, 5, 0}, {0x00, 0x05, 0x80, 0x01}},
      {"bytes: a gap of 130 (128 + 2)", ByteRuns, With(Zeros(131), 130, -3), {0x80, 0x80, 0x80, 0x02, 0xFD}},
      {"bytes: large and -128 escaped", ByteRuns, {200, -128}, {0x80, 0xFF, 0xC8, 0x00, 0x80, 0xFF, 0x80, 0xFF}},
      {"bytes: 127 and -127 are plain", ByteRuns, {127, -127}, {0x7F, 0x81}},
      {"words: gap 252 is plain", WordRuns, With(Zeros(253), 252, 9), {0xFC, 0x09}},
      {"words: gap 253 uses the FF form", WordRuns, With(Zeros(254), 253, 9), {0xFF, 0x09, 0xFD, 0x00}},
      {"words: -128 uses FEFE", WordRuns, {0, -128}, {0xFE, 0xFE, 0x01, 0x00, 0x80, 0xFF}},
      {"words: trailing zeros", WordRuns, {1, 0, 0, 0}, {0x00, 0x01, 0xFD, 0xFD, 0x03, 0x00}},
  };
  for (const Case& c : cases) {
    uint32_t histogram[256] = {};
    Bytes got = Encode(c.coder, c.values, histogram);
    EXPECT_EQ(got, c.bytes) << c.name;
    uint32_t counted = 0;
    for (uint32_t h : histogram)
      counted += h;
    EXPECT_EQ(counted, got.size()) << c.name;
    Values back;
    EXPECT_EQ(Decode(c.coder, c.bytes, c.values.size(), back), static_cast<long>(c.bytes.size())) << c.name;
    EXPECT_EQ(back, c.values) << c.name;
  }
}

// Sparse coefficients like a picture's, with large values and long runs, as one group.
Values RandomGroup(std::mt19937& rng, int n) {
  Values v(static_cast<size_t>(n));
  for (auto& x : v) {
    int r = static_cast<int>(rng() % 100);
    x = static_cast<int16_t>(r < 80 ? 0 : r < 95 ? static_cast<int>(rng() % 15) - 7 : static_cast<int>(rng() % 65536) - 32768);
  }
  if (rng() % 4 == 0)
    std::fill(v.begin() + n / 3, v.end(), int16_t{0});
  return v;
}

TEST(RunLengthCoders, RoundTripAndEveryTruncationIsRefused) {
  std::mt19937 rng(105);
  for (Coder coder : {Dc, ByteRuns, WordRuns}) {
    for (int trial = 0; trial < 200; ++trial) {
      const int n = coder == WordRuns ? 288 * (1 + static_cast<int>(rng() % 8)) : 18 * (1 + static_cast<int>(rng() % 40));
      Values v = RandomGroup(rng, n);
      Bytes bytes = Encode(coder, v);
      Values back;
      ASSERT_EQ(Decode(coder, bytes, v.size(), back), static_cast<long>(bytes.size()));
      ASSERT_EQ(back, v);
      for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 8) {
        long used = Decode(coder, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)), v.size(), back);
        // A cut that only drops a run's zero-length ending still holds every value.
        if (used >= 0) {
          ASSERT_EQ(back, v) << coder << " cut " << cut;
        }
      }
    }
  }
}

// The three codes value by value, as the format states them: the reference of the coders' fast
// paths (stores of whole words, counting after coding).
Bytes PlainCode(Coder coder, const Values& v) {
  Bytes out;
  auto word = [&](int w) { out.push_back(static_cast<uint8_t>(w)), out.push_back(static_cast<uint8_t>(w >> 8)); };
  int16_t predictor = 0;
  int last = -1;
  for (int i = 0; i < static_cast<int>(v.size()); ++i) {
    const int x = v[size_t(i)];
    if (coder == Dc) {
      const auto d = static_cast<int16_t>(x - predictor);
      predictor = static_cast<int16_t>(x);
      d >= -127 && d <= 127 ? out.push_back(static_cast<uint8_t>(d)) : (out.push_back(0x80), word(d));
      continue;
    }
    if (x == 0)
      continue;
    const int g = i - last - 1;
    last = i;
    if (coder == ByteRuns) {
      for (int k = 0; k < g / 128; ++k)
        word(0x8080);
      g % 128 > 1 ? word(0x80 | g % 128 << 8) : g % 128 == 1 ? out.push_back(0) : void();
      x > -128 && x < 128 ? out.push_back(static_cast<uint8_t>(x)) : (word(0xFF80), word(x));
    } else if (x > -128 && x < 128) {
      g < 253 ? word(g | (x & 0xFF) << 8) : (word(0xFF | (x & 0xFF) << 8), word(g));
    } else {
      word(0xFEFE), word(g), word(x);
    }
  }
  const int t = static_cast<int>(v.size()) - last - 1;
  if (coder == ByteRuns && t > 0) {
    for (int k = 0; k < t / 128; ++k)
      word(0x8080);
    word(0x80 | t % 128 << 8);
  } else if (coder == WordRuns && t > 0) {
    word(0xFDFD), word(t);
  }
  return out;
}

// Our coders against the plain code, written into exactly the worst case's room (so a spare byte
// stored past it is an ASan failure), with and without counting as they write; the current
// library's decoders (written separately) read the values back.
TEST(RunLengthCoders, FastCodesGiveThePlainBytesWithinTheirRoom) {
  std::mt19937 rng(31);
  std::vector<Values> shapes;
  for (int g = 0; g <= 300; g += g < 8 ? 1 : 7) // every kind of gap before the boundary values
    for (int16_t x : {1, -1, 127, -127, 128, -128, 32767, -32768}) {
      Values v = Zeros(g + 1 + static_cast<int>(rng() % 3));
      v[size_t(g)] = x;
      shapes.push_back(v);
    }
  for (int n : {1, 8, 18, 63, 64, 65, 144, 576, 2304})
    shapes.push_back(RandomGroup(rng, n)), shapes.push_back(Values(size_t(n), -128)), shapes.push_back(Zeros(n));
  for (Coder coder : {Dc, ByteRuns, WordRuns})
    for (const Values& v : shapes) {
      const int n = static_cast<int>(v.size());
      const size_t room = coder == Dc ? 3 * size_t(n) : coder == ByteRuns ? 4 * size_t(n) : 6 * size_t(n) + 4;
      const Bytes plain = PlainCode(coder, v);
      for (bool count : {false, true}) {
        std::vector<uint8_t> out(room);
        uint32_t histogram[256] = {}, expected[256] = {}, counted[256] = {};
        uint32_t* h = count ? histogram : nullptr;
        int16_t predictor = 0;
        const int used = coder == Dc         ? EncodeDcDiffs(v.data(), n, predictor, out.data(), h)
                         : coder == ByteRuns ? EncodeByteRuns(v.data(), n, out.data(), h)
                                             : EncodeWordRuns(v.data(), n, out.data(), h);
        out.resize(size_t(std::max(used, 0)));
        ASSERT_EQ(out, plain) << coder << " n " << n << " first non-zero " << v[0];
        for (uint8_t b : plain)
          ++expected[b];
        CountSymbols(out.data(), out.size(), counted);
        ASSERT_TRUE(std::equal(counted, counted + 256, expected));
        if (count) {
          ASSERT_TRUE(std::equal(histogram, histogram + 256, expected));
        }
      }
      kwlib::OldMJPEGStream stream{plain, 0, true};
      Values back(v.size());
      int16_t predictor = 0;
      coder == Dc         ? kwlib::DecodeDCDeltas(back.data(), stream, predictor, n)
      : coder == ByteRuns ? kwlib::DecodeRingRuns(back.data(), stream, n)
                          : kwlib::DecodeRing3Runs(back.data(), stream, n);
      ASSERT_EQ(back, v) << coder << " n " << n;
    }
}

TEST(RunLengthCoders, RunsPastTheCountAreRefused) {
  Values out;
  EXPECT_EQ(Decode(ByteRuns, {0x80, 0x10}, 15, out), -1);
  EXPECT_EQ(Decode(ByteRuns, {0x80, 0x80}, 127, out), -1);
  EXPECT_EQ(Decode(WordRuns, {0x10, 0x01}, 16, out), -1);            // 16 zeros then a value: 17
  EXPECT_EQ(Decode(WordRuns, {0xFD, 0xFD, 0xFF, 0xFF}, 288, out), -1);
  EXPECT_EQ(Decode(WordRuns, {0xFE, 0xFE, 0x00, 0x00, 0x01}, 1, out), -1); // value cut off
  EXPECT_EQ(Decode(Dc, {0x80, 0x01}, 1, out), -1);
}

THuffmanCode CodeOf(const uint32_t* histogram, uint16_t* counts) {
  THuffmanCode code;
  BuildHuffmanCode(histogram, counts, code);
  return code;
}

Bytes Symbols(std::mt19937& rng, const std::vector<uint32_t>& weights, size_t n) {
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  Bytes s(n);
  for (auto& b : s)
    b = static_cast<uint8_t>(pick(rng));
  return s;
}

// Both trees from the same counts: the decoder of the current library (written separately) and
// ours read back what we pack.
TEST(Huffman, PackedStreamsReadBackThroughBothDecoders) {
  std::mt19937 rng(1);
  std::vector<std::vector<uint32_t>> shapes = {
      std::vector<uint32_t>(256, 1),                                     // all tied
      {5, 5, 5, 5, 3, 3, 1, 1, 1, 1},                                    // ties at every level
      {1000, 1},                                                         // two symbols
      {0, 0, 0, 7},                                                      // one symbol
  };
  std::vector<uint32_t> skewed(256);
  for (size_t i = 0; i < 256; ++i)
    skewed[i] = static_cast<uint32_t>(100000.0 / (1 + i * i)) + (i % 3 == 0 ? 0 : 1);
  shapes.push_back(skewed);
  std::vector<uint32_t> fibonacci(30); // deep enough to need the shift retry
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t i = 2; i < fibonacci.size(); ++i)
    fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  shapes.push_back(fibonacci);
  for (const auto& shape : shapes) {
    Bytes symbols = Symbols(rng, shape, 20000);
    uint32_t histogram[256] = {};
    for (uint8_t s : symbols)
      ++histogram[s];
    uint16_t counts[256];
    THuffmanCode code = CodeOf(histogram, counts);
    for (int s = 0; s < 256; ++s) {
      EXPECT_LE(code.length[s], 16);
      EXPECT_EQ(code.length[s] == 0, counts[s] == 0);
    }
    Bytes packed(PackedHuffmanBytes(histogram, code));
    ASSERT_EQ(PackHuffmanBits(symbols.data(), symbols.size(), code, packed.data()), packed.size());
    EXPECT_EQ(packed.size() % 4, 0u);

    THuffmanDecodeTree ours;
    BuildHuffmanDecodeTree(counts, ours);
    Bytes back(symbols.size());
    ASSERT_TRUE(DecodeHuffmanSymbols(packed.data(), packed.size(), ours, back.size(), back.data()));
    EXPECT_EQ(back, symbols);
    // Input that ends inside the last code is refused, input that holds it is not.
    uint64_t needed = 0;
    for (uint8_t s : symbols)
      needed += code.length[s];
    for (const size_t cut : {size_t((needed - 1) / 8), size_t((needed + 7) / 8)})
      EXPECT_EQ(DecodeHuffmanSymbols(packed.data(), cut, ours, back.size(), back.data()), cut * 8 >= needed) << cut;

    kwlib::HuffmanTree theirs;
    kwlib::HuffmanHeapEntry heap[257];
    kwlib::BuildHuffmanTree(theirs, heap, counts);
    Bytes other(symbols.size());
    kwlib::HuffmanDecodeBytes(other.data(), packed.data(), static_cast<int64_t>(packed.size()),
                              static_cast<uint32_t>(other.size()), theirs);
    EXPECT_EQ(other, symbols);
  }
}

// Codes of any length from the encoder's tree (the walk AssignHuffmanCodes makes, without its
// 16-bit limit), first bit lowest.
struct TLongCode {
  uint64_t bits[256] = {};
  int length[256] = {};
};
TLongCode LongCodes(const uint16_t* counts) {
  THuffmanEncodeTree tree;
  BuildHuffmanTree(counts, tree);
  TLongCode code;
  for (int s = 0; s < 256; ++s) {
    if (!counts[s])
      continue;
    uint32_t node = static_cast<uint32_t>(s) + 256;
    do {
      code.bits[s] = (code.bits[s] << 1) | tree.bit[node];
      ++code.length[s];
      node = tree.parent[node];
    } while (node != 0);
  }
  return code;
}

// The packer's plain form, one bit at a time: the stream's bytes, 16-bit words to the last partly
// filled one and one more, aligned to 4 bytes, and 4 bytes more of zeros.
Bytes PackBitByBit(const Bytes& symbols, const TLongCode& code) {
  Bytes out;
  uint64_t bit = 0;
  for (uint8_t s : symbols)
    for (int k = 0; k < code.length[s]; ++k, ++bit) {
      if (bit % 8 == 0)
        out.push_back(0);
      out.back() = static_cast<uint8_t>(out.back() | (((code.bits[s] >> k) & 1) << (bit % 8)));
    }
  const size_t words = bit / 16 + 1;
  out.resize(((2 * words + 3) & ~size_t{3}) + 4, 0);
  return out;
}

// The fast paths give the plain forms' bytes: the packer's 64-bit accumulator against the bit
// loop on streams of every parity and length, and the decoder's two-code lookups against the
// bit-by-bit walk (streams below 4096 symbols), including codes longer than its table and than
// the bits it holds, which it leaves to the walk.
TEST(Huffman, FastPathsGiveThePlainBytes) {
  std::mt19937 rng(5);
  std::vector<uint32_t> skewed(256), fibonacci(24, 1);
  for (size_t i = 0; i < 256; ++i)
    skewed[i] = static_cast<uint32_t>(100000.0 / (1 + i * i)) + 1;
  for (size_t i = 2; i < fibonacci.size(); ++i)
    fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  for (const auto& shape : {std::vector<uint32_t>(256, 1), skewed, std::vector<uint32_t>{9, 1}}) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{31}, size_t{1000}, size_t{20001}}) {
      Bytes symbols = Symbols(rng, shape, n);
      uint32_t histogram[256] = {};
      for (uint8_t s : symbols)
        ++histogram[s];
      uint32_t codeHistogram[256];
      std::copy(histogram, histogram + 256, codeHistogram);
      codeHistogram[0] |= 1; // a code for the empty stream too
      uint16_t counts[256];
      THuffmanCode code = CodeOf(codeHistogram, counts);
      TLongCode plain;
      for (int s = 0; s < 256; ++s)
        plain.bits[s] = code.code[s], plain.length[s] = code.length[s];
      Bytes packed(PackedHuffmanBytes(histogram, code), 0xEE);
      ASSERT_EQ(PackHuffmanBits(symbols.data(), symbols.size(), code, packed.data()), packed.size());
      ASSERT_EQ(packed, PackBitByBit(symbols, plain)) << n;
    }
  }
  // Weights that make codes of up to 23 bits, with the deep symbols drawn often.
  uint16_t counts[256] = {};
  for (size_t i = 0; i < fibonacci.size(); ++i)
    counts[i] = static_cast<uint16_t>(fibonacci[i]);
  const TLongCode code = LongCodes(counts);
  EXPECT_GE(*std::max_element(code.length, code.length + 256), 23);
  THuffmanDecodeTree tree;
  BuildHuffmanDecodeTree(counts, tree);
  for (int run = 0; run < 4; ++run) {
    Bytes symbols = Symbols(rng, run % 2 ? std::vector<uint32_t>(24, 1) : fibonacci, 30000);
    const Bytes packed = PackBitByBit(symbols, code);
    Bytes fast(symbols.size()), plain(symbols.size());
    ASSERT_TRUE(DecodeHuffmanSymbols(packed.data(), packed.size(), tree, fast.size(), fast.data()));
    EXPECT_EQ(fast, symbols);
    // Input that ends inside the last code is refused, as the walk refuses it.
    uint64_t needed = 0;
    for (uint8_t s : symbols)
      needed += static_cast<uint64_t>(code.length[s]);
    for (const size_t cut : {size_t((needed - 1) / 8), size_t((needed + 7) / 8)}) {
      const Bytes exact(packed.begin(), packed.begin() + static_cast<long>(cut));
      EXPECT_EQ(DecodeHuffmanSymbols(exact.data(), exact.size(), tree, fast.size(), fast.data()), cut * 8 >= needed) << cut;
    }
    // The walk alone (fewer than 4096 symbols) gives the same start.
    ASSERT_TRUE(DecodeHuffmanSymbols(packed.data(), packed.size(), tree, 4095, plain.data()));
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 4095, symbols.begin()));
  }
}

TEST(Huffman, OneSymbolIsTheOneBitCodeZero) {
  uint32_t histogram[256] = {};
  histogram[42] = 100;
  uint16_t counts[256];
  THuffmanCode code = CodeOf(histogram, counts);
  EXPECT_EQ(code.length[42], 1);
  EXPECT_EQ(code.code[42], 0);
  Bytes symbols(100, 42), packed(PackedHuffmanBytes(histogram, code), 0xEE);
  EXPECT_EQ(packed.size(), 20u); // 7 words, aligned to 16, and 4 more
  PackHuffmanBits(symbols.data(), symbols.size(), code, packed.data());
  EXPECT_EQ(packed, Bytes(20, 0));
  THuffmanDecodeTree tree;
  BuildHuffmanDecodeTree(counts, tree);
  Bytes back(100);
  ASSERT_TRUE(DecodeHuffmanSymbols(packed.data(), packed.size(), tree, 100, back.data()));
  EXPECT_EQ(back, symbols);
  // More symbols than the bits hold.
  EXPECT_FALSE(DecodeHuffmanSymbols(packed.data(), 2, tree, 17, back.data()));
}

TEST(Huffman, CountsAboveTwentyThousandAreScaled) {
  struct Case {
    uint32_t a, b;
    uint16_t wantA, wantB;
  } cases[] = {{20000, 3, 20000, 3}, {20001, 3, 20000, 3}, {40000, 3, 20000, 2}, {40000, 1, 20000, 1}, {100000, 0, 20000, 0}};
  for (const Case& c : cases) {
    uint32_t histogram[256] = {};
    histogram[0] = c.a;
    histogram[7] = c.b;
    uint16_t counts[256];
    CodeOf(histogram, counts);
    EXPECT_EQ(counts[0], c.wantA) << c.a;
    EXPECT_EQ(counts[7], c.wantB) << c.a;
  }
}

TEST(Huffman, HeapPopsTheLeastWeightAndBreaksTiesToTheRight) {
  THuffmanHeap heap;
  for (uint32_t i = 0; i < 256; ++i)
    ASSERT_TRUE(HeapPush(heap, {i, (i * 37) % 11}));
  EXPECT_FALSE(HeapPush(heap, {999, 0}));
  uint32_t last = 0;
  THuffmanHeap::TEntry e;
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(HeapPop(heap, e));
    EXPECT_GE(e.weight, last);
    last = e.weight;
  }
  EXPECT_FALSE(HeapPop(heap, e));
  // Equal children: the right one moves up into the hole, so the third pushed comes before the second.
  HeapPush(heap, {1, 5});
  HeapPush(heap, {2, 5});
  HeapPush(heap, {3, 5});
  HeapPop(heap, e);
  EXPECT_EQ(e.node, 1u);
  HeapPop(heap, e);
  EXPECT_EQ(e.node, 3u);
}

TEST(HuffmanTable, KnownFormAndRoundTrip) {
  uint16_t counts[256] = {};
  counts[0] = 0x1234;
  counts[255] = 7;
  counts[137] = 256; // plane 8, byte 16 of it: plane byte 256
  Bytes form(kMaxHuffmanTableBytes);
  size_t n = WriteHuffmanTable(counts, form.data());
  form.resize(n);
  Bytes want(32, 0);
  want[0] = 0x34, want[1] = 0x12, want[30] = 7;
  for (uint8_t b : {0x80, 0xFF, 0x80, 0x01, 0x01, 0x80, 0xDF})
    want.push_back(b);
  EXPECT_EQ(form, want);

  std::mt19937 rng(9);
  for (int trial = 0; trial < 50; ++trial) {
    uint16_t c[256], back[256];
    for (auto& x : c)
      x = static_cast<uint16_t>(rng() % 3 ? 0 : rng() % (trial % 2 ? 3 : 65536)); // 0x80 bytes too
    Bytes f(kMaxHuffmanTableBytes);
    f.resize(WriteHuffmanTable(c, f.data()));
    Bytes exact(f);
    ASSERT_EQ(ReadHuffmanTable(exact.data(), exact.size(), back), static_cast<long>(f.size()));
    ASSERT_EQ(0, memcmp(c, back, sizeof c));
    // The current library's reader agrees.
    uint16_t theirs[256];
    kwlib::ReadWeightTable(theirs, f.data(), static_cast<int64_t>(f.size()));
    ASSERT_EQ(0, memcmp(c, theirs, sizeof c));
    for (size_t cut = 0; cut < f.size(); cut += 7) {
      Bytes part(f.begin(), f.begin() + static_cast<long>(cut));
      EXPECT_EQ(ReadHuffmanTable(part.data(), part.size(), back), -1);
    }
  }
}

TEST(HuffmanTable, RunsPastThePlanesAreRefused) {
  Bytes form(32, 0);
  for (int i = 0; i < 2; ++i) {
    form.push_back(0x80);
    form.push_back(0xFF);
  }
  uint16_t counts[256];
  EXPECT_EQ(ReadHuffmanTable(form.data(), form.size(), counts), -1);
}

TEST(Clamp, MacroblockToBytes) {
  int16_t v[384];
  for (int i = 0; i < 384; ++i)
    v[i] = static_cast<int16_t>(i * 171 - 32768);
  v[0] = -129, v[1] = -128, v[2] = 127, v[3] = 128;
  uint8_t out[384];
  ClampMacroblock(v, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[3], 255);
  for (int i = 4; i < 384; ++i)
    EXPECT_EQ(out[i], std::clamp(v[i] + 128, 0, 255));
  // The vector form gives the plain bytes for every 16-bit value.
  for (int first = -32768; first <= 32767; first += 384) {
    for (int i = 0; i < 384; ++i)
      v[i] = static_cast<int16_t>(std::min(first + i, 32767));
    uint8_t plain[384];
    ClampMacroblock(v, out);
    ClampMacroblockPlain(v, plain);
    ASSERT_TRUE(std::equal(out, out + 384, plain)) << first;
  }
}

} // namespace
} // namespace NCompress

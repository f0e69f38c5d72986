/*
 * Checks the legacy codec's entropy stage against bytes traced by hand and against streams the
 * tests encode themselves. The order follows the payload: weights are unpacked, a tree is built
 * from them, symbols are decoded through it, the value codes turn bytes into coefficients, and
 * placement dequantises those into a block. Refusal tests expect CException for input that ends
 * early or overruns its count, and several also look behind the output for stray writes.
 * Pseudo-random input starts from fixed seeds, so a failure repeats. The last test changes the CPU
 * limit and has to put it back.
 */
#include "main/lib/codec/oldmjpeg_entropy.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/lib/base/exception.h"
#include "main/lib/base/image_convert.h"
#include "main/lib/codec/testing/oldmjpeg_test_encoder.h"

namespace kwlib {
namespace {

// The code of a symbol in reading order, found by walking the tree.
std::string CodeOf(const HuffmanTree& t, int symbol) {
    // Used as a stack: a bit is pushed before its child is tried and popped when that branch
    // fails, so on success it holds just the bits from the root to the leaf.
    std::string path;
    auto walk = [&](auto&& self, unsigned node) -> bool {
        for (int bit = 0; bit < 2; ++bit) {
            path.push_back(char('0' + bit));
            const unsigned child = t.node[node][bit];
            // A child below 256 is an internal node to descend into. Another symbol's leaf is
            // neither case, so the search backs out of it.
            if (child == 256u + symbol || (child < 256 && self(self, child))) return true;
            path.pop_back();
        }
        return false;
    };
    // A symbol without a leaf in the tree, such as one of weight zero among others that have
    // weight, gives "none".
    return walk(walk, 0) ? path : "none";
}

TEST(OldMJPEGHuffman, TieRulesGiveTheEncodersTree) {
    uint16_t w[256] = {};
    // Six symbols take part, with ties of 20 against 20 and 5 against 5. The merges are 1 + 5 = 6,
    // 6 + 5 = 11, 11 + 20 = 31, 31 + 20 = 51 and 51 + 50 = 101, so the choice between equals
    // decides which symbol gets which code.
    w[0] = 50, w[1] = 20, w[255] = 20, w[2] = 5, w[128] = 5, w[3] = 1;
    HuffmanTree t;
    HuffmanHeapEntry heap[257];
    BuildHuffmanTree(t, heap, w);
    // Six leaves need five internal nodes. In node 3, 384 is 256 + 128, the leaf of symbol 128,
    // while 4 refers to node 4, which joins symbols 3 and 2.
    const uint16_t nodes[5][2] = {{256, 1}, {511, 2}, {3, 257}, {384, 4}, {259, 258}};
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(t.node[n][0], nodes[n][0]) << "node " << n;
        EXPECT_EQ(t.node[n][1], nodes[n][1]) << "node " << n;
    }
    EXPECT_EQ(CodeOf(t, 0), "0");
    EXPECT_EQ(CodeOf(t, 255), "10");
    EXPECT_EQ(CodeOf(t, 1), "111");
    EXPECT_EQ(CodeOf(t, 128), "1100");
    EXPECT_EQ(CodeOf(t, 3), "11010");
    EXPECT_EQ(CodeOf(t, 2), "11011");
    // Bits are read least significant first: 0 | 10 | 11011 -> symbols 0, 255, 2.
    const uint8_t stream[] = {0b11011010, 0};
    uint8_t out[3];
    HuffmanDecodeBytes(out, stream, 2, 3, t);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 2);
}

TEST(OldMJPEGHuffman, DegenerateTablesTakeOneBitPerSymbol) {
    HuffmanTree t;
    HuffmanHeapEntry heap[257];
    // 0xA5 mixes set and clear bits, so both branches of the root have to reach the same symbol.
    const uint8_t stream[] = {0xA5};
    uint8_t out[8];
    uint16_t single[256] = {};
    single[77] = 9;
    BuildHuffmanTree(t, heap, single);
    HuffmanDecodeBytes(out, stream, 1, 8, t);
    for (uint8_t s : out) EXPECT_EQ(s, 77);
    // With no weight at all the tree must still be usable, and it yields symbol 0.
    uint16_t none[256] = {};
    BuildHuffmanTree(t, heap, none);
    HuffmanDecodeBytes(out, stream, 1, 8, t);
    for (uint8_t s : out) EXPECT_EQ(s, 0);
    // A ninth symbol would need a bit past the stream.
    uint8_t nine[9];
    EXPECT_THROW(HuffmanDecodeBytes(nine, stream, 1, 9, t), CException);
}

// Weights growing like the Fibonacci numbers give codes of 15 bits next to 2-bit ones:
// symbols of every length, long streams and cuts at every byte of the last eight.
TEST(OldMJPEGHuffman, ShortAndLongCodesRoundTrip) {
    uint16_t w[256] = {};
    uint32_t a = 1, b = 1;
    // Each weight is the sum of the two before it, which makes the merging add one leaf at a time
    // and so deepens the tree. The 24th number, 46368, still fits 16 bits; the next, 75025, would
    // not. `a = b - a` recovers the old b.
    for (int s = 0; s < 24; ++s) w[s] = static_cast<uint16_t>(a), b = a + b, a = b - a;
    for (int s = 24; s < 256; s += 7) w[s] = 3;
    HuffmanTree t;
    HuffmanHeapEntry heap[257];
    BuildHuffmanTree(t, heap, w);
    std::vector<std::vector<uint8_t>> codes;
    oldtest::detail::Codes(t, codes);
    size_t longest = 0;
    for (const auto& c : codes) longest = std::max(longest, c.size());
    // Guards the test's own premise: with other weights the long codes could vanish and the round
    // trip would still pass.
    ASSERT_GE(longest, 15u);
    std::vector<uint8_t> symbols;
    uint32_t seed = 3;
    for (int i = 0; i < 5000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top bits are taken because the low bits of such a generator repeat after short
        // periods.
        const unsigned pick = seed >> 24;
        // Half the picks spread over symbols 0 to 23, a quarter go to 20 to 23, the heaviest with
        // the shortest codes, and a quarter to the weight-3 symbols 24, 31 and so on up to 248.
        symbols.push_back(static_cast<uint8_t>(pick < 128 ? pick % 24 : (pick < 192 ? 23 - pick % 4 : 24 + 7 * (pick % 33))));
    }
    const std::vector<uint8_t> stream = oldtest::detail::Pack(symbols, codes);
    std::vector<uint8_t> out(symbols.size());
    HuffmanDecodeBytes(out.data(), stream.data(), int64_t(stream.size()), uint32_t(out.size()), t);
    EXPECT_EQ(out, symbols);
    // The last symbol's code reaches into the last byte: any shorter stream is refused.
    for (int cut = 1; cut <= 8; ++cut)
        EXPECT_THROW(HuffmanDecodeBytes(out.data(), stream.data(), int64_t(stream.size()) - cut, uint32_t(out.size()), t),
                     CException)
            << cut;
}

// The part after the 32 raw bytes unpacks to 480 bytes: 16 bit planes of 30 bytes, one bit for
// each of 240 weights. The runs 255 + 225 fill it exactly.
TEST(OldMJPEGWeights, ZeroRunsFillThePlanes) {
    std::vector<uint8_t> table(32, 0);
    for (uint8_t b : {128, 255, 128, 225}) table.push_back(b);
    uint16_t w[256];
    // A nonzero start makes a weight that is never written visible.
    std::fill(std::begin(w), std::end(w), 0xffff);
    ReadWeightTable(w, table.data(), int64_t(table.size()));
    for (uint16_t x : w) EXPECT_EQ(x, 0);
    // One run more than the planes hold, an escape without its count, input that ends early.
    const std::vector<std::vector<uint8_t>> bad = {{128, 255, 128, 226}, {128, 255, 128}, {128, 255}};
    // The first tail asks for 255 + 226 = 481 bytes, one too many. The raw part is complete each
    // time, so the refusal has to come from the run code.
    for (const auto& tail : bad) {
        std::vector<uint8_t> t(32, 0);
        t.insert(t.end(), tail.begin(), tail.end());
        EXPECT_THROW(ReadWeightTable(w, t.data(), int64_t(t.size())), CException);
    }
}

// The raw part holds sixteen 16-bit weights, low byte first: symbols 0 to 7, then 128, then 249 to
// 255. The planes hold the others, W0 to W119 for symbols 8 to 127 and W120 to W239 for 129 to
// 248.
TEST(OldMJPEGWeights, PlanesCarryTheMiddleSymbols) {
    // Raw weights, then planes: weight W0 (symbol 8) = 3, W120 (symbol 129) = 0x8000, a literal 128.
    std::vector<uint8_t> table(32, 0);
    table[0] = 7;        // symbol 0
    table[16] = 1;       // symbol 128
    table[30] = 0x34;    // symbol 255
    table[31] = 0x12;
    uint8_t planes[480] = {};
    // Bit k of byte b in plane p is bit p of weight W(8b + k). W0 is set in planes 0 and 1, hence
    // 1 + 2 = 3.
    planes[0] = 1;                 // plane 0, W0
    planes[30] = 1;                // plane 1, W0
    planes[30 * 15 + 15] = 1;      // plane 15, W120
    // Byte 29, bit 7 is W(8 x 29 + 7) = W239, symbol 248, and plane 2 gives it the value 4.
    planes[30 * 2 + 29] = 128;     // plane 2, W239
    for (int i = 0; i < 480; ++i) {
        if (planes[i] == 0) {
            table.push_back(128);
            table.push_back(1);
        } else {
            table.push_back(planes[i]);
            // A literal equal to the escape is sent as the escape with a count of 0.
            if (planes[i] == 128) table.push_back(0);
        }
    }
    uint16_t w[256];
    ReadWeightTable(w, table.data(), int64_t(table.size()));
    EXPECT_EQ(w[0], 7);
    EXPECT_EQ(w[128], 1);
    EXPECT_EQ(w[255], 0x1234);
    EXPECT_EQ(w[8], 3);
    EXPECT_EQ(w[129], 0x8000);
    EXPECT_EQ(w[248], 4);
}

OldMJPEGStream Stream(std::vector<uint8_t> bytes) {
    OldMJPEGStream s;
    s.bytes = std::move(bytes);
    s.present = true;
    return s;
}

TEST(OldMJPEGValueCodes, DcDifferencesWrapTheirPredictor) {
    // Byte 127 adds 127; escape 128 brings a 16-bit difference, 0x0080 = 128, giving 255; the next
    // escape brings 0xFF80 = -128, giving 127; byte 129 is -127 and ends at 0.
    OldMJPEGStream s = Stream({127, 128, 128, 0, 128, 128, 255, 129});
    int16_t p = 0, out[4];
    DecodeDCDeltas(out, s, p, 4);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[1], 127 + 128);
    EXPECT_EQ(out[2], 127);
    EXPECT_EQ(out[3], 0);
    OldMJPEGStream w = Stream({1});
    p = 32767;
    DecodeDCDeltas(out, w, p, 1);
    EXPECT_EQ(out[0], -32768);
    // The escape announces two bytes, but only one follows.
    OldMJPEGStream cut = Stream({128, 5});
    EXPECT_THROW(DecodeDCDeltas(out, cut, p, 1), CException);
}

TEST(OldMJPEGValueCodes, RingRunsAndTheirBounds) {
    int16_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // 128, 0 is an empty run that writes nothing; 128, 255 announces the 16-bit value 0x8000 =
    // -32768; 5 is a plain value; 128, 2 writes two zeros. That makes exactly the four values
    // asked for.
    OldMJPEGStream s = Stream({128, 0, 128, 255, 0, 128, 5, 128, 2});
    DecodeRingRuns(out, s, 4);
    EXPECT_EQ(out[0], -32768);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 9);
    // A zero run past the count asked for.
    OldMJPEGStream over = Stream({1, 128, 4});
    EXPECT_THROW(DecodeRingRuns(out, over, 4), CException);
    // The value and the run need 1 + 4 = 5 places where 4 were asked for, and the fifth must keep
    // its 9.
    EXPECT_EQ(out[4], 9);
    OldMJPEGStream shortStream = Stream({1, 2});
    EXPECT_THROW(DecodeRingRuns(out, shortStream, 3), CException);
}

// Random value codes with the values they stand for, built from the encoder's side.
struct CodedValues {
    std::vector<uint8_t> bytes;
    std::vector<int16_t> values;
    // Appends the low 16 bits, low byte first, so negative and larger arguments are simply cut to
    // a word.
    void Word(int v) {
        bytes.push_back(uint8_t(v & 0xFF));
        bytes.push_back(uint8_t((v >> 8) & 0xFF));
    }
    void Zeros(int n) { values.insert(values.end(), size_t(n), int16_t(0)); }
};

// Mostly one-byte values, as in a picture's rings, with escapes, runs and 16-bit values
// scattered over and across sixteen-byte steps.
CodedValues RandomRingRuns(uint32_t seed, int tokens) {
    CodedValues c;
    for (int i = 0; i < tokens; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const unsigned kind = (seed >> 24) % 16, arg = (seed >> 8) & 0xFFFF;
        if (kind < 12) {
            // Byte 128 is the escape, so -128 has no one-byte form and is replaced by 127 here.
            const int8_t v = int8_t(arg & 0xFF) == -128 ? int8_t(127) : int8_t(arg & 0xFF);
            c.bytes.push_back(uint8_t(v));
            c.values.push_back(v);
        } else if (kind < 14) {
            const int n = int(arg % 40);  // 0 writes nothing
            c.bytes.insert(c.bytes.end(), {128, uint8_t(n)});
            c.Zeros(n);
        } else if (kind < 15) {
            // The longest run is 40 + 214 = 254, because a count of 255 announces a 16-bit value
            // instead.
            const int n = 40 + int(arg % 215);  // up to 254
            c.bytes.insert(c.bytes.end(), {128, uint8_t(n)});
            c.Zeros(n);
        } else {
            c.bytes.insert(c.bytes.end(), {128, 255});
            c.Word(int(arg));
            c.values.push_back(int16_t(arg));
        }
    }
    return c;
}

CodedValues RandomRing3Runs(uint32_t seed, int tokens) {
    CodedValues c;
    for (int i = 0; i < tokens; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const unsigned kind = (seed >> 24) % 8, arg = (seed >> 8) & 0xFFFF;
        const int8_t small = int8_t(arg >> 8);
        if (kind < 5) {
            // A first byte of 0 to 252 is a run of zeros followed by a one-byte value; 253 to 255
            // select the longer forms. Kind 0 covers that whole range, kinds 1 to 4 keep to short
            // runs.
            const int t = int(arg % (kind == 0 ? 253 : 12));
            c.bytes.insert(c.bytes.end(), {uint8_t(t), uint8_t(small)});
            c.Zeros(t);
            c.values.push_back(small);
        } else if (kind == 5) {
            // 253 is a run alone: the second byte is ignored, a 16-bit count follows, and no value
            // ends it.
            c.bytes.insert(c.bytes.end(), {253, 0});
            c.Word(int(arg % 300));
            c.Zeros(int(arg % 300));
        } else if (kind == 6) {
            // 254 carries a 16-bit run and then a 16-bit value. The product may exceed 16 bits,
            // but both lists keep the same low word.
            c.bytes.insert(c.bytes.end(), {254, 0});
            c.Word(int(arg % 20));
            c.Word(int(arg * 7));
            c.Zeros(int(arg % 20));
            c.values.push_back(int16_t(arg * 7));
        } else {
            // 255 has its one-byte value ahead of the 16-bit run, although the value is placed
            // after the zeros.
            c.bytes.insert(c.bytes.end(), {255, uint8_t(small)});
            c.Word(int(arg % 500));
            c.Zeros(int(arg % 500));
            c.values.push_back(small);
        }
    }
    return c;
}

// Long streams of both ring codes give exactly their values, leave what follows the count
// untouched and stop at the stream's end, cut anywhere.
TEST(OldMJPEGValueCodes, LongStreamsGiveTheirValues) {
    using Decoder = void (*)(int16_t*, OldMJPEGStream&, int);
    const struct {
        const char* name;
        Decoder decode;
        CodedValues (*make)(uint32_t, int);
    } kCodes[] = {{"rings 1-2", DecodeRingRuns, RandomRingRuns}, {"ring 3", DecodeRing3Runs, RandomRing3Runs}};
    constexpr int16_t kUntouched = 0x5A5A;
    for (const auto& code : kCodes)
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(::testing::Message() << code.name << " seed " << seed);
            const CodedValues c = code.make(seed, int(seed) * 7);
            const int count = int(c.values.size());
            // The 24 marked places behind the values reveal a store that overshoots the count.
            std::vector<int16_t> out(size_t(count) + 24, kUntouched);
            OldMJPEGStream s = Stream(c.bytes);
            code.decode(out.data(), s, count);
            EXPECT_EQ(s.pos, c.bytes.size());
            EXPECT_TRUE(std::equal(c.values.begin(), c.values.end(), out.begin()));
            EXPECT_TRUE(std::all_of(out.begin() + count, out.end(), [&](int16_t v) { return v == kUntouched; }));
            // A stream cut short of its last code, and one asked for more values than it holds.
            if (!c.bytes.empty()) {
                OldMJPEGStream cut = Stream(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end() - 1));
                EXPECT_THROW(code.decode(out.data(), cut, count), CException);
            }
            OldMJPEGStream more = Stream(c.bytes);
            std::fill(out.begin(), out.end(), kUntouched);
            EXPECT_THROW(code.decode(out.data(), more, count + 1), CException);
            // The place at `count` was asked for and may be written before the refusal; the one
            // after it may not.
            EXPECT_EQ(out[size_t(count) + 1], kUntouched);
        }
}

TEST(OldMJPEGValueCodes, Ring3Tokens) {
    int16_t out[16];
    // 0, 5 gives 5; 253, 7, 3, 0 gives three zeros whatever the 7; 254, 0, 1, 0, 0x34, 0x12 gives
    // one zero and 0x1234; 255, 0xfe, 2, 0 gives two zeros and -2.
    OldMJPEGStream s = Stream({0, 5, 253, 7, 3, 0, 254, 0, 1, 0, 0x34, 0x12, 255, 0xfe, 2, 0});
    DecodeRing3Runs(out, s, 1 + 3 + 2 + 3);
    const int16_t expected[] = {5, 0, 0, 0, 0, 0x1234, 0, 0, -2};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    OldMJPEGStream over = Stream({253, 0, 10, 0});
    EXPECT_THROW(DecodeRing3Runs(out, over, 9), CException);
    // The two zeros fit, but the value after them would be a third.
    OldMJPEGStream valueOver = Stream({2, 1});
    EXPECT_THROW(DecodeRing3Runs(out, valueOver, 2), CException);
}

TEST(OldMJPEGPlacement, ValuesGoToRingPositionsDequantised) {
    int16_t q[64];
    for (int i = 0; i < 64; ++i) q[i] = int16_t(64 + i);
    int16_t dcv[1] = {3}, r1[3] = {1, -1, 2}, r2[12], r3[48];
    for (int i = 0; i < 12; ++i) r2[i] = int16_t(i + 1);
    for (int i = 0; i < 48; ++i) r3[i] = int16_t(-i);
    const int16_t *pd = dcv, *p1 = r1, *p2 = r2, *p3 = r3;
    int16_t block[64];
    PlaceAndDequantize(block, pd, p1, p2, p3, q);
    EXPECT_EQ(pd - dcv, 1);
    EXPECT_EQ(p3 - r3, 48);
    EXPECT_EQ(block[0], (3 * 64 + 32) >> 6);
    // Ring 1 visits natural positions 8, 9 and 1, so its values 1, -1 and 2 land there in that
    // order.
    EXPECT_EQ(block[8], (1 * 72 + 32) >> 6);
    EXPECT_EQ(block[9], (-1 * 73 + 32) >> 6);  // arithmetic shift: -1
    EXPECT_EQ(block[1], (2 * 65 + 32) >> 6);
    EXPECT_EQ(block[3], (12 * 67 + 32) >> 6);
    // Position 7 ends the ring order and takes the last value: -47 x 71 + 32 = -3305, which shifts
    // down to -52.
    EXPECT_EQ(block[7], (-47 * 71 + 32) >> 6);
    // The first call advanced the positions, so they are set back; this form takes no ring 3.
    pd = dcv, p1 = r1, p2 = r2;
    PlaceAndDequantize4x4(block, pd, p1, p2, q);
    EXPECT_EQ(block[27], (9 * (64 + 27) + 32) >> 6);  // ninth value of ring 2
    EXPECT_EQ(block[4], 0);
    // The full form left -79 here, so a zero proves that the 4x4 form clears what it does not
    // fill.
    EXPECT_EQ(block[63], 0);
}

// Words whose last one lies before an inaccessible page: a form that reads past faults.
class GuardedWords {
public:
    // Maps two pages and closes the second. Counting back from the boundary makes Words[n] the
    // first word that faults; `n` words must fit in one page.
    explicit GuardedWords(int n) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        FSize = 2 * page;
        FBase = static_cast<uint8_t*>(mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (FBase == MAP_FAILED) throw std::runtime_error("mmap failed");
        mprotect(FBase + page, page, PROT_NONE);
        Words = reinterpret_cast<int16_t*>(FBase + page) - n;
    }
    ~GuardedWords() { munmap(FBase, FSize); }
    // A copy would unmap the same pages a second time.
    GuardedWords(const GuardedWords&) = delete;
    GuardedWords& operator=(const GuardedWords&) = delete;
    int16_t* Words;

private:
    uint8_t* FBase;
    std::size_t FSize;
};

// The vector placement against the natural-table form under every CPU limit: values and
// tables over the whole 16-bit range (the product needs 32 bits and the result wraps), a
// picture's small values, and each value array ending before an inaccessible page.
TEST(OldMJPEGPlacement, EveryCpuLimitPlacesAsTheScalarForm) {
    GuardedWords dc(1), r1(3), r2(12), r3(48);
    int16_t* const arrays[4] = {dc.Words, r1.Words, r2.Words, r3.Words};
    constexpr int kLength[4] = {1, 3, 12, 48};
    // The largest product, -32768 x -32768 = 2^30, becomes 2^24 after the shift, whose low 16 bits
    // are 0: the vector form has to wrap the same way, not saturate.
    constexpr int16_t kExtremes[] = {-32768, -32767, -1, 0, 1, 32767, 511, -512};
    const TConvertCpu limit = ConvertCpuLimit();
    uint32_t seed = 3;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        const int kind = round % 3;
        auto value = [&](int range) {
            const uint32_t r = next();
            return kind == 0 ? int16_t(r >> 16) : kind == 1 ? kExtremes[(r >> 24) % 8] : int16_t(int(r >> 22) % range - range / 2);
        };
        int16_t q[64];
        // The range argument counts only for kind 2, which takes the other branch here, so 0 is
        // never used as a divisor.
        for (auto& v : q) v = kind == 2 ? int16_t(64 + (next() >> 20) % 16000) : value(0);
        for (int a = 0; a < 4; ++a)
            for (int i = 0; i < kLength[a]; ++i) arrays[a][i] = value(a == 0 ? 2048 : 256);
        OldMJPEGPlacement table;
        table.Make(q);
        int16_t expected[64];
        const int16_t *pd = dc.Words, *p1 = r1.Words, *p2 = r2.Words, *p3 = r3.Words;
        // The scalar result and its advanced positions are the reference for all three limits.
        PlaceAndDequantize(expected, pd, p1, p2, p3, q);
        for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX512}) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " limit " << int(cap));
            SetConvertCpuLimit(cap);
            alignas(64) int16_t block[64];
            // A coefficient left unwritten keeps 0x5A5A, so old stack contents cannot pass for a
            // result.
            std::memset(block, 0x5A, sizeof block);
            const int16_t *vd = dc.Words, *v1 = r1.Words, *v2 = r2.Words, *v3 = r3.Words;
            // Asked again under each limit, since the answer depends on the limit just set.
            PlaceAndDequantize(block, vd, v1, v2, v3, table, Avx512Allowed(TAvx512Extra::VL));
            EXPECT_EQ(std::memcmp(block, expected, sizeof block), 0);
            EXPECT_TRUE(vd == pd && v1 == p1 && v2 == p2 && v3 == p3);
        }
    }
    // The limit outlives this test, so later ones would otherwise run under the last cap.
    SetConvertCpuLimit(limit);
}

}  // namespace
}  // namespace kwlib

#include "main/lib/codec/oldmjpeg_entropy.h"

#include <endian.h>

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "main/lib/base/exception.h"
#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/oldmjpeg_tables.h"
#include "main/lib/codec/video_frame_header.h"

namespace kwlib {

namespace {

[[noreturn]] void RaiseRange(const char* function) { KWLIB_RAISE(CException, kOldMJPEGSource, function, kMsgInvalidRange); }

// Ring streams each factor reads (DC streams always).
int RingsFor(int factor) { return factor == 1 ? 3 : factor == 2 ? 2 : factor == 4 ? 1 : 0; }

}  // namespace

OldMJPEGPayloadHeader OldMJPEGPayloadHeader::Read(const uint8_t* p, int64_t size) {
    if (size < kSize) RaiseRange("OldMJPEGPayloadHeader");
    OldMJPEGPayloadHeader h;
    h.version = static_cast<int32_t>(GetLE32(p));
    for (int i = 0; i < 6; ++i) {
        h.streamOffset[i] = static_cast<int32_t>(GetLE32(p + 16 + 4 * i));
        h.decodedLength[i] = GetLE32(p + 40 + 4 * i);
    }
    for (int i = 0; i < 4; ++i) {
        h.tableOffset[i] = static_cast<int32_t>(GetLE32(p + 64 + 4 * i));
        h.layerSize[i] = GetLE32(p + 80 + 4 * i);
    }
    h.batchSize = static_cast<int32_t>(GetLE32(p + 96));
    h.width = static_cast<int32_t>(GetLE32(p + 100));
    h.height = static_cast<int32_t>(GetLE32(p + 104));
    h.quantMode = static_cast<int16_t>(GetLE16(p + 108));
    h.quality = static_cast<int16_t>(GetLE16(p + 110));
    return h;
}

void OldMJPEGPayloadHeader::Write(uint8_t* p) const {
    std::memset(p, 0, kSize);
    PutLE32(p, static_cast<uint32_t>(version));
    for (int i = 0; i < 6; ++i) {
        PutLE32(p + 16 + 4 * i, static_cast<uint32_t>(streamOffset[i]));
        PutLE32(p + 40 + 4 * i, decodedLength[i]);
    }
    for (int i = 0; i < 4; ++i) {
        PutLE32(p + 64 + 4 * i, static_cast<uint32_t>(tableOffset[i]));
        PutLE32(p + 80 + 4 * i, layerSize[i]);
    }
    PutLE32(p + 96, static_cast<uint32_t>(batchSize));
    PutLE32(p + 100, static_cast<uint32_t>(width));
    PutLE32(p + 104, static_cast<uint32_t>(height));
    PutLE16(p + 108, static_cast<uint16_t>(quantMode));
    PutLE16(p + 110, static_cast<uint16_t>(quality));
}

int64_t UnpackZeroRuns(uint8_t* out, int outLength, const uint8_t* in, int64_t size, uint8_t escape) {
    int64_t i = 0;
    int o = 0;
    while (o < outLength) {
        if (i >= size) RaiseRange("UnpackZeroRuns");
        const uint8_t b = in[i++];
        if (b != escape) {
            out[o++] = b;
            continue;
        }
        if (i >= size) RaiseRange("UnpackZeroRuns");
        const uint8_t n = in[i++];
        if (n == 0) {
            out[o++] = escape;
            continue;
        }
        // A run past the planes' end would write beyond them.
        if (n > outLength - o) RaiseRange("UnpackZeroRuns");
        std::memset(out + o, 0, n);
        o += n;
    }
    return i;
}

void ReadWeightTable(uint16_t weights[256], const uint8_t* table, int64_t size) {
    constexpr int kRaw = 32, kPlanes = 480;
    if (size < kRaw) RaiseRange("ReadWeightTable");
    for (int s = 0; s < 8; ++s) weights[s] = GetLE16(table + 2 * s);
    weights[128] = GetLE16(table + 16);
    for (int s = 0; s < 6; ++s) weights[249 + s] = GetLE16(table + 18 + 2 * s);
    weights[255] = GetLE16(table + 30);
    uint8_t planes[kPlanes];
    UnpackZeroRuns(planes, kPlanes, table + kRaw, size - kRaw);
    uint16_t w[240] = {};
    for (int p = 0; p < 16; ++p)
        for (int j = 0; j < 30; ++j)
            for (int k = 0; k < 8; ++k)
                if ((planes[30 * p + j] >> k) & 1) w[8 * j + k] |= static_cast<uint16_t>(1u << p);
    for (int i = 0; i < 120; ++i) weights[8 + i] = w[i];
    for (int i = 0; i < 120; ++i) weights[129 + i] = w[120 + i];
}

namespace {

struct Heap {
    HuffmanHeapEntry* e;  // positions 1..m
    int m = 0;

    void SiftUp(int pos, HuffmanHeapEntry entry) {
        while (pos > 1 && e[pos / 2].weight > entry.weight) {
            e[pos] = e[pos / 2];
            pos /= 2;
        }
        e[pos] = entry;
    }
    void Insert(HuffmanHeapEntry entry) { SiftUp(++m, entry); }
    HuffmanHeapEntry Pop() {
        const HuffmanHeapEntry top = e[1];
        int hole = 1;
        while (2 * hole <= m) {
            int child = 2 * hole;
            if (child < m && e[child + 1].weight <= e[child].weight) ++child;
            e[hole] = e[child];
            hole = child;
        }
        SiftUp(hole, e[m]);
        --m;
        return top;
    }
};

}  // namespace

void BuildHuffmanTree(HuffmanTree& tree, HuffmanHeapEntry heap[257], const uint16_t weights[256]) {
    Heap h{heap};
    for (int s = 0; s < 256; ++s)
        if (weights[s] != 0) h.Insert({static_cast<uint16_t>(256 + s), weights[s]});
    for (auto& n : tree.node) n[0] = n[1] = 256;
    const int n = h.m;
    if (n == 0) return;
    if (n == 1) {
        tree.node[0][0] = tree.node[0][1] = h.e[1].node;
        return;
    }
    int k = n - 2;
    for (;;) {
        const HuffmanHeapEntry a = h.Pop();
        const HuffmanHeapEntry b = h.Pop();
        tree.node[k][0] = a.node;
        tree.node[k][1] = b.node;
        if (h.m == 0) break;
        h.Insert({static_cast<uint16_t>(k), a.weight + b.weight});
        --k;
    }
}

namespace {

// Codes of up to kLookupBits bits in one step: entry p (the next kLookupBits stream bits, first
// bit lowest) holds the symbol and code length of the code that p starts with, or length 0
// where the code is longer. `pair` also holds the code after it where both fit in p.
constexpr int kLookupBits = 11;
struct HuffmanLookup {
    uint16_t entry[1 << kLookupBits];  // length << 8 | symbol
    // second << 24 | first << 16 | symbols << 8 | bits (lowest, so that it shifts the bits
    // away as it is); 0: long code.
    uint32_t pair[1 << kLookupBits];

    explicit HuffmanLookup(const HuffmanTree& tree) {
        std::memset(entry, 0, sizeof entry);
        Fill(tree, 0, 0, 0);
        for (unsigned p = 0; p < (1u << kLookupBits); ++p) {
            const unsigned first = entry[p], length = first >> 8;
            if (first == 0) {
                pair[p] = 0;
                continue;
            }
            // The code after the first lies in the known bits when its length fits in them.
            const unsigned second = entry[p >> length], total = length + (second >> 8);
            pair[p] = second != 0 && total <= kLookupBits
                          ? (second & 0xFF) << 24 | (first & 0xFF) << 16 | 2u << 8 | total
                          : (first & 0xFF) << 16 | 1u << 8 | length;
        }
    }
    // Everything below `node`, reached by the `depth` bits `prefix`.
    void Fill(const HuffmanTree& tree, unsigned node, unsigned prefix, int depth) {
        for (unsigned b = 0; b < 2; ++b) {
            const unsigned child = tree.node[node][b], code = prefix | b << depth;
            if (child >= 256) {
                const auto value = static_cast<uint16_t>((depth + 1) << 8 | (child - 256));
                for (unsigned p = code; p < (1u << kLookupBits); p += 1u << (depth + 1)) entry[p] = value;
            } else if (depth + 1 < kLookupBits) {
                Fill(tree, child, code, depth + 1);
            }
        }
    }
};

}  // namespace

void HuffmanDecodeBytes(uint8_t* out, const uint8_t* stream, int64_t size, uint32_t count, const HuffmanTree& tree) {
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    uint64_t bit = 0;
    uint32_t i = 0;
    // One symbol a bit at a time: long codes, and the last bytes and symbols of the stream.
    auto walk = [&] {
        unsigned node = 0;
        do {
            if (bit >= bits) RaiseRange("HuffmanDecodeBytes");
            node = tree.node[node][(stream[bit >> 3] >> (bit & 7)) & 1];
            ++bit;
        } while (node < 256);
        out[i++] = static_cast<uint8_t>(node - 256);
    };
    if (count == 0) return;
    const HuffmanLookup lookup(tree);
    constexpr unsigned kMask = (1u << kLookupBits) - 1;
    while (i < count) {
        if (bit + 64 > bits || count - i < 2) {
            walk();
            continue;
        }
        // Eight bytes hold at least 57 bits from `bit` on.
        uint64_t word;
        std::memcpy(&word, stream + (bit >> 3), 8);
        word = le64toh(word) >> (bit & 7);
        unsigned used = 0;
        bool longCode = false;
        // One or two symbols a step; both bytes are written, the second rewritten by the next
        // step where the entry held one, so two places must remain.
        while (used + kLookupBits <= 57 && count - i >= 2) {
            const uint32_t e = lookup.pair[word & kMask];
            if (e == 0) {
                longCode = true;
                break;
            }
            out[i] = static_cast<uint8_t>(e >> 16);
            out[i + 1] = static_cast<uint8_t>(e >> 24);
            i += (e >> 8) & 3;
            used += e & 0xFF;
            word >>= e & 63;
        }
        bit += used;
        if (longCode) walk();
    }
}

namespace {

// Reads onward from a stream's position; every byte is checked against the stream's end.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    const char* function;
    Reader(const OldMJPEGStream& s, const char* name)
        : p(s.bytes.data() + s.pos), end(s.bytes.data() + s.bytes.size()), function(name) {}
    uint8_t Byte() {
        if (p >= end) RaiseRange(function);
        return *p++;
    }
    int16_t Word() {
        const uint8_t lo = Byte();
        const uint8_t hi = Byte();
        return static_cast<int16_t>(lo | (hi << 8));
    }
    void Done(OldMJPEGStream& s) const { s.pos = static_cast<std::size_t>(p - s.bytes.data()); }
};

// Writes n zeros at out[at..], within count.
void Zeros(int16_t* out, int& at, int count, int n, const char* function) {
    if (n > count - at) RaiseRange(function);
    int16_t* o = out + at;
    const int room = count - at;
    at += n;
    // Most runs are short: 32 places in four stores where the count leaves room (what they
    // write past the run is rewritten by the values after it), else the library's fill.
    if (n <= 32 && room >= 32) {
        const __m128i zero = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(o) + k, zero);
        return;
    }
    std::memset(o, 0, sizeof(int16_t) * static_cast<size_t>(n));
}

void Value(int16_t* out, int& at, int count, int16_t v, const char* function) {
    if (at >= count) RaiseRange(function);
    out[at++] = v;
}

}  // namespace

void DecodeDCDeltas(int16_t* out, OldMJPEGStream& s, int16_t& predictor, int count) {
    Reader r(s, "DecodeDCDeltas");
    for (int i = 0; i < count; ++i) {
        const int8_t d = static_cast<int8_t>(r.Byte());
        const int16_t diff = d == -128 ? r.Word() : d;
        predictor = static_cast<int16_t>(static_cast<uint16_t>(predictor) + static_cast<uint16_t>(diff));
        out[i] = predictor;
    }
    r.Done(s);
}

void DecodeRingRuns(int16_t* out, OldMJPEGStream& s, int count) {
    Reader r(s, "DecodeRingRuns");
    const __m128i escape = _mm_set1_epi8(-128), zero = _mm_setzero_si128();
    int at = 0;
    while (at < count) {
        // Sixteen bytes at a time up to the first escape: each byte is its own value. The
        // values past the escape are written too but rewritten by what follows, so only
        // positions below the count are ever touched.
        if (r.end - r.p >= 16 && count - at >= 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.p));
            const __m128i sign = _mm_cmpgt_epi8(zero, b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(b, sign));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 8), _mm_unpackhi_epi8(b, sign));
            const unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, escape)));
            const int n = escapes ? __builtin_ctz(escapes) : 16;
            at += n;
            r.p += n;
            if (n == 16) continue;
        }
        const int8_t c = static_cast<int8_t>(r.Byte());
        if (c != -128) {
            out[at++] = c;
            continue;
        }
        const uint8_t n = r.Byte();
        if (n == 255)
            out[at++] = r.Word();
        else
            Zeros(out, at, count, n, r.function);
    }
    r.Done(s);
}

void DecodeRing3Runs(int16_t* out, OldMJPEGStream& s, int count) {
    Reader r(s, "DecodeRing3Runs");
    // Ring 3 is mostly zeros in long runs: one fill of the whole count first, then each run only
    // moves the position on (still within the count).
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(std::max(count, 0)));
    int at = 0;
    auto skip = [&](int n) {
        if (n > count - at) RaiseRange(r.function);
        at += n;
    };
    while (at < count) {
        const uint8_t t = r.Byte();
        const uint8_t second = r.Byte();
        if (t <= 252) {
            skip(t);
            Value(out, at, count, static_cast<int8_t>(second), r.function);
        } else if (t == 253) {
            skip(static_cast<uint16_t>(r.Word()));
        } else if (t == 254) {
            skip(static_cast<uint16_t>(r.Word()));
            Value(out, at, count, r.Word(), r.function);
        } else {
            skip(static_cast<uint16_t>(r.Word()));
            Value(out, at, count, static_cast<int8_t>(second), r.function);
        }
    }
    r.Done(s);
}

void DecodeOldMJPEGStreams(OldMJPEGStream streams[6], const OldMJPEGPayloadHeader& header, const uint8_t* payload,
                           int64_t size, int factor) {
    constexpr int kTableOfStream[6] = {0, 0, 0, 1, 2, 3};
    const int last = 3 + RingsFor(factor);
    HuffmanTree tree;
    HuffmanHeapEntry heap[257];
    int treeOf = -1;
    for (int n = 0; n < 6; ++n) {
        OldMJPEGStream& s = streams[n];
        s.bytes.clear();
        s.pos = 0;
        s.present = n < last && (n < 3 || header.streamOffset[n] != 0);
        if (!s.present) continue;
        const int64_t at = header.streamOffset[n];
        const uint32_t length = header.decodedLength[n];
        // Each symbol takes at least one bit of what follows the stream's start.
        if (at < 0 || at > size || length > static_cast<uint64_t>(size - at) * 8) RaiseRange("DecodeOldMJPEGStreams");
        const int table = kTableOfStream[n];
        if (treeOf != table) {
            const int64_t t = header.tableOffset[table];
            if (t < 0 || t >= size) RaiseRange("DecodeOldMJPEGStreams");
            uint16_t weights[256];
            ReadWeightTable(weights, payload + t, size - t);
            BuildHuffmanTree(tree, heap, weights);
            treeOf = table;
        }
        s.bytes.assign(length, 0);
        HuffmanDecodeBytes(s.bytes.data(), payload + at, size - at, length, tree);
    }
}

void DecodeBatchCoefficients(OldMJPEGBatch& batch, OldMJPEGStream streams[6], int count, int factor) {
    // Luminance DC of the batch first (4 per macroblock), then U, then V.
    DecodeDCDeltas(batch.lum.data(), streams[0], batch.predictor[0], 4 * count);
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) batch.dc[size_t(6 * i + k)] = batch.lum[size_t(4 * i + k)];
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < count; ++i)
            DecodeDCDeltas(&batch.dc[size_t(6 * i + 4 + c)], streams[1 + c], batch.predictor[1 + c], 1);
    const int rings = RingsFor(factor);
    if (rings >= 1 && streams[3].present) DecodeRingRuns(batch.ring1.data(), streams[3], 18 * count);
    if (rings >= 2 && streams[4].present) DecodeRingRuns(batch.ring2.data(), streams[4], 72 * count);
    if (rings >= 3 && streams[5].present) DecodeRing3Runs(batch.ring3.data(), streams[5], 288 * count);
}

namespace {
inline int16_t Dequant(int16_t v, int16_t q) { return static_cast<int16_t>((int32_t{v} * q + 32) >> 6); }
}  // namespace

void PlaceAndDequantize(int16_t block[64], const int16_t*& dc, const int16_t*& r1, const int16_t*& r2,
                        const int16_t*& r3, const int16_t q[64]) {
    const uint8_t* p = kOldMJPEGRingOrder;
    block[0] = Dequant(*dc++, q[0]);
    for (int j = 0; j < 3; ++j) block[p[1 + j]] = Dequant(r1[j], q[p[1 + j]]);
    for (int j = 0; j < 12; ++j) block[p[4 + j]] = Dequant(r2[j], q[p[4 + j]]);
    for (int j = 0; j < 48; ++j) block[p[16 + j]] = Dequant(r3[j], q[p[16 + j]]);
    r1 += 3;
    r2 += 12;
    r3 += 48;
}

namespace {

// Where value j of the stored order (DC, ring 1, ring 2, ring 3) lies among the two registers
// the vector form loads: ring 3's first 32 values, then its last 16, ring 2, ring 1 and DC.
constexpr int GatheredIndex(int j) { return j >= 16 ? j - 16 : j >= 4 ? 44 + j : j >= 1 ? 59 + j : 63; }

struct NaturalFromGathered {
    alignas(64) int16_t index[64];
    // Word k of the second register from word k - 16 (ring 2), k - 28 (ring 1), k - 31 (DC).
    alignas(64) int16_t shift[32];
    NaturalFromGathered() {
        for (int j = 0; j < 64; ++j) index[kOldMJPEGRingOrder[j]] = static_cast<int16_t>(GatheredIndex(j));
        for (int k = 0; k < 32; ++k) shift[k] = static_cast<int16_t>(k < 16 ? 0 : k < 28 ? k - 16 : k < 31 ? k - 28 : 0);
    }
};
const NaturalFromGathered kNaturalFromGathered;

#define KWLIB_PLACE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// (v x q + 32) >> 6 in 16-bit lanes, wrapping to 16 bits as the scalar form's cast does: the
// product's low half plus 32 and its carry into the high half, then bits 6..21.
KWLIB_PLACE_AVX512 inline __m512i DequantAVX512(__m512i v, __m512i q) {
    const __m512i low = _mm512_add_epi16(_mm512_mullo_epi16(v, q), _mm512_set1_epi16(32));
    const __mmask32 carry = _mm512_cmplt_epu16_mask(low, _mm512_set1_epi16(32));
    const __m512i product = _mm512_mulhi_epi16(v, q);
    const __m512i high = _mm512_mask_add_epi16(product, carry, product, _mm512_set1_epi16(1));
    return _mm512_or_si512(_mm512_srli_epi16(low, 6), _mm512_slli_epi16(high, 10));
}

KWLIB_PLACE_AVX512 void PlaceAndDequantizeAVX512(int16_t block[64], const int16_t* dc, const int16_t* r1,
                                                 const int16_t* r2, const int16_t* r3, const OldMJPEGPlacement& t) {
    // Masked loads read only the block's own values (the arrays end with the batch); ring 2,
    // ring 1 and DC move up behind ring 3's last 16 values.
    const __m512i up = _mm512_load_si512(kNaturalFromGathered.shift);
    __m512i second = _mm512_maskz_loadu_epi16(0xFFFF, r3 + 32);
    second = _mm512_mask_permutexvar_epi16(second, 0x0FFF0000, up, _mm512_maskz_loadu_epi16(0x0FFF, r2));
    second = _mm512_mask_permutexvar_epi16(second, 0x70000000, up, _mm512_maskz_loadu_epi16(0x7, r1));
    second = _mm512_mask_permutexvar_epi16(second, 0x80000000, up, _mm512_maskz_loadu_epi16(0x1, dc));
    const __m512i first = _mm512_loadu_si512(r3);
    const __m512i a = DequantAVX512(first, _mm512_load_si512(t.gathered));
    const __m512i b = DequantAVX512(second, _mm512_load_si512(t.gathered + 32));
    _mm512_storeu_si512(block, _mm512_permutex2var_epi16(a, _mm512_load_si512(kNaturalFromGathered.index), b));
    _mm512_storeu_si512(block + 32, _mm512_permutex2var_epi16(a, _mm512_load_si512(kNaturalFromGathered.index + 32), b));
}

#undef KWLIB_PLACE_AVX512

}  // namespace

void OldMJPEGPlacement::Make(const int16_t q[64]) {
    std::memcpy(natural, q, sizeof natural);
    for (int j = 0; j < 64; ++j) gathered[GatheredIndex(j)] = q[kOldMJPEGRingOrder[j]];
}

void PlaceAndDequantize(int16_t block[64], const int16_t*& dc, const int16_t*& r1, const int16_t*& r2,
                        const int16_t*& r3, const OldMJPEGPlacement& table, bool wide) {
    if (!wide) return PlaceAndDequantize(block, dc, r1, r2, r3, table.natural);
    PlaceAndDequantizeAVX512(block, dc, r1, r2, r3, table);
    dc += 1;
    r1 += 3;
    r2 += 12;
    r3 += 48;
}

void PlaceAndDequantize4x4(int16_t block[64], const int16_t*& dc, const int16_t*& r1, const int16_t*& r2,
                           const int16_t q[64]) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    const uint8_t* p = kOldMJPEGRingOrder;
    block[0] = Dequant(*dc++, q[0]);
    for (int j = 0; j < 3; ++j) block[p[1 + j]] = Dequant(r1[j], q[p[1 + j]]);
    for (int j = 0; j < 12; ++j) block[p[4 + j]] = Dequant(r2[j], q[p[4 + j]]);
    r1 += 3;
    r2 += 12;
}

void PlaceAndDequantizeFirst(int16_t block[64], int n, const int16_t* dc, const int16_t* r1, const int16_t q[64]) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    block[0] = Dequant(*dc, q[0]);
    for (int j = 1; j < n; ++j) block[kOldMJPEGRingOrder[j]] = Dequant(r1[j - 1], q[kOldMJPEGRingOrder[j]]);
}

}  // namespace kwlib

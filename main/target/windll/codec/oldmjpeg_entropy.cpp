/*
 * Takes a payload from its packed bytes to dequantized 8 x 8 coefficient blocks.
 * DecodeOldMJPEGStreams rebuilds the Huffman trees from stored weights and expands up to six byte
 * streams. DecodeBatchCoefficients then turns these into DC values and three rings of AC values,
 * batch by batch: read positions and DC predictors carry over, so batches must be decoded in
 * order. The PlaceAndDequantize functions finally put one block's values in place. Input that ends
 * early or would write past its output raises the range exception.
 */
#include "main/target/windll/codec/oldmjpeg_entropy.h"

#include <endian.h>

#include <cstring>

#include "main/lib/base/exception.h"
#include "main/lib/base/pixel_format.h"
#include "main/target/windll/codec/oldmjpeg_tables.h"
#include "main/target/windll/codec/video_frame_header.h"

namespace kwlib {

namespace {

[[noreturn]] void RaiseRange(const char* function) { KWLIB_RAISE(CException, kOldMJPEGSource, function, kMsgInvalidRange); }

// Ring streams each factor reads (DC streams always).
int RingsFor(int factor) { return factor == 1 ? 3 : factor == 2 ? 2 : factor == 4 ? 1 : 0; }

}  // namespace

// Reads little-endian fields at fixed positions and skips bytes 4 to 15. Only the size is checked
// here; offsets and lengths come back as stored, and DecodeOldMJPEGStreams checks those it uses.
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
    // Bytes that no field covers go out as zero, so reading a header and writing it back doesn't
    // preserve them.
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

// Fills exactly outLength bytes and returns how many input bytes that took. The escape byte is
// followed by a count of zeros, or by 0 for the escape value itself: with escape 255 the input 5,
// 255, 3, 255, 0 becomes 5, 0, 0, 0, 255 and the result is 5.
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

// Sets all 256 weights, so the caller's array needs no clearing. Sixteen symbols are stored as
// plain words: 0 to 7, 128 and 249 to 255, which as signed bytes are the values nearest zero and
// -128, the coefficient decoders' escape. The other 240 follow as 16 bit planes of 30 bytes,
// packed by zero runs.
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
    // Plane p supplies bit p of each weight. Bit 5 of byte 2 in plane 3 adds 8 to w[21], which is
    // the weight of symbol 29.
    for (int p = 0; p < 16; ++p)
        for (int j = 0; j < 30; ++j)
            for (int k = 0; k < 8; ++k)
                if ((planes[30 * p + j] >> k) & 1) w[8 * j + k] |= static_cast<uint16_t>(1u << p);
    for (int i = 0; i < 120; ++i) weights[8 + i] = w[i];
    // The second half starts at 129 because symbol 128 was among the plain words.
    for (int i = 0; i < 120; ++i) weights[129 + i] = w[120 + i];
}

namespace {

// A min-heap by weight in the caller's array, with the parent of position i at i / 2. Only weights
// are stored in the payload, so the order in which equal weights come out decides the codes.
// Changing a comparison here would build another tree and misread existing streams.
struct Heap {
    HuffmanHeapEntry* e;  // positions 1..m
    int m = 0;

    // Stops at a parent of equal weight, so a later entry doesn't overtake it.
    void SiftUp(int pos, HuffmanHeapEntry entry) {
        while (pos > 1 && e[pos / 2].weight > entry.weight) {
            e[pos] = e[pos / 2];
            pos /= 2;
        }
        e[pos] = entry;
    }
    void Insert(HuffmanHeapEntry entry) { SiftUp(++m, entry); }
    // Needs a non-empty heap. The hole sinks to a leaf along the lighter children, and the last
    // entry then rises from there. If the hole ends at position m itself, that entry has already
    // been copied upwards and the shrinking drops the leftover.
    HuffmanHeapEntry Pop() {
        const HuffmanHeapEntry top = e[1];
        int hole = 1;
        while (2 * hole <= m) {
            int child = 2 * hole;
            // On equal weights the right child moves up.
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

// Child values below 256 are inner nodes and 256 + s is the leaf of symbol s; node 0 is the root.
// A symbol of weight 0 gets no code. The heap needs 257 entries because position 0 stays unused.
void BuildHuffmanTree(HuffmanTree& tree, HuffmanHeapEntry heap[257], const uint16_t weights[256]) {
    Heap h{heap};
    for (int s = 0; s < 256; ++s)
        if (weights[s] != 0) h.Insert({static_cast<uint16_t>(256 + s), weights[s]});
    // Unused nodes lead to the leaf of symbol 0, so with no weights at all each bit still decodes
    // to a 0 and a walk ends.
    for (auto& n : tree.node) n[0] = n[1] = 256;
    const int n = h.m;
    if (n == 0) return;
    if (n == 1) {
        // A lone symbol still takes one bit, and either bit value yields it.
        tree.node[0][0] = tree.node[0][1] = h.e[1].node;
        return;
    }
    // n leaves need n - 1 inner nodes, numbered downwards so that the last merge lands on the
    // root. Weights 1, 2 and 4 for a, b and c give node 1 = {a, b} and node 0 = {node 1, c}, so
    // the codes are 00, 01 and 1.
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
// where the code is longer.
constexpr int kLookupBits = 11;
struct HuffmanLookup {
    uint16_t entry[1 << kLookupBits];  // length << 8 | symbol

    explicit HuffmanLookup(const HuffmanTree& tree) {
        std::memset(entry, 0, sizeof entry);
        Fill(tree, 0, 0, 0);
    }
    // Everything below `node`, reached by the `depth` bits `prefix`.
    void Fill(const HuffmanTree& tree, unsigned node, unsigned prefix, int depth) {
        for (unsigned b = 0; b < 2; ++b) {
            const unsigned child = tree.node[node][b], code = prefix | b << depth;
            if (child >= 256) {
                // A code of depth + 1 bits owns each entry whose low bits equal it. The stream
                // bits 1 then 0 make code 1 of length 2, which fills entries 1, 5, 9 up to 2045.
                // As the length is at least 1, a filled entry is never 0.
                const auto value = static_cast<uint16_t>((depth + 1) << 8 | (child - 256));
                for (unsigned p = code; p < (1u << kLookupBits); p += 1u << (depth + 1)) entry[p] = value;
            } else if (depth + 1 < kLookupBits) {
                Fill(tree, child, code, depth + 1);
            }
        }
    }
};

}  // namespace

// Writes `count` symbols. `size` may reach beyond the stream's own end, as nothing here marks
// where it stops; bits after the last symbol are ignored.
void HuffmanDecodeBytes(uint8_t* out, const uint8_t* stream, int64_t size, uint32_t count, const HuffmanTree& tree) {
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    uint64_t bit = 0;
    uint32_t i = 0;
    // One symbol a bit at a time: long codes, and the last bytes of the stream.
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
        // The 8-byte load below would pass the end of the input, so the last symbols go bit by
        // bit, with a check on each bit.
        if (bit + 64 > bits) {
            walk();
            continue;
        }
        // Eight bytes hold at least 57 bits from `bit` on.
        uint64_t word;
        std::memcpy(&word, stream + (bit >> 3), 8);
        word = le64toh(word) >> (bit & 7);
        unsigned used = 0;
        bool longCode = false;
        // A lookup needs 11 valid bits, so it may start at bit 46 at the latest. One load
        // therefore serves at least five codes unless a long one turns up.
        while (used + kLookupBits <= 57 && i < count) {
            const unsigned e = lookup.entry[(word >> used) & kMask];
            if (e == 0) {
                longCode = true;
                break;
            }
            out[i++] = static_cast<uint8_t>(e);
            used += e >> 8;
        }
        bit += used;
        // `used` doesn't include the long code, so the walk starts at its first bit. Without this
        // step the loop would meet the same empty entry again and never advance.
        if (longCode) walk();
    }
}

namespace {

// Works on the stream by reference, so its position outlives the reader and the next batch goes on
// from there.
struct Reader {
    OldMJPEGStream& s;
    const char* function;
    uint8_t Byte() {
        if (s.pos >= s.bytes.size()) RaiseRange(function);
        return s.bytes[s.pos++];
    }
    int16_t Word() {
        // Separate statements fix the order, low byte first; two calls within one expression could
        // run in either order.
        const uint8_t lo = Byte();
        const uint8_t hi = Byte();
        return static_cast<int16_t>(lo | (hi << 8));
    }
};

// Writes n zeros at out[at..], within count.
void Zeros(int16_t* out, int& at, int count, int n, const char* function) {
    if (n > count - at) RaiseRange(function);
    std::memset(out + at, 0, sizeof(int16_t) * static_cast<size_t>(n));
    at += n;
}

void Value(int16_t* out, int& at, int count, int16_t v, const char* function) {
    if (at >= count) RaiseRange(function);
    out[at++] = v;
}

}  // namespace

// Each byte is a signed difference from the previous value, and -128 announces a 16-bit one. From
// predictor 100 the bytes 5, 128, 44, 1 give 105 and then 105 + 300 = 405. The sum wraps at 16
// bits.
void DecodeDCDeltas(int16_t* out, OldMJPEGStream& s, int16_t& predictor, int count) {
    Reader r{s, "DecodeDCDeltas"};
    for (int i = 0; i < count; ++i) {
        const int8_t d = static_cast<int8_t>(r.Byte());
        const int16_t diff = d == -128 ? r.Word() : d;
        predictor = static_cast<int16_t>(static_cast<uint16_t>(predictor) + static_cast<uint16_t>(diff));
        out[i] = predictor;
    }
}

// A byte other than -128 is the value itself. After -128 comes a count of zeros, or 255 and a
// 16-bit value: 7, 128, 4, 128, 255, 44, 1 gives 7, four zeros and 300. A count of 0 writes
// nothing but still uses up input, so the loop ends.
void DecodeRingRuns(int16_t* out, OldMJPEGStream& s, int count) {
    Reader r{s, "DecodeRingRuns"};
    int at = 0;
    while (at < count) {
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
}

// Reads pairs of a zero run and the value after it. Types 253 to 255 take the run from a following
// word instead; 253 has no value, 254 reads a 16-bit one, and 253 and 254 ignore the second byte.
// A run that reaches the end exactly must be type 253, as any other type would write its value
// past the end and raise.
void DecodeRing3Runs(int16_t* out, OldMJPEGStream& s, int count) {
    Reader r{s, "DecodeRing3Runs"};
    int at = 0;
    while (at < count) {
        const uint8_t t = r.Byte();
        const uint8_t second = r.Byte();
        if (t <= 252) {
            Zeros(out, at, count, t, r.function);
            Value(out, at, count, static_cast<int8_t>(second), r.function);
        } else if (t == 253) {
            Zeros(out, at, count, static_cast<uint16_t>(r.Word()), r.function);
        } else if (t == 254) {
            Zeros(out, at, count, static_cast<uint16_t>(r.Word()), r.function);
            Value(out, at, count, r.Word(), r.function);
        } else {
            Zeros(out, at, count, static_cast<uint16_t>(r.Word()), r.function);
            Value(out, at, count, static_cast<int8_t>(second), r.function);
        }
    }
}

void DecodeOldMJPEGStreams(OldMJPEGStream streams[6], const OldMJPEGPayloadHeader& header, const uint8_t* payload,
                           int64_t size, int factor) {
    // The three DC streams share table 0, and each ring has its own.
    constexpr int kTableOfStream[6] = {0, 0, 0, 1, 2, 3};
    const int last = 3 + RingsFor(factor);
    HuffmanTree tree;
    HuffmanHeapEntry heap[257];
    int treeOf = -1;
    for (int n = 0; n < 6; ++n) {
        OldMJPEGStream& s = streams[n];
        s.bytes.clear();
        s.pos = 0;
        // The DC streams are always expected. A ring stream is left out if the factor doesn't need
        // it or its offset is 0, and its old bytes are cleared either way.
        s.present = n < last && (n < 3 || header.streamOffset[n] != 0);
        if (!s.present) continue;
        const int64_t at = header.streamOffset[n];
        const uint32_t length = header.decodedLength[n];
        // Each symbol takes at least one bit of what follows the stream's start.
        if (at < 0 || at > size || length > static_cast<uint64_t>(size - at) * 8) RaiseRange("DecodeOldMJPEGStreams");
        const int table = kTableOfStream[n];
        // The tree is rebuilt only when the table changes, so the DC streams build it once between
        // them.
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

// Fills dc with six values a macroblock, four of luminance and then U and V; the V value of
// macroblock 2 is dc[17]. Chroma is decoded one value at a time because its places lie six apart.
// A ring that is skipped or absent leaves its array in the batch untouched.
void DecodeBatchCoefficients(OldMJPEGBatch& batch, OldMJPEGStream streams[6], int count, int factor) {
    // Luminance DC of the batch first (4 per macroblock), then U, then V.
    DecodeDCDeltas(batch.lum.data(), streams[0], batch.predictor[0], 4 * count);
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) batch.dc[size_t(6 * i + k)] = batch.lum[size_t(4 * i + k)];
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < count; ++i)
            DecodeDCDeltas(&batch.dc[size_t(6 * i + 4 + c)], streams[1 + c], batch.predictor[1 + c], 1);
    const int rings = RingsFor(factor);
    // Six blocks a macroblock, with 3, 12 and 48 values a block in the three rings, make 18, 72
    // and 288.
    if (rings >= 1 && streams[3].present) DecodeRingRuns(batch.ring1.data(), streams[3], 18 * count);
    if (rings >= 2 && streams[4].present) DecodeRingRuns(batch.ring2.data(), streams[4], 72 * count);
    if (rings >= 3 && streams[5].present) DecodeRing3Runs(batch.ring3.data(), streams[5], 288 * count);
}

namespace {
// Quantizers carry 6 fraction bits, and 32 is half a unit for rounding: 5 with q = 100 gives 532
// >> 6 = 8.
inline int16_t Dequant(int16_t v, int16_t q) { return static_cast<int16_t>((int32_t{v} * q + 32) >> 6); }
}  // namespace

// Writes one full block, 1 + 3 + 12 + 48 = 64 values, and moves all four cursors to the next
// block. The quantizer is indexed by position in the block, not by place in the ring order. The
// block isn't cleared first, so the order table has to name each position once.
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

void PlaceAndDequantize4x4(int16_t block[64], const int16_t*& dc, const int16_t*& r1, const int16_t*& r2,
                           const int16_t q[64]) {
    // Only 16 values are placed, so the other 48 positions need clearing.
    std::memset(block, 0, 64 * sizeof(int16_t));
    const uint8_t* p = kOldMJPEGRingOrder;
    block[0] = Dequant(*dc++, q[0]);
    for (int j = 0; j < 3; ++j) block[p[1 + j]] = Dequant(r1[j], q[p[1 + j]]);
    for (int j = 0; j < 12; ++j) block[p[4 + j]] = Dequant(r2[j], q[p[4 + j]]);
    r1 += 3;
    r2 += 12;
}

// Places the first n values, counting the DC, so n = 1 uses no ring value and n = 4 uses all three
// of the block's first ring. The pointers are passed by value, so the caller has to advance them.
void PlaceAndDequantizeFirst(int16_t block[64], int n, const int16_t* dc, const int16_t* r1, const int16_t q[64]) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    block[0] = Dequant(*dc, q[0]);
    for (int j = 1; j < n; ++j) block[kOldMJPEGRingOrder[j]] = Dequant(r1[j - 1], q[kOldMJPEGRingOrder[j]]);
}

}  // namespace kwlib

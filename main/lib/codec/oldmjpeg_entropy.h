// Entropy decoding of the legacy block codec (video formats 0 and 4): the payload header, the
// transmitted symbol-weight tables, the Huffman tree rebuilt from them, the bit reader, the
// three value codes and the batch decoding of DC and ring values with placement and
// dequantisation.
//
// Every offset, length and count comes from outside, so each reader is bounded by the bytes it
// was given and by the count it was asked for; a payload that breaks a bound raises
// CException "Invalid range" instead of reading or writing past it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kwlib {

inline constexpr const char* kOldMJPEGSource = "main/target/windll/codec/oldmjpeg_entropy";

// The 112 bytes at the start of a legacy payload (little-endian); offsets count from its
// first byte. Streams: 0-2 DC of Y, U, V; 3-5 rings 1-3 (offset 0 = absent).
struct OldMJPEGPayloadHeader {
    static constexpr int kSize = 112;
    int32_t version = 0;
    int32_t streamOffset[6] = {};
    uint32_t decodedLength[6] = {};
    int32_t tableOffset[4] = {};
    uint32_t layerSize[4] = {};
    int32_t batchSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    int16_t quantMode = 0;
    int16_t quality = 0;

    // "Invalid range" when fewer than kSize bytes are given.
    static OldMJPEGPayloadHeader Read(const uint8_t* payload, int64_t size);
    void Write(uint8_t* bytes) const;
};

// Unpacks one serialised weight table from `size` bytes into 256 weights.
void ReadWeightTable(uint16_t weights[256], const uint8_t* table, int64_t size);
// Expands the zero-run code (escape 128) of `size` input bytes into exactly `outLength` bytes;
// returns the number of input bytes used.
int64_t UnpackZeroRuns(uint8_t* out, int outLength, const uint8_t* in, int64_t size, uint8_t escape = 128);

// Internal nodes 0..254 (node 0 the root), each (child for bit 0, child for bit 1); a child
// of 256 + s is the leaf of symbol s.
struct HuffmanTree {
    uint16_t node[256][2];
};
struct HuffmanHeapEntry {
    uint16_t node;
    uint32_t weight;
};
// Builds exactly the encoder's tree: its heap and tie rules are part of the format.
void BuildHuffmanTree(HuffmanTree& tree, HuffmanHeapEntry heap[257], const uint16_t weights[256]);
// Decodes `count` symbols of the stream of `size` bytes, bits least significant first.
void HuffmanDecodeBytes(uint8_t* out, const uint8_t* stream, int64_t size, uint32_t count, const HuffmanTree& tree);

// A decoded stream with its read position.
struct OldMJPEGStream {
    std::vector<uint8_t> bytes;
    std::size_t pos = 0;
    bool present = false;
};

// Value codes; each reads onward from the stream's position and fills exactly `count` values.
void DecodeDCDeltas(int16_t* out, OldMJPEGStream& s, int16_t& predictor, int count);
void DecodeRingRuns(int16_t* out, OldMJPEGStream& s, int count);
void DecodeRing3Runs(int16_t* out, OldMJPEGStream& s, int count);

// Decodes the streams that `factor` (1, 2, 4, 8) needs: 1-3 always, rings 1..(factor 1: 3,
// 2: 2, 4: 1, 8: none) when present. The payload header has been read from `payload`.
void DecodeOldMJPEGStreams(OldMJPEGStream streams[6], const OldMJPEGPayloadHeader& header, const uint8_t* payload,
                           int64_t size, int factor);

// Per-batch coefficient arrays for up to `capacity` macroblocks.
struct OldMJPEGBatch {
    std::vector<int16_t> dc, ring1, ring2, ring3;
    std::vector<int16_t> lum;   // the batch's luminance DC values in stream order
    int16_t predictor[3] = {};  // Y, U, V; carried across batches and rows
    explicit OldMJPEGBatch(int capacity)
        : dc(std::size_t(capacity) * 6), ring1(std::size_t(capacity) * 18), ring2(std::size_t(capacity) * 72),
          ring3(std::size_t(capacity) * 288), lum(std::size_t(capacity) * 4) {}
};
// Fills the arrays of `count` macroblocks with the values that `factor` uses; an absent ring
// leaves its array as it was (zeros).
void DecodeBatchCoefficients(OldMJPEGBatch& batch, OldMJPEGStream streams[6], int count, int factor);

// One block from its stored values, each (v x Q[p] + 32) >> 6 at ring position p; advances
// the four array positions by 1, 3, 12, 48.
void PlaceAndDequantize(int16_t block[64], const int16_t*& dc, const int16_t*& r1, const int16_t*& r2,
                        const int16_t*& r3, const int16_t q[64]);
// A dequantisation table as the vector placement reads it: `natural` as given, `gathered` in
// the order of its sources (ring 3's first 32 values, its last 16, ring 2, ring 1, DC).
struct OldMJPEGPlacement {
    alignas(64) int16_t natural[64];
    alignas(64) int16_t gathered[64];
    void Make(const int16_t q[64]);
};
// The same block as the form above, in AVX-512 where `wide`, else by the form above. The caller
// chooses once for many blocks: `wide` only where Avx512Allowed(TAvx512Extra::VL).
void PlaceAndDequantize(int16_t block[64], const int16_t*& dc, const int16_t*& r1, const int16_t*& r2,
                        const int16_t*& r3, const OldMJPEGPlacement& table, bool wide);
// DC and rings 1-2 only (the other 48 coefficients zero); advances by 1, 3, 12.
void PlaceAndDequantize4x4(int16_t block[64], const int16_t*& dc, const int16_t*& r1, const int16_t*& r2,
                           const int16_t q[64]);
// The first `n` stored values (1 or 4), the rest zero.
void PlaceAndDequantizeFirst(int16_t block[64], int n, const int16_t* dc, const int16_t* r1, const int16_t q[64]);

}  // namespace kwlib

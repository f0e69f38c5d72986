#pragma once
// Entropy coding of the block image codec: the three run-length coders that turn quantised
// coefficients into byte symbols, the Huffman code that encoder and decoder build alike from the
// transmitted counts (its heap order and ties are part of the format), the bit packer and reader,
// the table form that carries the counts, and the clamp of reconstructed samples.
//
// Every reader is bounded: it stops with -1 (or false) at the end of its input, at its output
// count and, for the table form, at its 480 plane bytes, never reading or writing beyond them.
#include <cstddef>
#include <cstdint>

namespace NCompress {

// Each encoder counts every byte it writes into `histogram` (256 counts), unless it is null, and
// returns the bytes written. A coder of many calls counts faster by passing null and giving each
// whole stream to CountSymbols. `out` must have room for the worst case, 3 bytes a value for DC
// differences, 4 for byte runs and 6 a value plus 4 a call for word runs: the coders store whole
// words, and the spare bytes of the last may lie past the bytes returned (within that room).
int EncodeDcDiffs(const int16_t* values, int n, int16_t& predictor, uint8_t* out, uint32_t* histogram);
int EncodeByteRuns(const int16_t* values, int n, uint8_t* out, uint32_t* histogram);
int EncodeWordRuns(const int16_t* values, int n, uint8_t* out, uint32_t* histogram);

// Each decoder produces exactly n values and returns the input bytes used, or -1 when the input
// ends first or a zero run would pass the n-th value.
long DecodeDcDiffs(const uint8_t* in, size_t size, int16_t& predictor, int n, int16_t* out);
long DecodeByteRuns(const uint8_t* in, size_t size, int n, int16_t* out);
long DecodeWordRuns(const uint8_t* in, size_t size, int n, int16_t* out);

// Binary min-heap of {node, weight}, 1-based, at most 256 entries.
struct THuffmanHeap {
  struct TEntry {
    uint32_t node, weight;
  };
  uint32_t count = 0;
  TEntry entry[257];
};
bool HeapPush(THuffmanHeap& heap, THuffmanHeap::TEntry entry);
bool HeapPop(THuffmanHeap& heap, THuffmanHeap::TEntry& entry);

// Leaves are nodes 256..511 (symbol + 256); internal nodes 0..n-2 with 0 the root. Bit 2 marks an
// unused leaf.
struct THuffmanEncodeTree {
  uint8_t parent[512];
  uint8_t bit[512];
};
// Internal nodes' children for bit 0 and bit 1; a child of 256 or more is the leaf of child - 256.
struct THuffmanDecodeTree {
  uint16_t child[256][2];
};
// Length 0 marks an unused symbol; the code's bit 0 goes first on the wire.
struct THuffmanCode {
  uint16_t length[256];
  uint16_t code[256];
};

// The count table of a round: 0 stays 0, else max(1, count >> shift). Returns the sum; `max` gets
// the largest entry.
uint32_t ShiftCounts(int shift, const uint32_t* counts32, uint16_t* counts, uint16_t& max);
void BuildHuffmanTree(const uint16_t* counts, THuffmanEncodeTree& tree);
// False when some code would be longer than 16 bits.
bool AssignHuffmanCodes(const uint16_t* counts, const THuffmanEncodeTree& tree, THuffmanCode& code);
void BuildHuffmanDecodeTree(const uint16_t* counts, THuffmanDecodeTree& tree);
// From a histogram: scales a maximum above 20000 down, then shifts until every code fits 16 bits.
// Fills the count table to store and the code; returns the bit length of the largest count.
int BuildHuffmanCode(const uint32_t* histogram, uint16_t* counts, THuffmanCode& code);

// Adds the n symbols to `histogram`.
void CountSymbols(const uint8_t* symbols, size_t n, uint32_t* histogram);

// Bytes PackHuffmanBits takes for symbols with this histogram: align4(2 x words) + 4.
size_t PackedHuffmanBytes(const uint32_t* histogram, const THuffmanCode& code);
// Packs into 16-bit little-endian words, first bit in bit 0; fills the padding with zeros.
size_t PackHuffmanBits(const uint8_t* symbols, size_t n, const THuffmanCode& code, uint8_t* out);
// Walks n symbols out of `size` bytes; false when a walk runs past the input.
bool DecodeHuffmanSymbols(const uint8_t* in, size_t size, const THuffmanDecodeTree& tree, size_t n, uint8_t* out);

// The table form: 16 direct counts, then 16 bit planes of the other 240, zero-run coded.
inline constexpr size_t kMaxHuffmanTableBytes = 32 + 2 * 480;
size_t WriteHuffmanTable(const uint16_t* counts, uint8_t* out);
// Bytes used, or -1 when the input ends before the 480 plane bytes or a run passes them.
long ReadHuffmanTable(const uint8_t* in, size_t size, uint16_t* counts);

// The 384 values of a reconstructed macroblock to bytes: min(max(v + 128, 0), 255).
void ClampMacroblock(const int16_t* values, uint8_t* out);
// The same one value at a time: the vector form's reference.
void ClampMacroblockPlain(const int16_t* values, uint8_t* out);

} // namespace NCompress

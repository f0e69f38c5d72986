#pragma once
// Quantisation of the block image codec: the quality tables made from the two example tables of
// the JPEG standard, the encoder's reciprocal tables, the decoder's step tables and the quantiser
// that splits a macroblock's coefficients into the four bands of the stream.
#include <cstdint>

namespace NCompress {

// The 14 quality points of the stored tables.
inline constexpr int kQualityPointCount = 14;
extern const int kQualityPoints[kQualityPointCount];

// The JPEG example tables (luminance, chrominance) in natural order, the base of table mode 0.
const int16_t* BaseLumaTable();
const int16_t* BaseChromaTable();

// The stored table k (0..13) of each set.
const int16_t* LumaTableZigzag(int k);
const int16_t* ChromaTableZigzag(int k);
const int16_t* LumaTable(int k);
const int16_t* ChromaTable(int k);

// The two tables around the quality (clamped to 1..99) and the weight of the lower one.
float PickLumaTablesZigzag(int quality, const int16_t** low, const int16_t** high);
float PickChromaTablesZigzag(int quality, const int16_t** low, const int16_t** high);
float PickLumaTables(int quality, const int16_t** low, const int16_t** high);
float PickChromaTables(int quality, const int16_t** low, const int16_t** high);

// A step table x 64 (T64) between two tables; rounding mode below 2 adds half a step before
// scaling, 2 or more rounds the scaled value. Both are stream formats.
void InterpolateQuantTable(const int16_t* low, const int16_t* high, float weight, int roundingMode, int16_t* out);
// Each T64 replaced by its reciprocal trunc(2097088 / T64 + 0.5); in and out may be the same.
void ReciprocalQuantTable(const int16_t* in, int16_t* out);
// The T64 table of table mode 0: the base table scaled for the quality, limited to 64..16320.
void ScaleQuantTable(int quality, const int16_t* base, int16_t* out);

enum class TQuantSet { LumaZigzag, ChromaZigzag, Luma, Chroma };
// Decoder T64 table of one set.
void MakeDecoderQuantTable(TQuantSet set, int quality, int16_t* out, int roundingMode);
// Encoder reciprocal tables, natural order.
void MakeEncoderLumaQuantTable(int quality, int16_t* out, int roundingMode);
void MakeEncoderChromaQuantTable(int quality, int16_t* out, int roundingMode);
// Exported: the two encoder reciprocal tables of a quality.
void SetQuantTables(int16_t* luminance, int16_t* chrominance, int quality, int roundingMode);

// Coefficient indexes of layers 2, 3 and 4 in stream order.
extern const uint8_t kLayer2Order[3];
extern const uint8_t kLayer3Order[12];
extern const uint8_t kLayer4Order[48];

// A block's 64 coefficients (natural order) in band order (DC, then layers 2, 3 and 4 in stream
// order), and back.
void ToBandOrder(const int16_t* coefficients, int16_t* bands);
void FromBandOrder(const int16_t* bands, int16_t* coefficients);

// The decoder's dequantisation of a block: (x T64 + 32) >> 6 kept to 16 bits, as the stream's
// decoders always have (large values wrap). `in` may be `out`. The plain form is the vector one's
// reference.
void DequantizeBlock(const int16_t* in, const int16_t* steps, int16_t* out);
void DequantizeBlockPlain(const int16_t* in, const int16_t* steps, int16_t* out);

// Band cursors of a macroblock group; QuantizeMacroblock advances them by 6, 18, 72 and 288.
struct TBandCursors {
  int16_t* dc;
  int16_t* layer2;
  int16_t* layer3;
  int16_t* layer4;
};

// Quantises six transformed blocks (blocks 0-3 with the luminance table, 4-5 with the chrominance
// one), rounding halves towards plus infinity, and appends them to the bands.
void QuantizeMacroblock(const int16_t blocks[6][64], const int16_t* lumaR, const int16_t* chromaR, TBandCursors& cursors);

} // namespace NCompress

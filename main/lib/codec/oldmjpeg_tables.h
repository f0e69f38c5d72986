// Tables of the legacy block codec (video formats 0 and 4): the ring scan order of the 64
// coefficients, the dequantisation tables of both quantisation modes, and the level shift of a
// decoded macroblock.
//
// Dequantisation tables hold 64 signed 16-bit values in natural block order, in units of 1/64
// of a quantiser step. Their arithmetic (80-bit extended floating point, truncation, the odd
// limits of mode 0) is part of the format: encoders made their streams against it.
#pragma once
#include <cstdint>

namespace kwlib {

// Block positions (8 x row + column) in stored order: DC, ring 1 (3), ring 2 (12), ring 3 (48).
extern const uint8_t kOldMJPEGRingOrder[64];
// ITU-T T.81 Annex K base tables, natural order.
extern const uint8_t kAnnexKLuminance[64];
extern const uint8_t kAnnexKChrominance[64];
// Natural position of the i-th coefficient in zig-zag sequence.
extern const uint8_t kZigZagToNatural[64];

// The 14 qualities of the stored quantisation sets.
inline constexpr int kStoredQualityCount = 14;
extern const int kStoredQualities[kStoredQualityCount];

enum class QuantSet { A, B, C, D };  // A, C luminance; B, D chrominance; A, B in zig-zag order
// Stored table `index` (0..13) of a set.
const uint8_t* StoredQuantTable(QuantSet set, int index);

// Mode 0: Annex K scaled by quality. One form per component.
void MakeStandardQuantTable(int16_t table[64], int quality, bool chrominance);
// Mode 1: lower and upper stored table (indices) and the weight x of the lower one.
void SelectQuantTablePair(int quality, int& lower, int& upper, long double& x);
void InterpolateQuantTable(int16_t table[64], QuantSet set, int quality, int version);

// 384 transformed samples of a macroblock -> 384 bytes, each + 128 limited to 0..255.
void LevelShiftMacroblock(uint8_t out[384], const int16_t samples[384]);

}  // namespace kwlib

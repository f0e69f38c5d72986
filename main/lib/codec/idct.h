// Fixed-point 8x8 inverse DCT of the legacy block codec: a row pass with one cosine table per
// pair of rows and per-row rounding constants, then a column pass in saturating 16-bit lanes.
//
// The integer steps are the definition of the transform: every build, scalar or vectorised,
// must decode a stored frame to the same samples, so the forms here agree bit for bit.
#pragma once
#include <cstdint>

namespace kwlib {

// Transforms 64 coefficients (row-major, index 8 x row + column) in place into samples centred
// on 0 (-512..511). Uses the widest form that the CPU and the image layer's CPU limit
// (ConvertCpuLimit) allow.
void idct8x8(int16_t* block);
// The form idct8x8 uses now, for a caller that transforms many blocks under one choice.
using TIdct8x8 = void (*)(int16_t* block);
TIdct8x8 ChosenIdct8x8();
// The transform itself, SSE2.
void idct8x8_mmx(int16_t* block);
// The row pass four rows at a time (AVX-512), the column pass as above; only where the CPU has
// AVX-512.
void idct8x8_avx512(int16_t* block);
// The same transform in plain integer code.
void idct8x8_scalar(int16_t* block);

}  // namespace kwlib

#pragma once
// The 8x8 transforms of the block image codec on blocks of 64 signed 16-bit values, index
// 8 x row + column with the row the vertical frequency. Both forward paths are the same fixed-point
// method: the default path's coefficients are within 1 of the exact DCT; the older path (streams of
// processors without SSE2) leaves -2 at indexes 24 and 40 of every flat block. The default forward
// path and the inverse run as SSE2 vectors where the processor is x86-64.
#include <cstdint>

namespace NCompress {

using TBlockTransform = void (*)(int16_t* block);

// In place; level-shifted samples in, coefficients with the JPEG normalisation out.
void ForwardTransformSSE2(int16_t* block);
void ForwardTransformMMX(int16_t* block);
// In place; coefficients in, level-shifted samples out (within 1 of the exact inverse).
void InverseTransform(int16_t* block);
// The default forward path and the inverse one lane at a time: the same bytes as the vector forms
// above (their reference).
void ForwardTransformPlain(int16_t* block);
void InverseTransformPlain(int16_t* block);
// The selected forward path on `count` blocks after each other, in place: two at a time where the
// default path is selected and the processor has AVX2, with the same bytes.
void ForwardTransformBlocks(int16_t* blocks, int count);
// Two blocks of 64 coefficients after each other, dequantised with one step table (DequantizeBlock)
// and inverse-transformed, in place or into `out`: the bytes of those two calls on each block, two
// blocks a time where the processor has AVX2. The Plain form is the reference.
void DequantizeInverseTransformPair(const int16_t* in, const int16_t* steps, int16_t* out);
void DequantizeInverseTransformPairPlain(const int16_t* in, const int16_t* steps, int16_t* out);
// What InverseTransform gives for a block whose only non-zero coefficient is F(0,0) = dc, cheaply.
void InverseTransformDcOnly(int16_t dc, int16_t* block);

// The codec's transform slots, set by InitBlockCodec at library start.
TBlockTransform ForwardTransform();
TBlockTransform InverseTransformSlot();
// Selects the older forward path (true) or the default one; returns the previous choice.
bool UseOlderForwardTransform(bool older);

bool InitBlockCodec();
bool DoneBlockCodec();
bool IsBlockCodecInitialized();

} // namespace NCompress

/* KWLib-6: the exported integer 8x8 inverse DCT.
 *
 * Portable integer code (multiplications only in the Q10 scale step, additions, arithmetic
 * shifts), so every processor gives the same samples; the name is kept for the callers that bind
 * it. Within one unit of the exact JPEG inverse DCT.
 */
#ifndef KWLIB_IDCT_API_H
#define KWLIB_IDCT_API_H

#include <stdint.h>

#include "main/target/windll/base_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 64 dequantised coefficients (index 8 x row + column) in, 64 spatial values out, in place,
 * before the level shift of 128 and without clamping. */
KWLIB_API void idct8x8_mmx(int16_t* block);

#ifdef __cplusplus
}
#endif

#endif /* KWLIB_IDCT_API_H */

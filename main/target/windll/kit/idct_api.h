/* KWLib-6: the exported integer 8x8 inverse DCT.
 *
 * Portable integer code (multiplications only in the Q10 scale step, additions, arithmetic
 * shifts), so every processor gives the same samples; the name is kept for the callers that bind
 * it. Its steps are fixed (callers depend on the exact output), and so is its accuracy against
 * the exact JPEG inverse DCT: for coefficients in -1024..1023 every output lies within 2.3 of
 * the exact value (at most 1.78 from the shift-and-add stand-ins for the cosines at full-range
 * input, plus 0.51 from the rounding term and the truncating shifts). Random full-range blocks
 * come within 1.22, about 1 output in 28,000 at 1.0 or more; blocks sought out come to 1.9.
 * Quantised picture data (mostly small coefficients) stays within one unit.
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

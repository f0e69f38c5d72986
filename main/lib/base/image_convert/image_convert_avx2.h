// AVX2 form of the macroblock image to RGB: two registers per row pair, the block's left and
// right 8 columns (image_convert_pairs.h), chosen at run time.
#pragma once

#if defined(__x86_64__)
#define KWLIB_CONVERT_AVX2 1

#include "main/lib/base/image_convert/image_convert_pairs.h"
#include "main/lib/base/kwimage_impl.h"

namespace kwlib::convert::avx2 {

// PREFETCHW runs as a no-op on the few AVX2 processors without it.
#define KWLIB_PAIR_TARGET "avx2,prfchw"
#define KWLIB_PAIR_FN __attribute__((target(KWLIB_PAIR_TARGET), always_inline)) inline
#define KWLIB_PAIR_OP(x) _mm256_##x

using V = __m256i;

KWLIB_PAIR_FN V Table(const pairs::TPairTable& table, int j) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(table.b + 32 * j));
}
KWLIB_PAIR_FN V Broadcast(__m128i v) { return _mm256_broadcastsi128_si256(v); }
KWLIB_PAIR_FN V LumaSource(__m128i left, __m128i right, int j) { return Broadcast(j == 0 ? left : right); }
KWLIB_PAIR_FN void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
KWLIB_PAIR_FN void StoreStreamed(uint8_t* p, V v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }

#include "main/lib/base/image_convert/image_convert_pairs_body.h"

}  // namespace kwlib::convert::avx2

#endif

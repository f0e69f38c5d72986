// AVX-512 form of the macroblock image to RGB: one register per row pair
// (image_convert_pairs.h), chosen at run time.
#pragma once

#if defined(__x86_64__)
#define KWLIB_CONVERT_AVX512 1

#include "main/lib/base/image_convert/image_convert_pairs.h"
#include "main/lib/base/kwimage_impl.h"

namespace kwlib::convert::avx512 {

// The body header included below is built from these macros, V and the helpers, so they must
// precede it.
#define KWLIB_PAIR_TARGET "avx512f,avx512bw,prfchw"
#define KWLIB_PAIR_FN __attribute__((target(KWLIB_PAIR_TARGET), always_inline)) inline
#define KWLIB_PAIR_OP(x) _mm512_##x

using V = __m512i;

// One register holds all 64 table bytes, so the index is ignored; the load needs table.b 64-byte
// aligned.
KWLIB_PAIR_FN V Table(const pairs::TPairTable& table, int) { return _mm512_load_si512(static_cast<const void*>(table.b)); }
KWLIB_PAIR_FN V Broadcast(__m128i v) { return _mm512_maskz_broadcast_i32x4(0xFFFF, v); }
// Mask 0xFF00 picks dwords 8 to 15, so the 128-bit lanes become left, left, right, right.
KWLIB_PAIR_FN V LumaSource(__m128i left, __m128i right, int) {
    return _mm512_mask_broadcast_i32x4(Broadcast(left), 0xFF00, right);
}
KWLIB_PAIR_FN void Store(uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
// Faults unless p is 64-byte aligned; streamed stores are weakly ordered until a fence.
KWLIB_PAIR_FN void StoreStreamed(uint8_t* p, V v) { _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v); }

#include "main/lib/base/image_convert/image_convert_pairs_body.h"

}  // namespace kwlib::convert::avx512

#endif

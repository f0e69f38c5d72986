// Arithmetic on times and intervals that come from outside (a host's frame times): sums,
// differences and products saturate at the ends of the 64-bit range instead of overflowing.
#pragma once

#include <cstdint>

namespace kwlib {

inline constexpr int64_t SaturatingAdd(int64_t a, int64_t b) noexcept {
    int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

inline constexpr int64_t SaturatingSub(int64_t a, int64_t b) noexcept {
    int64_t r = 0;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

inline constexpr int64_t SaturatingMul(int64_t a, int64_t b) noexcept {
    int64_t r = 0;
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}

}  // namespace kwlib

#pragma once
// The runtime's integer rounding and division, for code whose results are fixed to them:
// Round takes halves to the even integer (banker's rounding), Trunc cuts toward zero, and div/mod
// truncate toward zero (the remainder takes the sign of the dividend). None depends on the
// floating-point unit's rounding mode.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kw {

// The nearest integer, halves to the even one: 0.5 -> 0, 1.5 -> 2, -2.5 -> -2. A value outside
// the 64-bit range (or NaN) gives the range's edge (NaN: 0), never undefined behaviour.
inline int64_t RoundHalfEven(double AValue) {
    if (std::isnan(AValue)) return 0;
    const double floorValue = std::floor(AValue);
    const double diff = AValue - floorValue;
    double r = floorValue;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(floorValue, 2.0) != 0.0)) r = floorValue + 1.0;
    if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// The same into 32 bits, clamped to the 32-bit range.
inline int32_t RoundHalfEven32(double AValue) {
    const int64_t r = RoundHalfEven(AValue);
    if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (r < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

// Toward zero, clamped to the 32-bit range (NaN: 0).
inline int32_t Trunc32(double AValue) {
    if (std::isnan(AValue)) return 0;
    if (AValue >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (AValue <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(AValue);
}

// Integer division and remainder as the runtime's div and mod: truncating, -7 div 2 = -3 and
// -7 mod 2 = -1. A zero divisor gives 0 (the runtime raises; callers here divide by sizes they
// checked), and the one overflowing quotient (minimum div -1) wraps as the processor's would.
template <class T>
constexpr T DelphiDiv(T A, T B) {
    static_assert(std::is_integral_v<T> && std::is_signed_v<T>, "the runtime's div of signed integers");
    if (B == 0) return 0;
    if (B == T(-1)) return static_cast<T>(T(0) - static_cast<std::make_unsigned_t<T>>(A));
    return A / B;
}
template <class T>
constexpr T DelphiMod(T A, T B) {
    static_assert(std::is_integral_v<T> && std::is_signed_v<T>, "the runtime's mod of signed integers");
    if (B == 0 || B == T(-1)) return 0;
    return A % B;
}

}  // namespace kw

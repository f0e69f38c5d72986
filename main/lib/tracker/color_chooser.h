// The colour the tracker gives a figure: one of eleven basic colours, one bit each of a 16-bit
// value. The names are the ones the tracker has always reported ("magneta", "braun").
#pragma once

#include <cstdint>

namespace kwlib {

class CRecColor {
public:
    static constexpr int32_t kUnknownIndex = 11;

    constexpr CRecColor() noexcept = default;
    constexpr explicit CRecColor(uint16_t v) noexcept : value(v) {}

    // "unknown" for a value that is not exactly one of the eleven bits.
    const char* GetName() const noexcept;
    // 0..10, or 11 for an unknown value.
    int32_t GetIndex() const noexcept;
    // The external code: the value, except magenta (11); 0 for an unknown value.
    int32_t GetCode() const noexcept;

    uint16_t value = 0;
};

}  // namespace kwlib

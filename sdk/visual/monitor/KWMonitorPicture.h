#pragma once
// A picture read back from a monitor or the control.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kw::visual {

// B, G, R, A bytes as 32-bit values, rows top down.
struct TKWMonitorPicture {
    int32_t Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
    uint32_t At(int32_t x, int32_t y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
};

}  // namespace kw::visual

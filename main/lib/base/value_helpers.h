// Small value records the analytics code shares: a float rectangle given by two corners, and
// the plate reader's affine sampler between a local frame and the image, in 16.16 fixed point.
#pragma once

#include <cstdint>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/geometry/geometry.h"

namespace kwlib {

struct CFloatRect {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;

    // "X0", "Y0", "X1", "Y1" as doubles, in this order.
    CData ToCData() const;
    TCPoint<float> GetCenter() const noexcept;
};

// A local point L stands for imageOrigin + (L.x - localOrigin.x) axisX + (L.y - localOrigin.y)
// axisY; every value is 16.16 fixed point (65536 = 1.0).
class CAffineSampler {
public:
    static constexpr int32_t kOne = 65536;

    CAffineSampler() = default;

    void SetOrigins(const TCPoint<int32_t>& local, const TCPoint<int32_t>& image) noexcept {
        localOrigin = local;
        imageOrigin = image;
    }
    void SetAxes(const TCPoint<int32_t>& x, const TCPoint<int32_t>& y) noexcept {
        axisX = x;
        axisY = y;
    }
    // A null pointer is skipped.
    void GetOrigins(TCPoint<int32_t>* local, TCPoint<int32_t>* image) const noexcept;
    void GetAxes(TCPoint<int32_t>& first, TCPoint<int32_t>& second) const noexcept;
    // Rounds toward minus infinity.
    void MapToImage(TCPoint<int32_t>& out, const TCPoint<int32_t>& local) const noexcept;
    // Truncates the whole sum toward zero. A singular matrix maps every point to the local
    // origin; results beyond 32 bits saturate.
    void MapFromImage(TCPoint<int32_t>& out, const TCPoint<int32_t>& image) const noexcept;

private:
    TCPoint<int32_t> axisX{kOne, 0};
    TCPoint<int32_t> axisY{0, kOne};
    TCPoint<int32_t> imageOrigin;
    TCPoint<int32_t> localOrigin;
};

}  // namespace kwlib

#include "main/lib/base/value_helpers.h"

namespace kwlib {

CData CFloatRect::ToCData() const {
    CData data;
    data.Add(tk::X0, static_cast<double>(x0));
    data.Add(tk::Y0, static_cast<double>(y0));
    data.Add(tk::X1, static_cast<double>(x1));
    data.Add(tk::Y1, static_cast<double>(y1));
    return data;
}

TCPoint<float> CFloatRect::GetCenter() const noexcept {
    return {static_cast<float>((static_cast<double>(x0) + x1) * 0.5),
            static_cast<float>((static_cast<double>(y0) + y1) * 0.5)};
}

void CAffineSampler::GetOrigins(TCPoint<int32_t>* local, TCPoint<int32_t>* image) const noexcept {
    if (local) *local = localOrigin;
    if (image) *image = imageOrigin;
}

void CAffineSampler::GetAxes(TCPoint<int32_t>& first, TCPoint<int32_t>& second) const noexcept {
    first = axisX;
    second = axisY;
}

void CAffineSampler::MapToImage(TCPoint<int32_t>& out, const TCPoint<int32_t>& local) const noexcept {
    const int64_t dx = static_cast<int32_t>(static_cast<uint32_t>(local.x) - static_cast<uint32_t>(localOrigin.x));
    const int64_t dy = static_cast<int32_t>(static_cast<uint32_t>(local.y) - static_cast<uint32_t>(localOrigin.y));
    // Two products of 32-bit values can exceed 63 bits together; the shift floors.
    const __int128 sx = static_cast<__int128>(dx) * axisX.x + static_cast<__int128>(dy) * axisY.x;
    const __int128 sy = static_cast<__int128>(dx) * axisX.y + static_cast<__int128>(dy) * axisY.y;
    out.x = static_cast<int32_t>(static_cast<uint32_t>(imageOrigin.x) + static_cast<uint32_t>(sx >> 16));
    out.y = static_cast<int32_t>(static_cast<uint32_t>(imageOrigin.y) + static_cast<uint32_t>(sy >> 16));
}

void CAffineSampler::MapFromImage(TCPoint<int32_t>& out, const TCPoint<int32_t>& image) const noexcept {
    using Real = long double;
    const Real xx = Real(axisX.x) / kOne, xy = Real(axisX.y) / kOne;
    const Real yx = Real(axisY.x) / kOne, yy = Real(axisY.y) / kOne;
    const Real det = xx * yy - xy * yx;
    if (det == 0) {
        out = localOrigin;
        return;
    }
    const Real inv = 1 / det;
    const Real dx = static_cast<int32_t>(static_cast<uint32_t>(image.x) - static_cast<uint32_t>(imageOrigin.x));
    const Real dy = static_cast<int32_t>(static_cast<uint32_t>(image.y) - static_cast<uint32_t>(imageOrigin.y));
    out.x = SaturatingTrunc(localOrigin.x + yy * inv * dx - yx * inv * dy);
    out.y = SaturatingTrunc(localOrigin.y - xy * inv * dx + xx * inv * dy);
}

}  // namespace kwlib

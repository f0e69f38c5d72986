#include "main/target/windll/imgproc_api.h"

#include <algorithm>
#include <vector>

#include "main/lib/base/export_frame.h"
#include "main/lib/calib/triangulation.h"
#include "main/lib/base/pixel_format.h"
#include "main/target/windll/scale_down_factor.h"

namespace {

constexpr const char* kSourceFile = "main/target/windll/imgproc_api";
constexpr int64_t kVirtualSpan = 16384;

// 64-bit intermediates: the products of large sizes do not overflow, and every result that
// fits in 32 bits is the 32-bit formula's.
int32_t ToPixel(int32_t virtualValue, int32_t size) {
    if (size <= 0) return 0;
    return static_cast<int32_t>((int64_t{virtualValue} * size + kVirtualSpan / 2) / kVirtualSpan);
}

int32_t ToVirtual(int32_t pixel, int32_t size) {
    if (size <= 0) return 0;
    return static_cast<int32_t>((int64_t{pixel} * kVirtualSpan + size / 2) / size);
}

kwlib::CTriangulation& Triangulation(kwlib_triangulation handle) {
    if (!handle) KWLIB_RAISE(kwlib::CException, kSourceFile, "Triangulation", kwlib::kMsgNullPointer);
    return *reinterpret_cast<kwlib::CTriangulation*>(handle);
}

void CheckValues(const void* values, int32_t valueCount) {
    if (valueCount < 0 || (valueCount > 0 && !values))
        KWLIB_RAISE(kwlib::CException, kSourceFile, "Triangulation", kwlib::kMsgInvalidRange);
}

}  // namespace

extern "C" {

int32_t kwlib_getPixelXByVirtualX(int32_t virtualX, int32_t width) { return ToPixel(virtualX, width); }
int32_t kwlib_getPixelYByVirtualY(int32_t virtualY, int32_t height) { return ToPixel(virtualY, height); }
int32_t kwlib_getVirtualXByPixelX(int32_t pixelX, int32_t width) { return ToVirtual(pixelX, width); }
int32_t kwlib_getVirtualYByPixelY(int32_t pixelY, int32_t height) { return ToVirtual(pixelY, height); }

int32_t kwlib_getScaleDownByPixel1(int32_t target, int32_t dx, int32_t dy) {
    kwlib::CFpuGuard guard;
    return dx >= dy ? kwlib::ScaleDownFactor(target, dx, dy) : kwlib::ScaleDownFactor(target, dy, dx);
}

int32_t kwlib_getScaleDownByPixel3(int32_t target, int32_t pixelFormat, int32_t dx, int32_t dy) {
    return kwlib::ExportFrame("kwlib_getScaleDownByPixel3", kSourceFile, __LINE__, 0, [=] {
        const int sw = kwlib::GetSampleDx(pixelFormat);  // "Invalid range" above 9
        const int sh = kwlib::GetSampleDy(pixelFormat);
        if (sw <= 0 || sh <= 0 || dx % sw != 0 || dy % sh != 0) return 0;
        return kwlib::ScaleDownFactorInSamples(target, dx, dy, dx / sw, dy / sh, sw, sh);
    });
}

kwlib_triangulation kwlib_triangulation_create(void) {
    return kwlib::ExportFrame("kwlib_triangulation_create", kSourceFile, __LINE__, kwlib_triangulation{nullptr}, [] {
        return reinterpret_cast<kwlib_triangulation>(new kwlib::CTriangulation);
    });
}

void kwlib_triangulation_init(kwlib_triangulation handle, int32_t left, int32_t top, int32_t right, int32_t bottom,
                              int32_t valueCount) {
    kwlib::ExportFrameVoid("kwlib_triangulation_init", kSourceFile, __LINE__,
                           [=] { Triangulation(handle).Init(left, top, right, bottom, valueCount); });
}

void kwlib_triangulation_addPoint(kwlib_triangulation handle, int32_t x, int32_t y, const float* values,
                                  int32_t valueCount) {
    kwlib::ExportFrameVoid("kwlib_triangulation_addPoint", kSourceFile, __LINE__, [=] {
        kwlib::CTriangulation& t = Triangulation(handle);
        CheckValues(values, valueCount);
        t.AddPoint(kwlib::CPoint{x, y}, std::vector<float>(values, values + valueCount));
    });
}

void kwlib_triangulation_finalize(kwlib_triangulation handle) {
    kwlib::ExportFrameVoid("kwlib_triangulation_finalize", kSourceFile, __LINE__, [=] { Triangulation(handle).Finalize(); });
}

void kwlib_triangulation_estimate(kwlib_triangulation handle, float* values, int32_t valueCount, int32_t x, int32_t y) {
    kwlib::ExportFrameVoid("kwlib_triangulation_estimate", kSourceFile, __LINE__, [=] {
        kwlib::CTriangulation& t = Triangulation(handle);
        CheckValues(values, valueCount);
        const std::vector<float> estimate = t.Estimate(kwlib::CPoint{x, y});
        if (estimate.size() < static_cast<std::size_t>(valueCount))
            std::fill(values, values + valueCount, 0.0f);
        else
            std::copy(estimate.begin(), estimate.begin() + valueCount, values);
    });
}

void kwlib_triangulation_destroy(kwlib_triangulation handle) {
    kwlib::ExportFrameVoid("kwlib_triangulation_destroy", kSourceFile, __LINE__,
                           [=] { delete reinterpret_cast<kwlib::CTriangulation*>(handle); });
}

}  // extern "C"

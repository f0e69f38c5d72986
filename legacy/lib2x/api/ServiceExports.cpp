/*
 * Converts between pixel and virtual coordinates, picks scale-down factors, and drives
 * triangulation and simple-motion objects through handles the host creates and destroys. The
 * conversions and scale-down calls run outside Guarded, so their refusals leave as the library's
 * own exception; the handle calls turn theirs into the raised record. A triangulation takes Init,
 * then its points, then Finalize, then estimates.
 */
#include "legacy/lib2x/api/ServiceExports.h"

#include <algorithm>
#include <vector>

#include "legacy/lib2x/api/Guard.h"
#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/codec/VideoCodec.h"
#include "main/lib/base/pixel_format.h"

namespace ynq {
namespace {

constexpr const char* kSource = "service_exports";
constexpr int32_t kVirtualSpan = 16384;

[[noreturn]] void Raise(const char* text, int line) { Refuse(text, kSource, line); }

// The products wrap at 32 bits as the library always computed them, without the undefined
// behaviour of a signed overflow; a size below 1 would divide by zero or flip the rounding.
int32_t Wrapped(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// Rounds to nearest for non-negative input by adding half the divisor: pixel 320 of 640 gives
// (5242880 + 320) / 640 = 8192. The product leaves the 32-bit range from pixel 131072 up, where it
// wraps.
int32_t ToVirtual(int32_t pixel, int32_t size) {
  if (size < 1)
    Raise("Invalid range", __LINE__);
  return Wrapped(int64_t{Wrapped(int64_t{pixel} * kVirtualSpan)} + size / 2) / size;
}

// Inverse of ToVirtual with the same rounding: 8192 at size 640 gives (5242880 + 8192) / 16384 =
// 320.
int32_t ToPixel(int32_t value, int32_t size) {
  if (size < 1)
    Raise("Invalid range", __LINE__);
  return Wrapped(int64_t{Wrapped(int64_t{value} * size)} + kVirtualSpan / 2) / kVirtualSpan;
}

// Must run before a pointer range is built from the array: a negative count would put its end
// before its start. Null is accepted only with a count of 0.
void CheckValues(const float* values, int count) {
  if (count < 0 || (count > 0 && !values))
    Raise("Invalid range", __LINE__);
}

} // namespace

int D_GetVirtualXByPixelX(int pixel, int size) { return ToVirtual(pixel, size); }
int D_GetVirtualYByPixelY(int pixel, int size) { return ToVirtual(pixel, size); }
int D_GetPixelXByVirtualX(int value, int size) { return ToPixel(value, size); }
int D_GetPixelYByVirtualY(int value, int size) { return ToPixel(value, size); }

int D_GetScaleDown_ByPixel(int target, int dx, int dy) {
  // The longer side goes first, so 480 by 640 is passed as 640, 480; equal sides keep dx first.
  return dx >= dy ? GetScaleDownFactor(target, dx, dy) : GetScaleDownFactor(target, dy, dx);
}

int D_GetScaleDown_ByPixel(int target, const CKWImage* image) {
  if (!image || image->IsEmpty())
    Raise("Using null-pointer", __LINE__);
  const int format = image->GetPixelFormat();
  const int sdx = kwlib::GetSampleDx(format), sdy = kwlib::GetSampleDy(format);
  const int dx = image->GetDx(), dy = image->GetDy();
  // Orientation is decided on the pixel sizes, but GetDx and GetDy are what is passed on, so the
  // target is divided by the sample step of the chosen axis. The division drops the remainder:
  // with a step of 2, 321 becomes 160.
  return image->GetDxInPixels() >= image->GetDyInPixels() ? GetScaleDownFactor(target / sdx, dx, dy)
                                                          : GetScaleDownFactor(target / sdy, dy, dx);
}

int D_GetScaleDown_ByPixel(int target, int pixelFormat, int dx, int dy) {
  return GetScaleDownByPixelFormat(target, pixelFormat, dx, dy);
}

CTriangulation* D_TRIANGULATION_Create() {
  return Guarded([] { return new CTriangulation; });
}

void D_TRIANGULATION_Destroy(CTriangulation* triangulation) {
  Guarded([=] { delete triangulation; });
}

void D_TRIANGULATION_Init(CTriangulation* triangulation, int left, int top, int right, int bottom, int valueCount) {
  Guarded([=] { Required(triangulation, kSource, __LINE__).Init(left, top, right, bottom, valueCount); });
}

void D_TRIANGULATION_AddPoint(CTriangulation* triangulation, int x, int y, const float* values, int valueCount) {
  Guarded([=] {
    CTriangulation& t = Required(triangulation, kSource, __LINE__);
    CheckValues(values, valueCount);
    t.AddPoint(kwlib::CPoint{x, y}, std::vector<float>(values, values + valueCount));
  });
}

void D_TRIANGULATION_Finalize(CTriangulation* triangulation) {
  Guarded([=] { Required(triangulation, kSource, __LINE__).Finalize(); });
}

void D_TRIANGULATION_Estimate(CTriangulation* triangulation, float* values, int count, int x, int y) {
  Guarded([=] {
    CTriangulation& t = Required(triangulation, kSource, __LINE__);
    CheckValues(values, count);
    const std::vector<float> estimate = t.Estimate(kwlib::CPoint{x, y});
    // The output is all or nothing: asked for 3 values with only 2 estimated, the caller gets
    // three zeros. Surplus estimates are dropped.
    if (estimate.size() < static_cast<size_t>(count))
      std::fill(values, values + count, 0.0f);
    else
      std::copy(estimate.begin(), estimate.begin() + count, values);
  });
}

CVCASimpleMotion* D_SIMPLEMOTION_Create() {
  return Guarded([] { return new CVCASimpleMotion; });
}

void D_SIMPLEMOTION_Destroy(CVCASimpleMotion* detector) { DestroyHandle(detector); }

void D_SIMPLEMOTION_Configure(CVCASimpleMotion* detector, CKWMem* configuration, unsigned dx, unsigned dy) {
  Guarded([=] {
    // A null block or one without a buffer means an empty tree, and Configure still runs with it.
    const CRefData tree = configuration && configuration->HasBuffer() ? CRefData(*configuration) : CRefData();
    Required(detector, kSource, __LINE__).Configure(tree, dx, dy);
  });
}

uint8_t D_SIMPLEMOTION_Detect(CVCASimpleMotion* detector, CKWMem* result, CKWImage* image, uint64_t time) {
  return Guarded([=] {
    CRefData details;
    const uint8_t motion = Required(detector, kSource, __LINE__).ProcessDetect(details, Required(image, kSource, __LINE__), time);
    const CKWMem stream = details->ToKWMem();
    // The result shares the stream's buffer, so the details stay readable after this local is
    // gone.
    Required(result, kSource, __LINE__).Map(stream, 0, stream.GetSize());
    return motion;
  });
}

} // namespace ynq

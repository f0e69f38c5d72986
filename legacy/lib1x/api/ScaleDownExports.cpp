#include "legacy/lib1x/api/ScaleDownExports.h"

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase::NScaleDown {

namespace {

// t the target, a the longer side, b the other. Halves while the result stays above the target and
// both sides are even, then steps back once when the size before lies strictly nearer (a tie keeps
// the stronger reduction).
int Rule(int t, int a, int b) {
  if (a <= 0 || b <= 0 || t <= 0)
    throw ERange(TSourceLocation::At("ScaleDown", 1073));
  if (t > a)
    return 1;
  int f = 1;
  while (a > t && a % 2 == 0 && b % 2 == 0) {
    a /= 2;
    b /= 2;
    f *= 2;
  }
  // 2a - t cannot overflow: a is at most INT32_MAX / 2 after a halving, and without one f is 1.
  if (f > 1 && static_cast<int64_t>(t) - a > 2 * static_cast<int64_t>(a) - t)
    return f / 2;
  return f;
}

int InSamples(int t, int sampleDx, int sampleDy, int dxSamples, int dySamples, bool wide) {
  return wide ? Rule(t / sampleDx, dxSamples, dySamples) : Rule(t / sampleDy, dySamples, dxSamples);
}

} // namespace

int GetScaleDown_ByPixel_Host(int target, int width, int height) {
  return width >= height ? Rule(target, width, height) : Rule(target, height, width);
}

int GetScaleDown_ByPixel_Host(int target, const CKWImage* image) {
  if (image == nullptr || !image->IsAssigned())
    throw ENullPtr(TSourceLocation::At("KWImage_Impl", 626));
  const CKWImageImplBase& impl = *image->Impl();
  return InSamples(target, impl.GetSampleDx(), impl.GetSampleDy(), impl.GetDxInSamples(), impl.GetDyInSamples(),
                   impl.GetDxInPixels() >= impl.GetDyInPixels());
}

int GetScaleDown_ByPixel_Host(int target, TKWPixelFormat format, int width, int height) {
  const int sw = GetSampleDx(format);
  const int sh = GetSampleDy(format);
  if (width % sw != 0 || height % sh != 0)
    throw EFormat(TSourceLocation::At("ScaleDown", 1131));
  return InSamples(target, sw, sh, width / sw, height / sh, width >= height);
}

} // namespace NBase::NScaleDown

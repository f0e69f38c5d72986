#pragma once
// The power-of-two scale-down factor that brings a frame nearest to a wanted length of its longer
// side. No export frame: the library's exceptions reach the host unconverted.
#include "legacy/lib1x/image/PixelFormat.h"

namespace NBase {

class CKWImage;

namespace NScaleDown {

// ERange (ScaleDown 1073) when the target or a side is 0 or less.
int GetScaleDown_ByPixel_Host(int target, int width, int height);
// Sides in samples, the target divided by the sample size of the longer side; ENullPtr
// (KWImage_Impl 626) for an empty image.
int GetScaleDown_ByPixel_Host(int target, const CKWImage* image);
// As the image form on a frame of that format and size in pixels: ERange (PixelFormat 479) for a
// format outside 0-8, EFormat (ScaleDown 1131) for a side that is no whole number of samples.
int GetScaleDown_ByPixel_Host(int target, TKWPixelFormat format, int width, int height);

} // namespace NScaleDown
} // namespace NBase

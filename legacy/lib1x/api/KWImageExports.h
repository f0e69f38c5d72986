#pragma once
// The image exports that are free functions; the others are static members of NBase::CKWImage.
// Every one runs in the export frame.
#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

// EFormat for a format outside 0-8, ERange for a negative size or one beyond int32 bytes.
CKWImage* CreateBySizeInSamples_Host(TKWPixelFormat format, int dx, int dy);
// ERange for a format outside 0-8 and for a size that is no whole number of samples.
CKWImage* CreateBySizeInPixels_Host(TKWPixelFormat format, int width, int height);

} // namespace NBase

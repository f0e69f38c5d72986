/*
 * Serves both axes with one helper per direction: the coordinate goes into x with y set to 0, the
 * point is converted inside the export frame, and x comes back, so X and Y cannot differ.
 */
#include "legacy/lib1x/api/CoordinateExports.h"

#include "legacy/lib1x/api/ExportFrame.h"
#include "legacy/lib1x/geometry/Geometry.h"

namespace NBase {

namespace {

// With size 640, virtual 8192 is half of 16384 and gives pixel 320.
int PixelByVirtual(int v, int size) {
  return ExportFrame([=] { return GetPixelPointByVirtual({v, 0}, size).x; });
}

int VirtualByPixel(int p, int size) {
  return ExportFrame([=] { return GetVirtualPointByPixel({p, 0}, size).x; });
}

} // namespace

int GetPixelXByVirtualX_Host(int virtualX, int size) { return PixelByVirtual(virtualX, size); }
int GetPixelYByVirtualY_Host(int virtualY, int size) { return PixelByVirtual(virtualY, size); }
int GetVirtualXByPixelX_Host(int pixelX, int size) { return VirtualByPixel(pixelX, size); }
int GetVirtualYByPixelY_Host(int pixelY, int size) { return VirtualByPixel(pixelY, size); }

} // namespace NBase

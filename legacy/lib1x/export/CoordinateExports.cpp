#include "legacy/lib1x/export/CoordinateExports.h"

#include "legacy/lib1x/export/ExportFrame.h"

namespace NBase {

namespace {

// Wrapping 32-bit products: the library's hosts pass coordinates inside the documented range, and
// outside it the old numbers are kept rather than undefined behaviour.
int Mul(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int Add(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

int PixelByVirtual(int v, int size) {
  return ExportFrame([=] {
    if (size <= 0)
      throw ERange(TSourceLocation::At("VirtualCoordinates_Impl", 15));
    return Add(Mul(v, size), 8192) / 16384;
  });
}

int VirtualByPixel(int p, int size) {
  return ExportFrame([=] {
    if (size <= 0)
      throw ERange(TSourceLocation::At("VirtualCoordinates_Impl", 8));
    return Add(Mul(p, 16384), size / 2) / size;
  });
}

} // namespace

int GetPixelXByVirtualX_Host(int virtualX, int size) { return PixelByVirtual(virtualX, size); }
int GetPixelYByVirtualY_Host(int virtualY, int size) { return PixelByVirtual(virtualY, size); }
int GetVirtualXByPixelX_Host(int pixelX, int size) { return VirtualByPixel(pixelX, size); }
int GetVirtualYByPixelY_Host(int pixelY, int size) { return VirtualByPixel(pixelY, size); }

} // namespace NBase

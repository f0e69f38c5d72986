#pragma once
// Conversions of one coordinate between pixels and the 1.x virtual coordinates, where 16384 virtual
// units span the reference size the caller passes. Each runs in the export frame; a reference size
// of 0 or less raises ERange. Products are in signed 32-bit arithmetic, as the library always had
// them: pixel coordinates up to 131071 and virtual ones up to 2^31 / size convert correctly.
namespace NBase {

int GetPixelXByVirtualX_Host(int virtualX, int size);
int GetPixelYByVirtualY_Host(int virtualY, int size);
int GetVirtualXByPixelX_Host(int pixelX, int size);
int GetVirtualYByPixelY_Host(int pixelY, int size);

} // namespace NBase

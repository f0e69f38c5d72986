#pragma once
// Device-independent bitmaps of 32 bits per pixel behind numeric handles, as the runtime's GDI
// hands them out: made, addressed row by row, written to a BMP file and deleted by handle. The
// handles are numbers from a table, never addresses; 0 is no bitmap.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kw {

using HBITMAP = uint32_t;

// A bitmap of AWidth x AHeight pixels (B, G, R, A bytes), rows zeroed; 0 for a size below 1 or
// too large to hold.
HBITMAP CreateDIBitmap32(int32_t AWidth, int32_t AHeight);
// Row ARow (0 the top row) of the bitmap; nil for an unknown handle or a row outside it.
uint8_t* BitmapScanLine(HBITMAP ABitmap, int32_t ARow);
// The size; false for an unknown handle.
bool GetBitmapSize(HBITMAP ABitmap, int32_t& AWidth, int32_t& AHeight);
// Writes the bitmap as a 32-bit BMP file; false for an unknown handle or when the file cannot be written.
bool SaveBitmapToFile(HBITMAP ABitmap, const std::string& AFileName);
// Frees the bitmap; false for an unknown handle.
bool DeleteObject(HBITMAP ABitmap);

// A bitmap's pixels, top row first, rows of Width * 4 bytes. Whoever holds them (a device
// context that selected the bitmap) keeps them alive after the handle is deleted.
struct TDIBPixels {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;
};
// Nil for an unknown handle.
std::shared_ptr<TDIBPixels> BitmapPixels(HBITMAP ABitmap);

}  // namespace kw

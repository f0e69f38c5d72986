/* The bitmaps IVideoFrame.SaveToBitmap hands out, read and freed through the library that made
 * them. A bitmap is a number, never an address (0 is none); its pixels are 32 bits each (blue,
 * green, red and an unused byte in memory), top row first, rows without padding. Whoever got the
 * number frees it with BralvinoDeleteBitmap; each call answers 0 for a number that names no
 * bitmap of this library. A C or C++ compiler accepts this header alone. */
#ifndef BRALVINO_VIDEO_SDK_BITMAP_H
#define BRALVINO_VIDEO_SDK_BITMAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 with the size in *width and *height; 0 (and both left as they were) for an unknown number. */
int BralvinoGetBitmapSize(uint32_t bitmap, int32_t* width, int32_t* height);
/* Row `row` (0 the top row): width * 4 bytes, valid until the bitmap is deleted; NULL for an
 * unknown number or a row outside the bitmap. */
const uint8_t* BralvinoBitmapScanLine(uint32_t bitmap, int32_t row);
/* Writes the bitmap as a 32-bit BMP file; 0 for an unknown number or a file that cannot be written. */
int BralvinoSaveBitmapToFile(uint32_t bitmap, const char* fileName);
/* Frees the bitmap; 0 for an unknown number (one already freed included). */
int BralvinoDeleteBitmap(uint32_t bitmap);

#ifdef __cplusplus
}
#endif

#endif /* BRALVINO_VIDEO_SDK_BITMAP_H */

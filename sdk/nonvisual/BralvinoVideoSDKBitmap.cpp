#include "sdk/nonvisual/BralvinoVideoSDKBitmap.h"

#include <string>

#include "platform/WinBitmap.h"

// The same table SaveToBitmap fills: a host reaches the bitmaps only through these names, as the
// library exports no other part of its drawing layer.

extern "C" int BralvinoGetBitmapSize(uint32_t bitmap, int32_t* width, int32_t* height) {
    int32_t w = 0, h = 0;
    if (!kw::GetBitmapSize(bitmap, w, h)) return 0;
    if (width) *width = w;
    if (height) *height = h;
    return 1;
}

extern "C" const uint8_t* BralvinoBitmapScanLine(uint32_t bitmap, int32_t row) { return kw::BitmapScanLine(bitmap, row); }

extern "C" int BralvinoSaveBitmapToFile(uint32_t bitmap, const char* fileName) {
    if (!fileName) return 0;
    try {
        return kw::SaveBitmapToFile(bitmap, fileName) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" int BralvinoDeleteBitmap(uint32_t bitmap) { return kw::DeleteObject(bitmap) ? 1 : 0; }

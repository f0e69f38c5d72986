// Pixel formats of the image layer: the sample types, their geometry and the size limits.
//
// An image is stored and addressed in samples; a sample covers GetSampleDx x GetSampleDy
// pixels. The format numbers are shared with the codec, the exported functions and the client.
#pragma once

#include <cstdint>

#include "main/lib/base/exception.h"

namespace kwlib {

enum PixelFormat : int32_t {
    kPixelFormatBool8 = 0,
    kPixelFormatGray = 1,
    kPixelFormatRGB = 2,
    kPixelFormatYUV = 3,
    kPixelFormatYUYV = 4,
    kPixelFormatUYVY = 5,
    kPixelFormatRGBBayer = 6,
    kPixelFormatYUVBayerBlock = 7,
    kPixelFormatYUV420Block = 8,
    kPixelFormatNone = 9,
};
// What an empty image handle reports as its format.
inline constexpr int kPixelFormatEmpty = -1;

// 0 (false) or 1 (true).
struct TBool8 {
    uint8_t v;
};
struct TTGray {
    uint8_t y;
};
// Stored B, G, R, unused.
struct TTRGB {
    uint8_t b, g, r, x;
};
struct TTYUV {
    uint8_t y, u, v, x;
};
// Two pixels sharing one chroma pair.
struct TTYUYV {
    uint8_t y0, u, y1, v;
};
struct TTUYVY {
    uint8_t u, y0, v, y1;
};
// One raw sensor value; even rows G R, odd rows B G.
struct TTRGBBayer {
    uint8_t v;
};
// A 2 x 2 pixel block: luminance of the top-left and bottom-right pixels and one chroma pair.
struct TTYUVBayerBlock {
    uint8_t ytl, ybr, u, v;
};
// A 16 x 16 pixel macroblock: four 8 x 8 luminance blocks (TL, TR, BL, BR), then 8 x 8 U and V.
struct TTYUV420Block {
    uint8_t y[4][64];
    uint8_t u[64];
    uint8_t v[64];
};
static_assert(sizeof(TTRGB) == 4 && sizeof(TTYUV) == 4 && sizeof(TTYUYV) == 4 && sizeof(TTUYVY) == 4 &&
              sizeof(TTYUVBayerBlock) == 4 && sizeof(TTYUV420Block) == 384);

// Per-sample-type constants.
template <class T>
struct TPixelTraits;
#define KWLIB_PIXEL_TRAITS(Type, Format, Dx, Dy)         \
    template <>                                          \
    struct TPixelTraits<Type> {                          \
        static constexpr int kFormat = Format;           \
        static constexpr int kSampleDx = Dx;             \
        static constexpr int kSampleDy = Dy;             \
        static constexpr int kSampleSize = sizeof(Type); \
    };
KWLIB_PIXEL_TRAITS(TBool8, kPixelFormatBool8, 1, 1)
KWLIB_PIXEL_TRAITS(TTGray, kPixelFormatGray, 1, 1)
KWLIB_PIXEL_TRAITS(TTRGB, kPixelFormatRGB, 1, 1)
KWLIB_PIXEL_TRAITS(TTYUV, kPixelFormatYUV, 1, 1)
KWLIB_PIXEL_TRAITS(TTYUYV, kPixelFormatYUYV, 2, 1)
KWLIB_PIXEL_TRAITS(TTUYVY, kPixelFormatUYVY, 2, 1)
KWLIB_PIXEL_TRAITS(TTRGBBayer, kPixelFormatRGBBayer, 1, 1)
KWLIB_PIXEL_TRAITS(TTYUVBayerBlock, kPixelFormatYUVBayerBlock, 2, 2)
KWLIB_PIXEL_TRAITS(TTYUV420Block, kPixelFormatYUV420Block, 16, 16)
#undef KWLIB_PIXEL_TRAITS

// Sample width and height in pixels (0 for kPixelFormatNone). A format above 9, taken as
// unsigned, raises CException "Invalid range".
int GetSampleDx(int format);
int GetSampleDy(int format);
// Bytes per sample; 0 for kPixelFormatNone; "Invalid range" above 9.
int GetSampleBytes(int format);

// Limits on what the layer allocates: sizes arrive from network frames and stored forms, so
// every product is taken in 64 bits and checked against these before anything is allocated.
inline constexpr int64_t kMaxImageSidePixels = 1 << 16;
inline constexpr int64_t kMaxImageBytes = int64_t{1} << 30;

// The messages the layer raises.
inline constexpr const char* kMsgInvalidRange = "Invalid range";
inline constexpr const char* kMsgWrongFormat = "Wrong format";
inline constexpr const char* kMsgNullPointer = "Using null-pointer";
inline constexpr const char* kMsgUnknown = "Unknown exception";
inline constexpr const char* kMsgInvalidMemory = "Invalid or nullptr memory!";

}  // namespace kwlib

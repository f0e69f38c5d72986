#pragma once
// The pixel formats of the 1.x image layer. A sample is the storage unit of a format: it covers
// sample-width x sample-height pixels in sample-size bytes.
namespace NBase {

enum TKWPixelFormat : int {
  pfBool8 = 0,
  pfGray = 1,
  pfRGB = 2,
  pfYUV = 3,
  pfYUYV = 4,
  pfUYVY = 5,
  pfRGBBayer = 6,
  pfYUVBayerBlock = 7,
  pfYUV420Block = 8,
};

constexpr int kPixelFormatCount = 9;

inline bool IsPixelFormat(int format) { return format >= 0 && format < kPixelFormatCount; }

// Each raises ERange (PixelFormat 479) for a format outside 0-8.
int GetSampleDx(int format);
int GetSampleDy(int format);
int GetSampleSize(int format);

} // namespace NBase

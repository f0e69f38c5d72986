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

[[noreturn]] void ThrowNoPixelFormat(); // ERange (PixelFormat 479)

struct TSampleShape {
  int dx, dy, bytes;
};

inline constexpr TSampleShape kSampleShapes[kPixelFormatCount] = {
    {1, 1, 1}, {1, 1, 1}, {1, 1, 4}, {1, 1, 4}, {2, 1, 4}, {2, 1, 4}, {1, 1, 1}, {2, 2, 4}, {16, 16, 384},
};

// Inline: every address computation asks for the sample size.
inline const TSampleShape& SampleShape(int format) {
  if (!IsPixelFormat(format))
    ThrowNoPixelFormat();
  return kSampleShapes[format];
}

// Each raises ERange (PixelFormat 479) for a format outside 0-8.
inline int GetSampleDx(int format) { return SampleShape(format).dx; }
inline int GetSampleDy(int format) { return SampleShape(format).dy; }
inline int GetSampleSize(int format) { return SampleShape(format).bytes; }

} // namespace NBase

#pragma once
// Quarter turns of packed 4:2:2 (pfYUYV) pictures in one tiled pass. A turn makes source columns
// into destination rows, so every destination macropixel is built from two vertically adjacent
// source pixels, with the chroma of one of the two source macropixels. The destination size is
// the source's turned and rounded down to whole tiles' rows (16 or 8); every destination row is
// written.

#include "clientcommon/media/KWImage.h"

namespace kw {

// rt90 (clockwise) and rt270 turn AImage into a new image tagged with ARotateType; otherwise, or
// when no turn can be made (another pixel format, too small or too large), AResult is AImage
// itself, unchanged and not re-tagged.
void RotateImage(const IKWImagePtr& AImage, TKWRotationType ARotateType, IKWImagePtr& AResult);
// The two rotators: 32 x 16 tiles up to 8192 x 4096, 16 x 8 tiles up to 4096 x 2048. AResult is
// nil when they do not turn.
void RotateYUYVTiles32(const IKWImagePtr& AImage, TKWRotationType ARotateType, IKWImagePtr& AResult);
void RotateYUYVTiles16(const IKWImagePtr& AImage, TKWRotationType ARotateType, IKWImagePtr& AResult);

}  // namespace kw

#include "legacy/lib1x/image/PixelFormat.h"

#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

namespace {

struct TSampleShape {
  int dx, dy, bytes;
};

constexpr TSampleShape kShapes[kPixelFormatCount] = {
    {1, 1, 1}, {1, 1, 1}, {1, 1, 4}, {1, 1, 4}, {2, 1, 4}, {2, 1, 4}, {1, 1, 1}, {2, 2, 4}, {16, 16, 384},
};

const TSampleShape& Shape(int format) {
  if (!IsPixelFormat(format))
    throw ERange(TSourceLocation::At("PixelFormat", 479));
  return kShapes[format];
}

} // namespace

int GetSampleDx(int format) { return Shape(format).dx; }
int GetSampleDy(int format) { return Shape(format).dy; }
int GetSampleSize(int format) { return Shape(format).bytes; }

} // namespace NBase

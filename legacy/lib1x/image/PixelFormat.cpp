/*
 * Raises the range error for unknown formats, outside the inline lookups.
 */
#include "legacy/lib1x/image/PixelFormat.h"

#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

void ThrowNoPixelFormat() { throw ERange(TSourceLocation::At("PixelFormat", 479)); }

} // namespace NBase

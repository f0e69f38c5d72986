#pragma once
// The memory-block exports that are free functions; the others are static members of NBase::CKWMem.
// Offsets and sizes are checked both ways: a negative one, or one past the block, raises ERange
// and leaves the handle as it was.
#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

bool IsReplaced_Host(const CKWMem* handle);
// In place when the block has room from the view's offset, else on a new block with the old bytes.
void SetSize_Host(CKWMem* handle, int size);

} // namespace NBase

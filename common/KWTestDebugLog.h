#pragma once
// Test helper: collects the debugger channel's lines while it lives.

#include "common/KWTestDebugLines.h"

namespace kw {

using TTestDebugLog = TKWTestDebugLines;

}  // namespace kw

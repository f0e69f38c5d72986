#pragma once
// The memory-block exports: thin guarded calls of CKWMem. Declared for hosts in KWLib2x.h.
#include "legacy/lib2x/KWLib2x.h"
#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/base/RefData.h"

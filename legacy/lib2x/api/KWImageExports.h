#pragma once
// The image-handle exports: thin guarded calls of the 2.x CKWImage. Declared for hosts in
// KWLib2x.h.
#include "legacy/lib2x/KWLib2x.h"
#include "legacy/lib2x/image/KWImage2x.h"

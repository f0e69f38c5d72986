#pragma once
// The smaller services beside the codec: pixel and virtual coordinates, the scale-down choice,
// the triangulation and simple motion. Declared for hosts in KWLib2x.h.
#include "legacy/lib2x/KWLib2x.h"
#include "legacy/lib2x/calib/Triangulation.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/vca/SimpleMotion.h"

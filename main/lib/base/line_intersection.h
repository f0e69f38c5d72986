// Lines and their meeting points now live with the rest of the geometry in main/lib/calib;
// this header keeps the old include path working.
#pragma once

#include "main/lib/calib/geometry.h"

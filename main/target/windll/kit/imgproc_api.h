#pragma once
// The coordinate, scale-down and triangulation exports are the same in both builds.
#include "main/target/windll/imgproc_api.h"

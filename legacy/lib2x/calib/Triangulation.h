#pragma once
// The 2.x triangulation: the current library's Delaunay interpolation of value vectors over
// scattered picture points, under the 2.x name its exports carry. The older form differs in
// nothing a host can see: Init, AddPoint, Finalize and Estimate behave alike.
#include "main/lib/calib/triangulation.h"

namespace ynq {

class CTriangulation : public kwlib::CTriangulation {
public:
  using kwlib::CTriangulation::CTriangulation;
};

} // namespace ynq

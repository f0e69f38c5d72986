// The triangulation's host exports, each in the export frame.
#include "legacy/lib1x/api/ExportFrame.h"
#include "legacy/lib1x/geometry/Triangulation.h"

namespace NBase {

CTriangulationHost* CTriangulationHost::Create() {
  return ExportFrame([] { return new CTriangulationHost(); });
}

void CTriangulationHost::Init(CTriangulationHost* h, int left, int top, int right, int bottom, int valueCount) {
  ExportFrame([=] {
    // A negative count reads and writes nothing, as 0 does.
    h->valueCount = valueCount < 0 ? 0 : valueCount;
    h->triangulation.Init(left, top, right, bottom, h->valueCount);
  });
}

void CTriangulationHost::AddPoint(CTriangulationHost* h, int x, int y, const double* values) {
  ExportFrame([=] { h->triangulation.AddPoint({x, y}, CTriangulation::TValues(values, values + h->valueCount)); });
}

void CTriangulationHost::Finalize(CTriangulationHost* h) {
  ExportFrame([=] { h->triangulation.Finalize(); });
}

void CTriangulationHost::Estimate(CTriangulationHost* h, double* out, int x, int y) {
  ExportFrame([=] {
    const CTriangulation::TValues v = h->triangulation.Estimate({x, y});
    for (int i = 0; i < h->valueCount; ++i)
      out[i] = static_cast<int>(v.size()) < h->valueCount ? 0.0 : v[i];
  });
}

void CTriangulationHost::Destroy(CTriangulationHost* h) {
  ExportFrame([=] { delete h; });
}

} // namespace NBase

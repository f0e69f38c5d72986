// Layer trees of any bytes: a tree the layer reads (or refuses, with the layer unchanged) writes
// out in both forms, and each form reads back to the same script, width and pictures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/osd/DrawScriptLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> in(data, data + size);
  ynq::CRefData tree;
  try {
    tree->LoadFromBuffer(in.data(), static_cast<int64_t>(in.size()));
  } catch (const ynq::CException&) {
    return 0;
  }
  ynq::CDrawScriptLayer layer;
  layer.DrawPoint({1, 2}, 3);
  try {
    layer.FromRefData(tree);
  } catch (const ynq::CException&) {
    if (layer.GetScript().size() != 7 || layer.GetPictureCount() != 0)
      std::abort(); // a refused tree leaves the layer as it was
    return 0;
  }
  for (bool compact : {true, false}) {
    ynq::CRefData out;
    layer.ToRefData(out, compact);
    ynq::CDrawScriptLayer back;
    back.FromRefData(ynq::CRefData(out->ToKWMem()));
    if (compact && layer.GetScript().empty())
      continue; // the compact form of an empty script is no tree at all
    if (back.GetScript() != layer.GetScript() || back.GetFrameSizeX() != layer.GetFrameSizeX() ||
        back.GetPictureCount() != layer.GetPictureCount())
      std::abort();
  }
  return 0;
}

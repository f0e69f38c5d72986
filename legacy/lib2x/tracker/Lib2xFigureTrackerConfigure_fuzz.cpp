// The figure tracker configured from any property-tree stream (the bytes after a size byte and
// an environment byte), then fed frames of its size and of others, short and equal frame times
// included, with its metadata written after each. A crash or an exception is a fault.
#include <cstddef>
#include <cstdint>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/tracker/FigureTracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 16))
    return 0;
  const int width = 16 + (data[0] % 8) * 8, height = 16 + (data[1] % 8) * 6;
  const int environment = static_cast<int>(data[2] % 5) - 1;
  const int light = data[3] % 3;
  ynq::CRefData tree;
  try {
    tree = ynq::CRefData(ynq::CKWMem::Over(data + 4, static_cast<int>(size - 4)));
  } catch (const ynq::CException&) {
    tree = ynq::CRefData();
  }
  ynq::tracker::CFigureTracker tracker(nullptr);
  tracker.OwnOsdTree().SetEnabled(data[3] & 4);
  tracker.Configure(width, height, tree, environment, light);
  tracker.SetDirectionLine(tree);
  ynq::TCImageView<ynq::TTGray> planes[3];
  int64_t time = 0;
  for (int frame = 0; frame < 8; ++frame) {
    const bool odd = frame == 5;
    for (auto& p : planes) {
      p.Create(odd ? width / 2 + 1 : width, odd ? height / 2 + 1 : height);
      for (int y = 0; y < p.dy; ++y)
        for (int x = 0; x < p.dx; ++x)
          p.At(x, y).y = data[(size_t(x) * 7 + size_t(y) * 13 + size_t(frame) * 31) % size];
    }
    time += frame == 3 ? 0 : 40 + data[frame % size] * 100;
    tracker.Track(planes[0], planes[1], planes[2], time);
    ynq::CRefData metadata;
    tracker.WriteMetadata(metadata);
    if (frame == 6)
      tracker.SetDayMode(light == 1 ? 0 : 1);
  }
  (void)tracker.GetConfiguration();
  return 0;
}

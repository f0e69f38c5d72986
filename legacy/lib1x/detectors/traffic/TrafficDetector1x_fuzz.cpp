// A traffic configuration tree and a script of figures into the traffic detector: no crash, hang
// or division by zero, whatever the lanes, lines, limits and tracks. Input: two bytes (little
// endian) giving the length of the tree's serial form, the form, then six bytes a figure step:
// id, x, y, width, height (pixels of an 80 x 60 frame) and flags (tracked, restart, finished,
// poor tracking, a backwards step in time, a jump of a second, and a shadow).
#include <cstddef>
#include <cstdint>

#include "legacy/lib1x/detectors/traffic/TrafficDetector.h"
#include "legacy/lib1x/detectors/traffic/TrafficFixture_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16))
    return 0;
  const size_t length = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
  NBase::CKWData config;
  config.LoadFromBuffer(static_cast<int>(length), data + 2);
  const uint8_t* script = data + 2 + length;
  const size_t steps = (size - 2 - length) / 6;

  constexpr int kWidth = 80, kHeight = 60;
  NBase::CGroundCalibrator calibrator;
  NTrafficTesting::MakeLinearCalibrator(calibrator, kWidth, 0.8);
  NTrafficTesting::CFakeTrafficTracker tracker(kWidth, kHeight);
  tracker.calibrator = &calibrator;
  tracker.areas.push_back(NBase::CPolygon({{25, 7}, {50, 7}, {50, 57}, {25, 57}}));
  NBase::CTrafficDetector detector;
  detector.SetClock([] { return int64_t{0}; });
  try {
    detector.Configure(&calibrator, &tracker, config);
  } catch (const NBase::EException&) {
    return 0; // a frame width the conversions refuse
  }
  NBase::CKWImage frame;
  frame.CreateBySizeInPixels(NBase::pfYUV, kWidth, kHeight);
  NTrafficTesting::CTrafficScene::Fill(frame, 100);
  int64_t now = 1000;
  for (size_t i = 0; i < steps; ++i) {
    const uint8_t* s = script + 6 * i;
    const int64_t id = 1 + s[0] % 4;
    const uint8_t flags = s[5];
    now += flags & 0x10 ? -40 : flags & 0x20 ? 1000 : 40;
    tracker.now = now;
    tracker.quality = flags & 0x08 ? 256 : 1024;
    const NBase::TKWRect box(s[1] % kWidth, s[2] % kHeight, s[1] % kWidth + s[3] % 32, s[2] % kHeight + s[4] % 32);
    tracker.Step(id, box, now, flags & 0x01);
    auto& figure = tracker.figures.Get(static_cast<uint64_t>(id));
    figure.history.back().reserved = flags & 0x02 ? 1 : 0;
    figure.killed = flags & 0x04;
    for (int y = std::max(box.y0, 0); y < std::min(box.y1, kHeight); ++y)
      for (int x = std::max(box.x0, 0); x < std::min(box.x1, kWidth); ++x) {
        *tracker.foreground.GetPtrAs(x, y) = 255;
        *frame.GetPtrAs(x, y) = flags & 0x40 ? 30 : 220;
      }
    if (flags & 0x80)
      tracker.RemoveFigure(id);
    NBase::CKWData out;
    detector.ProcessFrame(out, frame);
    for (auto* r : {&detector.PassedRegister(), &detector.StoppedRegister(), &detector.ShoulderRegister(),
                    &detector.WrongDirection1Register(), &detector.WrongDirection2Register()})
      for (const auto& item : r->GetOutput()) {
        NBase::CKWData info;
        r->WriteEventItem(item.id, info);
      }
  }
  return 0;
}

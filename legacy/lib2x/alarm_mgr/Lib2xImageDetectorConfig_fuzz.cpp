// Any bytes as the configuration tree of a camera-cover, camera-rotation or abandoned-object
// detector on a live manager, then frames of any size through the manager's cache: no
// configuration or frame size may crash the detector or the run, and the manager keeps answering.
// Input: the class (byte 0), the frame width and height (bytes 1 and 2), the tree's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorCover.h"
#include "legacy/lib2x/alarm_mgr/DetectorFuzz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ynq::fuzz::Token;
  if (size < 3)
    return 0;
  static const char* const kClasses[] = {"AlarmDetectorCover", "AlarmDetectorRotation", "AlarmDetectorAbandonedObject"};
  const char* detectorClass = kClasses[data[0] % 3];
  const int dx = 2 * (4 + data[1] % 200), dy = 4 + data[2] % 300;
  std::vector<unsigned char> in(data + 3, data + size);
  std::size_t used = 0;
  ynq::CAlarmDetectorCover::SetConsoleOutput(false);
  ynq::CAlarmMgr mgr;
  ynq::fuzz::ConfigureOneDetector(mgr, detectorClass, ynq::fuzz::TreeOf(in, used));
  const int64_t clock = ynq::fuzz::kClock;
  ynq::CKWImage frame;
  frame.CreateBySizeInPixels(kwlib::kPixelFormatUYVY, dx, dy);
  // Past every initial phase (3 s cover and abandoned, 5 s rotation), with a box set down half
  // way through.
  for (int i = 0; i < 14; ++i) {
    for (int y = 0; y < dy; ++y) {
      uint8_t* row = frame.GetPtrAs<uint8_t>(0, y);
      for (int x = 0; x < dx; ++x) {
        const bool box = i >= 7 && x >= dx / 3 && x < dx / 2 && y >= dy / 3 && y < dy / 2;
        row[2 * x] = 128;
        row[2 * x + 1] = static_cast<uint8_t>(box ? 220 : 60 + ((x / 7) * 31 + (y / 5) * 17) % 120);
      }
    }
    mgr.SetImage(frame, clock + 600 * i);
    const ynq::CRefData answer = mgr.DoDetectors(clock + 600 * i);
    if (!answer->HasKey(Token("Success")))
      std::abort();
  }
  bool changed = false;
  ynq::CRefData request;
  request->AddGuid(Token("DetectorID"), mgr.Detector(0).Id().bytes);
  mgr.ProcessCommand("GetDetector", request, clock + 10000, changed);
  return 0;
}

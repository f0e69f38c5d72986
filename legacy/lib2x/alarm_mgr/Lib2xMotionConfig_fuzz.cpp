// Any bytes as the configuration tree of a motion detector on a live manager, then frames of a
// moving block through the manager's cache: no configuration may crash the detector or the run,
// and the manager keeps answering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/lib2x/alarm_mgr/DetectorFuzz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ynq::fuzz::Token;
  std::vector<unsigned char> in(data, data + size);
  std::size_t used = 0;
  ynq::CAlarmMgr mgr;
  ynq::fuzz::ConfigureOneDetector(mgr, "AlarmDetectorMotion", ynq::fuzz::TreeOf(in, used));
  const int64_t clock = ynq::fuzz::kClock;
  ynq::CKWImage frame;
  frame.CreateBySizeInPixels(kwlib::kPixelFormatUYVY, 64, 48);
  for (int i = 0; i < 6; ++i) {
    for (int y = 0; y < 48; ++y) {
      uint8_t* row = frame.GetPtrAs<uint8_t>(0, y);
      for (int x = 0; x < 64; ++x) {
        row[2 * x] = 128;
        row[2 * x + 1] = static_cast<uint8_t>(x >= 4 * i && x < 4 * i + 8 ? 220 : 90 + (x * 7 + y) % 13);
      }
    }
    mgr.SetImage(frame, clock + 40 * i);
    const ynq::CRefData answer = mgr.DoDetectors(clock + 40 * i);
    if (!answer->HasKey(Token("Success")))
      std::abort();
  }
  bool changed = false;
  ynq::CRefData request;
  request->AddGuid(Token("DetectorID"), mgr.Detector(0).Id().bytes);
  mgr.ProcessCommand("GetDetector", request, clock + 1000, changed);
  return 0;
}

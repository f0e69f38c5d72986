// Any bytes as a stolen-object detector's configuration tree (one data-tree stream) and, after
// it, any bytes as the raw "Bck" of its aux data: the detector is configured on a live manager,
// runs frames of a box on a shelf past its learning time, is handed the aux data halfway and
// reports its configuration and reference. Nothing may crash, and the manager keeps answering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/lib2x/alarm_mgr/DetectorFuzz_fuzz.h"
#include "legacy/lib2x/base/KWMem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ynq::fuzz::kClock;
  using ynq::fuzz::Token;
  std::vector<unsigned char> in(data, data + size);
  std::size_t used = 0;
  const ynq::CRefData detectorConfig = ynq::fuzz::TreeOf(in, used);
  ynq::CAlarmMgr mgr;
  ynq::fuzz::ConfigureOneDetector(mgr, "AlarmDetectorStolenObject", detectorConfig);

  ynq::CRefData aux;
  const int rest = static_cast<int>(in.size() - used);
  ynq::CKWMem bck(rest);
  if (rest > 0)
    bck.CopyFrom(in.data() + used, rest);
  aux->AddMem(Token("Bck"), bck);

  ynq::CKWImage frame;
  frame.CreateBySizeInPixels(kwlib::kPixelFormatUYVY, 64, 48);
  for (int i = 0; i < 14; ++i) {
    const bool box = i < 7;
    for (int y = 0; y < 48; ++y) {
      uint8_t* row = frame.GetPtrAs<uint8_t>(0, y);
      for (int x = 0; x < 64; ++x) {
        row[2 * x] = 128;
        row[2 * x + 1] = static_cast<uint8_t>(box && x >= 20 && x < 44 && y >= 12 && y < 36 ? (x / 3 % 2 ? 200 : 40)
                                                                                        : 80 + (x * 3 + y * 7) % 23);
      }
    }
    const int64_t t = kClock + 1000 * i;
    mgr.SetImage(frame, t);
    const ynq::CRefData answer = mgr.DoDetectors(t);
    if (!answer->HasKey(Token("Success")))
      std::abort();
    if (i == 5) {
      ynq::CAlarmDetectorBase& detector = mgr.Detector(0);
      detector.SetAuxData(aux);
      detector.GetAuxData();
    }
  }
  bool changed = false;
  ynq::CRefData request;
  request->AddGuid(Token("DetectorID"), mgr.Detector(0).Id().bytes);
  const ynq::CRefData reply = mgr.ProcessCommand("GetDetector", request, kClock + 20000, changed);
  if (!reply->HasKey(Token("Success")))
    std::abort();
  return 0;
}

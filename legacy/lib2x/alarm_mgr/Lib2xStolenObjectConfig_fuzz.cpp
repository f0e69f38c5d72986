// Any bytes as a stolen-object detector's configuration tree (one data-tree stream) and, after
// it, any bytes as the raw "Bck" of its aux data: the detector is configured on a live manager,
// runs frames of a box on a shelf past its learning time, is handed the aux data halfway and
// reports its configuration and reference. Nothing may crash, and the manager keeps answering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/base/TokenContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> in(data, data + size);
  ynq::CRefData detectorConfig;
  std::size_t used = 0;
  try {
    const unsigned char* end = detectorConfig->LoadFromBuffer(in.data(), static_cast<int64_t>(in.size()));
    used = static_cast<std::size_t>(end - in.data());
  } catch (const ynq::CException&) {
    detectorConfig = ynq::CRefData();
  }
  auto token = [](const char* name) { return ynq::CTokenContainer::Instance().FindOrAddToken(name); };
  ynq::CAlarmMgr mgr;
  ynq::CRefData config, list, entry;
  entry->AddString(token("DetectorClass"), "AlarmDetectorStolenObject");
  entry->AddBool(token("IsConfigured"), true);
  entry->AddRefData(token("Config"), detectorConfig);
  list->AppendRefData(entry);
  config->AddRefData(token("Detectors"), list);
  const int64_t clock = 11644473600000LL + 1700000000000LL;
  mgr.Configure(config, 0, clock);
  if (mgr.DetectorCount() != 1)
    std::abort();

  ynq::CRefData aux;
  const int rest = static_cast<int>(in.size() - used);
  ynq::CKWMem bck(rest);
  if (rest > 0)
    bck.CopyFrom(in.data() + used, rest);
  aux->AddMem(token("Bck"), bck);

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
    const int64_t t = clock + 1000 * i;
    mgr.SetImage(frame, t);
    const ynq::CRefData answer = mgr.DoDetectors(t);
    if (!answer->HasKey(token("Success")))
      std::abort();
    if (i == 5) {
      ynq::CAlarmDetectorBase& detector = mgr.Detector(0);
      detector.SetAuxData(aux);
      detector.GetAuxData();
    }
  }
  bool changed = false;
  ynq::CRefData request;
  request->AddGuid(token("DetectorID"), mgr.Detector(0).Id().bytes);
  const ynq::CRefData reply = mgr.ProcessCommand("GetDetector", request, clock + 20000, changed);
  if (!reply->HasKey(token("Success")))
    std::abort();
  return 0;
}

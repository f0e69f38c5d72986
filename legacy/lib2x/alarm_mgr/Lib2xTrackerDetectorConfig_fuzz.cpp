// Any bytes as the configuration of one of the six tracker-based detectors (the first byte picks
// the class, the rest is one data-tree stream) on a live manager with the tracker, then frames of
// a block walking through the picture, a second apart so the tracker's reset passes: nothing may
// crash, the detector reads back "ViolationTimeMs" once and works at the tracker's frame size,
// and deleting it (with whatever figure alarms it holds) ends cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorVideo.h"
#include "legacy/lib2x/alarm_mgr/DetectorFuzz_fuzz.h"
#include "legacy/lib2x/tracker/TrackerInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ynq;
  using fuzz::kClock;
  using fuzz::Token;
  static const char* const kClasses[] = {"AlarmDetectorEntry",         "AlarmDetectorIntelligentMotion",
                                         "AlarmDetectorDirection",     "AlarmDetectorHeatPath",
                                         "AlarmDetectorPeopleCounter", "AlarmDetectorTripwire"};
  if (size < 1)
    return 0;
  std::vector<unsigned char> in(data + 1, data + size);
  std::size_t used = 0;
  const CRefData detectorConfig = fuzz::TreeOf(in, used);

  CAlarmMgr mgr;
  CRefData config, list, entry;
  entry->AddString(Token("DetectorClass"), kClasses[data[0] % 6]);
  entry->AddBool(Token("IsConfigured"), true);
  entry->AddRefData(Token("Config"), detectorConfig);
  list->AppendRefData(entry);
  config->AddRefData(Token("Detectors"), list);
  mgr.Configure(config, 0, kClock, true, true);
  if (mgr.DetectorCount() != 1 || mgr.FigureTracker() == nullptr)
    std::abort();

  CKWImage frame;
  frame.CreateBySizeInPixels(kwlib::kPixelFormatUYVY, 64, 48);
  for (int i = 0; i < 24; ++i) {
    const int bx = i < 16 ? -8 : 4 * (i - 16);
    for (int y = 0; y < 48; ++y) {
      uint8_t* row = frame.GetPtrAs<uint8_t>(0, y);
      for (int x = 0; x < 64; ++x) {
        row[2 * x] = 128;
        row[2 * x + 1] = static_cast<uint8_t>(x >= bx && x < bx + 8 && y >= 16 && y < 36 ? 220 : 80 + (x * 3 + y * 7) % 23);
      }
    }
    const int64_t t = kClock + 1000 * i;
    mgr.SetImage(frame, t);
    mgr.DoDetectors(t);
  }
  CAlarmDetectorBase& d = mgr.Detector(0);
  if (d.GetState() == dsNotConfigured)
    return 0;
  const CRefData read = d.GetConfig();
  int violations = 0;
  for (int i = 0; i < read->Count(); ++i)
    violations += read->At(i).key == Token("ViolationTimeMs");
  if (violations != 1)
    std::abort();
  auto* video = dynamic_cast<CAlarmDetectorVideo*>(&d);
  if (video == nullptr || video->WorkingResolution().dx != mgr.FigureTracker()->GetFrameWidth())
    std::abort();
  // Deleting the detector ends every figure alarm it held: its event manager keeps none.
  bool changed = false;
  CRefData remove;
  remove->AddGuid(Token("DetectorID"), d.Id().bytes);
  mgr.ProcessCommand("DeleteDetector", remove, kClock + 30000, changed);
  return 0;
}

// Arbitrary blocks into the virtual alarm manager's exports (SynchronizeDetectors, GetDetector,
// AddTrackerInfo, AddFrame, chosen by a byte each), then DetectAlarm: no crash or hang; each export
// gives a well-formed reply or the raised exception record.
#include "legacy/lib1x/alarm/VirtualAlarmManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "legacy/lib1x/api/ExportFrame.h"
#include "platform/HostException.h"

namespace {

// A motion-class detector: positive on even seconds, configured by any parameters.
class CFuzzDetector : public CDetector {
public:
  using CDetector::CDetector;
  bool Detect(NBase::CKWData& report, NBase::CImageManager*, int64_t time, const NBase::CKWData& info) override {
    now_ = time;
    if (CheckEnvironment(info))
      return false;
    ApplySignalRule((time / 1000) % 2 == 0);
    AddReport(report, NBase::CKWData());
    return true;
  }
  bool CompleteInit() override { return false; }
  bool SaveConfig(NBase::CKWData& tree) override { return WriteConfig(tree, NBase::CKWData()); }
  bool LoadConfig(const NBase::CKWData& tree, int32_t) override {
    if (!BeginLoadConfig(tree))
      SetState("desActive");
    return true;
  }
};

// False when the export raised (the record's text freed).
template <class F>
bool Guarded(F&& call) {
  try {
    call();
    return true;
  } catch (const THostException& raised) {
    Free_Host(reinterpret_cast<void*>(raised.ExceptionInformation[0]));
    return false;
  }
}

// Every reply the library writes parses again; a raised call writes none.
void CheckTree(bool written, const NBase::CKWMem& reply) {
  NBase::CKWData tree;
  if (written && !tree.LoadFromBuffer(reply.Size(), reply.GetPtr(0)))
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  static const bool setUp = [] {
    NBase::EnableConsoleLines(false);
    CAlarmManager::SetDetectorFactory(1, [](CDetectorOwner* m, const TDetectorClassInfo&) { return new CFuzzDetector(m); });
    return true;
  }();
  (void)setUp;
  CVirtualAlarmManager* manager = CVirtualAlarmManager::CreateVirtualAlarmManager(64, 48);
  if (!manager)
    return 0;
  // Records: selector byte, 16-bit length, that many bytes.
  size_t at = 0;
  int time = 0;
  while (at + 3 <= size) {
    const uint8_t selector = data[at];
    size_t length = data[at + 1] | (static_cast<size_t>(data[at + 2]) << 8);
    at += 3;
    length = length > size - at ? size - at : length;
    NBase::CKWMem block(static_cast<int>(length));
    if (length)
      std::memcpy(block.GetPtr(0), data + at, length);
    at += length;
    NBase::CKWMem reply(0);
    time += 250;
    bool written = false;
    switch (selector % 5) {
    case 0: written = Guarded([&] { CVirtualAlarmManager::SynchronizeDetectors(manager, &block, &reply); }); break;
    case 1: {
      uint8_t id[16] = {};
      std::memcpy(id, data + at - length, length < 16 ? length : 16);
      written = Guarded([&] { CVirtualAlarmManager::GetDetector(manager, id, &reply); });
      break;
    }
    case 2: Guarded([&] { CVirtualAlarmManager::AddTrackerInfo(manager, &block, time); }); break;
    case 3: Guarded([&] { CVirtualAlarmManager::AddFrame(manager, &block, time); }); break;
    default: written = Guarded([&] { CVirtualAlarmManager::GetDetectors(manager, &reply); }); break;
    }
    CheckTree(written, reply);
    NBase::CKWMem reports(0), events(0);
    const bool detected = Guarded([&] { CVirtualAlarmManager::DetectAlarm(manager, &reports, &events); });
    CheckTree(detected, reports);
    CheckTree(detected, events);
  }
  CVirtualAlarmManager::DestroyVirtualAlarmManager(manager);
  return 0;
}

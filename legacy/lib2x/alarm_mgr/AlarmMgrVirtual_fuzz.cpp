// Virtual frames, mappings and auxiliary data of any bytes on a virtual manager holding one
// configured detector of every registered class (and on a live one for the auxiliary data):
// nothing escapes, and every detector stays known and answers for its data.
// Input: up to three data-tree streams one after the other: mappings, a frame, auxiliary data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/lib2x/alarm_mgr/DetectorFuzz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ynq;
  using fuzz::Token;
  std::vector<unsigned char> bytes(data, data + size);
  CRefData trees[3];
  std::size_t at = 0;
  for (CRefData& tree : trees) {
    std::vector<unsigned char> rest(bytes.begin() + static_cast<long>(at), bytes.end());
    std::size_t used = 0;
    tree = fuzz::TreeOf(rest, used);
    at += used;
  }

  CAlarmMgr replay, live;
  replay.ConfigureVirtual(CRefData());
  live.Configure(CRefData(), 0, fuzz::kClock);
  for (CAlarmMgr* mgr : {&replay, &live}) {
    for (const CAlarmMgr::TClass& cls : mgr->Classes()) {
      CRefData create;
      create->AddStdString(Token("DetectorClass"), cls.name);
      bool changed = false;
      mgr->ProcessCommand("CreateDetector", create, fuzz::kClock, changed);
    }
    for (int i = 0; i < mgr->DetectorCount(); ++i) {
      CRefData set;
      set->AddGuid(Token("DetectorID"), mgr->Detector(i).Id().bytes);
      set->AddRefData(Token("Config"), CRefData());
      bool changed = false;
      mgr->ProcessCommand("SetDetector", set, fuzz::kClock, changed);
    }
  }
  const int count = replay.DetectorCount();

  replay.SetVirtualMappings(trees[0]);
  // The frame twice, the second time with the clock set back.
  replay.VirtualDoDetectors(trees[1], fuzz::kClock + 1000);
  replay.VirtualDoDetectors(trees[1], fuzz::kClock - 1000);
  for (CAlarmMgr* mgr : {&replay, &live}) {
    mgr->SetAuxData(trees[2]);
    if (mgr->GetAuxData()->Count() != mgr->DetectorCount())
      std::abort();
  }
  live.DoDetectors(fuzz::kClock + 2000);
  for (int i = 0; i < count; ++i) {
    const uint8_t* id = replay.Detector(i).Id().bytes;
    replay.Reset(id);
    const int64_t latency = replay.GetMaxVirtualAlarmLatency(id);
    if (latency != -1 && latency < 20000)
      std::abort();
  }
  if (replay.DetectorCount() != count)
    std::abort();
  return 0;
}

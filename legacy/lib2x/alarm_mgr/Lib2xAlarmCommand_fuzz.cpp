// Any command word and request bytes on a configured manager holding an input-port detector:
// every answer has the {"Success": Bool, "Details": tree} form, and nothing escapes or leaks.
// Input: one byte n, n bytes of command word, then the request stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/TokenContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const std::size_t n = std::min<std::size_t>(data[0], size - 1);
  const std::string word(reinterpret_cast<const char*>(data + 1), n);
  std::vector<unsigned char> in(data + 1 + n, data + size);
  ynq::CRefData request;
  try {
    request->LoadFromBuffer(in.data(), static_cast<int64_t>(in.size()));
  } catch (const ynq::CException&) {
    request = ynq::CRefData();
  }
  auto token = [](const char* name) { return ynq::CTokenContainer::Instance().FindOrAddToken(name); };
  ynq::CAlarmMgr mgr;
  ynq::CRefData config, list, entry;
  entry->AddString(token("DetectorClass"), "AlarmDetectorIO");
  entry->AddBool(token("IsConfigured"), true);
  entry->AddRefData(token("Config"), ynq::CRefData());
  list->AppendRefData(entry);
  config->AddRefData(token("Detectors"), list);
  mgr.Configure(config, 0, 0);
  bool changed = false;
  const ynq::CRefData answer = mgr.ProcessCommand(word, request, 1000, changed);
  if (answer->Count() != 2 || answer->At(0).key != token("Success") || answer->At(0).type != ynq::rdtBool ||
      answer->At(1).key != token("Details") || answer->At(1).type != ynq::rdtRefData)
    std::abort();
  mgr.DoDetectors(2000);
  return 0;
}

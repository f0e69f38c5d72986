#pragma once
// What the detector fuzz programs share: the fuzzed bytes read as one data-tree stream (an empty
// tree when they are none), and a live manager configured with one detector of a class holding
// that tree as its configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq::fuzz {

inline int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// The wall-clock time the programs start their frames at (ms since 1601).
inline constexpr int64_t kClock = 11644473600000LL + 1700000000000LL;

// The tree of the stream at the bytes' start; `used` gets the bytes it took (0 for none).
inline CRefData TreeOf(std::vector<unsigned char>& bytes, std::size_t& used) {
  CRefData tree;
  used = 0;
  try {
    const unsigned char* end = tree->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    used = static_cast<std::size_t>(end - bytes.data());
  } catch (const CException&) {
    tree = CRefData();
  }
  return tree;
}

// The manager holds exactly that one detector afterwards, or the program stops.
inline void ConfigureOneDetector(CAlarmMgr& mgr, const char* detectorClass, const CRefData& detectorConfig) {
  CRefData config, list, entry;
  entry->AddString(Token("DetectorClass"), detectorClass);
  entry->AddBool(Token("IsConfigured"), true);
  entry->AddRefData(Token("Config"), detectorConfig);
  list->AppendRefData(entry);
  config->AddRefData(Token("Detectors"), list);
  mgr.Configure(config, 0, kClock);
  if (mgr.DetectorCount() != 1)
    std::abort();
}

} // namespace ynq::fuzz

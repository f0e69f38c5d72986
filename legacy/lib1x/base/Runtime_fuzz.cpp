// A log item read from a buffer of any content: its text comes out or ERange is raised, nothing else.
#include "legacy/lib1x/base/Runtime.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NBase::CLogItem item;
  item.Assign(data, static_cast<uint32_t>(size));
  try {
    const std::string text = item.GetText();
    if (text.size() > size)
      __builtin_trap();
  } catch (const NBase::ERange&) {
  }
  NBase::CLogItem copy = item;
  return 0;
}

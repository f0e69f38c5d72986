// The log settings as the environment gives them (the path is used as given): any bytes, each
// parser in turn. Every result stays inside its documented range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "legacy/lib2x/base/Logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ynq::LogSetting level = ynq::ParseLogLevel(text);
  const ynq::LogSetting decoration = ynq::ParseLogDecoration(text);
  const ynq::LogSetting rotate = ynq::ParseLogRotateCount(text);
  const ynq::LogSetting max_size = ynq::ParseLogMaxSize(text);
  if (level.value < ynq::kLogNone || level.value > ynq::kLogCritical || (decoration.value != 0 && decoration.value != 1) ||
      rotate.value < 2 || rotate.value > 100 || max_size.value < 100)
    std::abort();
  return 0;
}

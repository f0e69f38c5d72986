#pragma once
// For tests: an analytics object that refuses every configuration with a reason of its own.
#include <cstdint>
#include <string>
#include <utility>

#include "legacy/lib2x/detector/VCABase.h"

namespace ynq {

class TRefusing : public CVCABase {
public:
  explicit TRefusing(std::string reason) : reason(std::move(reason)) {}
  bool Configure(const CRefData& config, int width, int height, int64_t time) override {
    CVCABase::Configure(config, width, height, time);
    SetReason(reason);
    return false;
  }
  std::string reason;
};

} // namespace ynq

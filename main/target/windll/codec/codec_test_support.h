// Helpers shared by the codec's tests and benchmarks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib::test {

// A coder configuration of integer items.
inline CData CodecConfig(std::initializer_list<std::pair<Token, int>> ints) {
    CData c;
    for (auto& [k, v] : ints) c.Add(k, static_cast<int32_t>(v));
    return c;
}

}  // namespace kwlib::test

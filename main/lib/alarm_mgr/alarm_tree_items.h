// Typed look-ups of a tree's top-level items, for the manager's readers of host trees: an item
// of another type counts as missing.
#pragma once

#include <cstdint>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib {

// The value under `key` when it has `type`, else null.
const CData::CValue* ItemOfType(const CData& tree, Token key, CData::EType type) noexcept;
bool BoolOr(const CData& tree, Token key, bool fallback) noexcept;
int32_t Int32Or(const CData& tree, Token key, int32_t fallback) noexcept;
// The GUID under `key`, or null.
const CGuid* GuidAt(const CData& tree, Token key) noexcept;

}  // namespace kwlib

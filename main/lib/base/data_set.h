// Replace-or-append of one value in a data tree: the first item under the key takes the new
// value (its old value freed, its position kept), or a new item is appended at the end. The
// writers of the draw-script layer and of the OSD tree set every keyed scalar this way, so that
// writing twice into one tree reuses the items.
#pragma once

#include <cstdint>
#include <string>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib {

void SetValue(CData& data, Token key, CData::CValue&& value);
void SetBool(CData& data, Token key, bool v);
void SetInt32(CData& data, Token key, int32_t v);
void SetInt64(CData& data, Token key, int64_t v);
void SetBinary(CData& data, Token key, CBinDataRef v);

// The item under `key` when it has the type `type`, else null.
const CData::CValue* FindTyped(const CData& data, Token key, CData::EType type) noexcept;

}  // namespace kwlib

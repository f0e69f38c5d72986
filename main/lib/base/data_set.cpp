#include "main/lib/base/data_set.h"

#include <utility>

namespace kwlib {

void SetValue(CData& data, Token key, CData::CValue&& value) {
    const int pos = data.Find(key);
    if (pos < 0) {
        data.AddItem(key, std::move(value));
        return;
    }
    data.At(pos).value = std::move(value);
}

namespace {
template <class Assign>
void SetMade(CData& data, Token key, Assign assign) {
    CData::CValue value;
    assign(value);
    SetValue(data, key, std::move(value));
}
}  // namespace

void SetBool(CData& data, Token key, bool v) {
    SetMade(data, key, [v](CData::CValue& value) { value.AssignBool(v); });
}
void SetInt32(CData& data, Token key, int32_t v) {
    SetMade(data, key, [v](CData::CValue& value) { value.AssignInt32(v); });
}
void SetInt64(CData& data, Token key, int64_t v) {
    SetMade(data, key, [v](CData::CValue& value) { value.AssignInt64(v); });
}
void SetBinary(CData& data, Token key, CBinDataRef v) {
    SetMade(data, key, [&v](CData::CValue& value) { value.AssignBinary(std::move(v)); });
}

const CData::CValue* FindTyped(const CData& data, Token key, CData::EType type) noexcept {
    const int pos = data.Find(key);
    if (pos < 0) return nullptr;
    const CData::CValue& value = data.At(pos).value;
    return value.GetType() == type ? &value : nullptr;
}

}  // namespace kwlib

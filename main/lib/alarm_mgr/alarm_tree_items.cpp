/*
 * Looks up top-level tree items by key and type; the typed readers all go through ItemOfType, so a
 * missing key and a wrong type both end in the fallback or null.
 */
#include "main/lib/alarm_mgr/alarm_tree_items.h"

namespace kwlib {

const CData::CValue* ItemOfType(const CData& tree, Token key, CData::EType type) noexcept {
    const int position = tree.Find(key);
    // Find gives a negative position for a missing key, which must not reach At.
    if (position < 0 || tree.At(position).value.GetType() != type) return nullptr;
    // Points into the tree, so it is valid only while the tree keeps that item.
    return &tree.At(position).value;
}

bool BoolOr(const CData& tree, Token key, bool fallback) noexcept {
    const CData::CValue* v = ItemOfType(tree, key, CData::dtBool);
    return v ? v->GetBool() : fallback;
}

int32_t Int32Or(const CData& tree, Token key, int32_t fallback) noexcept {
    const CData::CValue* v = ItemOfType(tree, key, CData::dtInt32);
    return v ? v->GetInt32() : fallback;
}

const CGuid* GuidAt(const CData& tree, Token key) noexcept {
    const CData::CValue* v = ItemOfType(tree, key, CData::dtGuid);
    return v ? v->GetGuid() : nullptr;
}

}  // namespace kwlib

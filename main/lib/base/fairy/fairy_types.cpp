/*
 * Implements copying, reading and resetting for the text, tree and time items. A read looks up the
 * key, checks the stored type and then replaces the value, while a reset goes back to the default;
 * both mark the item set. A copy casts the other item to its own kind, ignores a different kind
 * and leaves the set flag alone.
 */
#include "main/lib/base/fairy/fairy_types.h"

#include <utility>

namespace kwlib {

CStringItem& CStringItem::Set(const std::string& text) {
    value = text;
    MarkSet();
    return *this;
}

void CStringItem::CopyFrom(const AFairyItem& other, bool withDefault) {
    auto* o = dynamic_cast<const CStringItem*>(&other);
    if (!o || o == this) return;
    value = o->value;
    if (withDefault) m_default = o->m_default;
}

void CStringItem::FromCData(Token key, const CData& source) {
    const int position = source.Find(key);
    if (position >= 0 && source.At(position).value.GetType() == CData::dtString)
        value = source.At(position).value.GetString();
    MarkSet();
}

void CStringItem::Reset() {
    value = m_default;
    MarkSet();
}

CFairyCData::CFairyCData(ICDataFairy& owner, Token key, const CData& def)
    : AFairyItem(owner, key), value(std::make_shared<CData>(def)), m_default(std::make_shared<CData>(def)) {}

void CFairyCData::CopyFrom(const AFairyItem& other, bool withDefault) {
    auto* o = dynamic_cast<const CFairyCData*>(&other);
    if (!o || o == this) return;
    // Both new trees are built before value changes, so a failed allocation leaves the item as it
    // was.
    auto copy = std::make_shared<CData>(*o->value);
    if (withDefault) m_default = std::make_shared<CData>(*o->m_default);
    value = std::move(copy);
}

void CFairyCData::FromCData(Token key, const CData& source) {
    const int position = source.Find(key);
    if (position < 0 || source.At(position).value.GetType() != CData::dtData) return;
    // The pointer is replaced and the old tree is not edited, so whoever still holds it keeps the
    // old content. If the lookup throws, value and flag are unchanged.
    value = std::make_shared<CData>(*source.GetDataAt(position));
    MarkSet();
}

void CFairyCData::Reset() {
    value = std::make_shared<CData>(*m_default);
    MarkSet();
}

void CTUTCTime::CopyFrom(const AFairyItem& other, bool withDefault) {
    auto* o = dynamic_cast<const CTUTCTime*>(&other);
    if (!o) return;
    // Plain assignments make a copy from itself harmless, so no such check is needed.
    value = o->value;
    if (withDefault) m_default = o->m_default;
}

void CTUTCTime::FromCData(Token key, const CData& source) {
    const int position = source.Find(key);
    if (position < 0) return;
    const CData::CValue& v = source.At(position).value;
    int64_t t;
    switch (v.GetType()) {
        case CData::dtTime: t = v.GetTime(); break;
        case CData::dtString:
        case CData::dtDouble:
            // The tree's 64-bit read: decimal text, or the double truncated when in range.
            if (!v.Get(t)) return;
            break;
        default: return;
    }
    value = t;
    MarkSet();
}

void CTUTCTime::Reset() {
    value = m_default;
    MarkSet();
}

}  // namespace kwlib

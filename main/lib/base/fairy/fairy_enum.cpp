/*
 * Turns enumeration values and lists of records into CData trees and back. An enumeration is held
 * as a number and travels as a name, with m_table translating both ways. A nested array owns its
 * elements and passes reading, writing and copying on to them.
 */
#include "main/lib/base/fairy/fairy_enum.h"

namespace kwlib {

const CEnumerationBase::Entry* CEnumerationBase::FindValue(int32_t value) const noexcept {
    for (const Entry& e : m_table)
        if (e.value == value) return &e;
    return nullptr;
}

void CEnumerationBase::CopyFrom(const AFairyItem& other, bool withDefault) {
    auto* o = dynamic_cast<const CEnumerationBase*>(&other);
    if (!o || o == this) return;
    if (withDefault) {
        m_table = o->m_table;
        m_default = o->m_default;
    }
    // Must follow the table copy, since the lookup uses whichever table is now in place. A value 9
    // named only in the other's table is taken with withDefault and refused without it; a refused
    // value leaves the old one.
    if (FindValue(o->m_value)) m_value = o->m_value;
}

void CEnumerationBase::FromCData(Token key, const CData& source) {
    const int position = source.Find(key);
    if (position < 0 || source.At(position).value.GetType() != CData::dtString) return;
    const std::string& text = source.At(position).value.GetString();
    for (const Entry& e : m_table)
        if (text == e.name) {
            m_value = e.value;
            MarkSet();
            return;
        }
}

void CEnumerationBase::ToCData(Token key, CData& target) const {
    const Entry* e = FindValue(m_value);
    if (!e) e = FindValue(m_default);
    // With neither in the table there is no name: the empty text, as in the description.
    target.Add(key, e ? e->name : "");
}

void CEnumerationBase::Reset() {
    m_value = m_default;
    MarkSet();
}

void CEnumerationBase::ToCDataBlank(Token key, CData& target) const {
    CData& description = *target.AddData(key);
    CData& values = *description.AddData(tk::Values);
    for (const Entry& e : m_table)
        if (e.listed) values.Add(e.name);
    const Entry* def = FindValue(m_default);
    if (!def) FairyAssertionFailed("main/lib/base/fairy/fairy_enum", 163, "false");
    // Reached after the assertion report as well, so a null entry still has to become empty text
    // here.
    description.Add(tk::Default, def ? def->name : "");
}

void CNestedArrayBase::CopyFrom(const AFairyItem& other, bool withDefault) {
    auto* o = dynamic_cast<const CNestedArrayBase*>(&other);
    // Copying from itself has to stop here, as the clear below would destroy the very elements to
    // be copied.
    if (!o || o == this) return;
    m_elements.clear();
    m_elements.reserve(o->m_elements.size());
    for (const auto& source : o->m_elements) {
        std::unique_ptr<CDataFairyBase> element = NewElement();
        if (withDefault)
            element->CopyFrom(static_cast<const AFairyItem&>(*source), true);
        else
            element->CopyIfSet(static_cast<const AFairyItem&>(*source));
        m_elements.push_back(std::move(element));
    }
}

void CNestedArrayBase::FromCData(Token key, const CData& source) {
    const int position = source.FindData(key);
    if (position < 0) return;
    const CData& list = *source.GetDataAt(position);
    const std::size_t n = static_cast<std::size_t>(list.Count());
    bool changed = false;
    if (n != m_elements.size()) {
        // Rebuilt by appending, so a read that fails part way leaves no empty places.
        m_elements.clear();
        m_elements.reserve(n);
        changed = true;
    }
    for (std::size_t j = 0; j < n; ++j) {
        const CData& tree = *list.GetDataAt(static_cast<int>(j));
        // After a clear the size equals j on every pass, so each tree is appended: for three
        // trees, sizes 0, 1, 2 against j 0, 1, 2. With equal lengths j stays below the size and
        // elements are read in place.
        if (j < m_elements.size()) {
            m_elements[j]->FromCData(tree);
            if (m_elements[j]->IsSet()) changed = true;
        } else {
            std::unique_ptr<CDataFairyBase> element = NewElement();
            element->FromCData(tree);
            m_elements.push_back(std::move(element));
        }
    }
    // An exception from the loop skips this, so the flag keeps its earlier state even if some
    // elements were already read.
    if (changed) MarkSet();
}

void CNestedArrayBase::ToCData(Token key, CData& target) const {
    CData& list = *target.AddData(key);
    for (const auto& element : m_elements) list.AddData(Token{0}, element->ToCData());
}

void CNestedArrayBase::Reset() {
    m_elements.clear();
    MarkSet();
}

void CNestedArrayBase::ToCDataBlank(Token key, CData& target) const {
    CData& list = *target.AddData(key);
    for (const auto& element : m_elements) element->ToCDataOptions(list);
}

}  // namespace kwlib

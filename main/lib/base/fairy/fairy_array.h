// CFairyArrayItem<T>: an ordered list bound to one key, written as one nested tree whose
// unnamed items hold the elements in list order. T is int, std::vector<short> (a 16-bit row),
// std::shared_ptr<CData> or CData.
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "main/lib/base/fairy/fairy_base.h"

namespace kwlib {

namespace fairy_detail {

// One element into the list tree, unnamed.
void ArrayWrite(CData& list, int v);
void ArrayWrite(CData& list, const std::vector<short>& v);
void ArrayWrite(CData& list, const std::shared_ptr<CData>& v);
void ArrayWrite(CData& list, const CData& v);

// The list item at `position` appended to `out` when it can be taken; false when skipped.
// The tree kinds take only nested trees and raise CDataException (position) otherwise.
bool ArrayTake(const CData& list, int position, std::vector<int>& out);
bool ArrayTake(const CData& list, int position, std::vector<std::vector<short>>& out);
bool ArrayTake(const CData& list, int position, std::vector<std::shared_ptr<CData>>& out);
bool ArrayTake(const CData& list, int position, std::vector<CData>& out);

}  // namespace fairy_detail

template <class T>
class CFairyArrayItem : public AFairyItem {
    // The tree kinds are set by every read that finds the list, an empty one included; the
    // others only when an element was taken.
    static constexpr bool kTreeKind = std::is_same_v<T, CData> || std::is_same_v<T, std::shared_ptr<CData>>;

public:
    CFairyArrayItem(ICDataFairy& owner, Token key) : AFairyItem(owner, key) {}

    // The elements. Shared trees are shared by copies and resets; trees held by value are
    // copied.
    std::vector<T> value;
    // What Reset restores; empty unless a CopyFrom with its default filled it.
    const std::vector<T>& Default() const noexcept { return m_default; }

    // Appends a copy of `element`; flag and default stay.
    void Add(const T& element) { value.push_back(element); }

    void CopyFrom(const AFairyItem& other, bool withDefault) override {
        auto* o = dynamic_cast<const CFairyArrayItem*>(&other);
        if (!o || o == this) return;
        value = o->value;
        if (withDefault) m_default = o->m_default;
    }
    // A new list tree under the key, also for an empty list and also when the key exists.
    void ToCData(Token key, CData& target) const override {
        CData& list = *target.AddData(key);
        for (const T& element : value) fairy_detail::ArrayWrite(list, element);
    }
    // A key holding no nested tree changes nothing. Tree kinds: a non-tree element at position
    // i raises CDataException (i) and leaves the elements before i.
    void FromCData(Token key, const CData& source) override {
        const int position = source.FindData(key);
        if (position < 0) return;
        const CData& list = *source.GetDataAt(position);
        value.clear();
        for (int i = 0; i < list.Count(); ++i)
            if (fairy_detail::ArrayTake(list, i, value) && !kTreeKind) MarkSet();
        if (kTreeKind) MarkSet();
    }
    void Reset() override {
        value = m_default;
        MarkSet();
    }
    // A list adds nothing to its record's description.
    void ToCDataBlank(Token, CData&) const override {}

private:
    std::vector<T> m_default;
};

}  // namespace kwlib

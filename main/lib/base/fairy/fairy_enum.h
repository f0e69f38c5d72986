// Fairy enumerations and nested record lists.
//
// CEnumeration<E> travels as the name of its value, taken from a table that the owning record
// gives it; its description lists the names a user may choose and the default's name.
// CFairyNestedArray<T> holds a list of whole records of class T under one key, written as one
// nested tree whose unnamed items are the records' trees in list order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "main/lib/base/fairy/fairy_refdata.h"

namespace kwlib {

// One allowed value. The name is not owned: tables point at constant texts.
template <class E>
struct CEnumEntry {
    E value;
    const char* name;
    // Unlisted entries are still read and written, but not offered in the description.
    bool listed = true;
};

class CEnumerationBase : public AFairyItem {
public:
    struct Entry {
        int32_t value;
        const char* name;
        bool listed;
    };

    // With `withDefault` takes the other's table and default first; then the other's value
    // when this (possibly new) table has it.
    void CopyFrom(const AFairyItem& other, bool withDefault) override;
    // The name whose text equals the key's text byte for byte; anything else changes nothing.
    void FromCData(Token key, const CData& source) override;
    // The value's name, or the default's when the value is not in the table.
    void ToCData(Token key, CData& target) const override;
    void Reset() override;
    // {Values:[listed names], Default:<default's name>}.
    void ToCDataBlank(Token key, CData& target) const override;

    const std::vector<Entry>& Table() const noexcept { return m_table; }

protected:
    CEnumerationBase(ICDataFairy& owner, Token key, int32_t def, std::vector<Entry> table)
        : AFairyItem(owner, key), m_default(def), m_value(def), m_table(std::move(table)) {}

    // First entry with the value, in table order; null when there is none.
    const Entry* FindValue(int32_t value) const noexcept;

    int32_t m_default;
    int32_t m_value;

private:
    std::vector<Entry> m_table;
};

// E should have a fixed underlying type (`enum Enum : int`), so that every 32-bit value a
// caller assigns is a valid E.
template <class E>
class CEnumeration : public CEnumerationBase {
public:
    // The default should be a value of the table.
    CEnumeration(ICDataFairy& owner, Token key, E def, std::span<const CEnumEntry<E>> table)
        : CEnumerationBase(owner, key, static_cast<int32_t>(def), Convert(table)) {}
    CEnumeration(ICDataFairy& owner, Token key, E def, std::initializer_list<CEnumEntry<E>> table)
        : CEnumeration(owner, key, def, std::span<const CEnumEntry<E>>(table.begin(), table.size())) {}

    E Value() const noexcept { return static_cast<E>(m_value); }
    E Default() const noexcept { return static_cast<E>(m_default); }
    operator E() const noexcept { return Value(); }
    // Assigning leaves the is-set flag alone; a value outside the table is written as the
    // default's name.
    CEnumeration& operator=(E v) noexcept {
        m_value = static_cast<int32_t>(v);
        return *this;
    }

private:
    static std::vector<Entry> Convert(std::span<const CEnumEntry<E>> table) {
        std::vector<Entry> entries;
        entries.reserve(table.size());
        for (const auto& e : table) entries.push_back({static_cast<int32_t>(e.value), e.name, e.listed});
        return entries;
    }
};

// The element-independent part of CFairyNestedArray<T>.
class CNestedArrayBase : public AFairyItem {
public:
    std::size_t Count() const noexcept { return m_elements.size(); }
    bool Empty() const noexcept { return m_elements.empty(); }

    // New elements built with T's defaults, each taking the other's element: wholly with
    // `withDefault`, else only its set items.
    void CopyFrom(const AFairyItem& other, bool withDefault) override;
    // Same length: every element reads the tree at its position (missing keys keep their
    // values). Another length: the list is rebuilt from new elements. A non-tree item at
    // position j raises CDataException (j); a rebuilt list then ends before j.
    void FromCData(Token key, const CData& source) override;
    void ToCData(Token key, CData& target) const override;
    // Empties the list (the default is the empty list).
    void Reset() override;
    // Every element's item descriptions into one "Options" tree of a new nested tree.
    void ToCDataBlank(Token key, CData& target) const override;

protected:
    CNestedArrayBase(ICDataFairy& owner, Token key) : AFairyItem(owner, key) {}
    // A new free-standing element of the array's class.
    virtual std::unique_ptr<CDataFairyBase> NewElement() const = 0;

    std::vector<std::unique_ptr<CDataFairyBase>> m_elements;
};

template <class T>
class CFairyNestedArray : public CNestedArrayBase {
public:
    CFairyNestedArray(ICDataFairy& owner, Token key) : CNestedArrayBase(owner, key) {}

    T& operator[](std::size_t i) { return static_cast<T&>(*m_elements[i]); }
    const T& operator[](std::size_t i) const { return static_cast<const T&>(*m_elements[i]); }
    // Appends a new element with T's defaults and returns it; the is-set flag stays.
    T& Add() {
        m_elements.push_back(NewElement());
        return static_cast<T&>(*m_elements.back());
    }

protected:
    std::unique_ptr<CDataFairyBase> NewElement() const override { return std::make_unique<T>(); }
};

}  // namespace kwlib

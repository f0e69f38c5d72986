// CDataFairy<T>: the base of every record class T (which names itself as the argument).
//
// A record is both the owner of its items (ICDataFairy) and an item itself (AFairyItem), so a
// record can be a member of another record: it is then written as one nested tree under its
// key. The item list holds (key, item) pairs in registration order, which is member order with
// base-class members first; the pointers do not own, the items are members of the record.
//
// Derived classes may replace ToCData (), FromCData (CData) or ToCDataWithOptions () to write,
// read or describe more than their items; the item side and the options go through those
// virtuals, so the replacement applies when the record is nested too.
#pragma once

#include <utility>
#include <vector>

#include "main/lib/base/fairy/fairy_base.h"

namespace kwlib {

// The non-template part of every record.
class CDataFairyBase : public ICDataFairy, public AFairyItem {
public:
    ~CDataFairyBase() override = default;

    // Record side.
    CData ToCData() const override;
    void FromCData(const CData& source) override;
    void UpdateFromCData(const CData& source) override;
    using AFairyItem::UpdateFromCData;
    void Reset() override;
    void Register(Token key, AFairyItem* item) override;

    // Every item's description into the target's child "Options" (reused when present).
    virtual void ToCDataOptions(CData& target) const;
    // ToCData () with an "Options" child describing the same items.
    virtual CData ToCDataWithOptions() const;

    // Item side: the record as one nested tree under a key.
    void CopyFrom(const AFairyItem& other, bool withDefault) override;
    void CopyIfSet(const AFairyItem& other) override;
    void ToCData(Token key, CData& target) const override;
    void FromCData(Token key, const CData& source) override;
    void ToCDataBlank(Token key, CData& target) const override;
    using AFairyItem::ToCDataBlank;
    // The record's filtered description. No record has one yet: the default logs that it was
    // called and gives an empty tree.
    virtual CData ToCDataBlank(const AFairyAccessFilter& filter) const;

    using Item = std::pair<Token, AFairyItem*>;
    const std::vector<Item>& Items() const noexcept { return m_items; }

protected:
    CDataFairyBase() = default;
    CDataFairyBase(ICDataFairy& owner, Token key) : AFairyItem(owner, key) {}

private:
    // True when `other` is a record with as many items as this one (logged with the given line
    // otherwise).
    bool Matches(const AFairyItem& other, int line, const CDataFairyBase*& source) const;

    std::vector<Item> m_items;
};

template <class T>
class CDataFairy : public CDataFairyBase {
public:
    using CDataFairyBase::CopyFrom;
    using CDataFairyBase::CopyIfSet;
    using CDataFairyBase::FromCData;
    using CDataFairyBase::ToCData;

    // This record becomes a copy of the other, defaults included.
    virtual void CopyFrom(const T& other) { CDataFairyBase::CopyFrom(static_cast<const AFairyItem&>(other), true); }
    // Takes the values of the other's items that are set.
    virtual void CopyIfSet(const T& other) { CDataFairyBase::CopyIfSet(static_cast<const AFairyItem&>(other)); }

    // A free-standing record.
    CDataFairy() = default;
    // A record nested in `owner` under `key`. Record classes take both forms over with
    // `using CDataFairy::CDataFairy;`.
    CDataFairy(ICDataFairy& owner, Token key) : CDataFairyBase(owner, key) {}
};

}  // namespace kwlib

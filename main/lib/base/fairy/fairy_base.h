// Fairy records: classes whose fields are typed items bound to keys of a CData tree.
//
// A record class T derives from CDataFairy<T> (fairy_refdata.h) and declares one member per
// field, constructed with the record, the key and the field's default:
//
//     class CLineConfiguration : public CDataFairy<CLineConfiguration> {
//     public:
//         CFairySimpleItem<int> X0{*this, tk::X0, 0};
//         ...
//     };
//
// Each item's constructor registers it with the record, so the record's item list is in member
// order (base-class members first) and every write, read, copy and reset walks that order. Items
// never store their key: the record passes it to every call.
//
// This unit holds the two abstract bases (AFairyItem, ICDataFairy), the failure line the items
// print when they cannot convert a value, and the simple value items CFairySimpleItem<T>.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib {

class AFairyItem;

// What a filtered description may show; only the value is fixed so far.
struct AFairyAccessFilter {
    uint32_t filter = 0;
};

// Prints "------------> ASSERTION FAILED at <file>:<line> : <expression> is false!" on the
// standard error stream and passes through DebugBreakHook. Work goes on after it.
void FairyAssertionFailed(const char* file, int line, const char* expression) noexcept;

// The record side: a class that owns items.
class ICDataFairy {
public:
    virtual ~ICDataFairy() = default;
    // A new tree holding every item, in list order.
    virtual CData ToCData() const = 0;
    // Every item reads itself from `source`; keys no item claims are ignored.
    virtual void FromCData(const CData& source) = 0;
    virtual void UpdateFromCData(const CData& source) = 0;
    // Every item takes its default.
    virtual void Reset() = 0;
    // Called by item constructors only.
    virtual void Register(Token key, AFairyItem* item) = 0;
};

// One field of a record.
class AFairyItem {
public:
    // Registers the item with `owner` under `key`.
    AFairyItem(ICDataFairy& owner, Token key) { owner.Register(key, this); }
    // An item that belongs to no record (the item side of a free-standing record).
    AFairyItem() noexcept = default;
    virtual ~AFairyItem() = default;

    // An item is bound to its record's list by address: it cannot be copied or moved. Copy
    // values with CopyFrom.
    AFairyItem(const AFairyItem&) = delete;
    AFairyItem& operator=(const AFairyItem&) = delete;

    // Takes the other's value; with `withDefault` also its default and whatever the kind keeps
    // beside the value. An item of another kind is ignored. The is-set flag stays.
    virtual void CopyFrom(const AFairyItem& other, bool withDefault) = 0;
    // CopyFrom(other, false) when the other item is set.
    virtual void CopyIfSet(const AFairyItem& other) {
        if (other.m_isSet) CopyFrom(other, false);
    }
    // Appends the value under `key`.
    virtual void ToCData(Token key, CData& target) const = 0;
    // Reads the value from the item that target.Find(key) gives.
    virtual void FromCData(Token key, const CData& source) = 0;
    virtual void UpdateFromCData(Token key, const CData& source) { FromCData(key, source); }
    // Puts the default into the value (per kind).
    virtual void Reset() {}
    // Writes the item's description (default, limits, allowed names) under `key`.
    virtual void ToCDataBlank(Token key, CData& target) const = 0;
    // The description as an access filter lets it be seen. No item kind has one yet: the default
    // logs that it was called and adds nothing.
    virtual void ToCDataBlank(Token key, CData& target, const AFairyAccessFilter& filter) const;

    bool IsSet() const noexcept { return m_isSet; }
    uint32_t Flags() const noexcept { return m_flags; }
    void SetFlags(uint32_t flags) noexcept { m_flags = flags; }

protected:
    void MarkSet() noexcept { m_isSet = true; }

private:
    bool m_isSet = false;
    uint32_t m_flags = 0;
};

// Result of reading one value of a CData item into a field type.
enum class EFairyRead { Missing, Taken, Failed };

namespace fairy_detail {

// Per field type: the value written (typed as the field's own CData type) ...
inline void WriteValue(CData& t, Token k, bool v) { t.Add(k, v); }
inline void WriteValue(CData& t, Token k, signed char v) { t.Add(k, static_cast<int8_t>(v)); }
inline void WriteValue(CData& t, Token k, int v) { t.Add(k, static_cast<int32_t>(v)); }
inline void WriteValue(CData& t, Token k, long long v) { t.Add(k, static_cast<int64_t>(v)); }
inline void WriteValue(CData& t, Token k, double v) { t.Add(k, v); }
inline void WriteValue(CData& t, Token k, const CGuid& v) { t.Add(k, new CGuid(v)); }
inline void WriteValue(CData& t, Token k, const std::vector<signed char>& v) { t.Add(k, new CInt8Array(v)); }
// The byte block is shared, never copied.
inline void WriteValue(CData& t, Token k, const CBinDataRef& v) { t.Add(k, v); }

// ... and the conversions a read accepts (fairy_base.cpp): false when the value cannot be
// converted. A GUID or array item without its object raises CDataException (position).
bool ConvertValue(const CData::CValue& value, int position, bool& out);
bool ConvertValue(const CData::CValue& value, int position, signed char& out);
bool ConvertValue(const CData::CValue& value, int position, int& out);
bool ConvertValue(const CData::CValue& value, int position, long long& out);
bool ConvertValue(const CData::CValue& value, int position, double& out);
bool ConvertValue(const CData::CValue& value, int position, CGuid& out);
bool ConvertValue(const CData::CValue& value, int position, std::vector<signed char>& out);

}  // namespace fairy_detail

// One value with a default. T is bool, signed char, int, long long, double, CGuid,
// std::vector<signed char> or std::shared_ptr<CBinData>.
template <class T>
class CFairySimpleItem : public AFairyItem {
public:
    // Value and default zero (false, 0, 0.0, the zero GUID, an empty block or array); no default.
    CFairySimpleItem(ICDataFairy& owner, Token key) : AFairyItem(owner, key) {}
    CFairySimpleItem(ICDataFairy& owner, Token key, const T& def)
        : AFairyItem(owner, key), value(def), m_default(def), m_hasDefault(true) {}

    // The field; assigning it leaves the is-set flag alone.
    T value{};

    const T& Default() const noexcept { return m_default; }
    bool HasDefault() const noexcept { return m_hasDefault; }

    void CopyFrom(const AFairyItem& other, bool withDefault) override {
        auto* o = dynamic_cast<const CFairySimpleItem*>(&other);
        if (!o || o == this) return;
        value = o->value;
        if (withDefault) CopyDefault(*o);
    }
    void ToCData(Token key, CData& target) const override { Write(target, key, value); }
    void FromCData(Token key, const CData& source) override {
        T v{};
        switch (Read(key, source, v)) {
            case EFairyRead::Missing: return;
            case EFairyRead::Failed: FairyAssertionFailed("main/lib/base/fairy/fairy_base", 114, "changed"); return;
            case EFairyRead::Taken:
                value = std::move(v);
                MarkSet();
                return;
        }
    }
    void Reset() override {
        if (!m_hasDefault) return;
        value = m_default;
        MarkSet();
    }
    // {Default: <default>} in a new nested tree, also when there is no default.
    void ToCDataBlank(Token key, CData& target) const override { Write(*target.AddData(key), tk::Default, m_default); }

protected:
    static void Write(CData& target, Token key, const T& v) { fairy_detail::WriteValue(target, key, v); }

    // Finds the key and converts its value into `out`; changes nothing of the item. A key
    // holding something other than a byte block counts as missing for the byte-block kind.
    static EFairyRead Read(Token key, const CData& source, T& out) {
        const int position = source.Find(key);
        if (position < 0) return EFairyRead::Missing;
        const CData::CValue& v = source.At(position).value;
        if constexpr (std::is_same_v<T, CBinDataRef>) {
            if (v.GetType() != CData::dtBinary) return EFairyRead::Missing;
            out = v.GetBinary();
            return EFairyRead::Taken;
        } else {
            return fairy_detail::ConvertValue(v, position, out) ? EFairyRead::Taken : EFairyRead::Failed;
        }
    }

    void CopyDefault(const CFairySimpleItem& other) {
        m_default = other.m_default;
        m_hasDefault = other.m_hasDefault;
    }

private:
    T m_default{};
    bool m_hasDefault = false;
};

}  // namespace kwlib

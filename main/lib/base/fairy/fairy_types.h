// Further fairy value items: numbers with limits, texts, whole trees and time stamps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "main/lib/base/fairy/fairy_base.h"

namespace kwlib {

// A number that reads and copies keep within [minimum, maximum]. T is double, int or long long.
template <class T>
class CFairyLimitedNumericItem : public CFairySimpleItem<T> {
    using Base = CFairySimpleItem<T>;

public:
    // The default is not compared with the limits.
    CFairyLimitedNumericItem(ICDataFairy& owner, Token key, T def, T minimum, T maximum)
        : Base(owner, key, def), m_minimum(minimum), m_maximum(maximum) {}

    T Minimum() const noexcept { return m_minimum; }
    T Maximum() const noexcept { return m_maximum; }
    // NaN lies within no limits.
    bool Contains(T v) const noexcept { return m_minimum <= v && v <= m_maximum; }

    // Takes the limits first (with `withDefault`), then the value only when it lies within them.
    void CopyFrom(const AFairyItem& other, bool withDefault) override {
        auto* o = dynamic_cast<const CFairyLimitedNumericItem*>(&other);
        if (!o || o == this) return;
        if (withDefault) {
            m_minimum = o->m_minimum;
            m_maximum = o->m_maximum;
        }
        if (!Contains(o->value)) return;
        this->value = o->value;
        if (withDefault) this->CopyDefault(*o);
    }
    // A value outside the limits is dropped without a line.
    void FromCData(Token key, const CData& source) override {
        T v{};
        switch (Base::Read(key, source, v)) {
            case EFairyRead::Missing: return;
            case EFairyRead::Failed: FairyAssertionFailed("main/lib/base/fairy/fairy_types", 66, "contains"); return;
            case EFairyRead::Taken:
                if (!Contains(v)) return;
                this->value = v;
                this->MarkSet();
                return;
        }
    }
    // {Default, Minimum, Maximum} in a new nested tree.
    void ToCDataBlank(Token key, CData& target) const override {
        CData& blank = *target.AddData(key);
        Base::Write(blank, tk::Default, this->Default());
        Base::Write(blank, tk::Minimum, m_minimum);
        Base::Write(blank, tk::Maximum, m_maximum);
    }

private:
    T m_minimum;
    T m_maximum;
};

// A text. It has no has-default flag: Reset always applies, and every read marks it set, even
// one that found no text.
class CStringItem : public AFairyItem {
public:
    CStringItem(ICDataFairy& owner, Token key, std::string def = {})
        : AFairyItem(owner, key), value(def), m_default(std::move(def)) {}

    std::string value;
    const std::string& Default() const noexcept { return m_default; }

    // value := text and the item is set.
    virtual CStringItem& Set(const std::string& text);

    void CopyFrom(const AFairyItem& other, bool withDefault) override;
    void ToCData(Token key, CData& target) const override { target.Add(key, value); }
    void FromCData(Token key, const CData& source) override;
    void Reset() override;
    // A text has nothing to describe.
    void ToCDataBlank(Token, CData&) const override {}

private:
    std::string m_default;
};

// A whole tree, held by shared reference but never shared: every copy, reset and read makes a
// new tree, so two items never see each other's changes.
class CFairyCData : public AFairyItem {
public:
    CFairyCData(ICDataFairy& owner, Token key, const CData& def = CData(0));

    // Never empty.
    std::shared_ptr<CData> value;
    const CData& Default() const noexcept { return *m_default; }

    void CopyFrom(const AFairyItem& other, bool withDefault) override;
    void ToCData(Token key, CData& target) const override { target.AddData(key, CData(*value)); }
    // CDataException (position) for a tree item without its tree.
    void FromCData(Token key, const CData& source) override;
    void Reset() override;
    void ToCDataBlank(Token, CData&) const override {}

private:
    // Always given at construction, so Reset always applies.
    std::shared_ptr<CData> m_default;
};

// A time stamp in milliseconds since 1970-01-01 00:00 UTC; reads also take a decimal text and a
// double (truncated toward zero).
class CTUTCTime : public AFairyItem {
public:
    CTUTCTime(ICDataFairy& owner, Token key, int64_t def = 0) : AFairyItem(owner, key), value(def), m_default(def) {}

    int64_t value;
    int64_t Default() const noexcept { return m_default; }

    void CopyFrom(const AFairyItem& other, bool withDefault) override;
    void ToCData(Token key, CData& target) const override { target.AddTime(key, value); }
    // Texts without digits and doubles outside the 64-bit range are ignored without a line.
    void FromCData(Token key, const CData& source) override;
    void Reset() override;
    void ToCDataBlank(Token key, CData& target) const override { target.AddData(key)->AddTime(tk::Default, m_default); }

private:
    int64_t m_default;
};

}  // namespace kwlib

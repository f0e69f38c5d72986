// The object tracker's vocabulary and settings: the figure size classes with their text forms,
// and CTrackerConfiguration, the record the tracker owns and the alarm manager stores.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/imgproc/mask_items.h"

namespace kwlib {

inline constexpr const char* kTrackerParametersSource = "main/lib/tracker/tracker_parameters";

class CTrackerParameters {
public:
    enum EFigureType : int32_t { Unknown = 0, Small = 1, Normal = 2, Large = 3 };

    // Only the first character counts, in either case: U, S, N, L. Anything else is logged
    // (level 2) and gives Unknown.
    static EFigureType ParseFigureType(const char* text);
    // "Unknown", "Small", "Normal", "Large"; other values are logged (level 2) and give "Unknown".
    static const char* FigureTypeName(EFigureType type);
};

// A set of enumeration values under one key, written as a nested tree of their names. Only
// values of the name table travel; a selection may hold a value twice.
template <class E>
class CMultiEnumeration : public AFairyItem {
public:
    struct Entry {
        E value;
        const char* name;
        // Listed among the choices of the description.
        bool offered = true;
    };

    CMultiEnumeration(ICDataFairy& owner, Token key, std::vector<Entry> table, std::vector<E> defaults = {})
        : AFairyItem(owner, key), defaults(std::move(defaults)), names(std::move(table)) {}
    // A free-standing item (not registered with a record).
    explicit CMultiEnumeration(std::vector<Entry> table, std::vector<E> defaults = {})
        : defaults(std::move(defaults)), names(std::move(table)) {}

    // Values; with `withDefault` also the name table and the defaults.
    void CopyFrom(const AFairyItem& other, bool withDefault) override {
        auto* o = dynamic_cast<const CMultiEnumeration*>(&other);
        if (!o || o == this) return;
        values = o->values;
        if (withDefault) {
            names = o->names;
            defaults = o->defaults;
        }
    }
    // One unnamed text per value that has a name, in selection order.
    void ToCData(Token key, CData& target) const override {
        CData* list = target.AddData(key);
        for (E v : values)
            if (const Entry* e = FindValue(v)) list->Add(e->name);
    }
    // Every text of the nested tree whose name is in the table (exact, case-sensitive) joins the
    // selection; a tree without any known name leaves the selection empty and the flag as it was.
    void FromCData(Token key, const CData& source) override {
        values.clear();
        const int position = source.Find(key);
        if (position < 0 || source.At(position).value.GetType() != CData::dtData) return;
        const CData* list = source.At(position).value.GetData();
        if (!list) return;
        for (int i = 0; i < list->Count(); ++i) {
            const CData::CValue& item = list->At(i).value;
            if (item.GetType() != CData::dtString) continue;
            if (const Entry* e = FindName(item.GetString().c_str())) {
                values.push_back(e->value);
                MarkSet();
            }
        }
    }
    void Reset() override {
        values = defaults;
        MarkSet();
    }
    // {Values:[offered names], Default:[names of the defaults]}.
    void ToCDataBlank(Token key, CData& target) const override {
        CData* description = target.AddData(key);
        CData* offered = description->AddData(tk::Values);
        for (const Entry& e : names)
            if (e.offered) offered->Add(e.name);
        CData* chosen = description->AddData(tk::Default);
        for (E v : defaults)
            if (const Entry* e = FindValue(v)) chosen->Add(e->name);
    }

    std::vector<E> defaults;
    std::vector<E> values;
    std::vector<Entry> names;

private:
    const Entry* FindValue(E v) const noexcept {
        for (const Entry& e : names)
            if (e.value == v) return &e;
        return nullptr;
    }
    const Entry* FindName(const char* text) const noexcept {
        for (const Entry& e : names)
            if (std::strcmp(e.name, text) == 0) return &e;
        return nullptr;
    }
};

// The figure types a detector may choose, bound to "ObjectTypes" by the detectors.
using CFigureTypeSelection = CMultiEnumeration<CTrackerParameters::EFigureType>;
// Small, Normal and Large, all offered; Unknown is never offered.
std::vector<CFigureTypeSelection::Entry> FigureTypeNameTable();

// The tracker's settings. Items in this order: "AlwaysOn" (default true), "ShadowInfo" (default
// false, carried but not read by the tracker), "Masks" (polygons in virtual units of a frame 16384
// wide; none means the whole frame takes part in tracking).
class CTrackerConfiguration : public CDataFairy<CTrackerConfiguration> {
public:
    using CDataFairy::CDataFairy;

    CFairySimpleItem<bool> AlwaysOn{*this, tk::AlwaysOn, true};
    CFairySimpleItem<bool> ShadowInfo{*this, tk::ShadowInfo, false};
    CMaskArray Masks{*this, tk::Masks};
};

}  // namespace kwlib

#pragma once
// Values that an object keeps as plain fields under its own lock instead of a guarded holder each,
// and the walks over them that load, save, compare, reset and test them for emptiness as those
// holders (and the groups of them for nested trees) did. An object lists its values once, in tree
// order, in a function template that calls AVisitor.Value for each value and AVisitor.Group for
// each nested tree; each walk below is one such visitor, run under the object's lock.

#include <cstdint>
#include <string_view>
#include <variant>

#include "clientcommon/managers/KWDeviceCommon.h"
#include "common/KWData.h"
#include "common/KWSynchronizedObjects.h"
#include "common/KWUTCTime.h"
#include "platform/TypInfo.h"

namespace kw {

// How one value is read, written and compared: as the guarded holder of its type does it (an
// enumeration by its enumerator's name, the MAC address as its 64-bit value plus the text form
// beside it, a nested tree as a copy of it, never equal to another, a version as its integer form,
// a GUID list as the GUID items of its nested tree: another item, or a list that is no tree, reads
// as none).
enum class TKWPackedValueKind : uint8_t {
    GUID,
    Text,
    String,
    MAC,
    Boolean,
    UTCTime,
    Integer,
    Enum,
    KWData,
    Version,
    GUIDItems
};

struct TKWPackedValue {
    TKWPackedValueKind Kind;
    std::string_view Name;
    void* Value;
    PTypeInfo Type = nullptr;
    // A text or string value whose owner follows its changes: called with Owner, under the owner's
    // lock, each time a load or a reset gives it another value (as a holder's listener was).
    void (*Changed)(void* AOwner) = nullptr;
    void* Owner = nullptr;
};

template <class T>
T& PackedValueAs(const TKWPackedValue& AValue) {
    return *static_cast<T*>(AValue.Value);
}

void SetPackedValueDefault(const TKWPackedValue& AValue);
void LoadPackedValue(const TKWPackedValue& AValue, const IKWDataPtr& AData, int32_t AIndex);
void SavePackedValue(const TKWPackedValue& AValue, const IKWDataPtr& AData);
// Equal to the item of its name, a missing item reading as the type's empty value.
bool PackedValueEquals(const TKWPackedValue& AValue, const IKWDataPtr& AData);
bool PackedValueIsEmpty(const TKWPackedValue& AValue);
// The nested tree at AIndex, or nil when there is none there.
IKWDataPtr PackedNestedAt(const IKWDataPtr& AData, int32_t AIndex);

// Loads each value from its item, a missing one (or one of a missing nested tree) to its default.
struct TKWPackedLoadVisitor {
    IKWDataPtr Data;  // nil: every value to its default
    void Value(const TKWPackedValue& AValue) const {
        const int32_t index = Data ? Data->IndexOf(AValue.Name) : -1;
        if (index < 0)
            SetPackedValueDefault(AValue);
        else
            LoadPackedValue(AValue, Data, index);
    }
    template <class F>
    void Group(std::string_view AName, F&& ABody) const {
        TKWPackedLoadVisitor nested{Data ? PackedNestedAt(Data, Data->IndexOf(AName)) : nullptr};
        ABody(nested);
    }
};

// Loads only the values whose items are there.
struct TKWPackedLoadIfGivenVisitor {
    IKWDataPtr Data;  // nil: none is there
    bool Found = false;
    void Value(const TKWPackedValue& AValue) {
        const int32_t index = Data ? Data->IndexOf(AValue.Name) : -1;
        if (index < 0) return;
        LoadPackedValue(AValue, Data, index);
        Found = true;
    }
    template <class F>
    void Group(std::string_view AName, F&& ABody) {
        const int32_t index = Data ? Data->IndexOf(AName) : -1;
        if (index < 0) return;
        TKWPackedLoadIfGivenVisitor nested{PackedNestedAt(Data, index)};
        ABody(nested);
        Found = nested.Found || Found;
    }
};

struct TKWPackedSaveVisitor {
    IKWDataPtr Data;
    void Value(const TKWPackedValue& AValue) const { SavePackedValue(AValue, Data); }
    template <class F>
    void Group(std::string_view AName, F&& ABody) const {
        TKWPackedSaveVisitor nested{Data->WriteKWData(AName)};
        ABody(nested);
    }
};

// Stops at the first value that differs.
struct TKWPackedEqualVisitor {
    IKWDataPtr Data;
    bool Equal = true;
    void Value(const TKWPackedValue& AValue) { Equal = Equal && PackedValueEquals(AValue, Data); }
    template <class F>
    void Group(std::string_view AName, F&& ABody) {
        if (!Equal) return;
        IKWDataPtr sub = PackedNestedAt(Data, Data->IndexOf(AName));
        TKWPackedEqualVisitor nested{sub ? sub : CreateKWData()};
        ABody(nested);
        Equal = nested.Equal;
    }
};

struct TKWPackedEmptyVisitor {
    bool Empty = true;
    void Value(const TKWPackedValue& AValue) { Empty = Empty && PackedValueIsEmpty(AValue); }
    template <class F>
    void Group(std::string_view, F&& ABody) {
        ABody(*this);
    }
};

struct TKWPackedDefaultVisitor {
    void Value(const TKWPackedValue& AValue) const { SetPackedValueDefault(AValue); }
    template <class F>
    void Group(std::string_view, F&& ABody) const {
        ABody(*this);
    }
};

// Any one of the walks above, handed to an object whose derived classes list values after its own.
using TKWPackedAnyVisitor = std::variant<TKWPackedLoadVisitor*, TKWPackedLoadIfGivenVisitor*, TKWPackedSaveVisitor*,
                                         TKWPackedEqualVisitor*, TKWPackedEmptyVisitor*, TKWPackedDefaultVisitor*>;

// A packed object whose own values lie in it. Each walk runs over the values its class lists
// (VisitValues) under the object's lock, then (where a packed object's walk would) over the
// members added to the object.
class TKWPackedValuesObject : public TKWPackedCustomKWDataObject {
protected:
    // The walks below take AVisit, a generic callable that hands its visitor to the values to
    // walk: this one to VisitValues.
    struct TListing {
        TKWPackedValuesObject* Object;
        template <class V>
        void operator()(V& AVisitor) const {
            Object->VisitValues(&AVisitor);
        }
    };

public:
    using TKWPackedCustomKWDataObject::LoadFromKWData;
    // The listed values, then the members added.
    void LoadFromKWData(const IKWDataPtr& AData) override {
        LoadValues(AData, TListing{this});
        TKWPackedCustomKWDataObject::LoadFromKWData(AData);
    }
    bool LoadFromKWDataIfGiven(const IKWDataPtr& AData) override { return LoadGivenValues(AData, TListing{this}); }
    using TKWPackedCustomKWDataObject::SaveToKWData;
    void SaveToKWData(const IKWDataPtr& AData) override { SaveValues(AData, TListing{this}); }
    bool IsEqualWithKWData(const IKWDataPtr& AData) override { return ValuesEqualTo(AData, TListing{this}); }
    void SetToDefault() override { ResetValues(TListing{this}); }

protected:
    using TKWPackedCustomKWDataObject::TKWPackedCustomKWDataObject;

    bool SimpleIsEmpty() override { return ValuesEmpty(TListing{this}); }
    // Hands AVisitor to the listing of the most derived class that keeps values in itself: each
    // class lists its base's values first, then its own, in tree order.
    virtual void VisitValues(TKWPackedAnyVisitor AVisitor) = 0;

    template <class T>
    T Read(const T& AValue) {
        TReadLock lock(*this);
        return AValue;
    }
    // The listed values alone.
    template <class F>
    void LoadValues(const IKWDataPtr& AData, F&& AVisit) {
        TWriteLock lock(*this);
        TKWPackedLoadVisitor load{AData};
        AVisit(load);
    }
    template <class F>
    bool LoadGivenValues(const IKWDataPtr& AData, F&& AVisit) {
        bool found;
        {
            TWriteLock lock(*this);
            TKWPackedLoadIfGivenVisitor load{AData};
            AVisit(load);
            found = load.Found;
        }
        return TKWPackedCustomKWDataObject::LoadFromKWDataIfGiven(AData) || found;
    }
    template <class F>
    void SaveValues(const IKWDataPtr& AData, F&& AVisit) {
        {
            TReadLock lock(*this);
            TKWPackedSaveVisitor save{AData};
            AVisit(save);
        }
        TKWPackedCustomKWDataObject::SaveToKWData(AData);
    }
    template <class F>
    bool ValuesEqualTo(const IKWDataPtr& AData, F&& AVisit) {
        {
            TReadLock lock(*this);
            TKWPackedEqualVisitor equal{AData};
            AVisit(equal);
            if (!equal.Equal) return false;
        }
        return TKWPackedCustomKWDataObject::IsEqualWithKWData(AData);
    }
    template <class F>
    void ResetValues(F&& AVisit) {
        {
            TWriteLock lock(*this);
            TKWPackedDefaultVisitor reset;
            AVisit(reset);
        }
        TKWPackedCustomKWDataObject::SetToDefault();
    }
    // For SimpleIsEmpty: the caller holds the lock.
    template <class F>
    bool ValuesEmpty(F&& AVisit) {
        TKWPackedEmptyVisitor empty;
        AVisit(empty);
        return empty.Empty && TKWPackedCustomKWDataObject::SimpleIsEmpty();
    }
};

}  // namespace kw

#include "clientcommon/managers/KWPackedValues.h"

#include "clientcommon/managers/KWAlarmCommon.h"

namespace kw {

namespace {

// Runs AWrite and tells the value's owner when it gave the value another text.
template <class F>
void WriteFollowed(const TKWPackedValue& AValue, F&& AWrite) {
    if (!AValue.Changed) return AWrite();
    const std::string before = PackedValueAs<std::string>(AValue);
    AWrite();
    if (PackedValueAs<std::string>(AValue) != before) AValue.Changed(AValue.Owner);
}

void SetDefault(const TKWPackedValue& AValue) {
    switch (AValue.Kind) {
        case TKWPackedValueKind::GUID: PackedValueAs<TGUID>(AValue) = TGUID{}; break;
        case TKWPackedValueKind::Text:
        case TKWPackedValueKind::String: PackedValueAs<std::string>(AValue).clear(); break;
        case TKWPackedValueKind::MAC: PackedValueAs<TMACAddress>(AValue) = TMACAddress{}; break;
        case TKWPackedValueKind::Boolean: PackedValueAs<bool>(AValue) = false; break;
        case TKWPackedValueKind::UTCTime: PackedValueAs<TUTCTime>(AValue) = 0; break;
        case TKWPackedValueKind::Integer: PackedValueAs<int32_t>(AValue) = 0; break;
        case TKWPackedValueKind::Enum: PackedValueAs<int32_t>(AValue) = -1; break;
        // Nil reads, saves and tests as the empty tree the holder made.
        case TKWPackedValueKind::KWData: PackedValueAs<IKWDataPtr>(AValue) = nullptr; break;
        case TKWPackedValueKind::Version: PackedValueAs<TKWVersion>(AValue) = TKWVersion{}; break;
        case TKWPackedValueKind::GUIDItems: PackedValueAs<TGUIDArray>(AValue).clear(); break;
    }
}

TGUIDArray ReadGUIDItems(const IKWDataPtr& AData, int32_t AIndex) {
    if (AIndex < 0 || AData->GetDataTypeByIndex(AIndex) != dtKWData) return {};
    return GUIDItemsOf(AData->ReadKWData(AIndex));
}

void Load(const TKWPackedValue& AValue, const IKWDataPtr& AData, int32_t AIndex) {
    switch (AValue.Kind) {
        case TKWPackedValueKind::GUID: PackedValueAs<TGUID>(AValue) = AData->ReadGUID(AIndex); break;
        case TKWPackedValueKind::Text: PackedValueAs<std::string>(AValue) = AData->ReadText(AIndex); break;
        case TKWPackedValueKind::String: PackedValueAs<std::string>(AValue) = AData->ReadString(AIndex); break;
        case TKWPackedValueKind::MAC: PackedValueAs<TMACAddress>(AValue) = Int64ToMACAddress(AData->ReadInt64(AIndex)); break;
        case TKWPackedValueKind::Boolean: PackedValueAs<bool>(AValue) = AData->ReadBoolean(AIndex); break;
        case TKWPackedValueKind::UTCTime: PackedValueAs<TUTCTime>(AValue) = AData->ReadUTCTime(AIndex); break;
        case TKWPackedValueKind::Integer: PackedValueAs<int32_t>(AValue) = AData->ReadInteger(AIndex); break;
        case TKWPackedValueKind::Enum: PackedValueAs<int32_t>(AValue) = AData->ReadEnum(AIndex, AValue.Type); break;
        case TKWPackedValueKind::KWData: PackedValueAs<IKWDataPtr>(AValue) = AData->ReadKWData(AIndex); break;
        case TKWPackedValueKind::Version:
            PackedValueAs<TKWVersion>(AValue) =
                TKWVersion::FromInteger(static_cast<uint32_t>(AData->ReadInteger(AIndex)));
            break;
        case TKWPackedValueKind::GUIDItems: PackedValueAs<TGUIDArray>(AValue) = ReadGUIDItems(AData, AIndex); break;
    }
}

}  // namespace

void SetPackedValueDefault(const TKWPackedValue& AValue) {
    WriteFollowed(AValue, [&] { SetDefault(AValue); });
}

void LoadPackedValue(const TKWPackedValue& AValue, const IKWDataPtr& AData, int32_t AIndex) {
    WriteFollowed(AValue, [&] { Load(AValue, AData, AIndex); });
}

void SavePackedValue(const TKWPackedValue& AValue, const IKWDataPtr& AData) {
    switch (AValue.Kind) {
        case TKWPackedValueKind::GUID: AData->WriteGUID(AValue.Name, PackedValueAs<TGUID>(AValue)); break;
        case TKWPackedValueKind::Text: AData->WriteText(AValue.Name, std::string_view(PackedValueAs<std::string>(AValue))); break;
        case TKWPackedValueKind::String: AData->WriteString(AValue.Name, PackedValueAs<std::string>(AValue)); break;
        case TKWPackedValueKind::MAC:
            AData->WriteInt64(AValue.Name, MACAddressToInt64(PackedValueAs<TMACAddress>(AValue)));
            AData->WriteString(std::string(AValue.Name) + "ToString", MACAddressToAnsiString(PackedValueAs<TMACAddress>(AValue)));
            break;
        case TKWPackedValueKind::Boolean: AData->WriteBoolean(AValue.Name, PackedValueAs<bool>(AValue)); break;
        case TKWPackedValueKind::UTCTime: AData->WriteUTCTime(AValue.Name, PackedValueAs<TUTCTime>(AValue)); break;
        case TKWPackedValueKind::Integer: AData->WriteInteger(AValue.Name, PackedValueAs<int32_t>(AValue)); break;
        case TKWPackedValueKind::Enum: AData->WriteEnum(AValue.Name, AValue.Type, PackedValueAs<int32_t>(AValue)); break;
        case TKWPackedValueKind::KWData: {
            // A copy: the saved tree must not change when the held one is edited later.
            const IKWDataPtr& tree = PackedValueAs<IKWDataPtr>(AValue);
            AData->WriteKWData(AValue.Name, tree ? tree->Clone() : CreateKWData());
            break;
        }
        case TKWPackedValueKind::Version:
            AData->WriteInteger(AValue.Name, static_cast<int32_t>(PackedValueAs<TKWVersion>(AValue).AsInteger()));
            break;
        case TKWPackedValueKind::GUIDItems:
            AData->WriteKWData(AValue.Name)->AddGUIDs(PackedValueAs<TGUIDArray>(AValue));
            break;
    }
}

bool PackedValueEquals(const TKWPackedValue& AValue, const IKWDataPtr& AData) {
    switch (AValue.Kind) {
        case TKWPackedValueKind::GUID: return PackedValueAs<TGUID>(AValue) == AData->ReadGUID(AValue.Name, TGUID{});
        case TKWPackedValueKind::Text: return PackedValueAs<std::string>(AValue) == AData->ReadText(AValue.Name);
        case TKWPackedValueKind::String: return PackedValueAs<std::string>(AValue) == AData->ReadString(AValue.Name);
        case TKWPackedValueKind::MAC: return PackedValueAs<TMACAddress>(AValue) == Int64ToMACAddress(AData->ReadInt64(AValue.Name, 0));
        case TKWPackedValueKind::Boolean: return PackedValueAs<bool>(AValue) == AData->ReadBoolean(AValue.Name, false);
        case TKWPackedValueKind::UTCTime: return PackedValueAs<TUTCTime>(AValue) == AData->ReadUTCTime(AValue.Name, 0);
        case TKWPackedValueKind::Integer: return PackedValueAs<int32_t>(AValue) == AData->ReadInteger(AValue.Name, 0);
        case TKWPackedValueKind::Enum: return PackedValueAs<int32_t>(AValue) == AData->ReadEnum(AValue.Name, AValue.Type, -1);
        case TKWPackedValueKind::KWData:
            // Trees are never compared, but the item is read (and a mistyped one fails) all the same.
            if (AData->Exists(AValue.Name)) AData->ReadKWData(AValue.Name);
            return false;
        case TKWPackedValueKind::Version:
            return PackedValueAs<TKWVersion>(AValue) ==
                   TKWVersion::FromInteger(static_cast<uint32_t>(AData->ReadInteger(AValue.Name, 0)));
        case TKWPackedValueKind::GUIDItems:
            return PackedValueAs<TGUIDArray>(AValue) == ReadGUIDItems(AData, AData->IndexOf(AValue.Name));
    }
    return false;
}

bool PackedValueIsEmpty(const TKWPackedValue& AValue) {
    switch (AValue.Kind) {
        case TKWPackedValueKind::GUID: return PackedValueAs<TGUID>(AValue) == TGUID{};
        case TKWPackedValueKind::Text:
        case TKWPackedValueKind::String: return PackedValueAs<std::string>(AValue).empty();
        case TKWPackedValueKind::MAC: return IsEmptyMACAddress(PackedValueAs<TMACAddress>(AValue));
        case TKWPackedValueKind::Boolean: return !PackedValueAs<bool>(AValue);
        case TKWPackedValueKind::UTCTime: return PackedValueAs<TUTCTime>(AValue) == 0;
        case TKWPackedValueKind::Integer: return PackedValueAs<int32_t>(AValue) == 0;
        case TKWPackedValueKind::Enum: return PackedValueAs<int32_t>(AValue) < 0;
        case TKWPackedValueKind::KWData: {
            const IKWDataPtr& tree = PackedValueAs<IKWDataPtr>(AValue);
            return !tree || tree->GetCount() == 0;
        }
        case TKWPackedValueKind::Version: return PackedValueAs<TKWVersion>(AValue) == TKWVersion{};
        case TKWPackedValueKind::GUIDItems: return PackedValueAs<TGUIDArray>(AValue).empty();
    }
    return false;
}

IKWDataPtr PackedNestedAt(const IKWDataPtr& AData, int32_t AIndex) { return AIndex < 0 ? nullptr : AData->ReadKWData(AIndex); }

}  // namespace kw

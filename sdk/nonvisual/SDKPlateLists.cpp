/*
 * Implements the COM objects that expose the site's number plates and plate groups. Each list
 * object holds a local data tree, which its getters read without contacting the server. Edits go
 * to the client plate-recognition manager first, and the local tree changes only once that call
 * has returned: an added plate is appended, a delete fetches the whole list again, and a changed
 * group replaces its entry. Bodies run inside ComCall or ComGet, so helpers can throw while the
 * caller still gets an HRESULT. The manager object at the end creates both lists on demand and
 * keeps them.
 */
#include "sdk/nonvisual/SDKPlateLists.h"

#include "platform/CodePage.h"

namespace kw::sdk {

namespace {

// Upper bound for both conversions below. Without it a caller's 9 would be cast to a colour that
// has no member name.
constexpr int32_t cLastColor = static_cast<int32_t>(ANPRColorEnum::anpcYellow);

// The two colour enumerations share their numbers; anything else is unknown.
TKWLPRColor ToLPRColor(ANPRColorEnum AColor) {
    const auto v = static_cast<int32_t>(AColor);
    return v >= 1 && v <= cLastColor ? static_cast<TKWLPRColor>(v) : TKWLPRColor::lprUnknown;
}
// Takes a plain integer because the number comes out of a data tree and need not be a valid
// enumerator; zero, negative numbers and numbers above yellow become unknown.
ANPRColorEnum ToANPRColor(int32_t AColor) {
    return AColor >= 1 && AColor <= cLastColor ? static_cast<ANPRColorEnum>(AColor) : ANPRColorEnum::anpcUnknown;
}

// A colour is a nested record named AName that holds one ColorName value. The conversion comes
// first because the value is written through the type info, which has names for the listed members
// only.
void WriteColor(const IKWDataPtr& AItem, std::string_view AName, ANPRColorEnum AColor) {
    AItem->WriteKWData(AName)->WriteEnum("ColorName", TypeInfo<TKWLPRColor>(), static_cast<int32_t>(ToLPRColor(AColor)));
}
// A missing record gives unknown directly; a record without ColorName reads as the default 0,
// which also converts to unknown.
ANPRColorEnum ReadColor(const IKWDataPtr& AItem, std::string_view AName) {
    IKWDataPtr color = AItem->ReadKWData(AName);
    return color ? ToANPRColor(color->ReadEnumDef("ColorName", TypeInfo<TKWLPRColor>(), 0)) : ANPRColorEnum::anpcUnknown;
}

// The plate travels as the bytes of its UTF-8 form in an 8-bit string, whatever the code page: the
// typed writer's conversion to the code page is undone beforehand, and the reader's afterwards. A
// server that sends the plate as text is read as text.
void WritePlate(const IKWDataPtr& AItem, BSTR APlate) { AItem->WriteString("LP", AnsiToUtf8(BStrToUtf8(APlate))); }
// The stored type decides the path: undoing the code page conversion on a value that is already
// text would alter plates with non-ASCII letters. The 8-bit path is sanitised last because the
// recovered bytes need not be valid UTF-8.
std::string ReadPlate(const IKWDataPtr& AItem) {
    if (AItem->GetDataTypeByName("LP") == dtText) return AItem->ReadText("LP");
    return SanitizeUtf8(Utf8ToAnsi(AItem->ReadString("LP")));
}

// The "Items" of a fetch, or an empty list when the manager fetched nothing.
IKWDataPtr ItemsOf(const IKWDataPtr& ATree) {
    // A null tree and a tree without "Items" end the same way, so callers can store the result and
    // count it without a null check.
    IKWDataPtr items = ATree ? ATree->ReadKWData("Items") : nullptr;
    return items ? items : CreateKWData();
}

// The entry at AIndex, or null outside the list (a negative index included).
IKWDataPtr EntryAt(const IKWDataPtr& AList, LONG AIndex) {
    return AIndex >= 0 && AIndex < AList->GetCount() ? AList->ReadKWData(AIndex) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- plates

TANPRList::TANPRList(IKWClientPlateRecogManagerPtr AClientPlateRecogManager)
    : FClientPlateRecogManager(std::move(AClientPlateRecogManager)) {}

// Server calls go through this accessor and not through the field, because a default-constructed
// list has a null manager.
IKWClientPlateRecogManager& TANPRList::Manager() const {
    return Assigned(FClientPlateRecogManager, "The plate recognition manager");
}

// The empty list is stored before the fetch. If the manager call throws, the object is left with
// no entries instead of outdated ones.
void TANPRList::DoRefresh() {
    FInternalList = CreateKWData();
    FInternalList = ItemsOf(Manager().RefreshLicensePlateList());
}

HRESULT TANPRList::Refresh() {
    return ComCall([&] { DoRefresh(); });
}

// Counts the entries of the last fetch plus those appended by Add since then.
HRESULT TANPRList::get_Count(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(FInternalList->GetCount()); });
}

HRESULT TANPRList::get_Items(LONG AIndex, ANPRItem* Value) {
    // The pointer is checked before the record is cleared through it. Clearing overwrites the
    // strings of an earlier call without freeing them, so a caller that reuses a record must free
    // those first.
    if (!Value) return ComFailure(E_POINTER, "Invalid pointer operation");
    *Value = ANPRItem{};
    return ComCall([&] {
        IKWDataPtr item = EntryAt(FInternalList, AIndex);
        if (!item) return;
        // Both strings stay in owning wrappers until the other fields have been read. A throw in
        // between frees them, and the record never holds a string from a failed call.
        TBStr plate(ReadPlate(item)), description(item->ReadText("Description"));
        Value->Enabled = item->ReadBoolean("Enabled") ? VARIANT_TRUE : VARIANT_FALSE;
        Value->TextColor = ReadColor(item, "FontColor");
        Value->BackgroundColor = ReadColor(item, "BackColor");
        Value->ANPRGroupID = item->ReadInteger("GroupIndex", 0);
        Value->NumberPlate = plate.Detach();
        Value->Description = description.Detach();
    });
}

HRESULT TANPRList::Add(ANPRItem AItem) {
    return ComCall([&] {
        IKWDataPtr item = CreateKWData();
        // Any nonzero value counts as enabled, so a caller passing 1 instead of VARIANT_TRUE (-1)
        // is understood.
        item->WriteBoolean("Enabled", AItem.Enabled != VARIANT_FALSE);
        WritePlate(item, AItem.NumberPlate);
        WriteColor(item, "FontColor", AItem.TextColor);
        WriteColor(item, "BackColor", AItem.BackgroundColor);
        item->WriteInteger("GroupIndex", AItem.ANPRGroupID);
        item->WriteText("Description", BStrToUtf8(AItem.Description));
        Manager().AddLicensePlate(item);
        // The entry that was sent is the one kept, so it holds the converted colours: a plate
        // added with colour 9 reads back as unknown without a fetch.
        FInternalList->AddKWData(item);
    });
}

// Shared by the four deletes. A null AColors or AGroup leaves the field out of the request, which
// is different from sending unknown or 0. AColors must point to two values, text colour first and
// background second.
void TANPRList::DeleteAndRefresh(BSTR ANumberPlate, const ANPRColorEnum* AColors, const LONG* AGroup) {
    IKWDataPtr request = CreateKWData();
    IKWDataPtr plate = request->WriteKWData("NumberPlateItem");
    WritePlate(plate, ANumberPlate);
    if (AColors) {
        WriteColor(plate, "FontColor", AColors[0]);
        WriteColor(plate, "BackColor", AColors[1]);
    }
    if (AGroup) plate->WriteInteger("GroupIndex", *AGroup);
    Manager().DeleteLicensePlate(request);
    // Indexes obtained before a delete no longer hold after this. If the fetch throws, the call
    // fails and the local list is empty although the delete request has already gone through.
    DoRefresh();
}

HRESULT TANPRList::Delete(BSTR ANumberPlate) {
    return ComCall([&] { DeleteAndRefresh(ANumberPlate, nullptr, nullptr); });
}

HRESULT TANPRList::DeleteColorANPR(BSTR ANumberPlate, ANPRColorEnum ATextColor, ANPRColorEnum ABackGroundColor) {
    const ANPRColorEnum colors[] = {ATextColor, ABackGroundColor};
    return ComCall([&] { DeleteAndRefresh(ANumberPlate, colors, nullptr); });
}

HRESULT TANPRList::DeleteFromGroup(BSTR ANumberPlate, LONG AANPRGroupID) {
    // Passing the address marks the group as given, so an ID of 0 is sent as well and not taken
    // for "no group".
    return ComCall([&] { DeleteAndRefresh(ANumberPlate, nullptr, &AANPRGroupID); });
}

HRESULT TANPRList::DeleteColorANPRFromGroup(BSTR ANumberPlate, ANPRColorEnum ATextColor,
                                            ANPRColorEnum ABackGroundColor, LONG AANPRGroupID) {
    const ANPRColorEnum colors[] = {ATextColor, ABackGroundColor};
    return ComCall([&] { DeleteAndRefresh(ANumberPlate, colors, &AANPRGroupID); });
}

// ---------------------------------------------------------------- groups

TANPRGroups::TANPRGroups(IKWClientPlateRecogManagerPtr AClientPlateRecogManager)
    : FClientPlateRecogManager(std::move(AClientPlateRecogManager)) {}

IKWClientPlateRecogManager& TANPRGroups::Manager() const {
    return Assigned(FClientPlateRecogManager, "The plate recognition manager");
}

// Clears before fetching, as the plate list does; after a failed fetch GetGroup finds nothing and
// SetGroup sends nothing.
void TANPRGroups::DoRefresh() {
    FInternalList = CreateKWData();
    FInternalList = ItemsOf(Manager().RefreshLicensePlateGroups());
}

HRESULT TANPRGroups::Refresh() {
    return ComCall([&] { DoRefresh(); });
}

HRESULT TANPRGroups::get_FirstID(LONG* Value) {
    return ComGet(Value, [&]() -> LONG {
        // First in the order the server listed them, which need not be the lowest ID.
        IKWDataPtr item = EntryAt(FInternalList, 0);
        return item ? item->ReadInteger("GroupIndex", 0) : 0;
    });
}

HRESULT TANPRGroups::get_LastID(LONG* Value) {
    return ComGet(Value, [&]() -> LONG {
        // An empty list asks for index -1, which EntryAt turns into null, so the result is 0.
        IKWDataPtr item = EntryAt(FInternalList, FInternalList->GetCount() - 1);
        return item ? item->ReadInteger("GroupIndex", 0) : 0;
    });
}

HRESULT TANPRGroups::GetGroup(LONG ID, ANPRGroupItem* Group) {
    if (!Group) return ComFailure(E_POINTER, "Invalid pointer operation");
    *Group = ANPRGroupItem{};
    return ComCall([&] {
        for (const IKWDataPtr& item : FInternalList->ReadKWDatas()) {
            // The first match wins. An entry without GroupIndex reads as 0 and therefore matches
            // an ID of 0.
            if (!item || item->ReadInteger("GroupIndex", 0) != ID) continue;
            TBStr name(item->ReadText("GroupName")), description(item->ReadText("Description"));
            Group->ID = ID;
            // Group colours are stored as a plain number, not as the nested ColorName record of
            // plates, and pass through unchanged.
            Group->Color = static_cast<ANPRColorEnum>(item->ReadInteger("GroupColor", 0));
            Group->Name = name.Detach();
            Group->Description = description.Detach();
            return;
        }
    });
}

HRESULT TANPRGroups::SetGroup(ANPRGroupItem Group) {
    return ComCall([&] {
        const int32_t count = FInternalList->GetCount();
        for (int32_t i = 0; i < count; ++i) {
            IKWDataPtr item = FInternalList->ReadKWData(i);
            if (!item || item->ReadInteger("GroupIndex", 0) != Group.ID) continue;
            // The edits go into a clone, so the listed entry keeps its old values when the manager
            // throws or answers false.
            IKWDataPtr copy = item->Clone();
            copy->WriteInteger("GroupColor", static_cast<int32_t>(Group.Color));
            copy->WriteText("GroupName", BStrToUtf8(Group.Name));
            copy->WriteText("Description", BStrToUtf8(Group.Description));
            if (Manager().SetGroup(copy)) {
                FInternalList->SetKWDataByIndex(i, copy);
                return;
            }
        }
    });
}

// ---------------------------------------------------------------- manager

TANPRManager::TANPRManager(IKWClientPlateRecogManagerPtr AClientPlateRecogManager)
    : FClientPlateRecogManager(std::move(AClientPlateRecogManager)) {}

namespace {
template <class T, class I>
ComPtr<I> MadeOnce(std::mutex& ALock, ComPtr<I>& AField, const IKWClientPlateRecogManagerPtr& AManager) {
    std::lock_guard lock(ALock);
    if (!AField) {
        ComPtr<T> object = ComNew<T>(AManager);
        object->DoRefresh();
        // Stored only after the fetch succeeded. If DoRefresh throws, the field stays null and the
        // next call starts over with a new object.
        AField = object.Get();
    }
    return AField;
}
}  // namespace

HRESULT TANPRManager::get_ANPRList(IANPRList** Value) {
    return ComGet(Value, [&] { return MadeOnce<TANPRList>(FLock, FANPRList, FClientPlateRecogManager); });
}

HRESULT TANPRManager::get_ANPRGroups(IANPRGroups** Value) {
    return ComGet(Value, [&] { return MadeOnce<TANPRGroups>(FLock, FANPRGroups, FClientPlateRecogManager); });
}

}  // namespace kw::sdk

/*
 * Simulates the licence plate lists of a test site and answers the procedures with which clients
 * read and change them. RegisterPlateProcedures fills one shared state from the site description,
 * then registers handlers that capture it; the caller gets the same state and asks it through
 * GroupOf. A change made over the wire therefore shows in the next lookup. Handlers and GroupOf
 * take the same lock around the stored data. Adding and deleting compare plates as written, while
 * GroupOf ignores separators.
 */
#include "tools/test-site/KWTestSitePlates.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "clientcommon/managers/KWPlateRecogCommon.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "platform/CodePage.h"
#include "tools/test-site/KWTestSite.h"

namespace kw::testing {

namespace {

IKWDataPtr ItemsTree(const std::vector<IKWDataPtr>& AItems) {
    IKWDataPtr answer = CreateKWData();
    IKWDataPtr items = answer->WriteKWData("Items");
    // Cloning gives the answer items of its own, so it does not depend on the lists once the
    // caller's lock is gone.
    for (const auto& item : AItems) items->AddKWData(item->Clone());
    return answer;
}

// A plate as text: a text item, or an 8-bit string that carries the bytes of its UTF-8 form (as
// the object model sends it, whatever the code page).
std::string PlateOf(const IKWDataPtr& AItem) {
    if (AItem->GetDataTypeByName("LP") == dtText) return AItem->ReadText("LP");
    return SanitizeUtf8(Utf8ToAnsi(AItem->ReadString("LP")));
}

// A plate's letters and digits, without the separators a list or a reader may write between them.
std::string PlateCharacters(const std::string& AText) {
    // Going byte by byte works for UTF-8, since a space or hyphen byte never occurs inside a
    // longer character. "AB-12 C" becomes "AB12C"; letter case is kept.
    std::string out;
    for (const char c : AText)
        if (c != ' ' && c != '-') out += c;
    return out;
}

// Compares the plate as written, so "AB-12" and "AB12" differ here. Group 0 means no restriction
// and fits items of any group.
bool SamePlate(const IKWDataPtr& AItem, const std::string& APlate, int32_t AGroupIndex) {
    return PlateOf(AItem) == APlate && (AGroupIndex == 0 || AItem->ReadInteger("GroupIndex", 0) == AGroupIndex);
}

// The "ColorName" of a colour sub-tree as it travels (an enumeration item); empty when absent.
std::string ColourOf(const IKWDataPtr& AItem, const char* AKey) {
    IKWDataPtr colour = AItem->ReadKWData(AKey);
    if (!colour || !colour->Exists("ColorName")) return {};
    const TKWDataType type = colour->GetDataTypeByName("ColorName");
    // Numbers become decimal text so that both kinds compare as strings: 3 equals "3", but not the
    // name of a colour.
    return type == dtString || type == dtText ? colour->ReadString("ColorName") : std::to_string(colour->ReadInteger("ColorName", 0));
}

// A delete request names the plate, and narrows it by its colours and its group when it gives them.
bool Matches(const IKWDataPtr& AItem, const IKWDataPtr& ARequest) {
    if (!SamePlate(AItem, PlateOf(ARequest), ARequest->ReadInteger("GroupIndex", 0))) return false;
    // A colour the request leaves out is not compared, so a request with the plate alone matches
    // its items in all colours.
    for (const char* key : {"FontColor", "BackColor"})
        if (ARequest->Exists(key) && ColourOf(AItem, key) != ColourOf(ARequest, key)) return false;
    return true;
}

}  // namespace

// Group colours are colour enumeration values (1 black .. 6 yellow), in turn from red on.
int32_t TestPlateGroupColour(size_t AIndex) { return static_cast<int32_t>((AIndex + 2) % 6 + 1); }

// AColour is left as it was when the result is 0. A plate made of separators alone is turned away
// before the lock is taken.
int32_t TKWTestSitePlates::GroupOf(const std::string& APlate, int32_t& AColour) const {
    const std::string plate = PlateCharacters(APlate);
    if (plate.empty()) return 0;
    std::lock_guard<std::mutex> guard(FLock);
    int32_t group = 0;
    for (const auto& item : FPlates) {
        const int32_t index = item->ReadInteger("GroupIndex", 0);
        // Items are not sorted by group, so all are looked at and the lowest index is kept: hits
        // in groups 4, 2 and 3 give 2. An item without "Enabled" counts as enabled.
        if (IsLPRGroupIndex(index) && (group == 0 || index < group) && item->ReadBoolean("Enabled", true) &&
            PlateCharacters(PlateOf(item)) == plate)
            group = index;
    }
    if (group == 0) return 0;
    // Serves a group that has plates but no stored entry or colour; a stored GroupColor replaces
    // it below. Group 1 has index 0 and gets (0 + 2) % 6 + 1 = 3.
    AColour = TestPlateGroupColour(size_t(group - 1));
    for (const auto& g : FGroups)
        if (g->ReadInteger("GroupIndex", 0) == group) AColour = g->ReadInteger("GroupColor", AColour);
    return group;
}

std::shared_ptr<TKWTestSitePlates> RegisterPlateProcedures(TKWTestSite& ASite) {
    // The handlers and the caller share ownership, so the state lives until the last of them lets
    // go.
    auto state = std::make_shared<TKWTestSitePlates>();
    const TKWTestSiteDescription description = ASite.Description();
    // List indexes start at 0, group indexes at 1; lists past the last valid group index are left
    // out. Filling needs no lock, as nothing else knows the state yet.
    for (size_t i = 0; i < description.PlateLists.size() && IsLPRGroupIndex(int32_t(i + 1)); ++i) {
        const TKWTestPlateList& list = description.PlateLists[i];
        IKWDataPtr group = CreateKWData();
        group->WriteInteger("GroupIndex", int32_t(i + 1));
        group->WriteText("GroupName", std::string_view(list.Name));
        group->WriteInteger("GroupColor", TestPlateGroupColour(i));
        group->WriteText("Description", std::string_view(""));
        state->FGroups.push_back(group);
        for (const auto& plate : list.Plates) {
            IKWDataPtr item = CreateKWData();
            item->WriteText("LP", std::string_view(plate));
            item->WriteInteger("GroupIndex", int32_t(i + 1));
            item->WriteBoolean("Enabled", true);
            item->WriteText("Description", std::string_view(""));
            state->FPlates.push_back(item);
        }
    }
    const std::string component = "PlateRecogMgr";
    ASite.RegisterProcedure(component, "GetLicensePlateGroups", TKWProcedureKind::Reads, [state](const auto&, const auto&) {
        std::lock_guard<std::mutex> guard(state->FLock);
        return ItemsTree(state->FGroups);
    });
    ASite.RegisterProcedure(component, "GetLicensePlateList", TKWProcedureKind::Reads, [state](const auto&, const auto&) {
        std::lock_guard<std::mutex> guard(state->FLock);
        return ItemsTree(state->FPlates);
    });
    ASite.RegisterProcedure(component, "AddLicensePlate", TKWProcedureKind::ChangesSite, [state](const auto&, const IKWDataPtr& AData) {
        IKWDataPtr item = FindSubTree(AData, "LicensePlateItem");
        if (!item || PlateOf(item).empty()) throw Exception("AddLicensePlate: no plate");
        std::lock_guard<std::mutex> guard(state->FLock);
        const std::string plate = PlateOf(item);
        const int32_t group = item->ReadInteger("GroupIndex", 0);
        // Removing first makes the new item replace its predecessor and go to the end of the list.
        std::erase_if(state->FPlates, [&](const IKWDataPtr& p) { return SamePlate(p, plate, group); });
        state->FPlates.push_back(item->Clone());
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "DeleteLicensePlate", TKWProcedureKind::ChangesSite, [state](const auto&, const IKWDataPtr& AData) {
        // {"NumberPlateItem": {...}} as the object model sends it; a bare {"LP", ...} as well.
        IKWDataPtr request = FindSubTree(AData, "NumberPlateItem");
        if (!request) request = AData;
        if (!request || PlateOf(request).empty()) throw Exception("DeleteLicensePlate: no plate");
        std::lock_guard<std::mutex> guard(state->FLock);
        // Finding nothing to delete is no error; the answer is the same empty tree.
        std::erase_if(state->FPlates, [&](const IKWDataPtr& p) { return Matches(p, request); });
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "SetLicensePlateGroup", TKWProcedureKind::ChangesSite, [state](const auto&, const IKWDataPtr& AData) {
        const int32_t index = AData->ReadInteger("GroupIndex", 0);
        if (!IsLPRGroupIndex(index)) throw Exception("SetLicensePlateGroup: invalid group index");
        IKWDataPtr group = CreateKWData();
        group->WriteInteger("GroupIndex", index);
        group->WriteText("GroupName", AData->ReadText("GroupName"));
        group->WriteInteger("GroupColor", AData->ReadInteger("GroupColor", 0));
        group->WriteText("Description", AData->ReadText("Description"));
        std::lock_guard<std::mutex> guard(state->FLock);
        // The group is replaced as a whole, not merged with the old one. Plates refer to it by
        // index, so they stay in it.
        std::erase_if(state->FGroups, [&](const IKWDataPtr& g) { return g->ReadInteger("GroupIndex", 0) == index; });
        state->FGroups.push_back(group);
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "ManualEntrty", TKWProcedureKind::ChangesSite, [state](const auto&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(state->FLock);
        // There is one record per camera, so a later entry overwrites the earlier one. The plate
        // lists are not touched.
        state->FLastPlates[AData->ReadGUID("CameraID", TGUID{})] = {AData->ReadText("Plate"), GetUTCTime()};
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "GetLastPlate", TKWProcedureKind::Reads, [state](const auto&, const IKWDataPtr& AData) {
        IKWDataPtr answer = CreateKWData();
        std::lock_guard<std::mutex> guard(state->FLock);
        // Uses find rather than operator[], so that asking about a camera without a plate does not
        // create an empty record for later calls to report.
        auto last = state->FLastPlates.find(AData->ReadGUID("CameraID", TGUID{}));
        if (last != state->FLastPlates.end()) {
            answer->WriteText("Plate", std::string_view(last->second.first));
            answer->WriteUTCTime("PlateDetectTime", last->second.second);
        }
        return answer;
    });
    return state;
}

}  // namespace kw::testing

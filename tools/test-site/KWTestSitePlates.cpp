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

struct TPlateState {
    std::mutex Lock;
    std::vector<IKWDataPtr> Groups;
    std::vector<IKWDataPtr> Plates;
    std::map<TGUID, std::pair<std::string, TUTCTime>> LastPlates;
};

IKWDataPtr ItemsTree(const std::vector<IKWDataPtr>& AItems) {
    IKWDataPtr answer = CreateKWData();
    IKWDataPtr items = answer->WriteKWData("Items");
    for (const auto& item : AItems) items->AddKWData(item->Clone());
    return answer;
}

// A plate as text: a text item, or an 8-bit string that carries the bytes of its UTF-8 form (as
// the object model sends it, whatever the code page).
std::string PlateOf(const IKWDataPtr& AItem) {
    if (AItem->GetDataTypeByName("LP") == dtText) return AItem->ReadText("LP");
    return SanitizeUtf8(Utf8ToAnsi(AItem->ReadString("LP")));
}

bool SamePlate(const IKWDataPtr& AItem, const std::string& APlate, int32_t AGroupIndex) {
    return PlateOf(AItem) == APlate && (AGroupIndex == 0 || AItem->ReadInteger("GroupIndex", 0) == AGroupIndex);
}

// The "ColorName" of a colour sub-tree as it travels (an enumeration item); empty when absent.
std::string ColourOf(const IKWDataPtr& AItem, const char* AKey) {
    IKWDataPtr colour = AItem->ReadKWData(AKey);
    if (!colour || !colour->Exists("ColorName")) return {};
    const TKWDataType type = colour->GetDataTypeByName("ColorName");
    return type == dtString || type == dtText ? colour->ReadString("ColorName") : std::to_string(colour->ReadInteger("ColorName", 0));
}

// A delete request names the plate, and narrows it by its colours and its group when it gives them.
bool Matches(const IKWDataPtr& AItem, const IKWDataPtr& ARequest) {
    if (!SamePlate(AItem, PlateOf(ARequest), ARequest->ReadInteger("GroupIndex", 0))) return false;
    for (const char* key : {"FontColor", "BackColor"})
        if (ARequest->Exists(key) && ColourOf(AItem, key) != ColourOf(ARequest, key)) return false;
    return true;
}

}  // namespace

// Group colours are colour enumeration values (1 black .. 6 yellow), in turn from red on.
int32_t TestPlateGroupColour(size_t AIndex) { return static_cast<int32_t>((AIndex + 2) % 6 + 1); }

void RegisterPlateProcedures(TKWTestSite& ASite) {
    auto state = std::make_shared<TPlateState>();
    const TKWTestSiteDescription description = ASite.Description();
    for (size_t i = 0; i < description.PlateLists.size() && IsLPRGroupIndex(int32_t(i + 1)); ++i) {
        const TKWTestPlateList& list = description.PlateLists[i];
        IKWDataPtr group = CreateKWData();
        group->WriteInteger("GroupIndex", int32_t(i + 1));
        group->WriteText("GroupName", std::string_view(list.Name));
        group->WriteInteger("GroupColor", TestPlateGroupColour(i));
        group->WriteText("Description", std::string_view(""));
        state->Groups.push_back(group);
        for (const auto& plate : list.Plates) {
            IKWDataPtr item = CreateKWData();
            item->WriteText("LP", std::string_view(plate));
            item->WriteInteger("GroupIndex", int32_t(i + 1));
            item->WriteBoolean("Enabled", true);
            item->WriteText("Description", std::string_view(""));
            state->Plates.push_back(item);
        }
    }
    const std::string component = "PlateRecogMgr";
    ASite.RegisterProcedure(component, "GetLicensePlateGroups", [state](const auto&, const auto&) {
        std::lock_guard<std::mutex> guard(state->Lock);
        return ItemsTree(state->Groups);
    });
    ASite.RegisterProcedure(component, "GetLicensePlateList", [state](const auto&, const auto&) {
        std::lock_guard<std::mutex> guard(state->Lock);
        return ItemsTree(state->Plates);
    });
    ASite.RegisterProcedure(component, "AddLicensePlate", [state](const auto&, const IKWDataPtr& AData) {
        IKWDataPtr item = FindSubTree(AData, "LicensePlateItem");
        if (!item || PlateOf(item).empty()) throw Exception("AddLicensePlate: no plate");
        std::lock_guard<std::mutex> guard(state->Lock);
        const std::string plate = PlateOf(item);
        const int32_t group = item->ReadInteger("GroupIndex", 0);
        std::erase_if(state->Plates, [&](const IKWDataPtr& p) { return SamePlate(p, plate, group); });
        state->Plates.push_back(item->Clone());
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "DeleteLicensePlate", [state](const auto&, const IKWDataPtr& AData) {
        // {"NumberPlateItem": {...}} as the object model sends it; a bare {"LP", ...} as well.
        IKWDataPtr request = FindSubTree(AData, "NumberPlateItem");
        if (!request) request = AData;
        if (!request || PlateOf(request).empty()) throw Exception("DeleteLicensePlate: no plate");
        std::lock_guard<std::mutex> guard(state->Lock);
        std::erase_if(state->Plates, [&](const IKWDataPtr& p) { return Matches(p, request); });
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "SetLicensePlateGroup", [state](const auto&, const IKWDataPtr& AData) {
        const int32_t index = AData->ReadInteger("GroupIndex", 0);
        if (!IsLPRGroupIndex(index)) throw Exception("SetLicensePlateGroup: invalid group index");
        IKWDataPtr group = CreateKWData();
        group->WriteInteger("GroupIndex", index);
        group->WriteText("GroupName", AData->ReadText("GroupName"));
        group->WriteInteger("GroupColor", AData->ReadInteger("GroupColor", 0));
        group->WriteText("Description", AData->ReadText("Description"));
        std::lock_guard<std::mutex> guard(state->Lock);
        std::erase_if(state->Groups, [&](const IKWDataPtr& g) { return g->ReadInteger("GroupIndex", 0) == index; });
        state->Groups.push_back(group);
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "ManualEntrty", [state](const auto&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(state->Lock);
        state->LastPlates[AData->ReadGUID("CameraID", TGUID{})] = {AData->ReadText("Plate"), GetUTCTime()};
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "GetLastPlate", [state](const auto&, const IKWDataPtr& AData) {
        IKWDataPtr answer = CreateKWData();
        std::lock_guard<std::mutex> guard(state->Lock);
        auto last = state->LastPlates.find(AData->ReadGUID("CameraID", TGUID{}));
        if (last != state->LastPlates.end()) {
            answer->WriteText("Plate", std::string_view(last->second.first));
            answer->WriteUTCTime("PlateDetectTime", last->second.second);
        }
        return answer;
    });
}

}  // namespace kw::testing

#pragma once
// The site's licence-plate lists: the plates known to plate recognition and the plate groups.
// Each list object keeps the "Items" of its last fetch; edits go to the server at once through the
// client plate-recognition manager.

#include <mutex>

#include "clientcommon/managers/KWClientPlateRecogMgr.h"
#include "platform/TypInfo.h"
#include "resources/KWResources.h"
#include "sdk/nonvisual/SDKBase.h"

// Plate colours travel by their member names.
KW_ENUM_TYPEINFO(kw::TKWLPRColor, "lprUnknown", "lprBlack", "lprWhite", "lprRed", "lprGreen", "lprBlue",
                 "lprYellow");

namespace kw::sdk {

class TANPRList final : public TAutoObject, public IANPRList {
    KW_DUAL_OBJECT(TAutoObject, IANPRList)
    TANPRList() = default;
    explicit TANPRList(IKWClientPlateRecogManagerPtr AClientPlateRecogManager);

    HRESULT get_Count(LONG* Value) override;
    // A zeroed record for an index outside the list.
    HRESULT get_Items(LONG AIndex, ANPRItem* Value) override;
    // Sent first; appended to the local list only when the server took it.
    HRESULT Add(ANPRItem AItem) override;
    // The deletes narrow the plate by colours and group as given, then refresh.
    HRESULT Delete(BSTR ANumberPlate) override;
    HRESULT DeleteColorANPR(BSTR ANumberPlate, ANPRColorEnum ATextColor, ANPRColorEnum ABackGroundColor) override;
    HRESULT DeleteFromGroup(BSTR ANumberPlate, LONG AANPRGroupID) override;
    HRESULT DeleteColorANPRFromGroup(BSTR ANumberPlate, ANPRColorEnum ATextColor, ANPRColorEnum ABackGroundColor,
                                     LONG AANPRGroupID) override;
    HRESULT Refresh() override;

    void DoRefresh();

private:
    IKWClientPlateRecogManager& Manager() const;
    void DeleteAndRefresh(BSTR ANumberPlate, const ANPRColorEnum* AColors, const LONG* AGroup);

    IKWClientPlateRecogManagerPtr FClientPlateRecogManager;
    IKWDataPtr FInternalList = CreateKWData();
};

class TANPRGroups final : public TAutoObject, public IANPRGroups {
    KW_DUAL_OBJECT(TAutoObject, IANPRGroups)
    TANPRGroups() = default;
    explicit TANPRGroups(IKWClientPlateRecogManagerPtr AClientPlateRecogManager);

    // 0 for an empty list.
    HRESULT get_FirstID(LONG* Value) override;
    HRESULT get_LastID(LONG* Value) override;
    // A zeroed record for an ID the list does not hold.
    HRESULT GetGroup(LONG ID, ANPRGroupItem* Group) override;
    // Changes a listed group only; an ID the list does not hold sends nothing.
    HRESULT SetGroup(ANPRGroupItem Group) override;
    HRESULT Refresh() override;

    void DoRefresh();

private:
    IKWClientPlateRecogManager& Manager() const;

    IKWClientPlateRecogManagerPtr FClientPlateRecogManager;
    IKWDataPtr FInternalList = CreateKWData();
};

class TANPRManager final : public TDisconnectable, public IANPRManagerEx {
    KW_DUAL_OBJECT(TDisconnectable, IANPRManagerEx, IANPRManager)
    TANPRManager() = default;
    explicit TANPRManager(IKWClientPlateRecogManagerPtr AClientPlateRecogManager);

    // Made and fetched on the first call; the same object afterwards.
    HRESULT get_ANPRList(IANPRList** Value) override;
    HRESULT get_ANPRGroups(IANPRGroups** Value) override;

private:
    std::mutex FLock;
    IKWClientPlateRecogManagerPtr FClientPlateRecogManager;
    ComPtr<IANPRGroups> FANPRGroups;
    ComPtr<IANPRList> FANPRList;
};

}  // namespace kw::sdk

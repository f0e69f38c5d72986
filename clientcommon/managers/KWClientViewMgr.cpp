/*
 * Keeps the client's list of a site's shared views, by ID, and carries changes to the server
 * through registered procedures. Changes go to the server first; the local list is then read back
 * or adjusted, so it follows what the server accepted. Servers differ in what they support:
 * RefreshFeaturesList has to fill the feature list, and where "SetView" is missing or fails, a
 * view is changed by deleting and adding it. Most server calls log a failure and turn it into a
 * result, while reading the list back in SetViewList lets it through to the caller.
 */
#include "clientcommon/managers/KWClientViewMgr.h"

#include <locale>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/managers/KWListGuard.h"
#include "common/KWDebugOutput.h"
#include "platform/CodePage.h"

namespace kw {

namespace {

constexpr int32_t cCallTimeout = 300;

// Built once, on first use. Where the system has no "C.UTF-8" locale the constructor throws and
// the classic locale takes over, so names still compare, though letters outside ASCII may keep
// their case.
const std::locale& UpperCaseLocale() {
    static const std::locale locale = [] {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::exception&) {
            return std::locale::classic();
        }
    }();
    return locale;
}

}  // namespace

// Works on single UTF-16 units, so a character outside the 16-bit range, stored as a surrogate
// pair, keeps its case. The number of units never changes: "Hall 1" gives "HALL 1".
std::string ViewNameUpperCase(const std::string& AText) {
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(UpperCaseLocale());
    std::u16string text = Utf8ToUtf16(AText);
    for (char16_t& c : text)
        if (c < 0xD800 || c > 0xDFFF) {
            const wchar_t upper = ctype.toupper(static_cast<wchar_t>(c));
            // An upper-case form that does not fit one unit, or would fall among the surrogates,
            // is ignored, since storing it would damage the text.
            if (upper >= 0 && upper <= 0xFFFF && (upper < 0xD800 || upper > 0xDFFF)) c = static_cast<char16_t>(upper);
        }
    return Utf16ToUtf8(text);
}

TKWClientViewMgr::TKWClientViewMgr(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection),
      FFeatures(Create<TKWStringList, IKWStringList>()),
      FGlobalViewList(CreateKWKeyedList<TGUID, IKWDisplayViewListPtr>()) {
    // Comes last, when both lists exist.
    Attach();
}

void TKWClientViewMgr::BeforeDisconnect() {
    FGlobalViewList->Clear();
    TKWClientSiteComponent::BeforeDisconnect();
}

// True means that the call did not throw; its answer is dropped. AData is built by the caller
// before the try block, so an exception from saving a view is not caught here.
bool TKWClientViewMgr::CallLogged(const std::string& AProcName, const IKWDataPtr& AData) {
    try {
        CallRegisteredProc(AProcName, AData, cCallTimeout);
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TKWClientViewMgr::AddViewOnServer(const IKWDisplayViewListPtr& AView) {
    return CallLogged("AddView", AView->SaveToKWDataAsGlobal());
}

// Without the feature this gives false and calls nothing, which sends AddView and RenameView to
// their delete and add path.
bool TKWClientViewMgr::SetViewOnServer(const IKWDisplayViewListPtr& AView) {
    return IsFeatureSupported("SetView") && CallLogged("SetView", AView->SaveToKWData());
}

bool TKWClientViewMgr::DeleteViewOnServer(const TGUID& AViewID) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("ViewID", AViewID);
    return CallLogged("DeleteView", data);
}

// A virtual site is not asked and ends up with no features.
void TKWClientViewMgr::RefreshFeaturesList() {
    FFeatures->Clear();
    if (GetVirtualSite()) return;
    try {
        IKWDataPtr features = FindSubTree(CallRegisteredProc("GetFeatures", nullptr, cCallTimeout), "Features");
        // Entries of other types are skipped, and a missing "Features" tree leaves the list empty.
        for (int32_t i = 0; features && i < features->GetCount(); ++i)
            if (features->GetDataTypeByIndex(i) == dtString) FFeatures->Add(features->ReadString(i));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TKWClientViewMgr::RefreshList() {
    if (GetVirtualSite()) return;
    // Emptied before the call, so a failed call leaves no outdated views behind.
    FGlobalViewList->Clear();
    try {
        IKWDataPtr answer = CallRegisteredProc("GetViewList", nullptr, cCallTimeout);
        TKWListGuard lock(FGlobalViewList);
        // The lock is taken only after the server has answered; this second Clear removes what
        // another thread may have added meanwhile.
        FGlobalViewList->Clear();
        const TGUID siteID = GetSiteID();
        for (const IKWDataPtr& tree : NestedTrees(answer)) {
            IKWDisplayViewListPtr view = CreateDisplayViewListFromKWData(tree, siteID);
            FGlobalViewList->AddObject(view->GetViewID(), view);
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

IKWDisplayViewListPtr TKWClientViewMgr::GetView(const TGUID& AViewID) {
    IKWDisplayViewListPtr view;
    FGlobalViewList->TryGetObject(AViewID, view);
    return view;
}

// The first view whose name matches without regard to case wins. AViewID stays as it was when none
// does.
bool TKWClientViewMgr::FindViewByName(const std::string& AViewName, TGUID& AViewID) {
    const std::string name = ViewNameUpperCase(AViewName);
    TKWListGuard lock(FGlobalViewList);
    for (int32_t i = 0; i < FGlobalViewList->GetCount(); ++i) {
        IKWDisplayViewListPtr view = FGlobalViewList->GetObject(i);
        if (ViewNameUpperCase(view->GetDisplayName()) == name) {
            AViewID = view->GetViewID();
            return true;
        }
    }
    return false;
}

// A view whose name is already listed replaces that view and takes over its ID, so the caller's
// object is changed too.
bool TKWClientViewMgr::AddView(const IKWDisplayViewListPtr& AViewList) {
    if (!AViewList) return false;
    bool result = true;
    TGUID listedID;
    if (FindViewByName(AViewList->GetDisplayName(), listedID)) {
        AViewList->SetViewID(listedID);
        if (!SetViewOnServer(AViewList)) {
            // When the old view cannot be deleted nothing is added, as the name would then stand
            // twice on the server.
            result = DeleteViewOnServer(listedID);
            if (result) AddViewOnServer(AViewList);
        }
    } else {
        AddViewOnServer(AViewList);
    }
    RefreshList();
    return result;
}

bool TKWClientViewMgr::RenameView(const IKWDisplayViewListPtr& AView, const std::string& ANewName) {
    if (!AView) return false;
    const std::string oldName = AView->GetDisplayName();
    // The new name has to be in the object before the call, because the data sent is saved from
    // it. Both the exception path and the failure path below put the old name back.
    AView->SetDisplayName(ANewName);
    bool result = false;
    try {
        if (SetViewOnServer(AView)) {
            result = true;
        } else if (DeleteViewOnServer(AView->GetViewID())) {
            AddViewOnServer(AView);
            RefreshList();
            result = true;
        }
    } catch (...) {
        AView->SetDisplayName(oldName);
        throw;
    }
    if (!result) AView->SetDisplayName(oldName);
    return result;
}

// The local entry goes only after the server call succeeded, so a failed delete keeps the view
// listed.
bool TKWClientViewMgr::DeleteView(const TGUID& AViewID) {
    if (!DeleteViewOnServer(AViewID)) return false;
    IKWDisplayViewListPtr removed;
    FGlobalViewList->TryExtractObject(AViewID, removed);
    return true;
}

bool TKWClientViewMgr::SetViewList(const IKWDisplayViewListMapPtr& AViews) {
    // Held to the end, through both server calls, so other users of the guarded list wait until
    // the new content is in place.
    TKWListGuard lock(FGlobalViewList);
    if (!IsFeatureSupported("SetViewList")) return false;
    IKWDataPtr data = CreateKWData();
    IKWDataPtr views = data->WriteKWData("Views");
    // Without AViews an empty "Views" tree is sent; null entries in the map are skipped.
    if (AViews)
        for (int32_t i = 0; i < AViews->GetCount(); ++i)
            if (IKWDisplayViewListPtr view = AViews->GetObject(i))
                views->WriteKWData(GUIDToAnsiString(AViews->GetItem(i)), view->SaveToKWDataAsGlobal());
    bool sent = true;
    try {
        CallRegisteredProc("SetViewList", data, cCallTimeout);
    } catch (const std::exception& e) {
        // The server's list is still read back below, so the client shows what the server holds.
        DebugPrintProcException(e);
        sent = false;
    }

    // Not inside a try block: an exception here reaches the caller, and the list has not been
    // touched yet.
    IKWDataPtr answer = CallRegisteredProc("GetViewList", nullptr, cCallTimeout);
    if (!answer) return false;
    // Build the whole new list first: a view tree that fails to read leaves the list as it was.
    const TGUID siteID = GetSiteID();
    std::vector<std::pair<TGUID, IKWDisplayViewListPtr>> listed;
    for (const IKWDataPtr& tree : NestedTrees(answer)) {
        IKWDisplayViewListPtr view = CreateDisplayViewListFromKWData(tree, siteID);
        IKWDisplayViewListPtr existing;
        // A view that is already listed keeps its object and is loaded with the new data, so code
        // that holds a pointer to it sees the change.
        if (FGlobalViewList->TryGetObject(view->GetViewID(), existing) && existing) {
            existing->LoadFromKWData(tree, siteID);
            view = existing;
        }
        listed.emplace_back(view->GetViewID(), view);
    }
    FGlobalViewList->Clear();
    for (const auto& [id, view] : listed) FGlobalViewList->AddObject(id, view);
    // False after a failed send, even though the list has been read back.
    return sent;
}

}  // namespace kw

#pragma once
// Global views: saved arrangements of layouts over monitors kept on the server for every client
// of the site. The view manager lists them, finds them by name, and adds, replaces, renames and
// deletes them on the server. Servers that cannot replace a view in place ("SetView" missing from
// their feature list) are served by deleting and re-adding it.

#include <string>

#include "clientcommon/site/KWClientSiteComponent.h"
#include "clientcommon/media/KWLayouts.h"
#include "common/KWList.h"

namespace kw {

// View ID to view, in the order received.
using IKWDisplayViewListMapPtr = IKWKeyedListPtr<TGUID, IKWDisplayViewListPtr>;

class IKWClientViewMgr : public virtual IKWClientSiteComponent {
public:
    KW_IID("{75C46927-3B92-4928-8129-234E17BDD2B9}");
    // The global list's lock, for callers that walk it or hold a view across calls.
    virtual void LockGlobal() = 0;
    virtual void UnLockGlobal() = 0;
    // Stores the view; a listed view of the same name (letter case aside) is replaced under its
    // own ID. The list is read back afterwards.
    virtual bool AddView(const IKWDisplayViewListPtr& AViewList) = 0;
    virtual bool DeleteView(const TGUID& AViewID) = 0;
    // On failure the view keeps its old name.
    virtual bool RenameView(const IKWDisplayViewListPtr& AView, const std::string& ANewName) = 0;
    virtual IKWDisplayViewListPtr GetView(const TGUID& AViewID) = 0;
    // Names compared in upper case; AViewID is left alone without a match.
    virtual bool FindViewByName(const std::string& AViewName, TGUID& AViewID) = 0;
    // Replaces the server's whole list; listed views whose ID stays keep their objects. False when
    // the server does not take whole lists or refused this one.
    virtual bool SetViewList(const IKWDisplayViewListMapPtr& AViews) = 0;
    virtual bool IsFeatureSupported(const std::string& AFeature) = 0;
    virtual void RefreshList() = 0;
    virtual void RefreshFeaturesList() = 0;
    virtual IKWDisplayViewListMapPtr GetGlobalList() = 0;
};
using IKWClientViewMgrPtr = IPtr<IKWClientViewMgr>;

class TKWClientViewMgr : public TKWClientSiteComponent, public IKWClientViewMgr {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientViewMgr)
public:
    explicit TKWClientViewMgr(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "DisplayViewManager"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    void BeforeDisconnect() override;

    void LockGlobal() override { FGlobalViewList->Lock(); }
    void UnLockGlobal() override { FGlobalViewList->Unlock(); }
    bool AddView(const IKWDisplayViewListPtr& AViewList) override;
    bool DeleteView(const TGUID& AViewID) override;
    bool RenameView(const IKWDisplayViewListPtr& AView, const std::string& ANewName) override;
    IKWDisplayViewListPtr GetView(const TGUID& AViewID) override;
    bool FindViewByName(const std::string& AViewName, TGUID& AViewID) override;
    bool SetViewList(const IKWDisplayViewListMapPtr& AViews) override;
    bool IsFeatureSupported(const std::string& AFeature) override { return FFeatures->Contains(AFeature); }
    void RefreshList() override;
    void RefreshFeaturesList() override;
    IKWDisplayViewListMapPtr GetGlobalList() override { return FGlobalViewList; }

    // Each true when the server call returned; a failure is logged.
    bool AddViewOnServer(const IKWDisplayViewListPtr& AView);
    // False at once when the server cannot replace views in place.
    bool SetViewOnServer(const IKWDisplayViewListPtr& AView);
    bool DeleteViewOnServer(const TGUID& AViewID);

private:
    // True when the call returned; its failure is logged.
    bool CallLogged(const std::string& AProcName, const IKWDataPtr& AData);

    IKWStringListPtr FFeatures;
    IKWDisplayViewListMapPtr FGlobalViewList;
};

// The text in upper case, beyond ASCII too (UTF-8 in and out).
std::string ViewNameUpperCase(const std::string& AText);

}  // namespace kw

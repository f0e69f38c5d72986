#pragma once
// The base of every client manager that talks to one server-side component of a site: its site
// connection, its site ID, calls to the registered procedures of its component, right checks and
// the notification hook.

#include <atomic>
#include <string>
#include <vector>

#include "clientcommon/site/KWServerConnection.h"

namespace kw {

class IKWSiteConnection;
using IKWSiteConnectionPtr = IPtr<IKWSiteConnection>;

KW_DECLARE_EXCEPTION(EKWClientSiteComponent, EKWClientComponent);

class IKWClientSiteComponent : public virtual IKWClientComponent {
public:
    KW_IID("{21E143B2-036C-4626-8198-774FDE04EF28}");
    virtual TGUID GetSiteID() = 0;
    virtual bool GetVirtualSite() = 0;
    virtual void AfterConnected() = 0;
    virtual void BeforeDisconnect() = 0;
    virtual IKWDataPtr CallRegisteredProc(const std::string& AProcName, const IKWDataPtr& AData,
                                          int32_t ATimeoutInSeconds) = 0;
    virtual IKWDataPtr CallCompressedRegisteredProc(const std::string& AProcName, const IKWDataPtr& AData,
                                                    int32_t ATimeoutInSeconds) = 0;
    virtual IKWDataPtr CallRegisteredProcLocal(const TGUID& AServerID, const std::string& AProcName,
                                               const IKWDataPtr& AData, int32_t ATimeoutInSeconds) = 0;
    virtual IKWDataPtr SafeCallRegisteredProc(const std::string& AProcName, const IKWDataPtr& AData,
                                              int32_t ATimeoutInSeconds,
                                              TCallerLocation AWhere = TCallerLocation::Current()) = 0;
    virtual IKWDataPtr SafeCallRegisteredProcLocal(const TGUID& AServerID, const std::string& AProcName,
                                                   const IKWDataPtr& AData, int32_t ATimeoutInSeconds,
                                                   TCallerLocation AWhere = TCallerLocation::Current()) = 0;
    virtual bool CheckRight(const std::string& ARightID) = 0;
    virtual bool CheckRights(const std::vector<std::string>& ARightIDs) = 0;
    virtual void ProcessNotification(const std::string& ACommand, const IKWDataPtr& AData) = 0;
};
using IKWClientSiteComponentPtr = IPtr<IKWClientSiteComponent>;
using IKWClientSiteComponentArray = std::vector<IKWClientSiteComponentPtr>;

// Whether a manager's list holds the server's last answer: set by a refresh that completed,
// cleared by one that failed, so that a caller right after the connect's first load can take the
// list instead of asking the server again.
class TKWListLoadState {
public:
    // Cleared first, so that a body that raises leaves the list marked as not loaded.
    template <class Body>
    void Track(Body&& ABody) {
        FLoaded = false;
        ABody();
        FLoaded = true;
    }
    bool Loaded() const { return FLoaded; }

private:
    std::atomic<bool> FLoaded{false};
};

class TKWClientSiteComponent : public TKWClientComponent, public virtual IKWClientSiteComponent {
    KW_INTERFACES(TKWClientComponent, IKWClientSiteComponent)
public:
    // Keeps the site connection; the constructor of each component class ends with Attach, which
    // makes it reachable under its ComponentID (the base cannot ask the class for it yet).
    explicit TKWClientSiteComponent(const IKWSiteConnectionPtr& ASiteConnection);
    ~TKWClientSiteComponent() override;

    TGUID GetSiteID() override;
    bool GetVirtualSite() override;
    void AfterConnected() override {}
    void BeforeDisconnect() override {}
    IKWDataPtr CallRegisteredProc(const std::string& AProcName, const IKWDataPtr& AData,
                                  int32_t ATimeoutInSeconds) override;
    IKWDataPtr CallCompressedRegisteredProc(const std::string& AProcName, const IKWDataPtr& AData,
                                            int32_t ATimeoutInSeconds) override;
    IKWDataPtr CallRegisteredProcLocal(const TGUID& AServerID, const std::string& AProcName, const IKWDataPtr& AData,
                                       int32_t ATimeoutInSeconds) override;
    IKWDataPtr SafeCallRegisteredProc(const std::string& AProcName, const IKWDataPtr& AData, int32_t ATimeoutInSeconds,
                                      TCallerLocation AWhere = TCallerLocation::Current()) override;
    IKWDataPtr SafeCallRegisteredProcLocal(const TGUID& AServerID, const std::string& AProcName,
                                           const IKWDataPtr& AData, int32_t ATimeoutInSeconds,
                                           TCallerLocation AWhere = TCallerLocation::Current()) override;
    bool CheckRight(const std::string& ARightID) override;
    bool CheckRights(const std::vector<std::string>& ARightIDs) override;
    void ProcessNotification(const std::string&, const IKWDataPtr&) override {}

protected:
    void Attach();
    IKWSiteConnectionPtr GetSiteConnection();

private:
    IPtr<IKWSiteConnection> FSiteConnection;
};

}  // namespace kw

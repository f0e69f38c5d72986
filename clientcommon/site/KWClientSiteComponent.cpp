#include "clientcommon/site/KWClientSiteComponent.h"

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWDebugOutput.h"

namespace kw {

TKWClientSiteComponent::TKWClientSiteComponent(const IKWSiteConnectionPtr& ASiteConnection)
    : FSiteConnection(ASiteConnection) {}

TKWClientSiteComponent::~TKWClientSiteComponent() = default;

void TKWClientSiteComponent::Attach() {
    if (FSiteConnection) FSiteConnection->AttachComponent(IKWClientSiteComponentPtr(this));
}

IKWSiteConnectionPtr TKWClientSiteComponent::GetSiteConnection() {
    if (!FSiteConnection) throw EKWClientSiteComponent(ClassComponentID() + " SiteConnection not available.");
    return FSiteConnection;
}

TGUID TKWClientSiteComponent::GetSiteID() { return GetSiteConnection()->GetSiteID(); }

bool TKWClientSiteComponent::GetVirtualSite() { return GetSiteConnection()->SiteMgr()->GetVirtualSite(); }

IKWDataPtr TKWClientSiteComponent::CallRegisteredProc(const std::string& AProcName, const IKWDataPtr& AData,
                                                      int32_t ATimeoutInSeconds) {
    return GetSiteConnection()->CallRegisteredProc(ClassComponentID(), AProcName, AData, ATimeoutInSeconds);
}

IKWDataPtr TKWClientSiteComponent::CallCompressedRegisteredProc(const std::string& AProcName, const IKWDataPtr& AData,
                                                                int32_t ATimeoutInSeconds) {
    return GetSiteConnection()->CallCompressedRegisteredProc(ClassComponentID(), AProcName, AData, ATimeoutInSeconds);
}

IKWDataPtr TKWClientSiteComponent::CallRegisteredProcLocal(const TGUID& AServerID, const std::string& AProcName,
                                                           const IKWDataPtr& AData, int32_t ATimeoutInSeconds) {
    return GetSiteConnection()->CallRegisteredProc(AServerID, ClassComponentID(), AProcName, AData, ATimeoutInSeconds);
}

namespace {
void LogSafeCallError(const std::string& AComponentID, const std::string& AProcName, const TCallerLocation& AWhere,
                      const std::exception& E) {
    DebugPrintFmt("SafeCall %s.%s error in %s: %s", {AComponentID, AProcName, ProcNameFromLocation(AWhere), ExceptionMsg(E)});
}
}  // namespace

IKWDataPtr TKWClientSiteComponent::SafeCallRegisteredProc(const std::string& AProcName, const IKWDataPtr& AData,
                                                          int32_t ATimeoutInSeconds, TCallerLocation AWhere) {
    try {
        return CallRegisteredProc(AProcName, AData, ATimeoutInSeconds);
    } catch (const std::exception& e) {
        LogSafeCallError(ClassComponentID(), AProcName, AWhere, e);
        return nullptr;
    }
}

IKWDataPtr TKWClientSiteComponent::SafeCallRegisteredProcLocal(const TGUID& AServerID, const std::string& AProcName,
                                                               const IKWDataPtr& AData, int32_t ATimeoutInSeconds,
                                                               TCallerLocation AWhere) {
    try {
        return CallRegisteredProcLocal(AServerID, AProcName, AData, ATimeoutInSeconds);
    } catch (const std::exception& e) {
        LogSafeCallError(ClassComponentID(), AProcName, AWhere, e);
        return nullptr;
    }
}

bool TKWClientSiteComponent::CheckRight(const std::string& ARightID) { return GetSiteConnection()->CheckRight(ARightID); }

bool TKWClientSiteComponent::CheckRights(const std::vector<std::string>& ARightIDs) {
    return GetSiteConnection()->CheckRights(ARightIDs);
}

}  // namespace kw

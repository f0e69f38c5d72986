#pragma once
// Notifications pushed by the servers to the site's client components (device and camera status,
// device-list and monitor-module changes): the notification component opens a session of its own
// to the primary server while the site is connected, and hands every "Notify" datagram on it to
// the component it names, through the site connection, on the session's thread.

#include <mutex>
#include <string>

#include "clientcommon/site/KWClientSiteComponent.h"

namespace kw {

class IKWClientNotify : public virtual IKWClientSiteComponent {
public:
    KW_IID("{6A0C3E8B-4F0D-4C7E-9B6A-2D3F1E5C7A90}");
};
using IKWClientNotifyPtr = IPtr<IKWClientNotify>;

// The (component ID, command, data) of a "Notify" datagram's data: the command falls back to the
// "Command" of "Data" when the top level has none or an empty one; a missing "Data" is an empty tree.
struct TKWNotification {
    std::string ComponentID, Command;
    IKWDataPtr Data;
};
TKWNotification ReadNotification(const IKWDataPtr& ADatagramData);

class TKWClientNotify : public TKWClientSiteComponent, public IKWClientNotify {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientNotify)
public:
    explicit TKWClientNotify(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "ClientNotifyMgr"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    // Opens the notification session; its failure reaches the caller.
    void AfterConnected() override;
    void BeforeDisconnect() override;

    // Whether the notification session is held.
    bool HasSession();

private:
    void OnDatagram(const IKWDatagramPtr& ADatagram);
    void OnDisconnect(const IKWSessionPtr& ASession);

    std::mutex FLock;
    IKWSessionPtr FSession;
};

}  // namespace kw

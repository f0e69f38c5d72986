/*
 * Opens a session when the site connects and passes its "Notify" datagrams on to the site
 * connection as component, command and data. FSession is shared by connecting, disconnecting and
 * the session's callbacks, so it is touched only under FLock. Where a session is let go, the
 * reference is first moved to a local that outlives the lock.
 */
#include "clientcommon/managers/KWClientNotify.h"

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"

namespace kw {

// A null datagram gives empty strings and a null Data; with any other, Data is set.
TKWNotification ReadNotification(const IKWDataPtr& ADatagramData) {
    TKWNotification notification;
    if (!ADatagramData) return notification;
    notification.ComponentID = ADatagramData->ReadString("ComponentID");
    // A server that sends no data still gets its notification through, with an empty tree.
    notification.Data = FindSubTree(ADatagramData, "Data");
    if (!notification.Data) notification.Data = CreateKWData();
    notification.Command = ADatagramData->ReadString("Command");
    if (notification.Command.empty()) notification.Command = notification.Data->ReadString("Command");
    return notification;
}

TKWClientNotify::TKWClientNotify(const IKWSiteConnectionPtr& ASiteConnection) : TKWClientSiteComponent(ASiteConnection) {
    Attach();
}

void TKWClientNotify::AfterConnected() {
    TKWClientSiteComponent::AfterConnected();
    IKWSiteConnectionPtr site = GetSiteConnection();
    // The handlers hold the component until its session ends or is released on disconnecting.
    IPtr<TKWClientNotify> self(this);
    const std::string threadName = Format("ClientNotification for site %s (%s)",
                                          {site->GetDisplayName(), site->GetPrimaryServerConnectionAddress().ToString()});
    IKWSessionPtr session = site->CreateSession(
        site->GetPrimaryServerID(), ComponentID(),
        [self](const IKWSessionPtr& s) { self->OnDisconnect(s); }, nullptr,
        [self](const IKWDatagramPtr& d) { self->OnDatagram(d); }, threadName);
    // Outlives the guard below, so a session left from an earlier connect is released without
    // FLock. OnDisconnect takes the same non-recursive mutex and would block if a release under
    // the lock led to it.
    IKWSessionPtr previous;
    {
        std::lock_guard<std::mutex> guard(FLock);
        previous = std::exchange(FSession, session);
    }
}

void TKWClientNotify::BeforeDisconnect() {
    IKWSessionPtr session;
    {
        std::lock_guard<std::mutex> guard(FLock);
        session = std::move(FSession);
    }
    session = nullptr;
    TKWClientSiteComponent::BeforeDisconnect();
}

bool TKWClientNotify::HasSession() {
    std::lock_guard<std::mutex> guard(FLock);
    return FSession != nullptr;
}

// The comparison is exact, so "notify" is dropped.
void TKWClientNotify::OnDatagram(const IKWDatagramPtr& ADatagram) {
    if (ADatagram->GetCommand() != "Notify") return;
    TKWNotification n = ReadNotification(ADatagram->GetData());
    GetSiteConnection()->OnComponentNotification(n.ComponentID, n.Command, n.Data);
}

void TKWClientNotify::OnDisconnect(const IKWSessionPtr& ASession) {
    // Declared before the guard and therefore destroyed after it: the session is released once
    // FLock is free.
    IKWSessionPtr ended;
    std::lock_guard<std::mutex> guard(FLock);
    // A session of a later connect stays.
    if (ASession && FSession.Get() == ASession.Get()) ended = std::move(FSession);
}

}  // namespace kw

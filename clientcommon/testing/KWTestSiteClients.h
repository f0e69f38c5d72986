#pragma once
// Client site connections to a test site for manager tests: each one logged in on the site's
// first server with its components told they are connected; all are disconnected when the holder
// goes.

#include <string>
#include <vector>

#include "clientcommon/site/KWSiteConnection.h"
#include "clientcommon/testing/KWTestSite.h"

namespace kw::testing {

class TKWTestSiteClients {
public:
    TKWTestSiteClients() = default;
    ~TKWTestSiteClients() { DisconnectAll(); }
    TKWTestSiteClients(const TKWTestSiteClients&) = delete;
    TKWTestSiteClients& operator=(const TKWTestSiteClients&) = delete;

    // The demo site's user unless told otherwise (APasswordHash is what the client sends).
    IKWSiteConnectionPtr Connect(TKWTestSite& ASite, const std::string& ALoginName = "demo",
                                 const std::string& APasswordHash = TKWTestSite::PasswordHash("demo-password")) {
        InitCommunicationSystem(false);
        IKWSiteConnectionPtr connection = TKWSiteConnection::Create(ASite.Address(0), ALoginName, {APasswordHash, "", ""}, ctSDK);
        FConnections.push_back(connection);
        connection->CallComponentsAfterConnected();
        return connection;
    }
    // The manager of that kind of a new connection.
    template <class I>
    IPtr<I> Manager(TKWTestSite& ASite, TKWSiteManagerKind AKind, const std::string& ALoginName = "demo",
                    const std::string& APasswordHash = TKWTestSite::PasswordHash("demo-password")) {
        return Connect(ASite, ALoginName, APasswordHash)->Manager(AKind).template Query<I>();
    }
    void DisconnectAll() {
        for (const IKWSiteConnectionPtr& connection : FConnections) connection.Query<IKWDisconnectable>()->Disconnect();
        FConnections.clear();
    }
    const IKWSiteConnectionPtr& Last() const { return FConnections.back(); }

private:
    std::vector<IKWSiteConnectionPtr> FConnections;
};

}  // namespace kw::testing

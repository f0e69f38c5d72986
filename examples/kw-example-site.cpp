// Shows a client working with a site: connects to the site server at the host and port given
// (a simulated site started by "kw-test-site" serves the demo user), lists the site's servers and
// the user's rights, makes a registered-procedure call, and disconnects cleanly. Site change
// events arrive on the main thread, which this program pumps. The password itself is never
// printed.
//
//   kw-example-site HOST PORT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clientcommon/site/KWClientSecurityMgr.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWSysUtils.h"
#include "common/crypto/KWCrypto.h"
#include "platform/CodePage.h"
#include "platform/MainThread.h"
#include "platform/WinDebug.h"

namespace {

// The demo user of the simulated site; a real site has users of its own.
const char* const cDemoLoginName = "demo";
const char* const cDemoPassword = "demo-password";

// The digest that travels as the password hash: RIPEMD-160 of the password's 8-bit form. The
// 20 bytes travel as an 8-bit string item, and code holds 8-bit strings as their UTF-8 text.
std::string PasswordHash(const std::string& APassword) {
    return kw::AnsiToUtf8(kw::TKWRMD160::Process(kw::Utf8ToAnsi(APassword)));
}

void Step(const std::string& AText) {
    std::printf("%s\n", AText.c_str());
    std::fflush(stdout);
}

const char* ActionName(kw::TKWSiteChangeEventAction AAction) {
    static const char* const names[] = {"before connect", "connected", "failed to connect", "before disconnect",
                                        "disconnected", "site name changed", "reconnected"};
    return names[AAction];
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const long port = argc == 3 ? std::strtol(argv[2], &end, 10) : 0;
    if (argc != 3 || *end != '\0' || port < 1 || port > 65535) {
        std::fprintf(stderr, "usage: kw-example-site HOST PORT\n");
        return 2;
    }
    const kw::TKWNetworkAddress address(argv[1], static_cast<int32_t>(port));
    // The library's debug lines would bury the steps.
    kw::SetDebugOutputSink(nullptr);
    kw::SetMainThread();
    int status = 0;
    kw::InitCommunicationSystem(false);
    kw::TKWConnectionManager::SetClientType(kw::ctSDK);
    kw::DefaultConnectionManager = kw::Create<kw::TKWConnectionManager, kw::IKWConnectionManager>();
    kw::IKWConnectionManagerPtr manager = kw::DefaultConnectionManager;
    int subscriber = 0;
    manager->SubscribeSiteChangeEvent(&subscriber, [](const kw::TGUID&, kw::TKWSiteChangeEventAction AAction) {
        Step(std::string("  site change event (main thread): ") + ActionName(AAction));
    });
    try {
        Step("site server at " + address.ToString() + ", user \"demo\"");

        try {
            kw::TKWSiteConnection::Create(address, cDemoLoginName, {PasswordHash("not-the-password"), "", ""},
                                          kw::ctUnknown);
            Step("a wrong password was accepted");
        } catch (const std::exception& e) {
            Step(std::string("a wrong password is refused: ") + e.what());
        }

        kw::IKWSiteConnectionPtr connection = kw::TKWSiteConnection::Create(
            address, cDemoLoginName, {PasswordHash(cDemoPassword), cDemoPassword, ""}, kw::ctUnknown);
        manager->SetPrimarySiteConnection(connection);
        manager->AddNewSiteConnectionToList(connection, false);
        manager->RefreshDomainTree();
        Step("joined site \"" + connection->GetDisplayName() + "\" as \"" + connection->GetLoginName() + "\", " +
             std::to_string(connection->GetServerCount()) + " servers, domain of " +
             std::to_string(manager->GetRootSite()->GetTotalSiteCount()) + " site(s)");
        for (const auto& server : connection->SiteMgr()->GetServers())
            Step("  server " + server->GetName() + " at " + server->GetInternalAddress().ToString() +
                 (server->GetItemID() == connection->GetPrimaryServerID() ? " (primary)" : "") +
                 (server->GetMaster() ? " (master)" : ""));
        kw::IKWClientSecurityManagerPtr security = connection->SecurityMgr();
        for (const auto& right : security->GetRightsList(true))
            Step("  right " + security->GetFullRightName(right->GetRightID()) + ": " +
                 (connection->CheckRight(right->GetRightID()) ? "granted" : "not granted"));

        kw::IKWDataPtr info = connection->CallRegisteredProc("SiteManager", "GetSiteInfo", nullptr, 30);
        Step("GetSiteInfo answered by " + connection->GetServerName(info->ReadGUID("ServerID")));

        manager->Disconnect();
        kw::ProcessMessages();
        Step(std::string("disconnected: ") + (connection->Connected() ? "no" : "yes"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", kw::ExceptionMsg(e).c_str());
        status = 1;
    }
    manager->UnsubscribeSiteChangeEvent(&subscriber);
    kw::ProcessMessages();
    manager = nullptr;
    kw::DefaultConnectionManager = nullptr;
    kw::DoneCommunicationSystem();
    return status;
}

// Shows a client talking to a site server: starts the test site server on 127.0.0.1 with one
// user, connects to it, logs in, opens the "SiteManager" session, calls one registered procedure,
// and logs out again. Every step prints one line; the password itself is never printed.
#include <cstdio>
#include <string>

#include "clientcommon/KWCommunication.h"
#include "clientcommon/testing/KWTestSiteServer.h"
#include "common/KWSysUtils.h"
#include "common/crypto/KWCrypto.h"
#include "platform/WinDebug.h"

namespace {

// The demo user of the embedded server; a real site keeps its users elsewhere.
const char* const cDemoLoginName = "demo";
const char* const cDemoPassword = "demo-password";
const char* const cSiteInfoComponent = "{6F1C8E02-3B57-4D8A-9E21-5A0C7B4D9F13}";

// The digest that travels as the password hash: lower-case hex of MD5 over the text.
std::string PasswordHash(const std::string& APassword) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : kw::HashMD5(APassword.data(), APassword.size())) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

void Step(const std::string& AText) {
    std::printf("%s\n", AText.c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    // The library's debug lines would bury the steps.
    kw::SetDebugOutputSink(nullptr);
    try {
        kw::testing::TKWTestSiteServer server;
        const std::string hash = PasswordHash(cDemoPassword);
        kw::TGUID userID = server.AddUser(cDemoLoginName, hash);
        server.RegisterProcedure(cSiteInfoComponent, "GetSiteInfo", [](const kw::IKWRequestPtr&, const kw::IKWDataPtr& AData) {
            kw::IKWDataPtr answer = kw::CreateKWData();
            answer->WriteText("SiteName", "Example site");
            answer->WriteInteger("Cameras", AData->ReadBoolean("IncludeDisabled", false) ? 4 : 3);
            return answer;
        });
        Step("site server started on 127.0.0.1 (an ephemeral port), user \"demo\"");

        kw::TKWCommunicationSystem client;
        kw::IKWConnectionPtr connection =
            client.CreateConnection({kw::TGUID{}, kw::TKWNetworkAddress("127.0.0.1", server.Port())});
        connection->Open();
        Step(std::string("connected; server host ID adopted: ") +
             (connection->GetPeerHost().HostID == server.HostID() ? "yes" : "no"));

        try {
            connection->CreateLogin(cDemoLoginName, {PasswordHash("not-the-password"), "", ""});
            Step("a wrong password was accepted");
        } catch (const kw::EKWCommConnectFailed& e) {
            Step(std::string("a wrong password is refused: ") + e.what());
        }

        kw::IKWLoginPtr login = connection->CreateLogin(cDemoLoginName, {hash, cDemoPassword, ""});
        Step(std::string("logged in as ") + login->GetLoginName() +
             (login->GetUserID() == userID ? " (the server's user)" : " (another user?)"));

        kw::IKWSessionPtr session = login->CreateSession(
            "SiteManager", [](const kw::IKWSessionPtr&) { Step("session \"SiteManager\" closed"); }, nullptr, nullptr,
            "Example SiteManager session");
        Step("session \"SiteManager\" open, default time-out " + std::to_string(session->GetTimeoutInSeconds()) + " s");

        kw::IKWDataPtr request = kw::CreateKWData();
        request->WriteString("ComponentID", cSiteInfoComponent);
        request->WriteString("ProcName", "GetSiteInfo");
        request->WriteKWData("Data")->WriteBoolean("IncludeDisabled", true);
        request->WriteInteger("Timeout", 30);
        kw::IKWDataPtr answer;
        session->SendRequest("CallRegisteredProc", request, answer, 30);
        Step("GetSiteInfo answered: " + answer->ReadText("SiteName") + ", " +
             std::to_string(answer->ReadInteger("Cameras")) + " cameras");

        session = nullptr;  // the last reference ends the session
        login->Logout();
        Step(std::string("logged out: ") + (login->GetStatus() == kw::lsDisconnected ? "yes" : "no"));
        connection->Close();
        Step("connection closed");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", kw::ExceptionMsg(e).c_str());
        return 1;
    }
    return 0;
}

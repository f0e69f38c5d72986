// A host of the installed visual library: it connects to the simulated site (port in
// KW_SITE_PORT, the demo user) through the object model, takes one live frame of the "Lobby"
// camera and has the visual library's video monitor draw it offscreen twice: once with the
// camera's tripwire detector shown, once with no detector. The analytics picture has the frame's
// size and differs from the plain one where the overlays are drawn. Which pixels a text covers
// depends on the machine's fonts, so no pixel is compared with a fixed value. Exit 0 when every
// step behaves.
#include "HostSite.h"
#include "HostVisual.h"

using namespace host;

// What Mesa's and fontconfig's start inside the visual library keep for the process is theirs
// (the address checker's leak report, when the host is built with it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libLLVM\nleak:libgallium\n"; }

namespace {

int Fail(const std::string& AWhat) { return host::Fail("visual_host", AWhat); }

int Run() {
    std::string error;
    const ComPtr<ISiteConnection2> connection = ConnectToTheSite(error);
    if (!connection) return Fail(error);
    long differing = 0;
    LONG width = 0, height = 0;
    if (!DrawLobbyAnalytics(*connection.Get(), error, differing, width, height)) return Fail(error);
    connection->Disconnect();
    std::printf("visual_host: the Lobby frame drawn %dx%d with its tripwire's analytics (%ld pixels of overlay)\n", int(width),
                int(height), differing);
    return 0;
}

}  // namespace

int main() { return Run(); }

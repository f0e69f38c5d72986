// Our end of the channel round trip in a process of its own, as the plain echo server is: listens
// on 127.0.0.1 (an ephemeral port, written to stdout as one line), takes one connection and runs
// the kit's channel on it, answering every request with its data, until its standard input ends
// (the benchmark closes it, or ends).

#include <cstdio>

#include "clientcommon/transport/KWCommTestSupport.h"
#include "platform/WinDebug.h"

int main() {
    using namespace kw;
    SetDebugOutputSink(nullptr);
    TIdTCPListener listener("127.0.0.1", 0);
    std::printf("%d\n", listener.Port());
    std::fflush(stdout);
    std::unique_ptr<TIdTCPConnection> connection = listener.Accept(60000);
    if (!connection) return 1;
    listener.Shutdown();
    connection->SetUseNagle(false);
    kw::testing::TEnd server;
    server.Start(std::move(connection), [](const IKWTCPChannelRequestPtr& r) { r->SendResponse(r->GetData()); }, nullptr);
    while (std::fgetc(stdin) != EOF) {
    }
    server.Stop();
    return 0;
}

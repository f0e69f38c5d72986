// The accepting side's connection handshake and login, fed by a peer over a loopback TCP
// connection: the bytes come as message packets (a two-byte length before each, taken from the
// input), so that the version offer, the login with its encrypted password and what follows are
// all reached. The password decryption also gets the input directly.

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "clientcommon/transport/KWCommunication.h"
#include "platform/IdTCP.h"
#include "platform/WinDebug.h"

using namespace kw;

namespace {
TKWCommunicationSystem* GSystem = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugOutputSink(nullptr);
    InitMessagesHandler();
    GSystem = new TKWCommunicationSystem(false);  // lives as long as the process
    GSystem->SetTCPPort(0);
    GSystem->Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 2) {
        const size_t split = std::min<size_t>(data[0], size - 1);
        TBytes challenge(data + 1, data + 1 + split);
        TBytes encrypted(data + 1 + split, data + size);
        (void)TKWCommunicationSystem::DecryptPassword(encrypted, challenge);
    }
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at + 2 <= size;) {
        size_t length = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
        at += 2;
        bytes.insert(bytes.end(), {0xA0, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)});
        bytes.insert(bytes.end(), data + at, data + at + length);
        at += length;
    }
    TIdTCPClient client("127.0.0.1", GSystem->GetTCPPort());
    try {
        client.Connect();
        if (!bytes.empty()) client.WriteDirect(bytes);
        // The end of the input is the end of the peer's side; the server's answers are read until
        // it closes its side too.
        ::shutdown(client.Handle(), SHUT_WR);
        client.SetReadTimeout(5000);
        uint8_t byte;
        for (;;) client.ReadBytes(&byte, 1);
    } catch (const std::exception&) {
    }
    client.Disconnect();
    // The input ends once the accepting side's thread for it has released its socket (it may
    // still be ending when the peer's side is done), so that the leak check after each input
    // sees no socket still in use.
    (void)GSystem->WaitForServerThreads(10000);
    return 0;
}

#pragma once
// Helpers of the communication tests, benchmarks and fuzz target: one end of a link as the kit
// runs it, a raw peer that speaks packets by hand over a real loopback
// TCP connection, and a capture of the debug lines.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/transport/KWTCPChannel.h"
#include "common/KWTestDebugLines.h"
#include "platform/IdTCP.h"

namespace kw::testing {

// One end of a link as the kit runs it: framed connection, channel and reader thread.
struct TEnd {
    std::unique_ptr<TIdTCPConnection> Socket;
    IKWTCPPtr TCP;
    TKWTCPChannel* Channel = nullptr;

    void Start(std::unique_ptr<TIdTCPConnection> ASocket, TKWTCPChannelRequestEvent AOnRequest = nullptr,
               TKWTCPChannelDatagramEvent AOnDatagram = nullptr) {
        Socket = std::move(ASocket);
        TCP = Create<TKWTCP, IKWTCP>(dtOutbound);
        TKWTCP* t = TCP->GetObject();
        t->TCPConnection = Create<TKWTCPConnection, IKWTCPConnection>(Socket.get(), nullptr);
        t->TCPChannel = Create<TKWTCPChannel, IKWTCPChannel>(t->TCPConnection, std::move(AOnRequest), std::move(AOnDatagram));
        Channel = t->TCPChannel->GetObject();
        IKWTCPChannelPtr channel = t->TCPChannel;
        t->ExecuteThread([channel] { channel->GetObject()->Execute(); }, "TestChannel");
    }
    void Stop() {
        if (!TCP) return;
        TCP->GetObject()->Disconnect();
        TCP = nullptr;
    }
    ~TEnd() { Stop(); }
};

// Collects debug lines while alive.
using TLogCapture = TKWTestDebugLines;

inline std::vector<uint8_t> Packet(uint8_t type, const std::vector<uint8_t>& payload, int32_t length) {
    std::vector<uint8_t> out{type};
    auto l = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(l >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
inline std::vector<uint8_t> Packet(uint8_t type, const std::vector<uint8_t>& payload) {
    return Packet(type, payload, static_cast<int32_t>(payload.size()));
}

// The peer end: reads whole packets, with a time-out so that a failing test never hangs.
struct TRawPeer {
    std::unique_ptr<TIdTCPConnection> Socket;
    // Generous: only a broken peer waits this long, and a loaded CI machine must not look like one.
    explicit TRawPeer(std::unique_ptr<TIdTCPConnection> s) : Socket(std::move(s)) { Socket->SetReadTimeout(30000); }
    void Send(const std::vector<uint8_t>& bytes) { Socket->WriteDirect(bytes); }
    // Type and payload of the next packet.
    std::pair<uint8_t, std::vector<uint8_t>> Read() {
        uint8_t header[5];
        Socket->ReadBytes(header, 5);
        uint32_t length = header[1] | header[2] << 8 | header[3] << 16 | static_cast<uint32_t>(header[4]) << 24;
        std::vector<uint8_t> payload(length);
        if (length) Socket->ReadBytes(payload.data(), length);
        return {header[0], payload};
    }
    // Nothing more arrives within ms (the end of the stream counts as nothing).
    bool Quiet(int32_t ms) {
        if (!Socket->WaitReadable(ms)) return true;
        uint8_t b;
        Socket->SetReadTimeout(ms);
        try {
            Socket->ReadBytes(&b, 1);
        } catch (const EIdConnClosedGracefully&) {
            return true;
        }
        return false;
    }
};

}  // namespace kw::testing

// Random byte streams from a peer into a channel's reader over a loopback TCP connection: the
// reader must log and drop whatever is malformed, answer what it can and end with the link.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clientcommon/transport/KWTCPChannel.h"
#include "clientcommon/transport/KWCommTestSupport.h"
#include "platform/WinDebug.h"

using namespace kw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugOutputSink(nullptr);  // the reader logs every malformed message
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<TIdTCPConnection> mine, peer;
    IdSocketPair(mine, peer);
    {
        kw::testing::TEnd end;
        end.Start(
            std::move(mine),
            [](const IKWTCPChannelRequestPtr& r) {
                if (r->GetCommand().size() % 2) r->SendResponse(r->GetData());
            },
            [](const IKWTCPChannelDatagramPtr& d) { (void)d->GetData()->GetCount(); });
        // The input is framed as it comes, so that both framing and channel messages are reached:
        // the first byte chooses between the raw stream and one message packet.
        std::vector<uint8_t> bytes;
        if (size > 0 && (data[0] & 1)) {
            auto length = static_cast<uint32_t>(size - 1);
            bytes = {0xA0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                     static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
            bytes.insert(bytes.end(), data + 1, data + size);
        } else {
            bytes.assign(data, data + size);
        }
        try {
            peer->WriteDirect(bytes);
        } catch (const EIdException&) {
            // the reader may have closed the link already
        }
        peer->Disconnect();
        end.Stop();
    }
    return 0;
}

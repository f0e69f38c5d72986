// Any datagram in place of a layered multicast packet: fewer than 16 bytes are aborted silently,
// anything longer is a packet whose stream ID, header and payload stay inside its bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "clientcommon/transport/KWLayeredMCast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kw;
    try {
        TKWLayeredMCastPacket packet(std::vector<uint8_t>(data, data + size));
        (void)packet.StreamID();
        (void)packet.GetHeader();
        if (packet.GetDataSize() != static_cast<int32_t>(size) - KWLayeredMCastHeaderSize) std::abort();
        if (packet.GetDataSize() > 0 && packet.GetDataPtr()[packet.GetDataSize() - 1] != data[size - 1]) std::abort();
    } catch (const EKWLayeredMCastAbort&) {
        if (size >= static_cast<size_t>(KWLayeredMCastHeaderSize)) std::abort();
    }
    return 0;
}

/*
 * Marks requests as accepting zlib answers and turns such answers back into plain data trees.
 * Unpacking checks the marker and the data type, inflates under a size cap, and parses the result
 * into a new tree that replaces the response.
 */
#include "common/KWCompression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "common/KWData.h"
#include "platform/SysUtils.h"

namespace kw {

std::atomic<bool> GDontRequestCompressions{false};

std::vector<uint8_t> InflateZLibStream(const void* AData, size_t ASize, size_t AMaxSize) {
    constexpr size_t kStep = 32768;
    z_stream z{};
    if (::inflateInit(&z) != Z_OK) throw EKWInvalidCompressedData("Cannot initialize inflate");
    // Releases the inflate state on every exit, including the throws below.
    std::unique_ptr<z_stream, int (*)(z_streamp)> guard(&z, ::inflateEnd);
    z.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(AData));
    std::vector<uint8_t> out;
    size_t inLeft = ASize;
    for (;;) {
        if (z.avail_in == 0 && inLeft > 0) {
            // avail_in is narrower than size_t, so large input is fed in portions.
            z.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, UINT_MAX));
            inLeft -= z.avail_in;
        }
        // One byte beyond the cap shows an answer that is too large.
        size_t room = std::min(kStep, AMaxSize + 1 - out.size());
        size_t have = out.size();
        // With a cap of 10 and 10 bytes written, room is 1; an eleventh byte then trips the size
        // check.
        out.resize(have + room);
        z.next_out = out.data() + have;
        z.avail_out = static_cast<uInt>(room);
        int rc = ::inflate(&z, Z_NO_FLUSH);
        out.resize(have + (room - z.avail_out));
        if (out.size() > AMaxSize)
            throw EKWInvalidCompressedData("Compressed response exceeds " + IntToStr(static_cast<int64_t>(AMaxSize)) +
                                           " bytes");
        if (rc == Z_STREAM_END) return out;
        // Z_BUF_ERROR alone only means no progress was possible; it is truncation once all input
        // is used up. Empty input ends here too.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0)
            throw EKWInvalidCompressedData("Compressed response is truncated");
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw EKWInvalidCompressedData(std::string("Invalid compressed response: ") + (z.msg ? z.msg : "inflate failed"));
    }
}

void AddRequestCompressions(IKWDataPtr& AData) {
    if (GDontRequestCompressions.load()) return;
    if (!AData) AData = CreateKWData();
    AData->WriteKWData("__Compressions")->AddString("ZLib");
}

void UnpackCompressedResponse(IKWDataPtr& AData) {
    if (!AData || !AData->Exists("__Compression") || AData->GetDataTypeByName("__Compression") != dtString ||
        AData->ReadString("__Compression") != "ZLib")
        return;
    if (!AData->Exists("Data") || AData->GetDataTypeByName("Data") != dtRawData)
        throw EKWInvalidCompressedData("Compressed response without its data");
    std::vector<uint8_t> packed = AData->ReadRawData("Data");
    std::vector<uint8_t> plain = InflateZLibStream(packed.data(), packed.size());
    // Assigned last, so a throw while inflating or parsing leaves the packed response in AData.
    AData = CreateKWDataFromBytes(plain);
}

}  // namespace kw

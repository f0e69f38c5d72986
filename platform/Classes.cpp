/*
 * Builds the exact-count helpers and the chunked copy of the base stream on its virtual Read,
 * Write and Seek, and implements those three over one byte vector. A short transfer in ReadBuffer
 * or WriteBuffer becomes an exception, so CopyFrom either moves the full count or throws partway.
 * The memory stream reads and writes at one position, which Seek and SetSize keep within 0..size.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cstring>

namespace kw {

int64_t TStream::GetSize() {
    int64_t pos = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
    if (ACount > 0 && Read(ABuffer, ACount) != ACount) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
    if (ACount > 0 && Write(ABuffer, ACount) != ACount) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
    // A negative count is treated like 0.
    if (ACount <= 0) ACount = ASource.GetSize() - ASource.GetPosition();
    uint8_t buffer[65536];
    int64_t done = 0;
    // 150000 bytes, for example, go over as chunks of 65536, 65536 and 18928.
    while (done < ACount) {
        int64_t n = std::min<int64_t>(ACount - done, sizeof buffer);
        ASource.ReadBuffer(buffer, n);
        WriteBuffer(buffer, n);
        done += n;
    }
    return done;
}

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
    int64_t n = std::min<int64_t>(ACount, GetSize() - FPosition);
    if (n <= 0) return 0;
    std::memcpy(ABuffer, FBytes.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
    if (ACount <= 0) return 0;
    size_t end = static_cast<size_t>(FPosition + ACount);
    // Overwriting inside the existing bytes keeps the size: 4 bytes written at position 2 of 10
    // replace bytes 2..5.
    if (end > FBytes.size()) {
        // Grow geometrically so that many small writes stay linear.
        if (end > FBytes.capacity()) FBytes.reserve(std::max(end, FBytes.capacity() * 2));
        FBytes.resize(end);
    }
    std::memcpy(FBytes.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition += ACount;
    return ACount;
}

int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
    int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : GetSize();
    FPosition = std::clamp<int64_t>(base + AOffset, 0, GetSize());
    return FPosition;
}

void TMemoryStream::SetSize(int64_t ANewSize) {
    // Growth appends zero bytes; a negative size empties the stream.
    FBytes.resize(static_cast<size_t>(std::max<int64_t>(ANewSize, 0)));
    FPosition = std::min(FPosition, GetSize());
}

}  // namespace kw

/*
 * Binds the fixed-buffer stream to its memory, turns attempts to resize it into exceptions, and
 * hands the saving of whole stores to ReplaceFileContents.
 */
#include "common/KWFiles.h"
#include "common/KWStreams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kw {

void TKWStaticBufferStream::SetBuffer(void* ABuffer, int32_t ASize) {
    FBuffer = static_cast<uint8_t*>(ABuffer);
    // A null buffer or a size of 0 or less gives an empty stream.
    FSize = ABuffer && ASize > 0 ? ASize : 0;
    FPosition = 0;
}

void TKWStaticBufferStream::SetSize(int64_t) { throw EKWStaticBufferStream("Invalid operation: SetSize"); }
void TKWStaticBufferStream::ResizeBlock(int64_t) { throw EKWStaticBufferStream("Static buffer overwrite"); }
void TKWStaticBufferStream::RaiseTooLarge() { throw EKWStaticBufferStream("Static buffer overwrite"); }

void SaveBytesToFile(const std::string& AFileName, const void* AData, size_t ASize) {
    ReplaceFileContents(AFileName, AData, ASize, 0644);
}

}  // namespace kw

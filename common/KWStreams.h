#pragma once
// Streams over memory: a caller's fixed buffer, an 8-bit string and a byte array.
//
// They follow the position rules of the block streams (reads stop at the end, writes grow the
// store to exactly their end, seeks are clamped to 0..size); sizes stay within 32 bits.

#include <cstdint>
#include <string>
#include <vector>

#include "common/KWHeap.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWStaticBufferStream, Exception);

// A stream over a buffer the caller owns; it never grows.
class TKWStaticBufferStream : public TKWBlockStream<TKWStaticBufferStream> {
public:
    TKWStaticBufferStream(void* ABuffer, int32_t ASize) { SetBuffer(ABuffer, ASize); }
    // Rebinds to another buffer and goes back to the start.
    void SetBuffer(void* ABuffer, int32_t ASize);
    // Always fails: the buffer has a fixed size.
    [[noreturn]] void SetSize(int64_t ANewSize);
    void* Memory() const { return FBuffer; }

private:
    friend class TKWBlockStream<TKWStaticBufferStream>;
    uint8_t* BlockData() { return FBuffer; }
    int64_t BlockSize() { return FSize; }
    // Reached only by a write past the end, before anything is copied.
    [[noreturn]] void ResizeBlock(int64_t ANewSize);
    [[noreturn]] void RaiseTooLarge();

    uint8_t* FBuffer = nullptr;
    int64_t FSize = 0;
};

// Writes a whole store to a file, creating or truncating it.
void SaveBytesToFile(const std::string& AFileName, const void* AData, size_t ASize);

// The shared part of the growing streams over a container of bytes.
template <class Derived, class Store>
class TKWGrowingStream : public TKWBlockStream<Derived> {
public:
    // Writes the whole store (whatever the position) to any stream with Write(buffer, count).
    template <class Stream>
    void SaveToStream(Stream& AStream) const {
        if (!FStore.empty()) AStream.Write(FStore.data(), static_cast<int64_t>(FStore.size()));
    }
    void SaveToFile(const std::string& AFileName) const { SaveBytesToFile(AFileName, FStore.data(), FStore.size()); }

protected:
    friend class TKWBlockStream<Derived>;
    explicit TKWGrowingStream(Store AStore) : FStore(std::move(AStore)) {}
    uint8_t* BlockData() { return reinterpret_cast<uint8_t*>(FStore.data()); }
    int64_t BlockSize() { return static_cast<int64_t>(FStore.size()); }
    void ResizeBlock(int64_t ANewSize) {
        if (ANewSize < 0 || ANewSize > INT32_MAX) RaiseTooLarge();
        FStore.resize(static_cast<size_t>(ANewSize));
    }
    [[noreturn]] void RaiseTooLarge() { throw EStreamError("Stream size out of range"); }

    Store FStore;
};

class TKWStringStream : public TKWGrowingStream<TKWStringStream, std::string> {
public:
    explicit TKWStringStream(std::string AString = {}) : TKWGrowingStream(std::move(AString)) {}
    const std::string& DataString() const { return FStore; }
};

class TKWByteStream : public TKWGrowingStream<TKWByteStream, std::vector<uint8_t>> {
public:
    explicit TKWByteStream(std::vector<uint8_t> ABytes = {}) : TKWGrowingStream(std::move(ABytes)) {}
    const std::vector<uint8_t>& Bytes() const { return FStore; }
    // Takes the array as the stream's store and goes back to the start.
    void SetBytes(std::vector<uint8_t> AValue) {
        FStore = std::move(AValue);
        FPosition = 0;
    }
};

}  // namespace kw

#pragma once
// The platform's abstract byte stream and its growing memory stream: what the data tree and the
// other stream users read from and write to.

#include <cstdint>
#include <vector>

#include "platform/SysUtils.h"

namespace kw {

KW_DECLARE_EXCEPTION(EStreamError, Exception);
KW_DECLARE_EXCEPTION(EListError, Exception);
KW_DECLARE_EXCEPTION(EReadError, EStreamError);
KW_DECLARE_EXCEPTION(EWriteError, EStreamError);

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // At most ACount bytes; returns how many were read.
    virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
    // Returns how many bytes were written.
    virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
    // The new position.
    virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t ANewSize);

    int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(int64_t APosition) { Seek(APosition, soBeginning); }
    // All ACount bytes or EReadError "Stream read error".
    void ReadBuffer(void* ABuffer, int64_t ACount);
    // All ACount bytes or EWriteError "Stream write error".
    void WriteBuffer(const void* ABuffer, int64_t ACount);
    // Copies ACount bytes from ASource (0: from its position to its end); returns the count.
    int64_t CopyFrom(TStream& ASource, int64_t ACount);
};

// A stream whose bytes lie in one block of memory that readers may use in place.
class TCustomMemoryStream : public TStream {
public:
    virtual const uint8_t* Memory() const = 0;
};

// A growing stream over its own bytes. Seek is clamped to 0..size; writing past the end grows it.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> ABytes) : FBytes(std::move(ABytes)) {}

    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FBytes.size()); }
    void SetSize(int64_t ANewSize) override;
    const uint8_t* Memory() const override { return FBytes.data(); }
    // The stream's bytes for writing in place (they stay valid until the size changes).
    uint8_t* Memory() { return FBytes.data(); }

    const std::vector<uint8_t>& Bytes() const { return FBytes; }
    void Clear() {
        FBytes.clear();
        FPosition = 0;
    }

private:
    std::vector<uint8_t> FBytes;
    int64_t FPosition = 0;
};

}  // namespace kw

namespace kw {
KW_DECLARE_EXCEPTION(EFOpenError, EStreamError);
KW_DECLARE_EXCEPTION(EFCreateError, EStreamError);
}  // namespace kw

// CKWImage: the image handle that crosses the library's interfaces.
//
// A handle owns at most one implementation (kwimage_impl.h) and forwards to it; it adds
// creation by size in pixels, deep copy, conversion or mapping into a format, in-place format
// change, overwrite of the pixels every map sees, and the serial form.
//
// Serial form, version 1 (all fields 32-bit little-endian): version 1, total size, header size
// 32, reserved, pixel format, dx, dy (samples), reserved, then the body: dy rows of
// dx x sample-size bytes, or for TBool8 the pixels as one bit stream in 16-bit words, least
// significant bit first, of which N / 16 + 1 are written (N = dx x dy). The reader checks the
// header's sizes against the bytes it is given.
#pragma once

#include <cstdint>
#include <memory>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/kwimage_impl.h"

namespace kwlib {

class CKWImage {
public:
    static constexpr int kSerialVersion = 1;
    static constexpr int kSerialHeaderSize = 32;

    CKWImage() = default;
    explicit CKWImage(std::unique_ptr<CKWImageImplBase> impl) : m_impl(std::move(impl)) {}
    virtual ~CKWImage() = default;
    CKWImage(const CKWImage&) = delete;
    CKWImage& operator=(const CKWImage&) = delete;
    CKWImage(CKWImage&&) noexcept = default;
    CKWImage& operator=(CKWImage&&) noexcept = default;

    bool IsEmpty() const { return !m_impl; }
    CKWImageImplBase* GetImpl() { return m_impl.get(); }
    const CKWImageImplBase* GetImpl() const { return m_impl.get(); }

    // Forwarders; an empty handle raises "Using null-pointer".
    int GetDx() const { return Impl("GetDx").GetDx(); }
    int GetDy() const { return Impl("GetDy").GetDy(); }
    int GetDxInPixels() const { return Impl("GetDxInPixels").GetDxInPixels(); }
    int GetDyInPixels() const { return Impl("GetDyInPixels").GetDyInPixels(); }
    int GetSampleSize() const { return Impl("GetSampleSize").GetSampleSize(); }
    int GetScanlineSize() const { return Impl("GetScanlineSize").GetScanlineSize(); }
    template <class T>
    T* GetPtrAs() {
        return static_cast<T*>(Impl("GetPtrAs").GetPtr());
    }
    template <class T>
    const T* GetPtrAs() const {
        return static_cast<const T*>(Impl("GetPtrAs").GetPtr());
    }
    template <class T>
    T* GetPtrAs(int x, int y) {
        return static_cast<T*>(Impl("GetPtrAs").GetPtr(x, y));
    }
    template <class T>
    const T* GetPtrAs(int x, int y) const {
        return static_cast<const T*>(Impl("GetPtrAs").GetPtr(x, y));
    }
    // The format, or -1 for an empty handle.
    int GetPixelFormat() const { return m_impl ? m_impl->GetPixelFormat() : kPixelFormatEmpty; }

    // A new, uninitialised image; "Invalid range" for a size that is not a whole number of
    // samples (checked before anything changes).
    void CreateBySizeInPixels(int format, int dxInPixels, int dyInPixels);
    // Deep copy with its own, freshly aligned buffer; an empty source empties this handle.
    void Copy(const CKWImage& source);
    // An independent image of `format` (a copy when the format is the source's).
    void ConvertOrCopy(int format, const CKWImage& source);
    // The source in `format` at the lowest cost: a map sharing its pixels when the format is
    // the source's, else a converted image.
    void ConvertOrMap(int format, const CKWImage& source);
    void SetPixelFormat(int format);
    // Copies the source's pixels into this image's buffer, so that every map sees them.
    void OverWrite(const CKWImage& source);
    void Clear() { m_impl.reset(); }

    // Serial form.
    int GetSizeOfSavedBody_V1() const;
    int GetSizeOfSaved() const;
    // Writes GetSizeOfSaved bytes (reserved words and unwritten tail bytes zero) and returns
    // the address after them.
    uint8_t* SaveToBuff(uint8_t* destination) const;
    // Replaces the image by the one in the `size` bytes at `source`; a failure keeps the old.
    const uint8_t* LoadFromBuff(const uint8_t* source, std::size_t size);
    void ToBindata(const std::shared_ptr<CBinData>& data) const;
    // With data: the first word must be 1 ("Wrong format"). Without: a 16 x 1 gray image.
    void FromBindata(const std::shared_ptr<CBinData>& data);
    // Reads the form without the first-word test.
    void LoadFromBindata(const CBinData& data);

private:
    const CKWImageImplBase& Impl(const char* function) const {
        if (!m_impl) KWLIB_RAISE(CException, kImageSource, function, kMsgNullPointer);
        return *m_impl;
    }
    CKWImageImplBase& Impl(const char* function) {
        if (!m_impl) KWLIB_RAISE(CException, kImageSource, function, kMsgNullPointer);
        return *m_impl;
    }

    std::unique_ptr<CKWImageImplBase> m_impl;
};

// Copies min(dy) rows of min(dx) samples between two images of one sample size.
void CopyImageRows(const CKWImageImplBase& source, CKWImageImplBase& target);

// Writes the 32-byte serial header (reserved words 0).
void WriteSerialHeader(uint8_t* at, int32_t totalSize, int32_t headerSize, int32_t format, int32_t dx, int32_t dy);

// Bit stream of the TBool8 serial body: `count` values (non-zero = 1) go into 16-bit words,
// least significant bit first; count / 16 + 1 words are written. Returns the bytes written.
std::size_t PackBits(const uint8_t* const* rows, int rowCount, int rowLength, uint8_t* destination);

}  // namespace kwlib

/*
 * Creates, copies, converts and serialises the images behind CKWImage. A run-time format code is
 * turned into a sample type once, in CreateNewImageBase, and the rest works through the virtual
 * interface. Pixels are moved row by row, since the pitch of a padded image or a map can exceed
 * its row length. Saving writes a fixed header and then rows without slack, or one bit stream for
 * TBool8. Loading builds a separate image and hands it to the handle as the last step, so a raise
 * on the way leaves the old image in place.
 */
#include "main/lib/base/kwimage.h"

#include <cstring>

#include "main/lib/base/logger.h"

namespace kwlib {

// The stride is in samples, so 5 x 3 one-byte samples with stride 8 need 8 * 3 * 1 = 24 bytes. The
// sides are tested first, which bounds the factors before the byte product is formed. A side of 0
// is valid and gives 0 bytes, for which TCSharedImage::Allocate takes no memory.
int64_t CheckedBufferBytes(int64_t dx, int64_t dy, int sampleDx, int sampleDy, int64_t sampleSize, int64_t stride,
                           const char* function) {
    if (dx < 0 || dy < 0 || dx * sampleDx > kMaxImageSidePixels || dy * sampleDy > kMaxImageSidePixels)
        KWLIB_RAISE(CException, kImageImplSource, function, kMsgInvalidRange);
    const int64_t bytes = stride * dy * sampleSize;
    if (bytes > kMaxImageBytes) KWLIB_RAISE(CException, kImageImplSource, function, kMsgInvalidRange);
    return bytes;
}

std::unique_ptr<CKWImageImplBase> CreateNewImageBase(int format, int dx, int dy) {
    // The tag is a null pointer that carries just the sample type and is not dereferenced. The
    // lambda has to name its return type, because the branches of VisitSampleType must all return
    // the same one.
    return VisitSampleType(
        format,
        [&](auto* tag) -> std::unique_ptr<CKWImageImplBase> {
            using T = std::remove_pointer_t<decltype(tag)>;
            return std::make_unique<TCKWImageImpl<T>>(dx, dy);
        },
        "CreateNewImageBase");
}

std::unique_ptr<CKWImageImplBase> CreateNewImageBase(int format) {
    return VisitSampleType(
        format,
        [&](auto* tag) -> std::unique_ptr<CKWImageImplBase> {
            using T = std::remove_pointer_t<decltype(tag)>;
            // Without a size the implementation has no buffer: its sides are 0 and GetPtr returns
            // null.
            return std::make_unique<TCKWImageImpl<T>>();
        },
        "CreateNewImageBase");
}

// Both images must have the same sample size, as the source's alone sets the byte length. Copying
// 5 x 3 into 4 x 2 one-byte samples moves 2 rows of 4 bytes; slack in the target is left as it
// was.
void CopyImageRows(const CKWImageImplBase& source, CKWImageImplBase& target) {
    const int rows = std::min(source.GetDy(), target.GetDy());
    const std::size_t length =
        static_cast<std::size_t>(std::min(source.GetDx(), target.GetDx())) * static_cast<std::size_t>(source.GetSampleSize());
    // An image without pixels may have a null pointer, which must not reach memcpy.
    if (rows <= 0 || length == 0) return;
    const auto* from = static_cast<const uint8_t*>(source.GetPtr());
    auto* to = static_cast<uint8_t*>(target.GetPtr());
    const std::ptrdiff_t fromPitch = source.GetScanlineSize();
    const std::ptrdiff_t toPitch = target.GetScanlineSize();
    for (int y = 0; y < rows; ++y) std::memcpy(to + y * toPitch, from + y * fromPitch, length);
}

void CKWImage::CreateBySizeInPixels(int format, int dxInPixels, int dyInPixels) {
    const int sdx = ::kwlib::GetSampleDx(format);
    const int sdy = ::kwlib::GetSampleDy(format);
    if (format == kPixelFormatNone) KWLIB_RAISE(CException, kImageSource, "CreateBySizeInPixels", kMsgWrongFormat);
    if (dxInPixels % sdx != 0 || dyInPixels % sdy != 0)
        KWLIB_RAISE(CException, kImageSource, "CreateBySizeInPixels", kMsgInvalidRange);
    // Releasing the old image first avoids holding two buffers at once. If creation then raises,
    // for example on a negative size, the handle stays empty.
    m_impl.reset();
    m_impl = CreateNewImageBase(format, dxInPixels / sdx, dyInPixels / sdy);
}

void CKWImage::Copy(const CKWImage& source) {
    // For a self-copy the reset below would destroy the source before it is read.
    if (&source == this) return;
    if (!source.m_impl) {
        m_impl.reset();
        return;
    }
    const CKWImageImplBase& from = *source.m_impl;
    m_impl.reset();
    m_impl = CreateNewImageBase(from.GetPixelFormat(), from.GetDx(), from.GetDy());
    CopyImageRows(from, *m_impl);
}

void CKWImage::ConvertOrCopy(int format, const CKWImage& source) {
    if (!source.m_impl) {
        m_impl.reset();
        return;
    }
    if (format == kPixelFormatEmpty) KWLIB_RAISE(CException, kImageSource, "ConvertOrCopy", kMsgWrongFormat);
    if (format == source.GetPixelFormat()) {
        Copy(source);
        return;
    }
    // The conversion finishes before the assignment, so source may be this handle, and a raise
    // leaves the present image untouched.
    m_impl = source.m_impl->ConvertToNew(format);
}

void CKWImage::ConvertOrMap(int format, const CKWImage& source) {
    if (!source.m_impl) {
        m_impl.reset();
        return;
    }
    if (format == kPixelFormatEmpty) KWLIB_RAISE(CException, kImageSource, "ConvertOrMap", kMsgWrongFormat);
    if (format == source.GetPixelFormat()) {
        if (&source == this) return;
        // The map shares the source's buffer, so writes through either are seen by both. CreateMap
        // raises when the source has no pixels.
        m_impl = source.m_impl->CreateMap();
        return;
    }
    m_impl = source.m_impl->ConvertToNew(format);
}

void CKWImage::SetPixelFormat(int format) {
    CKWImageImplBase& impl = Impl("SetPixelFormat");
    if (format == impl.GetPixelFormat()) return;
    // The reference impl points into m_impl, which is replaced after the new image is complete.
    // Existing maps keep the old buffer in the old format.
    m_impl = impl.ConvertToNew(format);
}

// The implementation stays and just its pixels change, which is how maps of it see the new
// content. An empty target is left empty without a raise, while an empty source empties the
// target.
void CKWImage::OverWrite(const CKWImage& source) {
    if (!m_impl) return;
    if (!source.m_impl) {
        m_impl.reset();
        return;
    }
    if (&source == this) return;
    // Equal formats imply equal sample sizes, which CopyImageRows relies on.
    if (source.GetPixelFormat() != GetPixelFormat()) KWLIB_RAISE(CException, kImageSource, "OverWrite", kMsgWrongFormat);
    if (source.GetDxInPixels() != GetDxInPixels() || source.GetDyInPixels() != GetDyInPixels())
        KWLIB_RAISE(CException, kImageSource, "OverWrite", kMsgUnknown);
    CopyImageRows(*source.m_impl, *m_impl);
}

// ---- serial form -------------------------------------------------------------------------

namespace {

// Writing byte by byte fixes the little-endian layout on any host and needs no alignment: 50
// becomes 32 00 00 00 in hex.
void PutInt32(uint8_t* at, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    at[0] = static_cast<uint8_t>(u);
    at[1] = static_cast<uint8_t>(u >> 8);
    at[2] = static_cast<uint8_t>(u >> 16);
    at[3] = static_cast<uint8_t>(u >> 24);
}

int32_t GetInt32(const uint8_t* at) {
    // The bytes are widened to unsigned first, so the shift by 24 cannot run into the sign bit of
    // an int.
    return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24);
}

// Row slack is not stored: 5 x 3 gray samples take 15 bytes, not 24. For TBool8 the size exceeds
// what PackBits writes: 4 x 4 pixels give 18 bytes, of which 4 carry words.
int64_t BodySize(int format, int64_t dx, int64_t dy, int64_t sampleSize) {
    return format == kPixelFormatBool8 ? dx * dy / 8 + 16 : dx * sampleSize * dy;
}

}  // namespace

// Bits run on across row ends without padding. A 4 x 4 mask with its diagonal and (3, 0) set has
// bits 0, 3, 5, 10 and 15, so the word is 0x8429 and the output 29 84 00 00. The destination needs
// room for (N / 16 + 1) * 2 bytes.
std::size_t PackBits(const uint8_t* const* rows, int rowCount, int rowLength, uint8_t* destination) {
    uint32_t word = 0;
    int bit = 0;
    std::size_t written = 0;
    auto flush = [&] {
        destination[written++] = static_cast<uint8_t>(word);
        destination[written++] = static_cast<uint8_t>(word >> 8);
        word = 0;
        bit = 0;
    };
    for (int y = 0; y < rowCount; ++y) {
        const uint8_t* row = rows[y];
        for (int x = 0; x < rowLength; ++x) {
            if (row[x] != 0) word |= 1u << bit;
            if (++bit == 16) flush();
        }
    }
    flush();  // the partial last word, or an extra 0 when the count is a multiple of 16
    return written;
}

int CKWImage::GetSizeOfSavedBody_V1() const {
    const CKWImageImplBase& impl = Impl("GetSizeOfSavedBody_V1");
    return static_cast<int>(BodySize(impl.GetPixelFormat(), impl.GetDx(), impl.GetDy(), impl.GetSampleSize()));
}

int CKWImage::GetSizeOfSaved() const { return GetSizeOfSavedBody_V1() + kSerialHeaderSize; }

void WriteSerialHeader(uint8_t* at, int32_t totalSize, int32_t headerSize, int32_t format, int32_t dx, int32_t dy) {
    // Zeroing everything first takes care of the reserved words at offsets 12 and 28, which are
    // not written below.
    std::memset(at, 0, CKWImage::kSerialHeaderSize);
    PutInt32(at + 0, CKWImage::kSerialVersion);
    PutInt32(at + 4, totalSize);
    PutInt32(at + 8, headerSize);
    PutInt32(at + 16, format);
    PutInt32(at + 20, dx);
    PutInt32(at + 24, dy);
}

// The destination must have room for GetSizeOfSaved() bytes.
uint8_t* CKWImage::SaveToBuff(uint8_t* destination) const {
    const CKWImageImplBase& impl = Impl("SaveToBuff");
    const int body = GetSizeOfSavedBody_V1();
    WriteSerialHeader(destination, kSerialHeaderSize + body, kSerialHeaderSize, impl.GetPixelFormat(), impl.GetDx(),
                      impl.GetDy());
    uint8_t* out = destination + kSerialHeaderSize;
    const auto* first = static_cast<const uint8_t*>(impl.GetPtr());
    const int pitch = impl.GetScanlineSize();
    const int dy = impl.GetDy();
    if (impl.GetPixelFormat() == kPixelFormatBool8) {
        std::vector<const uint8_t*> rows(static_cast<std::size_t>(dy));
        for (int y = 0; y < dy; ++y) rows[static_cast<std::size_t>(y)] = first + static_cast<std::ptrdiff_t>(y) * pitch;
        const std::size_t written = PackBits(rows.data(), dy, impl.GetDx(), out);
        // PackBits writes at most N / 8 + 2 bytes, less than the N / 8 + 16 of the body, so the
        // subtraction cannot wrap. For 4 x 4 pixels 14 bytes are cleared.
        std::memset(out + written, 0, static_cast<std::size_t>(body) - written);
    } else {
        const std::size_t length = static_cast<std::size_t>(impl.GetRowSize());
        for (int y = 0; y < dy && length; ++y) {
            std::memcpy(out, first + static_cast<std::ptrdiff_t>(y) * pitch, length);
            out += length;
        }
    }
    return destination + kSerialHeaderSize + body;
}

const uint8_t* CKWImage::LoadFromBuff(const uint8_t* source, std::size_t size) {
    if (!source || size < static_cast<std::size_t>(kSerialHeaderSize))
        KWLIB_RAISE(CException, kImageSource, "LoadFromBuff", kMsgInvalidMemory);
    const int32_t version = GetInt32(source);
    if (version != kSerialVersion) {
        KWLIB_LOG(1, kImageSource, "EXCEPTION! %s:%d: %sshould be false!", kImageSource, __LINE__, "ver != 1");
        KWLIB_RAISE(CException, kImageSource, "LoadFromBuff", "Guard condition should be false: ver != 1");
    }
    const int32_t format = GetInt32(source + 16);
    const int32_t dx = GetInt32(source + 20);
    const int32_t dy = GetInt32(source + 24);
    // Format and sizes are checked (and the size products bounded) before the body is sized.
    std::unique_ptr<CKWImageImplBase> image = CreateNewImageBase(format, dx, dy);
    const int64_t pixels = int64_t{dx} * dy;
    // The reader accepts a stream without the extra zero word: 16 pixels need 2 bytes although
    // PackBits writes 4, and 17 pixels need 4.
    const int64_t needed = format == kPixelFormatBool8 ? (pixels + 15) / 16 * 2
                                                       : int64_t{dx} * image->GetSampleSize() * dy;
    if (static_cast<uint64_t>(needed) > size - kSerialHeaderSize)
        KWLIB_RAISE(CException, kImageSource, "LoadFromBuff", kMsgInvalidMemory);
    const uint8_t* body = source + kSerialHeaderSize;
    auto* first = static_cast<uint8_t*>(image->GetPtr());
    const int pitch = image->GetScanlineSize();
    if (pixels == 0 || !first) {
        // An image without pixels (a width or height of 0) has no rows to fill.
    } else if (format == kPixelFormatBool8) {
        int64_t k = 0;
        for (int y = 0; y < dy; ++y) {
            uint8_t* row = first + static_cast<std::ptrdiff_t>(y) * pitch;
            for (int x = 0; x < dx; ++x, ++k) {
                // Picks the 16-bit word, then its low or high byte: pixel 21 is in word 1, low
                // byte, so byte 2, bit 5.
                const uint8_t byte = body[(k >> 4) * 2 + ((k & 15) >> 3)];
                row[x] = (byte >> (k & 7)) & 1u;
            }
            // A new buffer is uninitialised, so the slack is cleared to give the rows defined
            // bytes.
            std::memset(row + dx, 0, static_cast<std::size_t>(pitch - dx));
        }
    } else {
        const std::size_t length = static_cast<std::size_t>(image->GetRowSize());
        for (int y = 0; y < dy && length; ++y)
            std::memcpy(first + static_cast<std::ptrdiff_t>(y) * pitch, body + static_cast<std::ptrdiff_t>(y) * length,
                        length);
        if (image->GetSampleSize() == 1 && pitch > dx)
            for (int y = 0; y < dy; ++y)
                std::memset(first + static_cast<std::ptrdiff_t>(y) * pitch + dx, 0, static_cast<std::size_t>(pitch - dx));
    }
    m_impl = std::move(image);
    return source + size;
}

void CKWImage::ToBindata(const std::shared_ptr<CBinData>& data) const {
    // Taking the size first makes an empty handle raise before data is looked at or resized.
    const int size = GetSizeOfSaved();
    if (!data) KWLIB_RAISE(CException, kImageSource, "ToBindata", kMsgNullPointer);
    data->Bytes().resize(static_cast<std::size_t>(size));
    SaveToBuff(data->Bytes().data());
}

void CKWImage::FromBindata(const std::shared_ptr<CBinData>& data) {
    if (!data) {
        CreateBySizeInPixels(kPixelFormatGray, 16, 1);
        return;
    }
    // The length is tested first because GetInt32 reads four bytes.
    if (data->Size() < 4 || GetInt32(data->Data()) != kSerialVersion)
        KWLIB_RAISE(CException, kImageSource, "FromBindata", kMsgWrongFormat);
    LoadFromBindata(*data);
}

// A wrong version is still refused, by the guard in LoadFromBuff, which logs it and raises a
// different message from FromBindata.
void CKWImage::LoadFromBindata(const CBinData& data) { LoadFromBuff(data.Data(), data.Size()); }

}  // namespace kwlib

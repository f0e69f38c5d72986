/*
 * Manages an 8-bit image buffer that is either owned or borrowed, and fills it from raw pixels,
 * BGR, BGRA or BMP data. Create and the converters get their memory through Size, which reuses an
 * allocation that is large enough; Attach instead borrows the caller's buffer and marks it
 * external so that Release leaves it alone. Rows lie a stride apart, which may exceed the visible
 * width. Failures are returned as false, and a failed Size leaves the image empty.
 */
#include "main/lib/lpr/lpimage.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace kwlib {

namespace {

constexpr uint32_t kSlack = 1000;
constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kPalette = 1024;

// The weights for blue, green and red add up to 16, so the shift by 4 keeps white at 255; pure red
// gives 1530 >> 4 = 95.
uint8_t Gray(const uint8_t* p) noexcept {
    return static_cast<uint8_t>((2 * p[0] + 8 * p[1] + 6 * p[2]) >> 4);
}

uint8_t Clamp255(int v) noexcept { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint32_t Le32(const uint8_t* p) noexcept {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t Le16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(uint8_t* p, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) noexcept {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

struct FileCloser {
    void operator()(FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

void CLPImage::Release() noexcept {
    if (!external_) delete[] data_;
    capacity_ = 0;
    data_ = nullptr;
    width_ = height_ = stride_ = 0;
    external_ = 0;
}

CLPImage& CLPImage::operator=(CLPImage&& other) noexcept {
    // Without this test Release would free the very buffer that is to be taken over.
    if (this == &other) return *this;
    Release();
    capacity_ = other.capacity_, data_ = other.data_, width_ = other.width_, height_ = other.height_;
    stride_ = other.stride_, external_ = other.external_;
    // The source must forget the pointer, or both objects would hold the same buffer as their own.
    other.capacity_ = 0, other.data_ = nullptr, other.width_ = other.height_ = other.stride_ = 0;
    other.external_ = 0;
    return *this;
}

bool CLPImage::Size(uint64_t needed, uint32_t width, uint32_t height, uint32_t stride) {
    if (stride < width || needed > kMaxBytes) {
        Release();
        return false;
    }
    // An attached buffer has capacity 0, so any size above 0 leads to a fresh owned allocation
    // instead of writing into the caller's memory.
    if (needed > capacity_ || (needed > 0 && data_ == nullptr)) {
        Release();
        // The kSlack bytes are not counted in capacity_, so later requests are compared with the
        // size asked for.
        data_ = new (std::nothrow) uint8_t[needed + kSlack];
        if (!data_) return false;
        capacity_ = static_cast<uint32_t>(needed);
    }
    // Pixels are not cleared: a reused buffer keeps its old bytes and a new one is uninitialised,
    // so the caller has to write them.
    width_ = width;
    height_ = height;
    stride_ = stride;
    return true;
}

bool CLPImage::Create(uint32_t width, uint32_t height) {
    // Widened before multiplying, so that a product beyond 32 bits reaches the limit check in Size
    // unwrapped.
    return Size(uint64_t{width} * height, width, height, width);
}

bool CLPImage::Create(uint32_t width, uint32_t height, uint32_t stride) {
    return Size(uint64_t{height} * stride, width, height, stride);
}

// Reads height x stride bytes, padding included. The source must not lie in this image's own
// buffer, which Create may free first.
bool CLPImage::CopyFrom(uint32_t width, uint32_t height, uint32_t stride, const uint8_t* source) {
    if (!Create(width, height, stride)) return false;
    const std::size_t bytes = std::size_t{height} * stride;
    if (bytes) std::memcpy(data_, source, bytes);
    return true;
}

bool CLPImage::ExtractLuma(const CLPImage& source) {
    // Create would resize the image before its pixels are read, so it cannot be its own source.
    if (&source == this) return false;
    // Two bytes per pixel with luma at the even ones: a row 640 bytes wide gives 320 pixels.
    const uint32_t w = source.width_ / 2;
    if (!Create(w, source.height_)) return false;
    for (uint32_t y = 0; y < height_; ++y) {
        const uint8_t* s = source.Row(y);
        uint8_t* d = Row(y);
        for (uint32_t x = 0; x < w; ++x) d[x] = s[2 * x];
    }
    return true;
}

bool CLPImage::GrayFrom(uint32_t width, uint32_t height, int32_t step, uint32_t stride, const uint8_t* source,
                        uint32_t bytesPerPixel) {
    if (!Create(width, height, stride)) return false;
    for (uint32_t y = 0; y < height; ++y) {
        // The step is the source's row distance and may be negative, in which case source points
        // at the top row and the walk goes backwards in memory.
        const uint8_t* s = source + int64_t{y} * step;
        uint8_t* d = Row(y);
        for (uint32_t x = 0; x < width; ++x, s += bytesPerPixel) d[x] = Gray(s);
    }
    return true;
}

bool CLPImage::FromBGR24(uint32_t width, uint32_t height, int32_t step, const uint8_t* source) {
    return GrayFrom(width, height, step, width, source, 3);
}
bool CLPImage::FromBGR24(uint32_t width, uint32_t height, int32_t step, uint32_t stride, const uint8_t* source) {
    return GrayFrom(width, height, step, stride, source, 3);
}
bool CLPImage::FromBGRA32(uint32_t width, uint32_t height, int32_t step, const uint8_t* source) {
    return GrayFrom(width, height, step, width, source, 4);
}
bool CLPImage::FromBGRA32(uint32_t width, uint32_t height, int32_t step, uint32_t stride, const uint8_t* source) {
    return GrayFrom(width, height, step, stride, source, 4);
}

bool CLPImage::YUYVFromBGRA32(uint32_t width, uint32_t height, int32_t step, const uint8_t* source) {
    // Checked here as well, since 2 * width is computed for the call before the other overload can
    // test it.
    if (width > UINT32_MAX / 2) {
        Release();
        return false;
    }
    return YUYVFromBGRA32(width, height, step, 2 * width, source);
}

bool CLPImage::YUYVFromBGRA32(uint32_t width, uint32_t height, int32_t step, uint32_t stride,
                              const uint8_t* source) {
    if (width > UINT32_MAX / 2 || !Create(2 * width, height, stride)) {
        Release();
        return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = source + int64_t{y} * step;
        uint8_t* d = Row(y);
        uint8_t v = 128;
        for (uint32_t x = 0; x < width; ++x, s += 4) {
            const int b = s[0], g = s[1], r = s[2];
            const int luma = (299 * r + 587 * g + 114 * b) / 1000;
            d[2 * x] = static_cast<uint8_t>(luma);
            // A pixel pair shares the colour of its even pixel: that one stores the blue
            // difference, and the odd one stores the red difference kept in v. Pure red gives luma
            // 76, then 86 and 255.
            if ((x & 1) == 0) {
                d[2 * x + 1] = Clamp255(565 * (b - luma) / 1000 + 128);
                v = Clamp255(713 * (r - luma) / 1000 + 128);
            } else {
                d[2 * x + 1] = v;
            }
        }
    }
    return true;
}

// The buffer stays the caller's and must outlive its use here.
bool CLPImage::Attach(uint32_t width, uint32_t height, uint32_t stride, uint8_t* buffer) noexcept {
    Release();
    data_ = buffer;
    width_ = width;
    height_ = height;
    stride_ = stride;
    external_ = 1;
    return true;
}

void CLPImage::Fill(uint8_t value) noexcept {
    if (data_) std::memset(data_, value, std::size_t{stride_} * height_);
}

bool CLPImage::LoadBmp(const char* path) {
    if (!path) return false;
    File file(std::fopen(path, "rb"));
    if (!file) return false;
    uint8_t header[kFileHeader + kInfoHeader];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) return false;
    if (header[0] != 'B' || header[1] != 'M') return false;
    const uint32_t dataOffset = Le32(header + 10);
    const uint8_t* info = header + kFileHeader;
    const uint32_t infoSize = Le32(info);
    const int32_t width = static_cast<int32_t>(Le32(info + 4));
    const int32_t rawHeight = static_cast<int32_t>(Le32(info + 8));
    const uint16_t bits = Le16(info + 14);
    const uint32_t compression = Le32(info + 16);
    const uint32_t coloursUsed = Le32(info + 32);
    if ((bits != 8 && bits != 24) || compression != 0 || coloursUsed != 0 || infoSize < kInfoHeader) return false;
    // Zero, negative and huge sides are refused before any size is computed from them.
    const int64_t height64 = rawHeight < 0 ? -int64_t{rawHeight} : rawHeight;
    if (width <= 0 || width > int32_t{kMaxBmpSide} || height64 == 0 || height64 > kMaxBmpSide) return false;
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height64);
    const uint32_t pixelRow = bits == 8 ? w : 3 * w;
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15, stored as 16.
    const uint32_t rowLength = (pixelRow + 3) & ~uint32_t{3};
    // The pixels follow the headers (and for 8 bits the 256-entry palette); a larger info header
    // or a gap is honoured through the data offset, one inside the headers is a broken file.
    const uint32_t minOffset = kFileHeader + infoSize + (bits == 8 ? kPalette : 0);
    // The bound on infoSize also rules out a minOffset that wrapped around, so it is tested first.
    if (infoSize > 4096 || dataOffset < minOffset) return false;
    // A header may announce far more rows than the file holds: the file's own size is checked
    // before anything is allocated for them.
    const uint64_t dataBytes = uint64_t{rowLength} * h;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long fileSize = std::ftell(file.get());
    if (fileSize < 0 || uint64_t{dataOffset} + dataBytes > static_cast<uint64_t>(fileSize)) return false;
    if (std::fseek(file.get(), static_cast<long>(dataOffset), SEEK_SET) != 0) return false;
    std::vector<uint8_t> rows;
    try {
        rows.resize(std::size_t{rowLength} * h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (std::fread(rows.data(), 1, rows.size(), file.get()) != rows.size()) return false;
    const bool topDown = rawHeight < 0;
    // The palette is skipped, not applied: 8-bit indices are taken directly as gray values.
    if (bits == 8) {
        if (topDown) return CopyFrom(w, h, rowLength, rows.data());
        if (!Create(w, h, rowLength)) return false;
        for (uint32_t y = 0; y < h; ++y) std::memcpy(Row(y), rows.data() + std::size_t{h - 1 - y} * rowLength, w);
        return true;
    }
    // Bottom-up files store the top row last. With 3 rows of 16 bytes the walk starts at offset 32
    // and steps by -16.
    const uint8_t* first = topDown ? rows.data() : rows.data() + std::size_t{h - 1} * rowLength;
    const int32_t step = topDown ? static_cast<int32_t>(rowLength) : -static_cast<int32_t>(rowLength);
    return FromBGR24(w, h, step, w, first);
}

bool CLPImage::SaveBmp(const char* path) const {
    if (!data_ || !path) return false;
    File file(std::fopen(path, "wb"));
    if (!file) return false;
    const uint32_t padded = (width_ + 3) & ~uint32_t{3};
    uint8_t head[kFileHeader + kInfoHeader + kPalette] = {};
    head[0] = 'B';
    head[1] = 'M';
    // 1078 is the pixel offset: 14 + 40 header bytes and 1024 of palette.
    Put32(head + 2, padded * height_ + 1078);
    Put32(head + 10, 1078);
    Put32(head + 14, kInfoHeader);
    Put32(head + 18, width_);
    // A positive height means bottom-up storage, which the write loop below follows.
    Put32(head + 22, height_);
    Put16(head + 26, 1);
    Put16(head + 28, 8);
    Put32(head + 38, 2835);
    Put32(head + 42, 2835);
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t* entry = head + 54 + 4 * i;
        // Index i maps to gray i, so the stored bytes are the pixel values themselves.
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    }
    bool ok = std::fwrite(head, 1, sizeof head, file.get()) == sizeof head;
    // Only width_ bytes are overwritten per row, so the padding stays 0.
    std::vector<uint8_t> row(padded, 0);
    // Testing before decrementing takes y from height_ - 1 down to 0 without unsigned wrap-around;
    // a failed write ends the loop.
    for (uint32_t y = height_; ok && y-- > 0;) {
        if (width_) std::memcpy(row.data(), Row(y), width_);
        ok = std::fwrite(row.data(), 1, padded, file.get()) == padded;
    }
    // A full disk shows at the flush: the file is only reported written when it all got out.
    ok = std::fflush(file.get()) == 0 && ok;
    // release() hands the file over so that the deleter does not close it again, and fclose comes
    // first in the expression so that it runs even after a failed write.
    return std::fclose(file.release()) == 0 && ok;
}

}  // namespace kwlib

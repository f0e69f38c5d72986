// CLPImage: the plate reader's 8-bit working image. Rows of width_ bytes placed stride_ bytes
// apart, in a buffer the image owns or only views (Attach). An owned buffer is allocated 1000
// bytes larger than asked and never shrinks, so that images re-sized frame after frame to about
// the same size are not reallocated; a growth does not keep the old contents.
//
// Sizing operations return false, leaving the image empty (every field zero), when the size
// overflows, passes kMaxBytes or no buffer can be had. A zero width or height gives an image
// without samples (and true). One thread at a time; a view does not protect the caller's buffer.
#pragma once

#include <cstdint>

namespace kwlib {

class CLPImage {
public:
    // Largest buffer a sizing operation asks for (bytes of samples).
    static constexpr uint64_t kMaxBytes = uint64_t{1} << 30;
    // Largest width and height LoadBmp accepts.
    static constexpr uint32_t kMaxBmpSide = 32768;

    CLPImage() = default;
    ~CLPImage() { Release(); }
    CLPImage(const CLPImage&) = delete;
    CLPImage& operator=(const CLPImage&) = delete;
    // Moving hands the buffer (owned or viewed) over and leaves the source empty.
    CLPImage(CLPImage&& other) noexcept { *this = static_cast<CLPImage&&>(other); }
    CLPImage& operator=(CLPImage&& other) noexcept;

    void Release() noexcept;

    bool Create(uint32_t width, uint32_t height);
    bool Create(uint32_t width, uint32_t height, uint32_t stride);
    // Sized as Create(width, height, stride), then height x stride bytes copied from source.
    bool CopyFrom(uint32_t width, uint32_t height, uint32_t stride, const uint8_t* source);
    // The Y samples of a Y U Y V image: width source width / 2.
    bool ExtractLuma(const CLPImage& source);
    // Gray (2 b0 + 8 b1 + 6 b2) >> 4 from 3- or 4-byte pixels; row y of the source starts at
    // source + y x step (the step may be negative: rows read bottom-up).
    bool FromBGR24(uint32_t width, uint32_t height, int32_t step, const uint8_t* source);
    bool FromBGR24(uint32_t width, uint32_t height, int32_t step, uint32_t stride, const uint8_t* source);
    bool FromBGRA32(uint32_t width, uint32_t height, int32_t step, const uint8_t* source);
    bool FromBGRA32(uint32_t width, uint32_t height, int32_t step, uint32_t stride, const uint8_t* source);
    // Y U Y V bytes (width_ = 2 x width) from 4-byte pixels; U and V from the even pixel.
    bool YUYVFromBGRA32(uint32_t width, uint32_t height, int32_t step, const uint8_t* source);
    bool YUYVFromBGRA32(uint32_t width, uint32_t height, int32_t step, uint32_t stride, const uint8_t* source);
    // Views the caller's buffer (freed never by the image); a later growth makes it owned again.
    bool Attach(uint32_t width, uint32_t height, uint32_t stride, uint8_t* buffer) noexcept;
    void Fill(uint8_t value) noexcept;

    // An 8- or 24-bit uncompressed Windows bitmap without a colour count; rows come out top
    // first. False for a missing or unreadable file, another signature, another format, a size
    // of 0 or above kMaxBmpSide, a data offset inside the headers and a file shorter than its
    // rows (checked before anything is allocated for them).
    bool LoadBmp(const char* path);
    // An 8-bit gray bitmap (bottom-up rows padded to 4 bytes, gray palette). False when the image
    // has no data or the file cannot be created or written completely.
    bool SaveBmp(const char* path) const;

    uint8_t* Data() noexcept { return data_; }
    const uint8_t* Data() const noexcept { return data_; }
    uint8_t* Row(uint32_t y) noexcept { return data_ + uint64_t{y} * stride_; }
    const uint8_t* Row(uint32_t y) const noexcept { return data_ + uint64_t{y} * stride_; }
    uint8_t& At(uint32_t x, uint32_t y) noexcept { return Row(y)[x]; }
    uint8_t At(uint32_t x, uint32_t y) const noexcept { return Row(y)[x]; }
    uint32_t Width() const noexcept { return width_; }
    uint32_t Height() const noexcept { return height_; }
    uint32_t Stride() const noexcept { return stride_; }
    uint32_t Capacity() const noexcept { return capacity_; }
    bool IsExternal() const noexcept { return external_ != 0; }

private:
    bool Size(uint64_t needed, uint32_t width, uint32_t height, uint32_t stride);
    bool GrayFrom(uint32_t width, uint32_t height, int32_t step, uint32_t stride, const uint8_t* source,
                  uint32_t bytesPerPixel);

    uint32_t capacity_ = 0;
    uint8_t* data_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t stride_ = 0;
    uint8_t external_ = 0;
};

}  // namespace kwlib

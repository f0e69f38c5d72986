// Working images of the analytics code and their copy-on-write pixel storage.
//
// TCImageX<T> is a plain rectangle of samples with a row pitch; copies share the storage and
// are flagged, and the first GetWritePtr of a flagged image whose storage has other users
// gives it private storage first (with a notice in the log). Every writer goes through
// GetWritePtr; readers take GetReadPtr.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "main/lib/base/pixel_format.h"

namespace kwlib {

inline constexpr const char* kImageRwSource = "main/lib/base/image_rw";

// One block of samples from the process heap, freed with the last working image using it.
template <class T>
class TCPixels {
public:
    // `count` samples, not initialised; bad_alloc when the heap has no room.
    explicit TCPixels(std::size_t count) {
        if (count > 0) {
            data = static_cast<T*>(std::malloc(count * sizeof(T)));
            if (!data) throw std::bad_alloc();
        }
    }
    TCPixels(const TCPixels&) = delete;
    TCPixels& operator=(const TCPixels&) = delete;
    ~TCPixels() { std::free(data); }

    T* data = nullptr;
};

// Logs the copy-on-write notice (two lines at level 4).
void LogCopyOnWrite();
// Rows, row pitch and block size of a new working image; "Invalid range" for negative or
// oversized dimensions (products in 64 bits).
std::size_t CheckedWorkingImageSamples(int64_t dx, int64_t dy, int64_t stride, std::size_t sampleSize);

template <class T, class TIndex = int>
class TCImageX {
public:
    // Row pitch of a new image: 8-bit rows are padded to a multiple of 4 samples.
    static constexpr TIndex StrideFor(TIndex width) { return sizeof(T) == 1 ? (width + 3) / 4 * 4 : width; }

    TCImageX() : TCImageX(0, 0) {}
    TCImageX(TIndex width, TIndex height) : dx(width), dy(height), stride(StrideFor(width)) {
        pixels = std::make_shared<TCPixels<T>>(CheckedWorkingImageSamples(dx, dy, stride, sizeof(T)));
    }
    TCImageX(const TCImageX& other) : pixels(other.pixels), dx(other.dx), dy(other.dy), stride(other.stride), shared(true) {}
    TCImageX& operator=(const TCImageX& other) {
        if (this != &other) {
            pixels = other.pixels;
            dx = other.dx;
            dy = other.dy;
            stride = other.stride;
        }
        shared = true;
        return *this;
    }
    ~TCImageX() = default;

    // The first sample of storage that this image may write, after copy-on-write.
    T* GetWritePtr() {
        if (!shared || pixels.use_count() == 1) return pixels->data;
        LogCopyOnWrite();
        const std::size_t count = static_cast<std::size_t>(stride) * static_cast<std::size_t>(dy);
        std::shared_ptr<TCPixels<T>> old = pixels;
        auto fresh = std::make_shared<TCPixels<T>>(count);
        if (count) std::memcpy(fresh->data, old->data, count * sizeof(T));
        pixels = std::move(fresh);
        shared = false;
        return pixels->data;
    }
    const T* GetReadPtr() const { return pixels->data; }
    bool IsShared() const { return shared; }
    long UseCount() const { return pixels.use_count(); }

    std::shared_ptr<TCPixels<T>> pixels;
    TIndex dx = 0;
    TIndex dy = 0;
    TIndex stride = 0;

private:
    bool shared = false;
};

// Sets all stride x dy samples (row slack included) to 0.
void ClearImage(TCImageX<unsigned char, int>& image);
void ClearImage(TCImageX<unsigned short, int>& image);
// Sets columns x0 .. x1 - 1 of rows y0 .. y1 (inclusive) to `value`. The rectangle is clipped
// to the image, so a call outside it writes nothing there.
void FillRect(TCImageX<unsigned char, int>& image, int32_t x0, uint32_t y0, int32_t x1, uint32_t y1, uint8_t value);
// Clears interior non-zero samples whose eight neighbours are all 0, decreasing `counter`
// once for each.
void RemoveIsolatedPixels(TCImageX<unsigned char, int>& mask, int32_t& counter);

}  // namespace kwlib

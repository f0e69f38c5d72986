// The detectors' bridge from working images to the image serial form: a read-only image
// interface over an 8-bit working image and the writer that stores it in a data tree.
#pragma once

#include <memory>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/image_rw.h"

namespace kwlib {

class IImageImpl {
public:
    virtual ~IImageImpl() = default;
    virtual int GetDx() const = 0;
    virtual int GetDxInPixels() const = 0;
    virtual int GetDy() const = 0;
    virtual int GetDyInPixels() const = 0;
    virtual int GetStride() const = 0;  // bytes
    virtual int GetScanlineSize() const = 0;
    virtual int GetPixelFormat() const = 0;
    virtual const void* GetPtr() const = 0;
};

template <class T>
class TImageImpl;

// Holds the storage of an 8-bit working image without copying it.
template <>
class TImageImpl<unsigned char> final : public IImageImpl {
public:
    TImageImpl(const TCImageX<unsigned char, int>& image, int pixelFormat = kPixelFormatGray)
        : m_format(pixelFormat), m_pixels(image.pixels), m_dx(image.dx), m_dy(image.dy), m_pitch(image.stride),
          m_shared(image.IsShared()) {}

    int GetDx() const override { return m_dx; }
    int GetDxInPixels() const override { return m_dx; }
    int GetDy() const override { return m_dy; }
    int GetDyInPixels() const override { return m_dy; }
    int GetStride() const override { return m_pitch; }
    int GetScanlineSize() const override { return m_pitch; }
    int GetPixelFormat() const override { return m_format; }
    const void* GetPtr() const override { return m_pixels ? m_pixels->data : nullptr; }
    bool WasShared() const { return m_shared; }

private:
    int m_format;
    std::shared_ptr<TCPixels<unsigned char>> m_pixels;
    int m_dx, m_dy, m_pitch;
    bool m_shared;
};

// Appends the image in the serial form as a binary item under `key`. Packed: a gray image as
// one bit per pixel (non-zero = 1), read back as TBool8; only gray images can be packed.
void ToCData(const std::shared_ptr<IImageImpl>& image, Token key, CData& data, bool pack);

}  // namespace kwlib

// Image implementations: a typed view over a shared, reference-counted pixel buffer.
//
// TCKWImageImpl<T> is the one implementation class per sample type; CKWImageImplBase is what
// the image handle and the exported functions see. Maps are further implementations over the
// same buffer; the buffer lives as long as any implementation, map or view refers to it.
//
// Sizes are in samples. Rows of the 1-byte formats are padded to a multiple of 4 bytes; the
// other formats have none. Every map and move is checked against its buffer, so a view never
// points outside the pixels it shares.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "main/lib/base/pixel_format.h"

namespace kwlib {

inline constexpr const char* kImageSource = "main/lib/base/kwimage";
inline constexpr const char* kImageImplSource = "main/lib/base/kwimage_impl";

// {left, top, right, bottom}, right and bottom exclusive.
struct TKWRect {
    int32_t left, top, right, bottom;
    bool operator==(const TKWRect&) const = default;
};
// {x, y, width, height}.
struct TKWRectSize {
    int32_t x, y, width, height;
};

// Row pitch in samples for a new buffer of dx samples of type T.
template <class T>
constexpr int64_t NewBufferStride(int64_t dx) {
    return sizeof(T) == 1 ? (dx + 3) / 4 * 4 : dx;
}

// Checks a new buffer's size (negative, too large; products in 64 bits) and returns its bytes.
// Raises "Invalid range" naming `function`.
int64_t CheckedBufferBytes(int64_t dx, int64_t dy, int sampleDx, int sampleDy, int64_t sampleSize,
                           int64_t stride, const char* function);

inline constexpr std::size_t kBufferAlignment = 64;

// The pixel buffer. Only the image layer allocates owned buffers (aligned_alloc); a buffer over
// foreign memory (owns = false) leaves it alone.
template <class T>
struct TCSharedImage {
    int32_t stride = 0;
    T* pixels = nullptr;
    int32_t dx = 0;
    int32_t dy = 0;
    bool owns = false;

    TCSharedImage() = default;
    TCSharedImage(const TCSharedImage&) = delete;
    TCSharedImage& operator=(const TCSharedImage&) = delete;
    ~TCSharedImage() {
        if (owns) std::free(pixels);
    }

    // A new owned buffer of dx x dy samples; "Invalid range" for sizes out of bounds, bad_alloc
    // when the heap has no room.
    static std::shared_ptr<TCSharedImage> Allocate(int32_t dx, int32_t dy) {
        const int64_t stride = NewBufferStride<T>(dx);
        const int64_t bytes = CheckedBufferBytes(dx, dy, TPixelTraits<T>::kSampleDx, TPixelTraits<T>::kSampleDy,
                                                 sizeof(T), stride, "TCKWImageImpl");
        auto buffer = std::make_shared<TCSharedImage>();
        if (bytes > 0) {
            // Cache-line aligned, so that rows of a multiple of 64 bytes start on a line and the
            // vector kernels' stores do not straddle two lines.
            const std::size_t size = (static_cast<std::size_t>(bytes) + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
            buffer->pixels = static_cast<T*>(std::aligned_alloc(kBufferAlignment, size));
            if (!buffer->pixels) throw std::bad_alloc();
        }
        buffer->owns = true;
        buffer->stride = static_cast<int32_t>(stride);
        buffer->dx = dx;
        buffer->dy = dy;
        return buffer;
    }
};

// A rectangle of samples inside a buffer: what the implementations embed and what the
// conversion kernels and the codec's block writers work on.
template <class T>
struct TCImageView {
    int32_t stride = 0;
    T* ptr = nullptr;
    int32_t dx = 0;
    int32_t dy = 0;
    std::shared_ptr<TCSharedImage<T>> storage;
    int32_t x0 = 0;
    int32_t y0 = 0;

    // Gives the view a buffer of dx x dy samples; a buffer of exactly that size that only this
    // view holds is kept.
    void Create(int32_t newDx, int32_t newDy) {
        if (storage && ptr && dx == newDx && dy == newDy && x0 == 0 && y0 == 0 && storage.use_count() == 1) return;
        storage = TCSharedImage<T>::Allocate(newDx, newDy);
        stride = storage->stride;
        ptr = storage->pixels;
        dx = newDx;
        dy = newDy;
        x0 = y0 = 0;
    }

    // Shows the rectangle {x, y, w, h} (samples) of `source`, sharing its buffer; a source
    // without buffer or pixels leaves this view without buffer and pixels. The rectangle is the
    // caller's to keep inside the source.
    void MapRect(const TCImageView& source, int32_t x, int32_t y, int32_t w, int32_t h) {
        if (!source.storage || !source.ptr) {
            storage.reset();
            ptr = nullptr;
            return;
        }
        storage = source.storage;
        stride = source.stride;
        ptr = source.ptr + (x + static_cast<std::ptrdiff_t>(y) * source.stride);
        x0 = source.x0 + x;
        y0 = source.y0 + y;
        dx = w;
        dy = h;
    }

    T* Row(int32_t y) const { return ptr + static_cast<std::ptrdiff_t>(y) * stride; }
    T& At(int32_t x, int32_t y) const { return Row(y)[x]; }
};

class CKWImageImplBase {
public:
    virtual ~CKWImageImplBase() = default;

    virtual std::unique_ptr<CKWImageImplBase> CreateSimilar(int format) const = 0;
    virtual TKWRect GetRect() const = 0;
    virtual TKWRect GetRectInPixels() const = 0;
    virtual int GetDx() const = 0;
    virtual int GetDy() const = 0;
    virtual int GetDxInPixels() const = 0;
    virtual int GetDyInPixels() const = 0;
    virtual int GetSampleDx() const = 0;
    virtual int GetSampleDy() const = 0;
    virtual int GetSampleSize() const = 0;
    virtual int GetStride() const = 0;
    virtual int GetScanlineSize() const = 0;
    virtual int GetRowSize() const = 0;
    virtual int GetWidth() const = 0;
    // This image's size in pixels re-expressed, with truncation, in samples of `format`.
    virtual void GetSizeInFormat(int& dx, int& dy, int format) const = 0;
    virtual void* GetPtr() = 0;
    virtual void* GetPtr(int x, int y) = 0;
    virtual const void* GetPtr() const = 0;
    virtual const void* GetPtr(int x, int y) const = 0;
    // The embedded TCImageView<T> of this implementation's sample type (see ViewOf).
    virtual void* GetImageView() = 0;
    virtual int GetPixelFormat() const = 0;
    virtual std::unique_ptr<CKWImageImplBase> ConvertToNew(int format) const = 0;
    virtual std::unique_ptr<CKWImageImplBase> CreateMap() const = 0;
    virtual std::unique_ptr<CKWImageImplBase> CreateMap(const TKWRect& corners) const = 0;
    virtual std::unique_ptr<CKWImageImplBase> CreateMap(const TKWRectSize& rect) const = 0;
    virtual void RelocMapX(int dx) = 0;
    virtual void RelocMapY(int dy) = 0;
    virtual void RelocMap(int dx, int dy) = 0;
    virtual long GetRefCount() const = 0;
};

// A new implementation of `format` over a new buffer of dx x dy samples, or without a buffer.
std::unique_ptr<CKWImageImplBase> CreateNewImageBase(int format, int dx, int dy);
std::unique_ptr<CKWImageImplBase> CreateNewImageBase(int format);

// Implemented by the conversion unit: `source` converted into a new image of `format`.
std::unique_ptr<CKWImageImplBase> ConvertImageToNew(const CKWImageImplBase& source, int format);

template <class T>
class TCKWImageImpl final : public CKWImageImplBase {
    using Traits = TPixelTraits<T>;

public:
    TCKWImageImpl() = default;
    TCKWImageImpl(int32_t dx, int32_t dy) {
        if (dx < 0 || dy < 0) KWLIB_RAISE(CException, kImageImplSource, "TCKWImageImpl", kMsgInvalidRange);
        m_view.Create(dx, dy);
    }
    explicit TCKWImageImpl(const TCImageView<T>& view) : m_view(view) {}

    std::unique_ptr<CKWImageImplBase> CreateSimilar(int format) const override {
        int dx = 0, dy = 0;
        GetSizeInFormat(dx, dy, format);
        return CreateNewImageBase(format, dx, dy);
    }
    TKWRect GetRect() const override { return {0, 0, m_view.dx, m_view.dy}; }
    TKWRect GetRectInPixels() const override { return {0, 0, GetDxInPixels(), GetDyInPixels()}; }
    int GetDx() const override { return m_view.dx; }
    int GetDy() const override { return m_view.dy; }
    int GetDxInPixels() const override { return m_view.dx * Traits::kSampleDx; }
    int GetDyInPixels() const override { return m_view.dy * Traits::kSampleDy; }
    int GetSampleDx() const override { return Traits::kSampleDx; }
    int GetSampleDy() const override { return Traits::kSampleDy; }
    int GetSampleSize() const override { return Traits::kSampleSize; }
    int GetStride() const override { return m_view.stride; }
    int GetScanlineSize() const override { return m_view.stride * Traits::kSampleSize; }
    int GetRowSize() const override { return m_view.dx * Traits::kSampleSize; }
    int GetWidth() const override { return m_view.dx; }
    void GetSizeInFormat(int& dx, int& dy, int format) const override {
        const int sdx = ::kwlib::GetSampleDx(format);
        const int sdy = ::kwlib::GetSampleDy(format);
        if (format == kPixelFormatNone)
            KWLIB_RAISE(CException, kImageImplSource, "GetSizeInFormat", kMsgWrongFormat);
        dx = GetDxInPixels() / sdx;
        dy = GetDyInPixels() / sdy;
    }
    void* GetPtr() override { return m_view.ptr; }
    void* GetPtr(int x, int y) override { return m_view.ptr ? &m_view.At(x, y) : nullptr; }
    const void* GetPtr() const override { return m_view.ptr; }
    const void* GetPtr(int x, int y) const override { return m_view.ptr ? &m_view.At(x, y) : nullptr; }
    void* GetImageView() override { return &m_view; }
    TCImageView<T>& View() { return m_view; }
    const TCImageView<T>& View() const { return m_view; }
    int GetPixelFormat() const override { return Traits::kFormat; }
    std::unique_ptr<CKWImageImplBase> ConvertToNew(int format) const override {
        return ConvertImageToNew(*this, format);
    }
    std::unique_ptr<CKWImageImplBase> CreateMap() const override {
        return MapOf(0, 0, m_view.dx, m_view.dy, "CreateMap");
    }
    std::unique_ptr<CKWImageImplBase> CreateMap(const TKWRect& c) const override {
        return MapOf(c.left, c.top, int64_t{c.right} - c.left, int64_t{c.bottom} - c.top, "CreateMap");
    }
    std::unique_ptr<CKWImageImplBase> CreateMap(const TKWRectSize& r) const override {
        return MapOf(r.x, r.y, r.width, r.height, "CreateMap");
    }
    void RelocMapX(int n) override { Reloc(n, 0, "RelocMapX"); }
    void RelocMapY(int n) override { Reloc(0, n, "RelocMapY"); }
    void RelocMap(int nx, int ny) override { Reloc(nx, ny, "RelocMap"); }
    long GetRefCount() const override { return m_view.storage ? m_view.storage.use_count() : 0; }

private:
    void RequirePixels(const char* function) const {
        if (!m_view.storage || !m_view.ptr) KWLIB_RAISE(CException, kImageImplSource, function, kMsgNullPointer);
    }
    // A view at buffer position (x0, y0) of dx x dy samples must lie inside the buffer.
    bool InsideBuffer(int64_t x0, int64_t y0, int64_t dx, int64_t dy) const {
        const TCSharedImage<T>& b = *m_view.storage;
        return x0 >= 0 && y0 >= 0 && dx >= 0 && dy >= 0 && x0 + dx <= b.dx && y0 + dy <= b.dy;
    }
    std::unique_ptr<CKWImageImplBase> MapOf(int64_t x, int64_t y, int64_t dx, int64_t dy, const char* function) const {
        RequirePixels(function);
        if (!InsideBuffer(m_view.x0 + x, m_view.y0 + y, dx, dy))
            KWLIB_RAISE(CException, kImageImplSource, function, kMsgInvalidRange);
        TCImageView<T> map;
        map.MapRect(m_view, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(dx),
                    static_cast<int32_t>(dy));
        return std::make_unique<TCKWImageImpl>(map);
    }
    void Reloc(int64_t nx, int64_t ny, const char* function) {
        RequirePixels(function);
        if (!InsideBuffer(m_view.x0 + nx, m_view.y0 + ny, m_view.dx, m_view.dy))
            KWLIB_RAISE(CException, kImageImplSource, function, kMsgInvalidRange);
        m_view.ptr += nx + ny * m_view.stride;
        m_view.x0 = static_cast<int32_t>(m_view.x0 + nx);
        m_view.y0 = static_cast<int32_t>(m_view.y0 + ny);
    }

    TCImageView<T> m_view;
};

// The typed view of an implementation; "Wrong format" when its sample type is not T.
template <class T>
TCImageView<T>& ViewOf(CKWImageImplBase& image) {
    if (image.GetPixelFormat() != TPixelTraits<T>::kFormat)
        KWLIB_RAISE(CException, kImageImplSource, "GetImageView", kMsgWrongFormat);
    return *static_cast<TCImageView<T>*>(image.GetImageView());
}
template <class T>
const TCImageView<T>& ViewOf(const CKWImageImplBase& image) {
    return ViewOf<T>(const_cast<CKWImageImplBase&>(image));
}

// Calls f(TCKWImageImpl<T>&) for the sample type of `format` (0..8); "Wrong format" otherwise.
template <class F>
decltype(auto) VisitSampleType(int format, F&& f, const char* function) {
    switch (format) {
        case kPixelFormatBool8: return f(static_cast<TBool8*>(nullptr));
        case kPixelFormatGray: return f(static_cast<TTGray*>(nullptr));
        case kPixelFormatRGB: return f(static_cast<TTRGB*>(nullptr));
        case kPixelFormatYUV: return f(static_cast<TTYUV*>(nullptr));
        case kPixelFormatYUYV: return f(static_cast<TTYUYV*>(nullptr));
        case kPixelFormatUYVY: return f(static_cast<TTUYVY*>(nullptr));
        case kPixelFormatRGBBayer: return f(static_cast<TTRGBBayer*>(nullptr));
        case kPixelFormatYUVBayerBlock: return f(static_cast<TTYUVBayerBlock*>(nullptr));
        case kPixelFormatYUV420Block: return f(static_cast<TTYUV420Block*>(nullptr));
        default: KWLIB_RAISE(CException, kImageSource, function, kMsgWrongFormat);
    }
}

}  // namespace kwlib

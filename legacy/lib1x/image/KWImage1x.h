#pragma once
// The 1.x image: a handle (CKWImage) owning one per-format implementation, which views samples of a
// pixel buffer that several implementations may share. The buffer keeps its use count inside and
// changes it atomically; it is freed with its last implementation.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/base/Sync.h"
#include "legacy/lib1x/image/PixelFormat.h"

namespace NBase {

class CKWData;

// Pixel types of formats 0-8, one sample each.
struct TBool8 { uint8_t v; };
struct TTGray { uint8_t y; };
struct TTRGB { uint8_t b, g, r, x; };
struct TTYUV { uint8_t y, u, v, x; };
struct TTYUYV { uint8_t y0, u, y1, v; };
struct TTUYVY { uint8_t u, y0, v, y1; };
struct TTRGBBayer { uint8_t v; };
struct TTYUVBayerBlock { uint8_t b[4]; };
// Four 8x8 Y blocks (top-left, top-right, bottom-left, bottom-right), then U and V, row-major.
struct TTYUV420Block { uint8_t y[4][64], u[64], v[64]; };

// Aligned bytes with their use count; made with count 1.
struct TKWPixelBuffer {
  // ERange (KWImage_Impl 40) before any allocation when the byte count does not fit in int32;
  // std::bad_alloc when the bytes cannot be had.
  static TKWPixelBuffer* Create(int64_t bytes);
  void AddRef() { useCount.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  std::atomic<int32_t> useCount{1};
  int32_t size = 0;
  uint8_t* data = nullptr;
};

// Row stride in samples, first sample, width and height in samples.
struct TKWSampleArray {
  int stride = 0;
  uint8_t* ptr = nullptr;
  int dx = 0;
  int dy = 0;
};

class CKWImageImplBase {
public:
  CKWImageImplBase(const CKWImageImplBase&) = delete;
  CKWImageImplBase& operator=(const CKWImageImplBase&) = delete;
  virtual ~CKWImageImplBase();

  int GetPixelFormat() const { return format_; }
  int GetDxInSamples() const { return view_.dx; }
  int GetDyInSamples() const { return view_.dy; }
  int GetSampleDx() const { return NBase::GetSampleDx(format_); }
  int GetSampleDy() const { return NBase::GetSampleDy(format_); }
  int GetDxInPixels() const { return view_.dx * GetSampleDx(); }
  int GetDyInPixels() const { return view_.dy * GetSampleDy(); }
  int GetSampleSize() const { return NBase::GetSampleSize(format_); }
  int GetStride() const { return view_.stride; }
  int GetScanlineSize() const { return view_.stride * GetSampleSize(); }
  int GetRowSize() const { return view_.dx * GetSampleSize(); }
  uint8_t* GetPtr() const { return view_.ptr; }
  // No range check: callers that take coordinates from outside check them first.
  uint8_t* GetPtr(int x, int y) const {
    return view_.ptr + (static_cast<intptr_t>(y) * view_.stride + x) * GetSampleSize();
  }
  const TKWSampleArray& View() const { return view_; }
  // ENullPtr (KWImage_Impl 120) for a view without buffer.
  int GetRefCount() const;

  // The whole image, sharing the buffer; ENullPtr (KWImage_Impl 130) without buffer or pixels.
  CKWImageImplBase* CreateReference() const;
  // A window of dx x dy samples at (x, y), sharing the buffer; ERange (KWImage_Impl 140) when it does
  // not lie inside this image, ENullPtr as CreateReference.
  CKWImageImplBase* CreateMap(int x, int y, int dx, int dy) const;
  // Moves a window by samples within its buffer; ERange (KWImage_Impl 150) when it would leave it,
  // the window unchanged.
  void RelocMapX(int n) { RelocMap(n, 0); }
  void RelocMap(int dx, int dy);
  // A converted copy with a buffer of its own; EFormat (KWImage_Impl 160) for a pair not offered.
  CKWImageImplBase* ConvertToNew(int format) const;

protected:
  CKWImageImplBase(int format, int dx, int dy);
  CKWImageImplBase(int format, const TKWSampleArray& view, TKWPixelBuffer* buffer, int originX, int originY,
                   int bufferDx, int bufferDy);

private:
  int format_;
  TKWSampleArray view_;
  TKWPixelBuffer* buffer_ = nullptr; // one reference held; none for a view over caller memory
  int originX_ = 0, originY_ = 0;     // the view's first sample within the buffer
  int bufferDx_ = 0, bufferDy_ = 0;   // the buffer's size in samples (stride = bufferDx_)
};

template <class TPixel>
class TCKWImageImpl final : public CKWImageImplBase {
public:
  static constexpr int kFormat = [] {
    if constexpr (std::is_same_v<TPixel, TBool8>) return 0;
    else if constexpr (std::is_same_v<TPixel, TTGray>) return 1;
    else if constexpr (std::is_same_v<TPixel, TTRGB>) return 2;
    else if constexpr (std::is_same_v<TPixel, TTYUV>) return 3;
    else if constexpr (std::is_same_v<TPixel, TTYUYV>) return 4;
    else if constexpr (std::is_same_v<TPixel, TTUYVY>) return 5;
    else if constexpr (std::is_same_v<TPixel, TTRGBBayer>) return 6;
    else if constexpr (std::is_same_v<TPixel, TTYUVBayerBlock>) return 7;
    else return 8;
  }();
  static_assert(sizeof(TPixel) == sizeof(TTYUV420Block) || kFormat != 8);

  TCKWImageImpl(int dx, int dy) : CKWImageImplBase(kFormat, dx, dy) {}
  TCKWImageImpl(const TKWSampleArray& view, TKWPixelBuffer* buffer, int originX, int originY, int bufferDx,
                int bufferDy)
      : CKWImageImplBase(kFormat, view, buffer, originX, originY, bufferDx, bufferDy) {}

  TPixel* Row(int y) const { return reinterpret_cast<TPixel*>(GetPtr(0, y)); }
};

// A new image of that format and size in samples, pixels not initialised: EFormat (KWImage_Impl 560)
// for a format outside 0-8, ERange (KWImage_Impl 40) for a negative size or one whose byte count
// does not fit in int32.
CKWImageImplBase* CreateNewImageBase(int format, int dx, int dy);
// A format 4 image over caller memory (row pitch in samples), not copied and without buffer.
// A view of another format over a buffer (one reference taken) or caller memory (buffer null).
CKWImageImplBase* NewImageView(int format, const TKWSampleArray& view, TKWPixelBuffer* buffer, int originX,
                               int originY, int bufferDx, int bufferDy);
CKWImageImplBase* CreateYUYVView(uint8_t* data, int dx, int dy, int pitch);

class CKWImage : public CKWObject {
public:
  CKWImage() = default;
  CKWImage(const CKWImage&) = delete;
  CKWImage& operator=(const CKWImage&) = delete;
  ~CKWImage() override { delete impl_; }

  bool IsAssigned() const { return impl_ != nullptr; }
  const CKWImageImplBase* Impl() const { return impl_; }
  CKWImageImplBase* Impl() { return impl_; }
  // Takes ownership; the old implementation is deleted.
  void SetImpl(CKWImageImplBase* impl);
  void FreeImage() { SetImpl(nullptr); }
  // ENullPtr (KWImage_Impl 612) when empty.
  CKWImageImplBase& Checked(int line = 612) const;

  void CreateBySizeInSamples(int format, int dx, int dy) { SetImpl(CreateNewImageBase(format, dx, dy)); }
  // ERange (PixelFormat 479) for a format outside 0-8, ERange (KWImage_Impl 584) for a size that is no
  // whole number of samples.
  void CreateBySizeInPixels(int format, int width, int height);
  uint8_t* GetPtrAs(int x, int y) const { return Checked(690).GetPtr(x, y); }
  int GetRefCount() const { return Checked(695).GetRefCount(); }
  // ENullPtr when empty; nothing when the format is the image's own.
  void SetPixelFormat(int format);
  // This image shows the source in the format: a shared view when the source has it, else a copy.
  void ConvertOrMap(int format, const CKWImage& source);
  static void ConvertOrCopy(CKWImage& target, int format, const CKWImage& source);
  // Deep copy; an empty source empties the target.
  static void Copy(CKWImage& target, const CKWImage& source);

  // The serial form: a 32-byte header of little-endian words (0 = 1, 1 = length, 4 = format,
  // 5 = width and 6 = height in samples) and the rows packed; format 0 one bit per pixel.
  int GetSizeOfSaved() const;
  void SaveToKWMem(CKWMem& memory) const;
  // Refuses a block shorter than the header and its body (ERange); the image changes only on success.
  void LoadFromKWMem(const CKWMem& memory);
  void SaveToKWDataItem(CKWData& tree, const char* name) const;

  // The host's image exports, each inside the export frame but IsAssigned_Host (legacy/lib1x/api/).
  static CKWImage* Create_Host();
  static void Destroy_Host(CKWImage* image);
  static bool IsAssigned_Host(CKWImage* image);
  static void FreeImage(CKWImage* image);
  static void Assign_Host(CKWImage* destination, CKWImage* source);
  static void SetPixelFormat_Host(CKWImage* image, int format);
  static int GetPixelFormat_Host(const CKWImage* image);
  static int GetDxInSamples_Host(const CKWImage* image);
  static int GetDyInSamples_Host(const CKWImage* image);
  static int GetDxInPixels_Host(const CKWImage* image);
  static int GetDyInPixels_Host(const CKWImage* image);
  static int GetSampleDx_Host(const CKWImage* image);
  static int GetSampleDy_Host(const CKWImage* image);
  static int GetSampleSize_Host(const CKWImage* image);
  static int GetScanlineSize_Host(const CKWImage* image);
  static int GetRowSize_Host(const CKWImage* image);
  static unsigned char* GetPtr_Host(CKWImage* image);
  static unsigned char* GetPtrOfSampleRow_Host(CKWImage* image, int row);
  static unsigned char* GetPtrOfPixelRow_Host(CKWImage* image, int row);
  static int GetRefCount_Host(CKWImage* image);
  static void SaveToKWMem_Host(const CKWImage* image, CKWMem* memory);
  static void LoadFromKWMem_Host(CKWImage* image, CKWMem* memory);

private:
  CKWImageImplBase* impl_ = nullptr;
};

} // namespace NBase

/*
 * Implements image storage, shared views and the serial form. An implementation object pairs a
 * view (stride, first sample, size) with one counted reference to its buffer, and further views
 * are made over the same bytes. Creation runs through a format switch that picks the pixel type,
 * then the base constructor checks the sizes and allocates. The handle methods build a new
 * implementation first and then pass it to SetImpl, which deletes the old one, so a failed
 * allocation or conversion leaves the handle as it was.
 */
#include "legacy/lib1x/image/KWImage1x.h"

#include <cstring>
#include <new>

#include "legacy/lib1x/base/DataTree.h"

namespace NBase {

// ---- Buffer ----------------------------------------------------------------------------------------

TKWPixelBuffer* TKWPixelBuffer::Create(int64_t bytes) {
  if (bytes < 0 || bytes > INT32_MAX)
    throw ERange(TSourceLocation::At("KWImage_Impl", 40));
  auto* buffer = new TKWPixelBuffer();
  buffer->size = static_cast<int32_t>(bytes);
  buffer->data = static_cast<uint8_t*>(AlignedMalloc(buffer->size));
  // The struct is already allocated here, so it must go before the throw or it would leak.
  if (buffer->data == nullptr) {
    delete buffer;
    throw std::bad_alloc();
  }
  return buffer;
}

// fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
// acquire-release order makes writes by other holders visible before the bytes are freed. The
// object may be gone on return, so the caller must not touch it again.
void TKWPixelBuffer::Release() {
  if (useCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    AlignedFree(data);
    delete this;
  }
}

// ---- Implementation ---------------------------------------------------------------------------------

CKWImageImplBase::CKWImageImplBase(int format, int dx, int dy) : format_(format) {
  if (dx < 0 || dy < 0)
    throw ERange(TSourceLocation::At("KWImage_Impl", 40));
  // A row's bytes and the sides in pixels must fit the accessors' 32 bits too, also when the image
  // holds no bytes at all (a width of 2^26 blocks and no rows).
  const int64_t size = NBase::GetSampleSize(format);
  // These limits also keep the product below in range: a row of at most 2^31 bytes times fewer
  // than 2^31 rows stays under 2^62. The total is then checked by Create, so 100000 x 100000
  // one-byte samples pass here and are refused there.
  if (dx * size > INT32_MAX || static_cast<int64_t>(dx) * NBase::GetSampleDx(format) > INT32_MAX ||
      static_cast<int64_t>(dy) * NBase::GetSampleDy(format) > INT32_MAX)
    throw ERange(TSourceLocation::At("KWImage_Impl", 40));
  buffer_ = TKWPixelBuffer::Create(static_cast<int64_t>(dx) * dy * NBase::GetSampleSize(format));
  view_ = {dx, buffer_->data, dx, dy};
  bufferDx_ = dx;
  bufferDy_ = dy;
}

CKWImageImplBase::CKWImageImplBase(int format, const TKWSampleArray& view, TKWPixelBuffer* buffer, int originX,
                                   int originY, int bufferDx, int bufferDy)
    : format_(format), view_(view), buffer_(buffer), originX_(originX), originY_(originY), bufferDx_(bufferDx),
      bufferDy_(bufferDy) {
  // Each view takes its own reference, which the destructor gives back. A null buffer marks caller
  // memory, which is neither counted nor freed.
  if (buffer_)
    buffer_->AddRef();
}

CKWImageImplBase::~CKWImageImplBase() {
  if (buffer_)
    buffer_->Release();
}

int CKWImageImplBase::GetRefCount() const {
  if (buffer_ == nullptr)
    throw ENullPtr(TSourceLocation::At("KWImage_Impl", 120));
  // A relaxed load gives only a snapshot, since other threads may change the count at once.
  return buffer_->useCount.load(std::memory_order_relaxed);
}

CKWImageImplBase* CKWImageImplBase::CreateReference() const {
  if (buffer_ == nullptr || view_.ptr == nullptr)
    throw ENullPtr(TSourceLocation::At("KWImage_Impl", 130));
  return NewImageView(format_, view_, buffer_, originX_, originY_, bufferDx_, bufferDy_);
}

CKWImageImplBase* CKWImageImplBase::CreateMap(int x, int y, int dx, int dy) const {
  if (buffer_ == nullptr || view_.ptr == nullptr)
    throw ENullPtr(TSourceLocation::At("KWImage_Impl", 130));
  // Subtracting on the right avoids the overflow that x + dx could have, and x is already known
  // not to be negative. In a view 100 samples wide, x = 90 accepts dx = 10 and refuses 11. Empty
  // windows are accepted.
  if (x < 0 || y < 0 || dx < 0 || dy < 0 || dx > view_.dx - x || dy > view_.dy - y)
    throw ERange(TSourceLocation::At("KWImage_Impl", 140));
  // The stride stays the parent's, and the origins add up, so a map of a map still knows its place
  // in the buffer: x = 5 inside a window at 10 gives origin 15.
  return NewImageView(format_, {view_.stride, GetPtr(x, y), dx, dy}, buffer_, originX_ + x, originY_ + y, bufferDx_,
                      bufferDy_);
}

// The limits are those of the buffer, not of the image the window was cut from. With a buffer 100
// samples wide and a 20-wide window at 10, a move by 70 ends exactly at 100 and is accepted, while
// 71 throws. The sums are 64-bit so that large moves cannot wrap, and members change only after
// the check.
void CKWImageImplBase::RelocMap(int dx, int dy) {
  const int64_t x = static_cast<int64_t>(originX_) + dx;
  const int64_t y = static_cast<int64_t>(originY_) + dy;
  if (buffer_ == nullptr || x < 0 || y < 0 || x + view_.dx > bufferDx_ || y + view_.dy > bufferDy_)
    throw ERange(TSourceLocation::At("KWImage_Impl", 150));
  originX_ = static_cast<int>(x);
  originY_ = static_cast<int>(y);
  view_.ptr = buffer_->data + (y * bufferDx_ + x) * GetSampleSize();
}

namespace {

template <class T>
CKWImageImplBase* MakeView(const TKWSampleArray& view, TKWPixelBuffer* buffer, int ox, int oy, int bdx, int bdy) {
  return new TCKWImageImpl<T>(view, buffer, ox, oy, bdx, bdy);
}

template <class T>
CKWImageImplBase* MakeNew(int dx, int dy) {
  return new TCKWImageImpl<T>(dx, dy);
}

// Turns a run-time format into a compile-time pixel type. The case numbers must agree with
// TCKWImageImpl::kFormat, because the object stores kFormat and not the number passed in. Op is a
// struct with a static Do because a function template cannot be a template argument.
template <template <class> class Op, class... A>
auto ByFormat(int format, A&&... a) {
  switch (format) {
  case 0: return Op<TBool8>::Do(a...);
  case 1: return Op<TTGray>::Do(a...);
  case 2: return Op<TTRGB>::Do(a...);
  case 3: return Op<TTYUV>::Do(a...);
  case 4: return Op<TTYUYV>::Do(a...);
  case 5: return Op<TTUYVY>::Do(a...);
  case 6: return Op<TTRGBBayer>::Do(a...);
  case 7: return Op<TTYUVBayerBlock>::Do(a...);
  case 8: return Op<TTYUV420Block>::Do(a...);
  }
  throw EFormat(TSourceLocation::At("KWImage_Impl", 560));
}

template <class T>
struct NewOp {
  static CKWImageImplBase* Do(int dx, int dy) { return MakeNew<T>(dx, dy); }
};
template <class T>
struct ViewOp {
  static CKWImageImplBase* Do(const TKWSampleArray& v, TKWPixelBuffer* b, int ox, int oy, int bdx, int bdy) {
    return MakeView<T>(v, b, ox, oy, bdx, bdy);
  }
};

} // namespace

CKWImageImplBase* NewImageView(int format, const TKWSampleArray& view, TKWPixelBuffer* buffer, int originX,
                               int originY, int bufferDx, int bufferDy) {
  return ByFormat<ViewOp>(format, view, buffer, originX, originY, bufferDx, bufferDy);
}

CKWImageImplBase* CreateNewImageBase(int format, int dx, int dy) { return ByFormat<NewOp>(format, dx, dy); }

CKWImageImplBase* CreateYUYVView(uint8_t* data, int dx, int dy, int pitch) {
  if (data == nullptr)
    throw ENullPtr(TSourceLocation::At("KWImage_Impl", 130));
  if (dx < 0 || dy < 0 || pitch < dx)
    throw ERange(TSourceLocation::At("KWImage_Impl", 40));
  // The pitch is passed as the buffer width to keep stride equal to bufferDx_. Without a buffer
  // the caller must keep the memory alive, and CreateReference, CreateMap, RelocMap and
  // GetRefCount throw on this view.
  return NewImageView(pfYUYV, {pitch, data, dx, dy}, nullptr, 0, 0, pitch, dy);
}

// ---- Handle -----------------------------------------------------------------------------------------

void CKWImage::SetImpl(CKWImageImplBase* impl) {
  // Without this test, setting the current implementation again would delete it and keep a
  // dangling pointer.
  if (impl == impl_)
    return;
  delete impl_;
  impl_ = impl;
}

CKWImageImplBase& CKWImage::Checked(int line) const {
  if (impl_ == nullptr)
    throw ENullPtr(TSourceLocation::At("KWImage_Impl", line));
  return *impl_;
}

void CKWImage::CreateBySizeInPixels(int format, int width, int height) {
  const int sw = NBase::GetSampleDx(format);
  const int sh = NBase::GetSampleDy(format);
  // With samples of 16 x 16 pixels, 352 x 288 becomes 22 x 18 samples and a width of 350 is
  // refused. A negative multiple passes here and is refused by the constructor.
  if (width % sw != 0 || height % sh != 0)
    throw ERange(TSourceLocation::At("KWImage_Impl", 584));
  SetImpl(CreateNewImageBase(format, width / sw, height / sh));
}

void CKWImage::SetPixelFormat(int format) {
  CKWImageImplBase& impl = Checked(640);
  if (impl.GetPixelFormat() != format)
    SetImpl(impl.ConvertToNew(format));
}

void CKWImage::ConvertOrMap(int format, const CKWImage& source) {
  if (source.impl_ == nullptr || source.impl_->GetPtr() == nullptr)
    throw ENullPtr(TSourceLocation::At("KWImage", 176));
  if (!IsPixelFormat(format))
    throw EFormat(TSourceLocation::At("KWImage", 179));
  // The argument is evaluated before SetImpl deletes anything, so the source may be this very
  // image: the new view holds its reference before the old one is dropped.
  SetImpl(source.impl_->GetPixelFormat() == format ? source.impl_->CreateReference()
                                                   : source.impl_->ConvertToNew(format));
}

void CKWImage::ConvertOrCopy(CKWImage& target, int format, const CKWImage& source) {
  if (source.impl_ == nullptr)
    throw ENullPtr(TSourceLocation::At("KWImage", 156));
  if (!IsPixelFormat(format))
    throw EFormat(TSourceLocation::At("KWImage", 159));
  if (source.impl_->GetPixelFormat() == format)
    Copy(target, source);
  else
    target.SetImpl(source.impl_->ConvertToNew(format));
}

void CKWImage::Copy(CKWImage& target, const CKWImage& source) {
  if (source.impl_ == nullptr) {
    target.FreeImage();
    return;
  }
  const CKWImageImplBase& from = *source.impl_;
  CKWImageImplBase* copy = CreateNewImageBase(from.GetPixelFormat(), from.GetDxInSamples(), from.GetDyInSamples());
  // Rows are copied singly because the source may be a window with a wider stride, while the copy
  // is packed. A row size of 0 skips the loop.
  const size_t row = static_cast<size_t>(from.GetRowSize());
  for (int y = 0; row && y < from.GetDyInSamples(); ++y)
    std::memcpy(copy->GetPtr(0, y), from.GetPtr(0, y), row);
  target.SetImpl(copy);
}

// ---- Serial form --------------------------------------------------------------------------------------

namespace {

constexpr int kHeader = 32;

int64_t BodyLength(int format, int dx, int dy) {
  const int64_t samples = static_cast<int64_t>(dx) * dy;
  // Sizes read from outside may claim more than any block holds: such a length saturates.
  if (samples > INT64_MAX / 512)
    return INT64_MAX;
  // Samples are at most INT64_MAX / 512 here, and the largest pixel type takes 384 bytes, so the
  // product cannot overflow.
  const int64_t bytes = samples * GetSampleSize(format);
  // Format 0 needs one bit per pixel plus slack for the last partial 16-bit word: 20 pixels give
  // 20 / 8 + 16 = 18 bytes.
  return format == pfBool8 ? bytes / 8 + 16 : bytes;
}

// Writing byte by byte makes the result independent of the host's byte order and of alignment.
void PutWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetWord(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

} // namespace

int CKWImage::GetSizeOfSaved() const {
  const CKWImageImplBase& impl = Checked(700);
  const int64_t total = kHeader + BodyLength(impl.GetPixelFormat(), impl.GetDxInSamples(), impl.GetDyInSamples());
  if (total > INT32_MAX)
    throw ERange(TSourceLocation::At("KWImage_Impl", 40));
  return static_cast<int>(total);
}

void CKWImage::SaveToKWMem(CKWMem& memory) const {
  const CKWImageImplBase& impl = Checked(700);
  const int total = GetSizeOfSaved();
  memory.Resize(0);
  memory.Resize(total);
  if (memory.Size() < total || memory.GetPtr(0) == nullptr)
    throw ERange(TSourceLocation::At("KWMem_Impl", 378));
  uint8_t* out = memory.GetPtr(0);
  // The words at offsets 12 and 28 are not written below and stay zero.
  std::memset(out, 0, kHeader);
  PutWord(out, 1);
  PutWord(out + 4, static_cast<uint32_t>(total));
  PutWord(out + 8, kHeader);
  PutWord(out + 16, static_cast<uint32_t>(impl.GetPixelFormat()));
  PutWord(out + 20, static_cast<uint32_t>(impl.GetDxInSamples()));
  PutWord(out + 24, static_cast<uint32_t>(impl.GetDyInSamples()));
  uint8_t* body = out + kHeader;
  const int dx = impl.GetDxInSamples();
  const int dy = impl.GetDyInSamples();
  if (impl.GetPixelFormat() == pfBool8) {
    const int64_t bodyBytes = total - kHeader;
    // The bits are only ORed in, so the body must start at zero; this also clears the slack at its
    // end.
    std::memset(body, 0, static_cast<size_t>(bodyBytes));
    int64_t i = 0;
    // An image without columns has no bits, however many rows it claims.
    for (int y = 0; dx > 0 && y < dy; ++y) {
      const uint8_t* row = impl.GetPtr(0, y);
      // The index i runs on across row ends without padding. In a 10 x 2 image the last pixel has
      // i = 19 and goes to byte 2, bit 3.
      for (int x = 0; x < dx; ++x, ++i)
        if (row[x])
          body[(i / 16) * 2 + (i % 16) / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return;
  }
  const size_t row = static_cast<size_t>(impl.GetRowSize());
  for (int y = 0; row && y < dy; ++y, body += row)
    std::memcpy(body, impl.GetPtr(0, y), row);
}

void CKWImage::LoadFromKWMem(const CKWMem& memory) {
  if (memory.Block() == nullptr)
    throw ENullPtr(TSourceLocation::At("KWMem_Impl", 375));
  // Only the bytes from the memory's offset to the end of its block count as present.
  const int64_t have = static_cast<int64_t>(memory.Block()->size) - memory.Offset();
  if (have < 4)
    throw ERange(TSourceLocation::At("KWMem_Impl", 39));
  const uint8_t* in = memory.Block()->data + memory.Offset();
  if (GetWord(in) != 1)
    throw EFormat(TSourceLocation::At("KWImage_Impl", 720));
  if (have < kHeader)
    throw ERange(TSourceLocation::At("KWImage_Impl", 722));
  // Words of 2^31 and above turn negative in these casts and are caught by the checks that follow.
  const int format = static_cast<int32_t>(GetWord(in + 16));
  const int dx = static_cast<int32_t>(GetWord(in + 20));
  const int dy = static_cast<int32_t>(GetWord(in + 24));
  if (!IsPixelFormat(format))
    throw EFormat(TSourceLocation::At("KWImage_Impl", 560));
  if (dx < 0 || dy < 0)
    throw ERange(TSourceLocation::At("KWImage_Impl", 40));
  // The body must be there before anything is allocated: a hostile header cannot make us read past
  // the block or allocate for pixels it does not carry.
  if (BodyLength(format, dx, dy) > have - kHeader)
    throw ERange(TSourceLocation::At("KWImage_Impl", 724));
  CKWImageImplBase* impl = CreateNewImageBase(format, dx, dy);
  const uint8_t* body = in + kHeader;
  if (format == pfBool8) {
    int64_t i = 0;
    // A header with dx = 0 may claim a huge dy and needs only 16 body bytes, so the dx test keeps
    // the loop from running through empty rows.
    for (int y = 0; dx > 0 && y < dy; ++y) {
      uint8_t* row = impl->GetPtr(0, y);
      for (int x = 0; x < dx; ++x, ++i)
        row[x] = (body[(i / 16) * 2 + (i % 16) / 8] >> (i % 8)) & 1;
    }
  } else {
    const size_t row = static_cast<size_t>(impl->GetRowSize());
    for (int y = 0; row && y < dy; ++y, body += row)
      std::memcpy(impl->GetPtr(0, y), body, row);
  }
  // The handle is replaced only once the pixels are filled in, so the throws above leave the old
  // image in place.
  SetImpl(impl);
}

void CKWImage::SaveToKWDataItem(CKWData& tree, const char* name) const {
  TKWDataRawData raw;
  raw.options = const_cast<CKWData*>(&EmptyKWData());
  if (impl_ == nullptr) {
    // An empty image still gets an entry under its name, with size and data left at their
    // defaults.
    tree.AddRawData(name, raw);
    return;
  }
  CKWMem memory;
  SaveToKWMem(memory);
  raw.size = memory.Size();
  // This pointer goes into the local memory object and is valid only until the method returns.
  raw.data = memory.GetPtr(0);
  tree.AddRawData(name, raw);
}

} // namespace NBase

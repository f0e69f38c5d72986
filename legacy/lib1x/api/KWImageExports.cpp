/*
 * Turns host calls on image handles into calls on the image object, with failures leaving through
 * the export frame. Geometry queries and pixel addresses first go through Checked, which raises
 * for an image that holds no pixels, while the creators build a new image and pass its ownership
 * to the host, to be ended with Destroy_Host. Callers must pass a live handle, except to
 * IsAssigned_Host and Destroy_Host, which accept null.
 */
#include "legacy/lib1x/api/KWImageExports.h"

#include <memory>

#include "legacy/lib1x/api/ExportFrame.h"

namespace NBase {

namespace {

// Accessor lines name the accessor in the report.
template <class F>
int Accessor(const CKWImage* image, int line, F&& value) {
  // Checked runs inside the frame so that an empty image reaches the host as a raised report
  // carrying this line number.
  return ExportFrame([&] { return value(image->Checked(line)); });
}

template <class F>
CKWImage* Created(F&& fill) {
  return ExportFrame([&] {
    // The unique_ptr deletes the image if fill throws; release gives it up only once the image is
    // complete.
    auto image = std::make_unique<CKWImage>();
    fill(*image);
    return image.release();
  });
}

// A row inside the image, else ERange: an address past the pixels is never handed out.
unsigned char* SampleRow(const CKWImageImplBase& impl, int row) {
  // Valid rows are 0 to height - 1: with 18 sample rows, 17 passes while 18 and -1 are refused. An
  // image of height 0 has no valid row.
  if (row < 0 || row >= impl.GetDyInSamples())
    throw ERange(TSourceLocation::At("KWImage_Impl", 686));
  return impl.GetPtr(0, row);
}

} // namespace

CKWImage* CKWImage::Create_Host() {
  return ExportFrame([] { return new CKWImage(); });
}

void CKWImage::Destroy_Host(CKWImage* image) {
  ExportFrame([image] { delete image; });
}

bool CKWImage::IsAssigned_Host(CKWImage* image) { return image != nullptr && image->IsAssigned(); }

void CKWImage::FreeImage(CKWImage* image) {
  ExportFrame([image] { image->FreeImage(); });
}

void CKWImage::Assign_Host(CKWImage* destination, CKWImage* source) {
  ExportFrame([=] {
    // An image assigned to itself stays as it was; the view is made before the old one goes, so
    // the destination is never left half changed.
    if (destination == source)
      return;
    // The new reference shares the source's pixel buffer, so writes through one image show in the
    // other. A source without pixels empties the destination.
    destination->SetImpl(source->impl_ ? source->impl_->CreateReference() : nullptr);
  });
}

void CKWImage::SetPixelFormat_Host(CKWImage* image, int format) {
  ExportFrame([=] { image->SetPixelFormat(format); });
}

int CKWImage::GetPixelFormat_Host(const CKWImage* image) {
  // An empty image answers -1 here, where the geometry accessors raise.
  return ExportFrame([image] { return image->impl_ ? image->impl_->GetPixelFormat() : -1; });
}

int CKWImage::GetDxInSamples_Host(const CKWImage* i) {
  return Accessor(i, 612, [](const CKWImageImplBase& m) { return m.GetDxInSamples(); });
}
int CKWImage::GetDyInSamples_Host(const CKWImage* i) {
  return Accessor(i, 618, [](const CKWImageImplBase& m) { return m.GetDyInSamples(); });
}
int CKWImage::GetDxInPixels_Host(const CKWImage* i) {
  return Accessor(i, 624, [](const CKWImageImplBase& m) { return m.GetDxInPixels(); });
}
int CKWImage::GetDyInPixels_Host(const CKWImage* i) {
  return Accessor(i, 630, [](const CKWImageImplBase& m) { return m.GetDyInPixels(); });
}
int CKWImage::GetSampleDx_Host(const CKWImage* i) {
  return Accessor(i, 636, [](const CKWImageImplBase& m) { return m.GetSampleDx(); });
}
int CKWImage::GetSampleDy_Host(const CKWImage* i) {
  return Accessor(i, 642, [](const CKWImageImplBase& m) { return m.GetSampleDy(); });
}
int CKWImage::GetSampleSize_Host(const CKWImage* i) {
  return Accessor(i, 648, [](const CKWImageImplBase& m) { return m.GetSampleSize(); });
}
int CKWImage::GetScanlineSize_Host(const CKWImage* i) {
  return Accessor(i, 654, [](const CKWImageImplBase& m) { return m.GetScanlineSize(); });
}
int CKWImage::GetRowSize_Host(const CKWImage* i) {
  return Accessor(i, 660, [](const CKWImageImplBase& m) { return m.GetRowSize(); });
}

unsigned char* CKWImage::GetPtr_Host(CKWImage* image) {
  return ExportFrame([image] { return image->Checked(666).GetPtr(); });
}

unsigned char* CKWImage::GetPtrOfSampleRow_Host(CKWImage* image, int row) {
  return ExportFrame([=] { return SampleRow(image->Checked(672), row); });
}

unsigned char* CKWImage::GetPtrOfPixelRow_Host(CKWImage* image, int row) {
  return ExportFrame([=] {
    const CKWImageImplBase& impl = image->Checked(678);
    const int h = impl.GetSampleDy();
    // Only the first pixel row of a sample row has an address. With samples 16 pixels high, row 32
    // maps to sample row 2 and row 8 is refused. Row -16 passes this test, becomes sample row -1
    // and is stopped in SampleRow.
    if (row % h != 0)
      throw EException(TSourceLocation::At("KWImage_Impl", 682));
    return SampleRow(impl, row / h);
  });
}

int CKWImage::GetRefCount_Host(CKWImage* image) {
  return ExportFrame([image] { return image->GetRefCount(); });
}

void CKWImage::SaveToKWMem_Host(const CKWImage* image, CKWMem* memory) {
  // The memory handle is dereferenced before the call, so it must not be null.
  ExportFrame([=] { image->SaveToKWMem(*memory); });
}

void CKWImage::LoadFromKWMem_Host(CKWImage* image, CKWMem* memory) {
  ExportFrame([=] { image->LoadFromKWMem(*memory); });
}

CKWImage* CreateBySizeInSamples_Host(TKWPixelFormat format, int dx, int dy) {
  return Created([=](CKWImage& image) { image.CreateBySizeInSamples(format, dx, dy); });
}

CKWImage* CreateBySizeInPixels_Host(TKWPixelFormat format, int width, int height) {
  return Created([=](CKWImage& image) { image.CreateBySizeInPixels(format, width, height); });
}

} // namespace NBase

/*
 * Gives hosts a flat set of functions over image handles, each running one or two image calls
 * inside the guard so that a failure reaches the host as the raised record. A handle is a
 * heap-allocated image: the create functions hand over ownership, and the host gives it back
 * through the destroy function. Freeing the image only empties it and leaves the handle usable.
 */
#include "legacy/lib2x/api/KWImageExports.h"

#include <memory>

#include "legacy/lib2x/api/Guard.h"

namespace ynq {

CKWImage* D_KWIMAGE_Create() {
  return Guarded([] { return new CKWImage(); });
}

CKWImage* D_KWIMAGE_CreateBySizeInSamples(int format, int dx, int dy) {
  return Guarded([=] {
    // Creating the pixels can throw on a bad format or size; the unique_ptr then deletes the
    // half-made image before the guard raises, and release() gives it to the host only on success.
    auto image = std::make_unique<CKWImage>();
    image->CreateBySizeInSamples(format, dx, dy);
    return image.release();
  });
}

CKWImage* D_KWIMAGE_CreateBySizeInPixels(int format, int dx, int dy) {
  return Guarded([=] {
    auto image = std::make_unique<CKWImage>();
    image->CreateBySizeInPixels(format, dx, dy);
    return image.release();
  });
}

void D_KWIMAGE_Destroy(CKWImage* image) { DestroyHandle(image); }

void D_KWIMAGE_FreeImage(CKWImage* image) {
  Guarded([image] { image->Clear(); });
}

bool D_KWIMAGE_IsAssigned(CKWImage* image) {
  return Guarded([image] { return !image->IsEmpty(); });
}

void D_KWIMAGE_Assign(CKWImage* destination, CKWImage* source) {
  Guarded([=] { destination->Assign(*source); });
}

int D_KWIMAGE_GetPixelFormat(CKWImage* image) {
  return Guarded([image] { return image->GetPixelFormat(); });
}

void D_KWIMAGE_SetPixelFormat(CKWImage* image, int format) {
  Guarded([=] { image->SetPixelFormat(format); });
}

int D_KWIMAGE_GetDxInSamples(CKWImage* image) {
  return Guarded([image] { return image->GetDx(); });
}

int D_KWIMAGE_GetDyInSamples(CKWImage* image) {
  return Guarded([image] { return image->GetDy(); });
}

int D_KWIMAGE_GetDxInPixels(CKWImage* image) {
  return Guarded([image] { return image->GetDxInPixels(); });
}

int D_KWIMAGE_GetDyInPixels(CKWImage* image) {
  return Guarded([image] { return image->GetDyInPixels(); });
}

int D_KWIMAGE_GetSampleDx(CKWImage* image) {
  return Guarded([image] {
    // The result is dropped on purpose: GetDx refuses an empty image, so the GetImpl() dereference
    // below is reached only when there is an implementation to ask.
    image->GetDx();
    return image->GetImpl()->GetSampleDx();
  });
}

int D_KWIMAGE_GetSampleDy(CKWImage* image) {
  return Guarded([image] {
    image->GetDx();
    return image->GetImpl()->GetSampleDy();
  });
}

int D_KWIMAGE_GetSampleSize(CKWImage* image) {
  return Guarded([image] { return image->GetSampleSize(); });
}

int D_KWIMAGE_GetScanlineSize(CKWImage* image) {
  return Guarded([image] { return image->GetScanlineSize(); });
}

int D_KWIMAGE_GetRowSize(CKWImage* image) {
  return Guarded([image] {
    image->GetDx();
    return image->GetImpl()->GetRowSize();
  });
}

void* D_KWIMAGE_GetPtr(CKWImage* image) {
  return Guarded([image] { return image->GetPtrAs<void>(); });
}

void* D_KWIMAGE_GetPtrOfSampleRow(CKWImage* image, int row) {
  return Guarded([=] { return image->GetPtrOfSampleRow(row); });
}

// The row counts pixels and has to start a sample row. With samples 16 pixels high, row 16 is
// sample row 1, while row 8 raises.
void* D_KWIMAGE_GetPtrOfPixelRow(CKWImage* image, int row) {
  return Guarded([=] { return image->GetPtrOfPixelRow(row); });
}

int D_KWIMAGE_GetRefCount(CKWImage* image) {
  return Guarded([image] { return image->GetRefCount(); });
}

void D_KWIMAGE_SaveToKWMem(CKWImage* image, CKWMem* block) {
  Guarded([=] { image->SaveToKWMem(*block); });
}

void D_KWIMAGE_LoadFromKWMem(CKWImage* image, CKWMem* block) {
  Guarded([=] { image->LoadFromKWMem(*block); });
}

void D_KWIMAGE_SaveToBmp(CKWImage* image, const char* path) {
  Guarded([=] { image->SaveToBmp(path); });
}

} // namespace ynq

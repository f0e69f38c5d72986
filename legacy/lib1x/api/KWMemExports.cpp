#include "legacy/lib1x/api/KWMemExports.h"

#include "legacy/lib1x/api/ExportFrame.h"

namespace NBase {

CKWMem* CKWMem::Create1_Host() {
  return ExportFrame([] { return new CKWMem(); });
}

CKWMem* CKWMem::Create2_Host(int size) {
  return ExportFrame([size] {
    if (size < 0)
      throw ERange(TSourceLocation::At("KWMem_Impl", 378));
    return new CKWMem(size);
  });
}

CKWMem* CKWMem::Create3_Host(CKWMem* source) {
  return ExportFrame([source] {
    auto* copy = new CKWMem();
    try {
      copy->Resize(source->Block() ? source->Size() : 0);
      copy->CopyFrom(*source);
    } catch (...) {
      delete copy;
      throw;
    }
    return copy;
  });
}

void CKWMem::Destroy_Host(CKWMem* handle) {
  ExportFrame([handle] { delete handle; });
}

unsigned char* CKWMem::GetPtr_Host(CKWMem* handle) {
  return ExportFrame([handle] { return handle->GetPtr(0); });
}

int CKWMem::GetSize_Host(const CKWMem* handle) {
  return ExportFrame([handle] { return handle->Block() ? handle->Size() : 0; });
}

int CKWMem::GetRefCount_Host(CKWMem* handle) {
  return ExportFrame([handle] { return handle->GetRefCount(); });
}

bool CKWMem::IsShared(CKWMem* handle) {
  return ExportFrame([handle] { return handle->IsShared(); });
}

namespace {

// Map_Host's body, also Assign_Host's (one frame per export: a framed call inside another frame would
// reach the host re-raised as a foreign exception).
void MapView(CKWMem* view, CKWMem* source, int offset, int size) {
  TKWMemBlock* block = source->Block();
  if (block == nullptr)
    throw ENullPtr(TSourceLocation::At("KWMem_Impl", 375));
  // Keeps the block alive when view and source are one handle or share the block.
  block->AddRef();
  struct Held {
    TKWMemBlock* block;
    ~Held() { block->Release(); }
  } held{block};
  const int64_t start = static_cast<int64_t>(source->Offset()) + offset;
  if (offset < 0 || start > INT32_MAX)
    throw ERange(TSourceLocation::At("KWMem_Impl", 378));
  view->SetBlock(block, static_cast<int>(start), size);
}

} // namespace

void CKWMem::Map_Host(CKWMem* view, CKWMem* source, int offset, int size) {
  ExportFrame([=] { MapView(view, source, offset, size); });
}

unsigned char* CKWMem::Assign_Host(CKWMem* destination, CKWMem* source) {
  return ExportFrame([=] {
    MapView(destination, source, 0, source->Size());
    return destination->GetPtr(0);
  });
}

bool IsReplaced_Host(const CKWMem* handle) {
  return ExportFrame([handle] { return handle->Replaced(); });
}

void SetSize_Host(CKWMem* handle, int size) {
  ExportFrame([=] { handle->Resize(size); });
}

} // namespace NBase

/*
 * Forwards block calls from a host to CKWMem, so that a refusal inside Guarded arrives as the
 * raised record. Blocks from the three create calls stay with the host until D_KWMEM_Destroy, and
 * views of one buffer share it through a reference count.
 */
#include "legacy/lib2x/api/KWMemExports.h"

#include "legacy/lib2x/api/Guard.h"

namespace ynq {

CKWMem* D_KWMEM_Create1() {
  return Guarded([] { return new CKWMem(); });
}

CKWMem* D_KWMEM_Create2(int size) {
  // A size the heap cannot give raises: no block claims bytes it does not have.
  return Guarded([size] { return new CKWMem(size); });
}

CKWMem* D_KWMEM_Create3(CKWMem* source) {
  return Guarded([source] { return new CKWMem(*source); });
}

void D_KWMEM_Destroy(CKWMem* block) { DestroyHandle(block); }

void* D_KWMEM_GetPtr(CKWMem* block) {
  return Guarded([block] { return static_cast<void*>(block->GetPtr()); });
}

int D_KWMEM_GetSize(CKWMem* block) {
  return Guarded([block] { return block->GetSize(); });
}

void D_KWMEM_SetSize(CKWMem* block, int size) {
  Guarded([=] { block->SetSize(size); });
}

bool D_KWMEM_IsReplaced(CKWMem* block) {
  return Guarded([block] { return block->IsReplaced(); });
}

int D_KWMEM_GetRefCount(CKWMem* block) {
  return Guarded([block] { return block->GetRefCount(); });
}

bool D_KWMEM_IsShared(CKWMem* block) {
  return Guarded([block] { return block->IsShared(); });
}

void D_KWMEM_Map(CKWMem* destination, CKWMem* source, int offset, int size) {
  Guarded([=] { destination->Map(*source, offset, size); });
}

void* D_KWMEM_Assign(CKWMem* destination, CKWMem* source) {
  return Guarded([=] {
    // Takes the source's whole view without copying bytes; an empty source leaves the destination
    // empty, and the returned pointer is then null.
    destination->Map(*source, 0, source->GetSize());
    return static_cast<void*>(destination->GetPtr());
  });
}

bool D_KWMEM_LoadFromFile(CKWMem* block, const char* path) {
  return Guarded([=] {
    block->LoadFromFile(path);
    return true;
  });
}

void D_RefDataToKWMem(CKWMem* block, CRefData* tree) {
  Guarded([=] {
    // The tree is serialised before the block is touched, so a failure here leaves the block as it
    // was. Mapping shares the stream's buffer, which therefore outlives this local.
    const CKWMem stream = (*tree)->ToKWMem();
    block->Map(stream, 0, stream.GetSize());
  });
}

} // namespace ynq

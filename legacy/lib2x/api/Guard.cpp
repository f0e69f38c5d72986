/*
 * Backs the guarded exports with the raise they end in and with the C-heap allocate and free pair
 * offered to hosts.
 */
#include "legacy/lib2x/api/Guard.h"

#include <cstdlib>

#include "legacy/lib2x/KWLib2x.h"

namespace ynq {

void RaiseToHost(const char* text) { RaiseHostText(kRaisedCode, text, std::malloc); }

void* D_Malloc(int size) {
  return Guarded([size] {
    // A size of 0 still asks for one byte, so null here means a negative size or a failed malloc.
    void* p = size >= 0 ? std::malloc(size > 0 ? static_cast<size_t>(size) : 1) : nullptr;
    if (!p)
      throw CException("Using null-pointer", "exports", __LINE__);
    return p;
  });
}

void D_Free(void* p) {
  Guarded([p] { std::free(p); });
}

int GetUsedBlockCount() {
  return Guarded([] { return 0; });
}

// One function under both names.
int GetUsedBlockSize() __attribute__((alias("_ZN3ynq17GetUsedBlockCountEv")));

} // namespace ynq

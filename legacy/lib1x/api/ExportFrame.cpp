/*
 * Passes an exception text to the host as a heap copy whose address is the only exception
 * argument, and gives the host the matching allocate and free calls.
 */
#include "legacy/lib1x/api/ExportFrame.h"

#include <cstring>

namespace NBase {

void RaiseToHost(uint32_t code, const std::string& text) {
  auto* copy = static_cast<char*>(HeapAllocate(text.size() + 1));
  if (copy != nullptr)
    std::memcpy(copy, text.c_str(), text.size() + 1);
  const uintptr_t argument = reinterpret_cast<uintptr_t>(copy);
  RaiseException(code, EXCEPTION_NONCONTINUABLE, 1, &argument);
}

} // namespace NBase

void* Malloc_Host(int size) {
  return NBase::ExportFrame([size] {
    // Size 0 asks for one byte; a negative size skips the heap and raises below.
    void* p = size >= 0 ? NBase::HeapAllocate(size > 0 ? static_cast<size_t>(size) : 1) : nullptr;
    if (p == nullptr)
      throw NBase::ENullPtr(NBase::TSourceLocation::At("KWLib", 0));
    return p;
  });
}

void Free_Host(void* p) { NBase::HeapFree(p); }

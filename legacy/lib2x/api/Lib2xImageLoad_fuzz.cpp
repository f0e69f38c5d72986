// Blocks of any bytes through D_KWIMAGE_LoadFromKWMem: a refusal is the raised record and keeps
// the old image; what loads saves as a form that loads back to the same form, and nothing past
// the block is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "legacy/lib2x/KWLib2x.h"
#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/image/KWImage2x.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22))
    return 0;
  ynq::CKWMem* block = ynq::D_KWMEM_Create2(static_cast<int>(size));
  if (size)
    std::memcpy(ynq::D_KWMEM_GetPtr(block), data, size);
  ynq::CKWImage* image = ynq::D_KWIMAGE_CreateBySizeInPixels(1, 4, 4);
  try {
    ynq::D_KWIMAGE_LoadFromKWMem(image, block);
  } catch (const THostException& raised) {
    ynq::D_Free(reinterpret_cast<void*>(raised.ExceptionInformation[0]));
    if (ynq::D_KWIMAGE_GetPixelFormat(image) != 1 || ynq::D_KWIMAGE_GetDxInPixels(image) != 4)
      std::abort();
    ynq::D_KWIMAGE_Destroy(image);
    ynq::D_KWMEM_Destroy(block);
    return 0;
  }
  ynq::CKWMem* saved = ynq::D_KWMEM_Create1();
  ynq::D_KWIMAGE_SaveToKWMem(image, saved);
  ynq::CKWImage* again = ynq::D_KWIMAGE_Create();
  ynq::D_KWIMAGE_LoadFromKWMem(again, saved);
  ynq::CKWMem* twice = ynq::D_KWMEM_Create1();
  ynq::D_KWIMAGE_SaveToKWMem(again, twice);
  if (ynq::D_KWMEM_GetSize(twice) != ynq::D_KWMEM_GetSize(saved) ||
      std::memcmp(ynq::D_KWMEM_GetPtr(twice), ynq::D_KWMEM_GetPtr(saved), static_cast<size_t>(ynq::D_KWMEM_GetSize(saved))) != 0)
    std::abort();
  for (ynq::CKWImage* i : {image, again})
    ynq::D_KWIMAGE_Destroy(i);
  for (ynq::CKWMem* m : {block, saved, twice})
    ynq::D_KWMEM_Destroy(m);
  return 0;
}

/* KWLib (full build): memory blocks across the C interface. The kit's build (KWLib-6) passes
 * no memory-block objects and has none of these functions. */
#ifndef KWLIB_KWMEM_API_H
#define KWLIB_KWMEM_API_H

#include "main/target/windll/base_api.h"

#ifdef __cplusplus
namespace kwlib {
class CKWMem;
class CData;
}
typedef kwlib::CKWMem KWLibMem;
typedef kwlib::CData KWLibData;
extern "C" {
#else
typedef struct KWLibMem KWLibMem;
typedef struct KWLibData KWLibData;
#endif

/* Memory blocks: views (offset, size) on shared byte buffers. */
KWLIB_API KWLibMem* kwlib_kwmem_create1(void);
KWLIB_API KWLibMem* kwlib_kwmem_create2(int size);
KWLIB_API KWLibMem* kwlib_kwmem_create3(const KWLibMem* other);
KWLIB_API void kwlib_kwmem_destroy(KWLibMem* memory);
KWLIB_API char* kwlib_kwmem_getPtr(KWLibMem* memory);
KWLIB_API int kwlib_kwmem_getSize(KWLibMem* memory);
/* The view shares the source's block at `offset` from the block's start. */
KWLIB_API void kwlib_kwmem_map(KWLibMem* view, const KWLibMem* source, int offset, int size);
KWLIB_API void kwlib_kwmem_setSize(KWLibMem* memory, int size);
/* Writes the serial form of the tree into `out`. */
KWLIB_API void kwlib_refDataToKWMem(KWLibMem* out, const KWLibData* data);

#ifdef __cplusplus
}
#endif

#endif /* KWLIB_KWMEM_API_H */

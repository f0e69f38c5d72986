/* KWLib: exported C interface of the support library's base services.
 *
 * Every function that reaches library logic masks floating-point exceptions for the call and
 * never lets an exception out: a failure becomes one level-1 line to the registered log
 * callbacks, one call of the exception callback, and the function's failure value (null, 0 or
 * nothing). The registration and context functions run without that frame.
 */
#ifndef KWLIB_BASE_API_H
#define KWLIB_BASE_API_H

#if defined(KWLIB_BUILDING)
#define KWLIB_API __attribute__((visibility("default")))
#else
#define KWLIB_API
#endif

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

/* Host callbacks, C calling convention. The text is valid only during the call. */
typedef void (*kwlib_log_callback)(int level, const char* text);
typedef int (*kwlib_exception_callback)(const char* message);

/* Adds one more log stream forwarding to the callback; none is ever removed. A null callback
 * is ignored. */
KWLIB_API void kwlib_registerLogger(kwlib_log_callback callback);
/* Replaces the exception callback (null removes it); returns the stored value. */
KWLIB_API kwlib_exception_callback kwlib_registerExceptionHandler(kwlib_exception_callback callback);

/* A library context exists from load until unload or kwlib_context_destroy; ending it deletes
 * the library's components. create starts a new context token in place of the current one. */
KWLIB_API void* kwlib_context_create(void);
KWLIB_API void kwlib_context_destroy(void);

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

#endif /* KWLIB_BASE_API_H */

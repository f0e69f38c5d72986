/* KWLib and KWLib-6: the registration and context functions that both builds of the support
 * library export with the same signatures.
 *
 * Every other exported function that reaches library logic masks floating-point exceptions for
 * the call and never lets an exception out: a failure becomes one level-1 line to the registered
 * log callbacks, one call of the exception callback, and the function's failure value (null, 0
 * or nothing). The functions here run without that frame.
 */
#ifndef KWLIB_BASE_API_H
#define KWLIB_BASE_API_H

#if defined(KWLIB_BUILDING)
#define KWLIB_API __attribute__((visibility("default")))
#else
#define KWLIB_API
#endif

#ifdef __cplusplus
extern "C" {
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

#ifdef __cplusplus
}
#endif

#endif /* KWLIB_BASE_API_H */

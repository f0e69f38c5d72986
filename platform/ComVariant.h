#pragma once
/* The VARIANT record, one layout for both views of it: the platform layer's (C++, in namespace
   kw, beside ComBase.h) and the C view of the type-library headers. C++ reaches the value through
   an anonymous union (v.lVal), C through the union u (v.u.lVal). The fields are written with the
   types the views' names stand for (LONG is int32_t, DATE double, VARIANT_BOOL int16_t, BSTR a
   pointer to UTF-16 units), so each view sees its own names' types.

   This header is installed and compiles alone in C99, C11 and C++17. */

#ifdef __cplusplus
#include <cstdint>
namespace kw {
struct IUnknown;
struct IDispatch;
struct SAFEARRAY;
#else
#include <stdint.h>
/* Named once whichever of this header and the type-library header comes first: C99 refuses a
   typedef given twice. */
#ifndef KW_C_COM_TYPEDEFS
#define KW_C_COM_TYPEDEFS
typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
typedef struct SAFEARRAY SAFEARRAY;
#endif
#endif

typedef struct VARIANT {
    uint16_t vt; /* VARTYPE */
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int32_t lVal;
        uint8_t bVal;
        int8_t cVal;
        int16_t iVal;
        float fltVal;
        double dblVal;
        int16_t boolVal;
        int32_t scode;
        double date;
#ifdef __cplusplus
        char16_t* bstrVal;
#else
        uint16_t* bstrVal;
#endif
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        void* byref;
        struct {
            void* pvRecord;
            void* pRecInfo;
        } rec; /* keeps the union at two pointers, as COM's */
    }
#ifndef __cplusplus
    u
#endif
        ;
} VARIANT;
typedef VARIANT VARIANTARG;

#ifdef __cplusplus
}  // namespace kw
#endif

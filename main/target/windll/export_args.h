// Argument checks shared by the exports of both builds: what a host passes is checked before the
// body uses it, and a refusal is a CException for the export's frame to report.
#pragma once

#include "main/lib/base/exception.h"
#include "main/lib/base/pixel_format.h"

namespace kwlib {

// *pointer; "Using null-pointer" for null.
template <class T>
T& Required(T* pointer, const char* file, const char* exportName) {
    if (!pointer) KWLIB_RAISE(CException, file, exportName, kMsgNullPointer);
    return *pointer;
}

}  // namespace kwlib

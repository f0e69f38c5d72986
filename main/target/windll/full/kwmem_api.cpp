/*
 * Gives a C host memory blocks, CKWMem objects behind opaque pointers, for passing bytes in and
 * out of the library. Apart from destroy, each export runs its body in an export frame that
 * supplies the value returned when the body raises. Blocks from the three create functions belong
 * to the host until it destroys them.
 */
#include "main/target/windll/full/kwmem_api.h"

#include "main/lib/base/exception.h"
#include "main/lib/base/export_frame.h"
#include "main/lib/base/kwmem.h"

using kwlib::CKWMem;
using kwlib::ExportFrame;
using kwlib::ExportFrameVoid;

namespace {

constexpr const char* kSourceFile = "main/target/windll/full/kwmem_api";

// Never returns null: it raises instead, and the export frame around the caller then returns its
// fallback. Callers can therefore dereference the result directly.
template <class T>
T* Required(T* pointer, const char* exportName) {
    if (!pointer) KWLIB_RAISE(kwlib::CException, kSourceFile, exportName, "Invalid null argument");
    return pointer;
}

}  // namespace

extern "C" {

KWLibMem* kwlib_kwmem_create1(void) {
    return ExportFrame("kwlib_kwmem_create1", kSourceFile, __LINE__, static_cast<CKWMem*>(nullptr),
                       [] { return new CKWMem(0); });
}

KWLibMem* kwlib_kwmem_create2(int size) {
    return ExportFrame("kwlib_kwmem_create2", kSourceFile, __LINE__, static_cast<CKWMem*>(nullptr),
                       [size] { return new CKWMem(size); });
}

KWLibMem* kwlib_kwmem_create3(const KWLibMem* other) {
    // The null check runs before the copy constructor, so a missing source gives null and not an
    // empty block.
    return ExportFrame("kwlib_kwmem_create3", kSourceFile, __LINE__, static_cast<CKWMem*>(nullptr),
                       [other] { return new CKWMem(*Required(other, "kwlib_kwmem_create3")); });
}

void kwlib_kwmem_destroy(KWLibMem* memory) {
    kwlib::CFpuGuard guard;
    // Null is accepted, as delete ignores it.
    delete memory;
}

char* kwlib_kwmem_getPtr(KWLibMem* memory) {
    return ExportFrame("kwlib_kwmem_getPtr", kSourceFile, __LINE__, static_cast<char*>(nullptr),
                       [memory] { return Required(memory, "kwlib_kwmem_getPtr")->GetPtr(0); });
}

int kwlib_kwmem_getSize(KWLibMem* memory) {
    // A null block also gives 0, the size of an empty one.
    return ExportFrame("kwlib_kwmem_getSize", kSourceFile, __LINE__, 0,
                       [memory] { return Required(memory, "kwlib_kwmem_getSize")->GetSize(); });
}

void kwlib_kwmem_map(KWLibMem* view, const KWLibMem* source, int offset, int size) {
    ExportFrameVoid("kwlib_kwmem_map", kSourceFile, __LINE__, [=] {
        // Both blocks are checked before mapping; offset and size are passed on as given.
        Required(view, "kwlib_kwmem_map")->Map(*Required(source, "kwlib_kwmem_map"), offset, size);
    });
}

void kwlib_kwmem_setSize(KWLibMem* memory, int size) {
    ExportFrameVoid("kwlib_kwmem_setSize", kSourceFile, __LINE__,
                    [=] { Required(memory, "kwlib_kwmem_setSize")->SetSize(size); });
}

void kwlib_refDataToKWMem(KWLibMem* out, const KWLibData* data) {
    ExportFrameVoid("kwlib_refDataToKWMem", kSourceFile, __LINE__, [=] {
        // The tree is written in its serial form.
        Required(out, "kwlib_refDataToKWMem")->WriteCData(*Required(data, "kwlib_refDataToKWMem"));
    });
}

}  // extern "C"

#include "main/target/windll/kit/config_tree.h"

// The serial reader itself, not the memory block's optional link to it: a program that links
// the coder exports always has the reader.
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/exception.h"
#include "main/lib/base/pixel_format.h"

namespace kwlib::kit {

CData ReadConfigTree(const KWLibBuffer* record, const char* file, const char* exportName) {
    if (!record) KWLIB_RAISE(CException, file, exportName, kMsgNullPointer);
    if (!record->data && record->size) KWLIB_RAISE(CException, file, exportName, kMsgInvalidMemory);
    CData tree;
    if (record->size) CDataSerialRead(tree, static_cast<const char*>(record->data), record->size, 0);
    return tree;
}

}  // namespace kwlib::kit

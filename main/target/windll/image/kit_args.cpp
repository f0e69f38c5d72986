#include "main/target/windll/image/kit_args.h"

#include <climits>

namespace kwlib::kit {

CKWMem BufferView(const KWLibBuffer* record, const char* file, const char* exportName) {
    const KWLibBuffer& buffer = Required(record, file, exportName);
    if (!buffer.data && buffer.size) KWLIB_RAISE(CException, file, exportName, kMsgInvalidMemory);
    if (buffer.size > static_cast<uint32_t>(INT_MAX)) KWLIB_RAISE(CException, file, exportName, kMsgInvalidRange);
    CKWMem view(0);
    if (buffer.size) view.Attach(const_cast<void*>(buffer.data), 0, static_cast<int>(buffer.size));
    return view;
}

}  // namespace kwlib::kit

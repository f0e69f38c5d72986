/*
 * Converts trees to and from their serial bytes.
 */
#include "main/lib/alarm_mgr/alarm_tree_bytes.h"

#include "main/lib/base/cdata/cdata_serial.h"

namespace kwlib {

bool ReadTreeBytes(CData& tree, const char* bytes, int size) {
    // Rejected before the cast, which would turn a negative size into a huge unsigned one.
    if (!bytes || size <= 0) return false;
    return CDataSerialRead(tree, bytes, static_cast<unsigned>(size), 0);
}

std::vector<char> TreeBytes(const CData& tree) {
    // Sized first, because the writer is given no length.
    std::vector<char> bytes(static_cast<std::size_t>(CDataSerialSize(tree)));
    CDataSerialWrite(tree, bytes.data());
    return bytes;
}

}  // namespace kwlib

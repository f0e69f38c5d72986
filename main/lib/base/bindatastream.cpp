/*
 * Connects a block's bytes to the standard input stream interface.
 */
#include "main/lib/base/bindatastream.h"

namespace kwlib {

// A negative block size is treated as empty.
bindatastream::bindatastream(const CKWMem& block)
    : bindatastream(block.GetPtr(), static_cast<std::size_t>(block.GetSize() > 0 ? block.GetSize() : 0)) {}

// The base is built before m_buffer, so it starts with no buffer; rdbuf then attaches it and
// clears the error state.
bindatastream::bindatastream(const char* data, std::size_t count) : std::istream(nullptr), m_buffer(data, count) {
    rdbuf(&m_buffer);
}

}  // namespace kwlib

/*
 * Builds the exception's message once, in the constructor, so that what() only hands out stored
 * text.
 */
#include "legacy/lib2x/base/Exception.h"

#include <cstdio>

namespace ynq {

CException::CException(const char* text, const char* source, int line) {
  char buffer[512];
  // Null source or text prints as empty.
  std::snprintf(buffer, sizeof buffer, "Exception [%s:%d] - %s", source ? source : "", line, text ? text : "");
  m_message = buffer;
}

CException::~CException() = default;

const char* CException::what() const noexcept { return m_message.c_str(); }

} // namespace ynq

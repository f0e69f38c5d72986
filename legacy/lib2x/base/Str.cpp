/*
 * Storage, copying, appending and formatting for a zero-terminated string whose m_data points
 * either at its own inline array or at one heap buffer that it owns. Assign and Resize grow the
 * same way: Take makes the new buffer in a temporary CStr, the old one is freed, then the pointer
 * moves over. Append and operator+ build on Resize, while FormatV prints into a pooled slot under
 * the log mutex and copies the text out.
 */
#include "legacy/lib2x/base/Str.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "legacy/lib2x/base/StringPool.h"
#include "legacy/lib2x/base/Synchron.h"

namespace ynq {

CStr::CStr() : m_data(m_inline), m_class(1), m_length(0), m_capacity(31) { m_inline[0] = 0; }

// Delegating to the default constructor gives Assign a valid inline buffer and capacity to start
// from; a null text becomes an empty string.
CStr::CStr(const char* text) : CStr() { Assign(text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0); }

CStr::CStr(const CStr& other) : CStr() { Assign(other.m_data, other.m_length); }

CStr::CStr(const std::string& text) : CStr() { Assign(text.data(), static_cast<int>(text.size())); }

CStr::~CStr() { Free(); }

CStr& CStr::operator=(const CStr& other) {
  if (this != &other)
    Assign(other.m_data, other.m_length);
  return *this;
}

CStr& CStr::operator=(const char* text) {
  if (text != m_data)
    Assign(text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0);
  return *this;
}

void CStr::Free() {
  if (m_data != m_inline)
    std::free(m_data);
  m_data = m_inline;
  m_inline[0] = 0;
  m_class = 1;
  m_length = 0;
  m_capacity = 31;
}

// A buffer of the class for n characters, without keeping the old text.
void CStr::Take(int n) {
  Free();
  if (n <= 31)
    return;
  int bytes;
  if (n < 8192) {
    bytes = 16;
    // The smallest power of two above n leaves room for the zero: n = 32 gives 64 bytes and
    // capacity 63, n = 8191 gives 8192 bytes and capacity 8191.
    while (bytes <= n)
      bytes *= 2;
    m_class = 1;
  } else {
    bytes = n + 201;
    m_class = 0;
  }
  m_data = static_cast<char*>(std::malloc(static_cast<size_t>(bytes)));
  m_capacity = bytes - 1;
}

void CStr::Assign(const char* text, int n) {
  if (m_capacity < n) {
    // The source may be our own buffer.
    CStr copy;
    copy.Take(n);
    std::memcpy(copy.m_data, text, static_cast<size_t>(n));
    copy.m_data[n] = 0;
    copy.m_length = n;
    Free();
    if (copy.m_data == copy.m_inline) {
      std::memcpy(m_inline, copy.m_inline, sizeof m_inline);
    } else {
      m_data = copy.m_data;
      m_class = copy.m_class;
      m_capacity = copy.m_capacity;
      // The buffer now belongs to this object; pointing copy back at its inline array keeps copy's
      // destructor from freeing it.
      copy.m_data = copy.m_inline;
    }
    m_length = n;
    return;
  }
  // The source may overlap the target, as in s = s.c_str() + 3, which memcpy does not allow.
  std::memmove(m_data, text, static_cast<size_t>(n));
  m_length = n;
  m_data[n] = 0;
}

void CStr::SetLength(int n) {
  if (n < 0)
    n = 0;
  if (m_capacity < n)
    Take(n);
  m_length = n;
  m_data[n] = 0;
}

bool CStr::Resize(int n) {
  if (n < 0)
    n = 0;
  if (m_capacity >= n) {
    m_length = n;
    m_data[n] = 0;
    return true;
  }
  CStr grown;
  grown.Take(n);
  // Only the old text is carried over; the characters between the old length and n stay unset for
  // the caller to fill.
  std::memcpy(grown.m_data, m_data, static_cast<size_t>(m_length));
  grown.m_length = m_length;
  Free();
  m_data = grown.m_data;
  m_class = grown.m_class;
  m_capacity = grown.m_capacity;
  grown.m_data = grown.m_inline;
  m_length = n;
  m_data[n] = 0;
  return false;
}

void CStr::Append(const char* text) {
  if (!text)
    return;
  const int add = static_cast<int>(std::strlen(text));
  // Resize may free the buffer that text points into, so a source inside it is copied first.
  if (text >= m_data && text <= m_data + m_length) {
    const CStr copy(text);
    Append(copy);
    return;
  }
  const int old = m_length;
  Resize(old + add);
  std::memcpy(m_data + old, text, static_cast<size_t>(add));
  m_data[old + add] = 0;
}

void CStr::Append(const CStr& other) {
  // When other is this string, Resize would also change other.m_length and so the count to copy; a
  // separate copy keeps it fixed.
  if (&other == this) {
    const CStr copy(other);
    Append(copy);
    return;
  }
  const int old = m_length;
  Resize(old + other.m_length);
  std::memcpy(m_data + old, other.m_data, static_cast<size_t>(other.m_length));
  m_data[m_length] = 0;
}

bool CStr::operator==(const char* text) const {
  if (!text)
    return false;
  const size_t n = std::strlen(text);
  return n == static_cast<size_t>(m_length) && std::memcmp(m_data, text, n) == 0;
}

CStr CStr::FromInt(int value) { return Format("%d", value); }

CStr CStr::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  CStr result = FormatV(format, args);
  va_end(args);
  return result;
}

CStr CStr::FormatV(const char* format, va_list args) {
  CStr result;
  // The pools have no lock of their own: every use runs under the log mutex.
  CAutoLock lock(&LogMutex());
  int size = 1024;
  // The first pass tries 1024 bytes and learns the full length; the second, if needed, takes a
  // slot sized for it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CSSPool* pool = GetStringPool(size);
    char* slot = pool ? static_cast<char*>(pool->Alloc()) : nullptr;
    va_list copy;
    va_copy(copy, args);
    int n;
    if (slot) {
      n = std::vsnprintf(slot, static_cast<size_t>(size), format, copy);
    } else {
      // No pooled slot to be had: the heap does the work.
      va_end(copy);
      va_copy(copy, args);
      n = std::vsnprintf(nullptr, 0, format, copy);
      va_end(copy);
      if (n > 0) {
        result.SetLength(n);
        va_copy(copy, args);
        std::vsnprintf(result.data(), static_cast<size_t>(n) + 1, format, copy);
      }
      va_end(copy);
      return result;
    }
    va_end(copy);
    if (n < 0) {
      pool->Free(slot);
      return result;
    }
    if (n < size) {
      result.SetLength(n);
      std::memcpy(result.data(), slot, static_cast<size_t>(n));
      pool->Free(slot);
      return result;
    }
    pool->Free(slot);
    // Rounds up to a multiple of 1024 with room for the zero: n = 1024 gives 2048, n = 5000 gives
    // 5120.
    size = ((n + 1) / 1024 + 1) * 1024;
  }
  return result;
}

CStr operator+(const CStr& left, const char* right) {
  CStr result(left);
  result.Append(right);
  return result;
}

CStr operator+(const CStr& left, const CStr& right) {
  CStr result(left);
  result.Append(right);
  return result;
}

} // namespace ynq

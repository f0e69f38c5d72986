// The 2.x short string: up to 31 characters inline, longer texts in heap buffers of size classes.
#pragma once

#include <cstdarg>
#include <string>

namespace ynq {

class CStr {
public:
  CStr();
  CStr(const char* text);
  CStr(const CStr& other);
  CStr(const std::string& text);
  ~CStr();
  CStr& operator=(const CStr& other);
  CStr& operator=(const char* text);

  // Length n with a zero at n; the old text is lost when a new buffer is needed.
  void SetLength(int n);
  // As SetLength but keeps the old text; true when no new buffer was needed.
  bool Resize(int n);
  void Append(const char* text);
  void Append(const CStr& other);
  bool operator==(const char* text) const;
  void Free();

  static CStr FromInt(int value);
  // printf-style formatting through the pooled buffers of the string pools.
  static CStr Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static CStr FormatV(const char* format, va_list args);

  const char* c_str() const { return m_data; }
  char* data() { return m_data; }
  int length() const { return m_length; }
  int capacity() const { return m_capacity; }
  bool in_size_class() const { return m_class != 0; }
  bool is_inline() const { return m_data == m_inline; }

private:
  void Take(int n);
  void Assign(const char* text, int n);

  char m_inline[32];
  char* m_data;
  unsigned char m_class;
  int m_length;
  int m_capacity;
};

CStr operator+(const CStr& left, const char* right);
CStr operator+(const CStr& left, const CStr& right);

} // namespace ynq

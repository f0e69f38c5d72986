// The 2.x growable array; capacities are size classes of 16 to 8192 elements, exact above.
#pragma once

#include <cstddef>
#include <utility>

namespace ynq {

template <class T, int Pooled = 1>
class TCArray {
public:
  TCArray() = default;
  TCArray(const TCArray& other) { *this = other; }
  ~TCArray() { Free(); }

  TCArray& operator=(const TCArray& other) {
    if (this == &other)
      return *this;
    SetSize(other.m_size);
    for (int i = 0; i < other.m_size; ++i)
      m_data[i] = other.m_data[i];
    return *this;
  }

  void Reserve(int n) {
    if (m_capacity >= n)
      return;
    const int capacity = ClassFor(n);
    T* data = new T[static_cast<std::size_t>(capacity)];
    // Moved where the element type can: a growing array of owners copies nothing twice.
    for (int i = 0; i < m_size; ++i)
      data[i] = std::move(m_data[i]);
    delete[] m_data;
    m_data = data;
    m_capacity = capacity;
    m_pooled = n <= 8192 ? 1 : 0;
  }

  // Size n; the elements are not kept when the storage has to be replaced.
  void SetSize(int n) {
    if (n < 0)
      n = 0;
    if (m_capacity < n) {
      delete[] m_data;
      m_data = nullptr;
      m_capacity = 0;
      const int capacity = ClassFor(n);
      m_data = new T[static_cast<std::size_t>(capacity)];
      m_capacity = capacity;
      m_pooled = n <= 8192 ? 1 : 0;
    }
    m_size = n;
  }

  void Free() {
    delete[] m_data;
    m_data = nullptr;
    m_pooled = 1;
    m_size = 0;
    m_capacity = 0;
  }

  T& operator[](int i) { return m_data[i]; }
  const T& operator[](int i) const { return m_data[i]; }
  int GetSize() const { return m_size; }
  int GetCapacity() const { return m_capacity; }
  bool IsPooled() const { return m_pooled != 0; }

private:
  static int ClassFor(int n) {
    if (n > 8192)
      return n;
    int capacity = 16;
    while (capacity < n)
      capacity *= 2;
    return capacity;
  }

  T* m_data = nullptr;
  unsigned char m_pooled = 1;
  int m_size = 0;
  int m_capacity = 0;
};

} // namespace ynq

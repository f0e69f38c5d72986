// Intrusive reference count of the 2.x library's shared objects and its smart pointer.
#pragma once

#include <atomic>

namespace ynq {

// The count starts at 0, so a new object belongs to nobody until a TCRefPtr takes it.
class CRefCounter {
public:
  CRefCounter() = default;
  // The count belongs to the object, not its value: a copy starts without references, and
  // assignment leaves the target's count alone.
  CRefCounter(const CRefCounter&) : m_count(0) {}
  CRefCounter& operator=(const CRefCounter&) { return *this; }
  // A count left non-zero is reported on standard output.
  virtual ~CRefCounter();

  long AddRef() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The release and acquire ordering lets the thread that drops the last reference see the other
  // threads' writes before it deletes.
  long Release() { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  long GetRefCount() const { return m_count.load(std::memory_order_relaxed); }

private:
  std::atomic<long> m_count{0};
};

template <class T>
class TCRefPtr {
public:
  TCRefPtr() = default;
  TCRefPtr(T* object) : m_ptr(object) {
    if (m_ptr)
      m_ptr->AddRef();
  }
  TCRefPtr(const TCRefPtr& other) : TCRefPtr(other.m_ptr) {}
  virtual ~TCRefPtr() { Drop(); }

  TCRefPtr& operator=(const TCRefPtr& other) { return *this = other.m_ptr; }
  TCRefPtr& operator=(T* object) {
    if (object == m_ptr)
      return *this;
    // The new object is taken before the old one is dropped, since the old one may hold the last
    // reference to it.
    if (object)
      object->AddRef();
    Drop();
    m_ptr = object;
    return *this;
  }

  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }

private:
  void Drop() {
    if (m_ptr && m_ptr->Release() <= 0)
      delete m_ptr;
    m_ptr = nullptr;
  }

  T* m_ptr = nullptr;
};

} // namespace ynq

// Pools of fixed-size character slots for formatting, one pool per slot size, so that formatting
// a line does not go to the C heap. The pools have no lock of their own: every use holds
// LogMutex().
#pragma once

#include <cstddef>

namespace ynq {

class CMutex;

class CSSPool {
public:
  struct CSegment;
  struct Header {
    Header* next;
    CSegment* segment;
  };
  struct CSegment {
    char* buffer;
    Header* headers;
    int slots;
    int used;
    int slot_size;
    CSegment* next_segment;
  };

  CSSPool(int slot_size, int initial_segment);
  ~CSSPool();
  CSSPool(const CSSPool&) = delete;
  CSSPool& operator=(const CSSPool&) = delete;

  // A free slot of the pool's size, or null when no segment could be allocated (logged).
  void* Alloc();
  void Free(void* pointer);

  int SlotSize() const { return m_slot_size; }
  int Capacity() const { return m_capacity; }
  int Used() const { return m_used; }
  int SegmentCount() const;
  // Slots of the n-th segment (oldest first), 0 past the end.
  int SegmentSlots(int n) const;

private:
  bool MakeSegment(int slots);
  void ReleaseSegment(CSegment* segment);

  int m_slot_size;
  int m_capacity = 0;
  int m_used = 0;
  int m_threshold;
  CSegment* m_segments = nullptr;
  Header* m_free = nullptr;
  int m_next_segment;
};

// The pool for a slot size, created when missing; the registry is set up on first use.
CSSPool* GetStringPool(int size);
// True when the size is kept in the table (non-negative multiples of 4 below 262,144).
bool IsTablePoolSize(int size);
void InitStringPools();
void DoneStringPools();

// The log mutex: recursive, serialises line writing, sink changes and every use of the pools.
CMutex& LogMutex();

} // namespace ynq

/*
 * Hands out fixed-size slots from segments, each one heap block with the slots first and their
 * headers behind them. Free headers from all segments of a pool form one list: Alloc takes its
 * head, and Free finds the segment by address and puts the header back. A registry maps slot sizes
 * to pools, created on demand and kept until DoneStringPools. Since pools and registry are shared
 * without a lock of their own, callers hold LogMutex around each use, including the time they work
 * in a slot.
 */
#include "legacy/lib2x/base/StringPool.h"

#include <cstdlib>
#include <map>
#include <new>

#include "legacy/lib2x/base/Logger.h"
#include "legacy/lib2x/base/Synchron.h"

namespace ynq {
namespace {

constexpr int kTableSizes = 65536;

struct Registry {
  CSSPool* table[kTableSizes] = {};
  std::map<int, CSSPool*> others;
};

// Null until first use and again after DoneStringPools, so a later GetStringPool starts with a new
// registry.
Registry* registry = nullptr;

} // namespace

CMutex& LogMutex() {
  // Never destroyed (lines may be written by exit-time destructors of any order), and kept out of
  // the heap so that an unloaded library leaves nothing behind.
  alignas(CMutex) static unsigned char storage[sizeof(CMutex)];
  static CMutex* mutex = new (storage) CMutex(CMutex::kRecursive);
  return *mutex;
}

CSSPool::CSSPool(int slot_size, int initial_segment)
    : m_slot_size(slot_size), m_threshold(static_cast<int>(104857600LL / (slot_size + 8))),
      m_next_segment(initial_segment) {
  // Small slots get a minimum segment size: with an initial 10, slots of 8 bytes start with 1024,
  // of 16 with 512, of 200 with 64 and of 800 with 16. From 1024 bytes up the given number stands.
  if (slot_size <= 15 && m_next_segment < 1024)
    m_next_segment = 1024;
  else if (slot_size < 64 && m_next_segment < 512)
    m_next_segment = 512;
  else if (slot_size < 256 && m_next_segment < 64)
    m_next_segment = 64;
  else if (slot_size < 1024 && m_next_segment < 16)
    m_next_segment = 16;
  MakeSegment(m_next_segment);
}

CSSPool::~CSSPool() {
  while (m_segments) {
    CSegment* next = m_segments->next_segment;
    std::free(m_segments->buffer);
    delete m_segments;
    m_segments = next;
  }
}

bool CSSPool::MakeSegment(int slots) {
  // Data areas first, then one header per slot (two pointers here, where the 32-bit layout had 8 bytes).
  // The headers start at the next pointer boundary after the data areas (slot sizes may be odd).
  const long long data = (static_cast<long long>(slots) * m_slot_size + 7) / 8 * 8;
  // Computed in 64 bits so that an oversized segment is refused and not wrapped: 10 slots of 300
  // MiB come to over 3 billion bytes, above the limit of 2,147,483,647.
  const long long bytes = data + static_cast<long long>(slots) * static_cast<long long>(sizeof(Header));
  char* block = bytes > 0 && bytes <= 0x7fffffffLL ? static_cast<char*>(std::malloc(static_cast<size_t>(bytes))) : nullptr;
  CSegment* segment = block ? new (std::nothrow) CSegment{} : nullptr;
  if (!segment) {
    std::free(block);
    if (IsLogEnabled(kLogCritical))
      WriteLog(kLogCritical, "pool", "ynq::CSSPool::CSegment::Make", __LINE__, "Malloc error[%d bytes]: %s",
               static_cast<int>(bytes > 0x7fffffffLL ? 0x7fffffffLL : bytes), "Not enough memory to extend pool");
    // Nothing of the failed segment joins the free list.
    return false;
  }
  segment->buffer = block;
  segment->headers = reinterpret_cast<Header*>(block + data);
  segment->slots = slots;
  segment->used = 0;
  segment->slot_size = m_slot_size;
  segment->next_segment = nullptr;
  // Headers are chained in slot order and the last one links to the old free list, so the new
  // slots are handed out first.
  for (int i = 0; i < slots; ++i)
    segment->headers[i] = Header{i + 1 < slots ? &segment->headers[i + 1] : m_free, segment};
  m_free = &segment->headers[0];
  m_capacity += slots;
  CSegment** end = &m_segments;
  while (*end)
    end = &(*end)->next_segment;
  *end = segment;
  return true;
}

void* CSSPool::Alloc() {
  if (!m_free) {
    // An earlier segment could not be made: try again, and hand out nothing if that fails too.
    if (!MakeSegment(m_next_segment))
      return nullptr;
    // Growth is by 1300/1024 with the fraction dropped: 10 becomes 12, then 15. It moves on only
    // after a segment was made, so a failed size is tried again.
    m_next_segment = static_cast<int>(static_cast<long long>(m_next_segment) * 1300 / 1024);
  }
  Header* header = m_free;
  CSegment* segment = header->segment;
  ++segment->used;
  m_free = header->next;
  // Taking the last free slot makes the next segment at once. If that fails, this slot is still
  // good and the next Alloc tries again.
  if (!m_free && MakeSegment(m_next_segment))
    m_next_segment = static_cast<int>(static_cast<long long>(m_next_segment) * 1300 / 1024);
  header->next = header;
  ++m_used;
  // A header's index in its segment is also the index of its slot.
  return segment->buffer + static_cast<size_t>(m_slot_size) * static_cast<size_t>(header - segment->headers);
}

void CSSPool::Free(void* pointer) {
  char* p = static_cast<char*>(pointer);
  CSegment* segment = m_segments;
  // Segments are searched by address range; a pointer that belongs to none of them is ignored.
  while (segment && !(p >= segment->buffer && p < segment->buffer + static_cast<size_t>(segment->slots) * m_slot_size))
    segment = segment->next_segment;
  if (!segment)
    return;
  Header* header = &segment->headers[(p - segment->buffer) / m_slot_size];
  header->next = m_free;
  m_free = header;
  --segment->used;
  // m_used still counts the slot being freed here. With capacity 32, 11 used and an empty segment
  // of 10 slots, 10 < 21 holds and the segment goes, provided the capacity has reached the
  // threshold.
  if (m_capacity >= m_threshold && segment->used == 0 && segment->slots < m_capacity - m_used)
    ReleaseSegment(segment);
  --m_used;
}

void CSSPool::ReleaseSegment(CSegment* segment) {
  // The segment's headers lie in the buffer freed below, so they must leave the free list first.
  // The caller has made sure that no slot is in use, so all of them are on it.
  Header** link = &m_free;
  while (*link) {
    if ((*link)->segment == segment)
      *link = (*link)->next;
    else
      link = &(*link)->next;
  }
  m_capacity -= segment->slots;
  CSegment** at = &m_segments;
  while (*at != segment)
    at = &(*at)->next_segment;
  *at = segment->next_segment;
  std::free(segment->buffer);
  delete segment;
}

int CSSPool::SegmentCount() const {
  int n = 0;
  for (const CSegment* s = m_segments; s; s = s->next_segment)
    ++n;
  return n;
}

int CSSPool::SegmentSlots(int n) const {
  const CSegment* s = m_segments;
  while (s && n-- > 0)
    s = s->next_segment;
  return s ? s->slots : 0;
}

bool IsTablePoolSize(int size) { return size >= 0 && size % 4 == 0 && size / 4 < kTableSizes; }

void InitStringPools() {
  if (!registry)
    registry = new Registry();
}

CSSPool* GetStringPool(int size) {
  if (size <= 0)
    return nullptr;
  InitStringPools();
  // Size 1024 uses table entry 256; 1026 is no multiple of 4 and goes to the map. Both give a null
  // entry for a new size, filled in below.
  CSSPool** slot = IsTablePoolSize(size) ? &registry->table[size / 4] : &registry->others[size];
  if (!*slot)
    *slot = new CSSPool(size, 10);
  return *slot;
}

// Pool pointers and slots obtained earlier are invalid after this call.
void DoneStringPools() {
  if (!registry)
    return;
  for (CSSPool*& pool : registry->table) {
    delete pool;
    pool = nullptr;
  }
  for (auto& [size, pool] : registry->others)
    delete pool;
  delete registry;
  registry = nullptr;
}

} // namespace ynq

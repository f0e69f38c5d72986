#pragma once
// The 1.x base runtime that holds together: the logger, the exception family with its source
// locations, and memory (aligned blocks, the block pools and the shared memory block with its views).
// An exception logs its report when it is made, the pools report through the logger, and the logger
// takes its line blocks from the pools, so the three are one unit.
//
// Locks: the logger's mutex guards the logger; each element type's pool has its own mutex. A thread
// never holds a pool mutex while it takes the logger's (a failing pool reports after its own work is
// done), while the logger takes pool mutexes for its line blocks under its own.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "legacy/lib1x/base/Sync.h"

namespace NBase {

// ---- Source locations and exceptions -------------------------------------------------------------

struct TSourceLocation {
  uint64_t cycles = 0;
  int32_t line = 0;
  uint32_t thread = 0;
  const char* label = "";
  const char* file = "";
  const char* function = "";
  const char* className = "";

  // The location of a failed check, stamped now: file is the source's name without path or extension.
  static TSourceLocation At(const char* file, int32_t line);
  // Eight lines, each prefixed with 2 x indent spaces.
  std::string ToString(int indent) const;
};

class EException {
public:
  explicit EException(const TSourceLocation& location);
  EException(const TSourceLocation& location, const char* message);
  // Located at line 72 of "Exception", whoever raises it.
  explicit EException(const char* message);
  EException(const EException& other) = default;
  EException& operator=(const EException& other) = default;
  virtual ~EException() = default;

  virtual uint32_t GetCode() const { return 0xEF000001u; }
  std::string GetMessage() const { return message_ ? message_ : ""; }
  std::string GetLocationText() const { return location_.ToString(0); }
  std::string GetReport() const;
  const TSourceLocation& Location() const { return location_; }

private:
  void Announce(bool withLocation, bool withMessage) const;

  const char* message_ = "";
  TSourceLocation location_;
};

class ENullPtr : public EException {
public:
  explicit ENullPtr(const TSourceLocation& location) : EException(location) {}
  uint32_t GetCode() const override { return 0xEF000002u; }
};

class ERange : public EException {
public:
  explicit ERange(const TSourceLocation& location) : EException(location) {}
  ERange(const TSourceLocation& location, const char* message) : EException(location, message) {}
  uint32_t GetCode() const override { return 0xEF000003u; }
};

class EFormat : public EException {
public:
  explicit EFormat(const TSourceLocation& location) : EException(location) {}
  EFormat(const TSourceLocation& location, const char* message) : EException(location, message) {}
  uint32_t GetCode() const override { return 0xEF000004u; }
};

// ---- Logger --------------------------------------------------------------------------------------

// One stored line in its serial form (big-endian): type 1, the text, the location's file, line,
// thread, function and class, its cycles and the level. The location's label is not stored.
class CLogItem {
public:
  CLogItem() = default;
  CLogItem(const CLogItem& other);
  CLogItem& operator=(const CLogItem& other);
  ~CLogItem();

  // On a failed allocation prints "No memory to create a logitem\n" and leaves the item empty.
  void Set(const std::string& text, const TSourceLocation& location, int level);
  // Empty for an item without buffer; ERange "Not implemented type in LogItem" for another type.
  std::string GetText() const;

  // The serial form as stored, and an item made from one (a buffer read from elsewhere: every length
  // in it is checked against the buffer before use).
  const uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }
  void Assign(const uint8_t* data, uint32_t size);

private:
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

class CLogger {
public:
  static constexpr size_t kHistoryItems = 10000;
  static constexpr size_t kRingItems = 100;

  CLogger();
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;
  ~CLogger();

  static int GetBufferSize() { return 16384; }
  // The calling thread's 16,385-byte buffer, made on its first call.
  char* GetThreadBuffer();
  // Forms the numbered, stamped line, stores it and writes it to standard output.
  void Log(const std::string& text, const TSourceLocation& location, int level);

  // For tests: what is kept in memory.
  size_t HistorySize();
  std::string HistoryText(size_t index);
  size_t RingCount();
  std::string RingText(size_t index);

private:
  CMutex mutex_;
  std::deque<CLogItem> history_;
  CLogItem ring_[kRingItems];
  int ringWrite_ = kRingItems - 1;
  size_t ringCount_ = 0;
  std::map<uint32_t, char*> buffers_;
};

// The process's logger; nullptr while none exists (then logging does nothing).
CLogger* GetLogger();
// Creates the logger unless one exists, and deletes it.
void CreateLogger();
void DeleteLogger();
// Resets the running line number (for tests that count lines from 1).
void ResetLineCounter();

// How every part of the library logs: formatted into the thread's buffer, level 1000, no location.
void LogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "Malloc error[<size> bytes]: <text>\n".
void ReportMallocError(const char* text, int size);

// ---- Aligned blocks ------------------------------------------------------------------------------

// n + 512 bytes aligned to 32; the caller's bytes start 256 bytes in, with at least 256 guard bytes
// after them. On failure prints "Malloc error!\n" and returns nullptr.
void* AlignedMalloc(int n);
void* AlignedMallocEx(int n);
void AlignedFree(void* p);

// ---- Block pools ---------------------------------------------------------------------------------

namespace detail {
// The first chunk's element count for an element size (the initial count, raised to a minimum that
// depends on the size).
unsigned PoolChunkCount(size_t elementSize, unsigned initialCount);
// A pool's mutex, made on first use and never deleted.
CMutex& NewPoolMutex();
} // namespace detail

// One process-wide pool of fixed-size elements per type: a pop to allocate, a push to free. Chunks
// grow by 1300/1024; empty chunks return to the heap only once the pool holds about 100 MiB.
template <class T, unsigned InitialCount = 10>
class CSSPool {
public:
  struct CSegment;
  struct Link {
    Link* next;
    CSegment* chunk;
  };
  struct CSegment {
    uint8_t* elements;
    Link* links;
    int count;
    int inUse;
  };

  static constexpr size_t kElementSize = sizeof(T);
  static constexpr size_t kLinkSize = sizeof(Link);
  // The pool's chunks hold about 100 MiB from this capacity on.
  static constexpr int kReleaseCapacity = static_cast<int>(104857600 / (kElementSize + kLinkSize));

  // nullptr when n <= 0 or the heap refuses a new chunk (reported through the logger, after the
  // pool mutex is released).
  static T* Allocate(int n) {
    int failedBytes = 0;
    T* result;
    {
      CSyncLock lock(&Mutex());
      CSSPool& pool = GetInstance();
      pool.failedBytes_ = 0;
      result = pool.AllocateWithoutReport(n);
      failedBytes = pool.failedBytes_;
    }
    if (failedBytes != 0)
      ReportMallocError("Not enough memory to extend pool", failedBytes);
    return result;
  }
  static void Free(T* p, int n) {
    if (p == nullptr || n <= 0)
      return;
    CSyncLock lock(&Mutex());
    GetInstance().FreeLocked(reinterpret_cast<uint8_t*>(p), n);
  }
  // Called with the pool mutex held.
  static CSSPool& GetInstance() {
    static CSSPool* pool = new CSSPool();
    return *pool;
  }
  static CMutex& Mutex() {
    static CMutex& mutex = detail::NewPoolMutex();
    return mutex;
  }

  // Figures for tests, read under the pool mutex.
  int Capacity() const { return capacity_; }
  int InUse() const { return inUse_; }
  unsigned ChunkCount() const { return chunkCount_; }
  size_t Chunks() const { return chunks_.size(); }
  int ChunkElements(size_t i) const { return chunks_[i]->count; }

private:
  CSSPool() : chunkCount_(detail::PoolChunkCount(kElementSize, InitialCount)) {
    if (CSegment* first = AddSegment(static_cast<int>(chunkCount_)))
      free_ = first->links;
  }

  static unsigned Grown(unsigned count) { return count * 1300u / 1024u; }

  T* ElementOf(Link* link) { return reinterpret_cast<T*>(link->chunk->elements + (link - link->chunk->links) * kElementSize); }

  // A chunk of n free links chained in order; nullptr (and nothing changed) when the heap refuses.
  CSegment* AddSegment(int n) {
    const size_t bytes = static_cast<size_t>(n) * (kElementSize + kLinkSize);
    auto* chunk = static_cast<CSegment*>(HeapAllocate(sizeof(CSegment)));
    auto* memory = chunk ? static_cast<uint8_t*>(HeapAllocate(bytes)) : nullptr;
    if (memory == nullptr) {
      HeapFree(chunk);
      failedBytes_ = static_cast<int>(bytes);
      return nullptr;
    }
    chunk->elements = memory;
    chunk->links = reinterpret_cast<Link*>(memory + static_cast<size_t>(n) * kElementSize);
    chunk->count = n;
    chunk->inUse = 0;
    for (int i = 0; i < n; ++i) {
      chunk->links[i].next = i + 1 < n ? &chunk->links[i + 1] : nullptr;
      chunk->links[i].chunk = chunk;
    }
    chunks_.push_back(chunk);
    capacity_ += n;
    return chunk;
  }

  // Takes the head link as handed out; refills the list when it runs empty.
  Link* TakeHead() {
    Link* link = free_;
    link->chunk->inUse += 1;
    free_ = link->next;
    if (free_ == nullptr) {
      if (CSegment* chunk = AddSegment(static_cast<int>(chunkCount_))) {
        chunkCount_ = Grown(chunkCount_);
        free_ = chunk->links;
      }
    }
    link->next = link;
    return link;
  }

  T* AllocateWithoutReport(int n) {
    if (n <= 0)
      return nullptr;
    if (n == 1) {
      if (free_ == nullptr) {
        // An earlier refill failed: try again before handing anything out.
        CSegment* chunk = AddSegment(static_cast<int>(chunkCount_));
        if (chunk == nullptr)
          return nullptr;
        chunkCount_ = Grown(chunkCount_);
        free_ = chunk->links;
      }
      Link* link = TakeHead();
      inUse_ += 1;
      return ElementOf(link);
    }
    // A run of n links that follow one another in the free list and in memory.
    Link* before = nullptr;
    for (Link* start = free_; start != nullptr; before = start, start = start->next) {
      Link* last = start;
      int length = 1;
      while (length < n && last->next == last + 1 && last->next->chunk == start->chunk) {
        last = last->next;
        ++length;
      }
      if (length == n) {
        (before ? before->next : free_) = last->next;
        start->chunk->inUse += n;
        for (Link* link = start; link != last + 1; ++link)
          link->next = link;
        inUse_ += n;
        return ElementOf(start);
      }
    }
    const unsigned a = chunkCount_;
    const bool exact = static_cast<unsigned>(n) > a;
    CSegment* chunk = AddSegment(exact ? n : static_cast<int>(a));
    if (chunk == nullptr)
      return nullptr;
    chunkCount_ = exact ? static_cast<unsigned>(n) : Grown(a);
    chunk->links[chunk->count - 1].next = free_;
    free_ = chunk->links;
    Link* first = nullptr;
    for (int i = 0; i < n; ++i) {
      Link* link = TakeHead();
      if (i == 0)
        first = link;
    }
    inUse_ += n;
    return ElementOf(first);
  }

  CSegment* ChunkOf(const uint8_t* p) {
    for (CSegment* chunk : chunks_)
      if (p >= chunk->elements && p < chunk->elements + static_cast<size_t>(chunk->count) * kElementSize)
        return chunk;
    return nullptr;
  }

  void FreeLocked(uint8_t* p, int n) {
    CSegment* chunk = ChunkOf(p);
    if (chunk == nullptr)
      return; // not ours: a caller error, and nothing to give back
    const size_t index = static_cast<size_t>(p - chunk->elements) / kElementSize;
    if (index + static_cast<size_t>(n) > static_cast<size_t>(chunk->count))
      return;
    Link* first = &chunk->links[index];
    Link* last = first + (n - 1);
    for (Link* link = first; link != last; ++link)
      link->next = link + 1;
    last->next = free_;
    free_ = first;
    chunk->inUse -= n;
    const bool candidate = chunk->inUse == 0 && capacity_ - inUse_ > chunk->count;
    inUse_ -= n;
    if (candidate && capacity_ >= kReleaseCapacity)
      ReleaseSegment(chunk);
  }

  void ReleaseSegment(CSegment* chunk) {
    Link* before = nullptr;
    for (Link* link = free_; link != nullptr;) {
      Link* next = link->next;
      if (link->chunk == chunk)
        (before ? before->next : free_) = next;
      else
        before = link;
      link = next;
    }
    capacity_ -= chunk->count;
    for (auto it = chunks_.begin(); it != chunks_.end(); ++it)
      if (*it == chunk) {
        chunks_.erase(it);
        break;
      }
    HeapFree(chunk->elements);
    HeapFree(chunk);
  }

  int capacity_ = 0;
  int inUse_ = 0;
  std::vector<CSegment*> chunks_;
  Link* free_ = nullptr;
  unsigned chunkCount_;
  int failedBytes_ = 0;
};

// The logger's and the draw-script layers' text blocks.
struct TTextBlock1024 {
  char text[1024];
};
struct TTextBlock5120 {
  char text[5120];
};
using CTextPool1024 = CSSPool<TTextBlock1024, 100>;
using CTextPool5120 = CSSPool<TTextBlock5120, 100>;

// ---- Memory block and its views ------------------------------------------------------------------

// Shared by every view on it; freed with its last reference.
struct TKWMemBlock {
  explicit TKWMemBlock(int n);
  TKWMemBlock(const TKWMemBlock&) = delete;
  TKWMemBlock& operator=(const TKWMemBlock&) = delete;

  // data + offset; ERange (KWMem_Impl 39) past the end.
  uint8_t* GetPtr(int offset);
  int GetSizeFrom(int offset) const { return size - offset; }
  void AddRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
  // Frees the block when the count reaches zero or less.
  void Release();

  std::atomic<int32_t> refCount{0};
  int32_t size;
  uint8_t* data;

private:
  ~TKWMemBlock();
};

class CKWMem : public CKWObject {
public:
  CKWMem() = default;
  // A view on a new block of n bytes (size 0 when the block could not be had).
  explicit CKWMem(int n);
  CKWMem(const CKWMem&) = delete;
  CKWMem& operator=(const CKWMem&) = delete;
  ~CKWMem() override;

  uint8_t* GetPtr(int position) const { return block_ ? data_ + offset_ + position : nullptr; }
  int GetRefCount() const { return block_ ? block_->refCount.load(std::memory_order_relaxed) : 1; }
  bool IsShared() const { return GetRefCount() > 1; }
  TKWMemBlock* Block() const { return block_; }
  int Offset() const { return offset_; }
  int Size() const { return size_; }
  bool Replaced() const { return replaced_; }

  // Puts the view on a block (the caller holds a reference meanwhile): ENullPtr (KWMem_Impl 375)
  // without a block, ERange (KWMem_Impl 378) when the view does not fit; the view is then unchanged.
  void SetBlock(TKWMemBlock* block, int offset, int size);
  // In place when the block has n bytes from the view's offset (also when shared); otherwise on a new
  // block holding the old bytes, with the replaced flag set.
  void Resize(int n);
  // Copies the source view's bytes here; ERange (KWMem 41) and nothing copied when this view is smaller.
  void CopyFrom(const CKWMem& source);
  static void CopyFrom(CKWMem& destination, const CKWMem& source) { destination.CopyFrom(source); }
  // Copies n bytes from p to the view's start; ERange (KWMem 30) and nothing copied when n > size.
  void CopyFromPtr(const void* p, int n);
  void CopyFromPtr(const void* p) { CopyFromPtr(p, size_); }

  // The host's memory-block exports, each inside the export frame (legacy/lib1x/api/).
  static CKWMem* Create1_Host();
  static CKWMem* Create2_Host(int size);
  static CKWMem* Create3_Host(CKWMem* source);
  static void Destroy_Host(CKWMem* handle);
  static unsigned char* GetPtr_Host(CKWMem* handle);
  static int GetSize_Host(const CKWMem* handle);
  static int GetRefCount_Host(CKWMem* handle);
  static bool IsShared(CKWMem* handle);
  static void Map_Host(CKWMem* view, CKWMem* source, int offset, int size);
  static unsigned char* Assign_Host(CKWMem* destination, CKWMem* source);

private:
  TKWMemBlock* block_ = nullptr;
  int32_t offset_ = 0;
  int32_t size_ = 0;
  uint8_t* data_ = nullptr;
  bool replaced_ = false;
};

} // namespace NBase

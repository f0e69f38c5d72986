/*
 * Holds the base services that the rest of the library leans on: source locations and exceptions,
 * the logger, aligned blocks, and reference-counted memory with views on it. Exceptions report
 * themselves through LogF as they are constructed. LogF formats into a buffer owned by the calling
 * thread, then Log numbers the line under the logger's mutex, packs it into a log item, keeps it
 * in a history and a ring, and prints it. Memory views share blocks taken from AlignedMalloc, and
 * a block goes away when its last reference is released.
 */
#include "legacy/lib1x/base/Runtime.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "legacy/lib1x/base/Texts.h"

namespace NBase {
namespace {

std::atomic<CLogger*> theLogger{nullptr};
// The running line number of the process; changed only under the logger's mutex.
std::atomic<uint32_t> lineCounter{0};

const char* Text(const char* p) { return p ? p : ""; }

// Writes the high byte first whatever the processor's byte order, and moves the caller's pointer
// on: 258 becomes 0, 0, 1, 2. GetU32 is its inverse but leaves the pointer alone.
void PutU32(uint8_t*& out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
  out += 4;
}

// The length stands in front and no terminating zero is written, so a reader has to go by the
// length.
void PutText(uint8_t*& out, const char* text, uint32_t length) {
  PutU32(out, length);
  if (length != 0)
    std::memcpy(out, text, length);
  out += length;
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

} // namespace

// ---- Source locations and exceptions -------------------------------------------------------------

TSourceLocation TSourceLocation::At(const char* file, int32_t line) {
  TSourceLocation location;
  location.cycles = CycleCounter();
  location.thread = CurrentThreadId();
  location.file = file;
  location.line = line;
  return location;
}

std::string TSourceLocation::ToString(int indent) const {
  // Two spaces for each level, so an indent of 3 gives six; a negative indent counts as 0 rather
  // than wrapping to a huge size.
  const std::string pad(static_cast<size_t>(indent > 0 ? 2 * indent : 0), ' ');
  std::string text;
  text += pad + "SOURCE LOCATION:\n";
  text += pad + "  Label : " + Text(label) + "\n";
  text += pad + "  Cycles : " + Int64ToString(static_cast<int64_t>(cycles)) + "\n";
  text += pad + "  Thread_id : " + IntToString(static_cast<int32_t>(thread)) + "\n";
  text += pad + "  File : " + Text(file) + "\n";
  text += pad + "  Line : " + IntToString(line) + "\n";
  text += pad + "  Function : " + Text(function) + "\n";
  text += pad + "  Class : " + Text(className) + "\n";
  return text;
}

EException::EException(const TSourceLocation& location) : location_(location) { Announce(true, false); }

EException::EException(const TSourceLocation& location, const char* message) : message_(message), location_(location) {
  Announce(true, true);
}

// Without a location from the caller a fixed one is stored, and it is left out of the logged
// announcement.
EException::EException(const char* message) : message_(message), location_(TSourceLocation::At("Exception", 72)) {
  Announce(false, true);
}

std::string EException::GetReport() const {
  return "Location:\n\t" + GetLocationText() + "Message:\t" + GetMessage() + "\n";
}

void EException::Announce(bool withLocation, bool withMessage) const {
  // Before the library's start or after its end an exception is built without any output, and the
  // location text is not composed in vain.
  if (GetLogger() == nullptr)
    return;
  LogF("An exception occoured!\n");
  if (withLocation)
    LogF("%s", GetLocationText().c_str());
  if (withMessage)
    LogF("%s", Text(message_));
  LogF("=========exception end==========\n");
}

// ---- Log items -----------------------------------------------------------------------------------

CLogItem::CLogItem(const CLogItem& other) { Assign(other.data_, other.size_); }

CLogItem& CLogItem::operator=(const CLogItem& other) {
  // Assign frees the old bytes first, so assigning an item to itself would copy from freed memory.
  if (this != &other)
    Assign(other.data_, other.size_);
  return *this;
}

CLogItem::~CLogItem() { HeapFree(data_); }

// The item becomes empty before anything else happens, and stays so for null data, a size of 0 or
// a failed allocation. The source must not lie inside this item's own block.
void CLogItem::Assign(const uint8_t* data, uint32_t size) {
  HeapFree(data_);
  data_ = nullptr;
  size_ = 0;
  if (data == nullptr || size == 0)
    return;
  data_ = static_cast<uint8_t*>(HeapAllocate(size));
  if (data_ == nullptr) {
    // Goes straight to stdout, because Log itself builds items and reporting through LogF would
    // lead back here.
    std::fputs("No memory to create a logitem\n", stdout);
    return;
  }
  std::memcpy(data_, data, size);
  size_ = size;
}

void CLogItem::Set(const std::string& text, const TSourceLocation& location, int level) {
  HeapFree(data_);
  data_ = nullptr;
  size_ = 0;
  const char* file = Text(location.file);
  const char* function = Text(location.function);
  const char* className = Text(location.className);
  const auto textLength = static_cast<uint32_t>(text.size());
  const auto fileLength = static_cast<uint32_t>(std::strlen(file));
  const auto functionLength = static_cast<uint32_t>(std::strlen(function));
  const auto classLength = static_cast<uint32_t>(std::strlen(className));
  // The 40 bytes are ten four-byte fields: the type, four text lengths, the line, the thread, the
  // two halves of the cycles, and the level. A text of 5 characters with the three names empty
  // takes 45 bytes. A field added to the writes below must be counted here, or they run past the
  // block.
  const uint32_t size = 40 + textLength + fileLength + functionLength + classLength;
  data_ = static_cast<uint8_t*>(HeapAllocate(size));
  if (data_ == nullptr) {
    std::fputs("No memory to create a logitem\n", stdout);
    return;
  }
  size_ = size;
  uint8_t* out = data_;
  PutU32(out, 1);
  PutText(out, text.data(), textLength);
  PutText(out, file, fileLength);
  PutU32(out, static_cast<uint32_t>(location.line));
  PutU32(out, location.thread);
  PutText(out, function, functionLength);
  PutText(out, className, classLength);
  PutU32(out, static_cast<uint32_t>(location.cycles >> 32));
  PutU32(out, static_cast<uint32_t>(location.cycles));
  PutU32(out, static_cast<uint32_t>(level));
}

// The text begins at byte 8, after the type and its length. An item without data gives an empty
// string, as does a length of 0 or one that is negative when read as signed.
std::string CLogItem::GetText() const {
  if (data_ == nullptr)
    return {};
  if (size_ < 4 || GetU32(data_) != 1)
    throw ERange(TSourceLocation::At("LogItem", 206), "Not implemented type in LogItem");
  // Guards the read of the length, and also keeps size_ - 8 further down from wrapping around.
  if (size_ < 8)
    throw ERange(TSourceLocation::At("LogItem", 206), "LogItem too short for its text");
  const auto length = static_cast<int32_t>(GetU32(data_ + 4));
  if (length <= 0)
    return {};
  // An item read from elsewhere may claim more text than it holds.
  if (static_cast<uint32_t>(length) > size_ - 8)
    throw ERange(TSourceLocation::At("LogItem", 206), "LogItem text longer than the item");
  return std::string(reinterpret_cast<const char*>(data_ + 8), static_cast<size_t>(length));
}

// ---- Logger --------------------------------------------------------------------------------------

CLogger::CLogger() = default;

CLogger::~CLogger() {
  // The lock ends with this body, before the member mutex_ is destroyed. The thread buffers belong
  // to the logger, so a pointer from GetThreadBuffer is good only while the logger lives.
  CSyncLock lock(&mutex_);
  history_.clear();
  for (auto& [thread, buffer] : buffers_)
    HeapFree(buffer);
  buffers_.clear();
}

char* CLogger::GetThreadBuffer() {
  CSyncLock lock(&mutex_);
  const uint32_t thread = CurrentThreadId();
  auto it = buffers_.find(thread);
  if (it != buffers_.end())
    return it->second;
  // Made on a thread's first call and kept until the logger is deleted, even if the thread ends
  // earlier. A failed allocation is not remembered, so the next call tries again.
  auto* buffer = static_cast<char*>(HeapAllocate(static_cast<size_t>(GetBufferSize()) + 1));
  if (buffer != nullptr)
    buffers_.emplace(thread, buffer);
  return buffer;
}

void CLogger::Log(const std::string& text, const TSourceLocation& location, int level) {
  // Held to the end, so that the number, the history, the ring and the output of one line stay in
  // step with each other when several threads log.
  CSyncLock lock(&mutex_);
  const uint64_t t = RunTimeMilliseconds();
  // Splits the run time step by step: 93784005 ms is 1 day, 2 hours, 3 minutes, 4 seconds and 5
  // ms, printed as "[1 02:03:04.005] ".
  uint64_t rest = t % 86400000u;
  const auto days = static_cast<int>(t / 86400000u);
  const auto hours = static_cast<int>(rest / 3600000u);
  rest %= 3600000u;
  const auto minutes = static_cast<int>(rest / 60000u);
  rest %= 60000u;
  const auto seconds = static_cast<int>(rest / 1000u);
  const auto milliseconds = static_cast<int>(rest % 1000u);
  // "[%i %.2i:%.2i:%.2i.%.3i] ", written by hand: glibc takes its slow path for this format.
  char timePrefix[32] = {};
  {
    // The array was zero-filled, so no terminator is written; even an eleven-character day count
    // makes just 27 of its 32 bytes.
    char* out = timePrefix;
    *out++ = '[';
    const std::string dayText = IntToString(days);
    out = std::copy(dayText.begin(), dayText.end(), out);
    *out++ = ' ';
    auto two = [&out](int v) {
      *out++ = static_cast<char>('0' + v / 10);
      *out++ = static_cast<char>('0' + v % 10);
    };
    two(hours);
    *out++ = ':';
    two(minutes);
    *out++ = ':';
    two(seconds);
    *out++ = '.';
    *out++ = static_cast<char>('0' + milliseconds / 100);
    two(milliseconds % 100);
    *out++ = ']';
    *out++ = ' ';
  }
  // Eight bytes: the prefix is cut to seven characters.
  char threadPrefix[8] = {};
  // Thread 7 gives "{ 7} ", while 1234567 loses its end and gives "{123456".
  std::snprintf(threadPrefix, sizeof threadPrefix, "{%2i} ", static_cast<int>(CurrentThreadId()));
  const std::string composed = std::string(timePrefix) + threadPrefix + text;
  // fetch_add returns the old value, so the first line after a reset is number 1.
  const auto number = static_cast<int32_t>(lineCounter.fetch_add(1, std::memory_order_relaxed) + 1);

  std::string line;
  if (composed.size() < 1024) {
    if (TTextBlock1024* block = CTextPool1024::Allocate(1)) {
      // snprintf returns the length the whole line would have had, so it is limited to what the
      // block can hold before the text is copied out. The copy must come before the block is
      // freed.
      const int n = std::snprintf(block->text, sizeof block->text, "[%d]: %s", number, composed.c_str());
      line.assign(block->text, static_cast<size_t>(std::min(n, static_cast<int>(sizeof block->text) - 1)));
      CTextPool1024::Free(block, 1);
    }
  } else if (TTextBlock5120* block = CTextPool5120::Allocate(1)) {
    const int n = std::snprintf(block->text, sizeof block->text, "[%d]: %s", number, composed.c_str());
    line.assign(block->text, static_cast<size_t>(std::min(n, static_cast<int>(sizeof block->text) - 1)));
    CTextPool5120::Free(block, 1);
  }
  // A formatted line has at least its number, so an empty one can only mean that no block was
  // available.
  if (line.empty()) {
    // No block to be had (already reported): the line still goes out, uncut.
    line = "[" + IntToString(number) + "]: " + composed;
  }

  history_.emplace_back();
  history_.back().Set(line, location, level);
  // The index moves before the write and so always names the newest item. The ring takes its own
  // copy, which outlives the item's removal from the history.
  ringWrite_ = (ringWrite_ + 1) % static_cast<int>(kRingItems);
  ring_[ringWrite_] = history_.back();
  if (ringCount_ < kRingItems)
    ++ringCount_;
  if (history_.size() > kHistoryItems)
    history_.pop_front();

  // Printed from the stored item, so if that could not be allocated only the line end appears.
  const std::string out = history_.back().GetText();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

size_t CLogger::HistorySize() {
  CSyncLock lock(&mutex_);
  return history_.size();
}

std::string CLogger::HistoryText(size_t index) {
  CSyncLock lock(&mutex_);
  return index < history_.size() ? history_[index].GetText() : std::string();
}

size_t CLogger::RingCount() {
  CSyncLock lock(&mutex_);
  return ringCount_;
}

std::string CLogger::RingText(size_t index) {
  CSyncLock lock(&mutex_);
  if (index >= ringCount_)
    return {};
  // Counts back from the newest item, adding kRingItems first so that the unsigned value cannot go
  // below zero. With 8 slots, 3 items and the newest in slot 1, the oldest is (1 + 8 + 1 - 3) % 8
  // = 7, and the order is 7, 0, 1. In a full ring it is the slot after the newest.
  const size_t oldest = (static_cast<size_t>(ringWrite_) + kRingItems + 1 - ringCount_) % kRingItems;
  return ring_[(oldest + index) % kRingItems].GetText();
}

CLogger* GetLogger() { return theLogger.load(std::memory_order_acquire); }

void CreateLogger() {
  if (GetLogger() != nullptr)
    return;
  auto* logger = new CLogger();
  CLogger* expected = nullptr;
  // If two threads get this far, one pointer is installed and the other thread deletes its own
  // logger, which nobody else has seen.
  if (!theLogger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel))
    delete logger;
}

// The pointer is taken out before the deletion, so later callers of GetLogger get null; a second
// call deletes null, which does nothing.
void DeleteLogger() { delete theLogger.exchange(nullptr, std::memory_order_acq_rel); }

void ResetLineCounter() { lineCounter.store(0, std::memory_order_relaxed); }

void LogF(const char* format, ...) {
  CLogger* logger = GetLogger();
  if (logger == nullptr)
    return;
  char* buffer = logger->GetThreadBuffer();
  if (buffer == nullptr)
    return;
  va_list args;
  va_start(args, format);
  // Text longer than the buffer is cut. Formatting needs no lock because the buffer belongs to
  // this thread.
  std::vsnprintf(buffer, static_cast<size_t>(CLogger::GetBufferSize()), format, args);
  va_end(args);
  buffer[CLogger::GetBufferSize() - 1] = 0;
  // Log receives a string made from the buffer, so a nested LogF on this thread may reuse the
  // buffer without changing the outer line.
  logger->Log(buffer, TSourceLocation(), 1000);
}

void ReportMallocError(const char* text, int size) {
  // The logger takes its line blocks from the pools: a pool that cannot grow while the logger reports
  // must not report again from inside that report.
  thread_local bool reporting = false;
  if (reporting)
    return;
  reporting = true;
  LogF("Malloc error[%d bytes]: %s\n", size, text);
  reporting = false;
}

// ---- Aligned blocks ------------------------------------------------------------------------------

void* AlignedMalloc(int n) {
  // Asks for 256 bytes on either side of the block: for n = 100 it requests 612 and returns the
  // address 256 bytes in, with 256 left behind the end. As 256 is a multiple of 32, the alignment
  // holds. A negative n fails without an allocation, while 0 still gives a real pointer.
  void* p = n >= 0 ? HeapAllocateAligned(32, static_cast<size_t>(n) + 512) : nullptr;
  if (p == nullptr) {
    std::fputs("Malloc error!\n", stdout);
    std::fflush(stdout);
    return nullptr;
  }
  return static_cast<uint8_t*>(p) + 256;
}

void* AlignedMallocEx(int n) { return AlignedMalloc(n); }

void AlignedFree(void* p) {
  // Steps back to the address the heap gave out, so only pointers from AlignedMalloc or
  // AlignedMallocEx may come here.
  if (p != nullptr)
    HeapFree(static_cast<uint8_t*>(p) - 256);
}

namespace detail {

unsigned PoolChunkCount(size_t elementSize, unsigned initialCount) {
  // Small elements get large chunks: 8-byte elements with an initial count of 100 come 1024 at a
  // time. From 1024 bytes up there is no minimum and the initial count is taken as it is.
  unsigned minimum = 0;
  if (elementSize <= 12)
    minimum = 1024;
  else if (elementSize <= 48)
    minimum = 512;
  else if (elementSize <= 128)
    minimum = 64;
  else if (elementSize < 1024)
    minimum = 16;
  return initialCount > minimum ? initialCount : minimum;
}

// Every call makes another mutex, so a pool has to keep the reference it was given.
CMutex& NewPoolMutex() { return *new CMutex(); }

} // namespace detail

// ---- Memory block and its views ------------------------------------------------------------------

TKWMemBlock::TKWMemBlock(int n) : size(n), data(static_cast<uint8_t*>(AlignedMalloc(n))) {
  // A failed allocation shows as a size of 0, not as an exception; callers have to look at the
  // size.
  if (data == nullptr)
    size = 0;
}

TKWMemBlock::~TKWMemBlock() { AlignedFree(data); }

uint8_t* TKWMemBlock::GetPtr(int offset) {
  // An offset equal to the size is accepted and gives the address just past the last byte, which
  // must not be read or written.
  if (offset < 0 || offset > size)
    throw ERange(TSourceLocation::At("KWMem_Impl", 39));
  return data + offset;
}

void TKWMemBlock::Release() {
  // fetch_sub returns the count before the subtraction, so 1 means the last reference. The block
  // deletes itself and therefore must come from new.
  if (refCount.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0)
    delete this;
}

CKWMem::CKWMem(int n) {
  auto* block = new TKWMemBlock(n);
  block->AddRef();
  block_ = block;
  // Taken from the block and not from n, so after a failed allocation the view is empty.
  size_ = block->size;
  data_ = block->data;
}

CKWMem::~CKWMem() {
  if (block_ != nullptr)
    block_->Release();
}

void CKWMem::SetBlock(TKWMemBlock* block, int offset, int size) {
  if (block == nullptr)
    throw ENullPtr(TSourceLocation::At("KWMem_Impl", 375));
  // Summed in 64 bits, since a large offset plus a size could overflow an int. Both checks come
  // before any change, so a throw leaves the view as it was.
  if (offset < 0 || size < 0 || static_cast<int64_t>(block->size) < static_cast<int64_t>(offset) + size)
    throw ERange(TSourceLocation::At("KWMem_Impl", 378));
  if (block != block_) {
    // The new block is referenced before the old one is released; for the same block only the
    // window moves and the count stays.
    block->AddRef();
    if (block_ != nullptr)
      block_->Release();
    block_ = block;
  }
  offset_ = offset;
  size_ = size;
  data_ = block->data;
}

void CKWMem::Resize(int n) {
  replaced_ = false;
  if (n < 0)
    throw ERange(TSourceLocation::At("KWMem_Impl", 378));
  // Room counts to the block's end, not the view's: a view on the front of a larger block grows in
  // place. A view without block has no room, and a size of 0 fits it as it is.
  const int room = block_ != nullptr ? block_->GetSizeFrom(offset_) : 0;
  // With a room of 80, Resize(80) just changes the size, while Resize(81) moves the view to a new
  // block of its own. Other views keep the old block and no longer share data with this one.
  if (n <= room) {
    size_ = n;
    return;
  }
  auto* block = new TKWMemBlock(n);
  // Resize holds a reference of its own across SetBlock and drops it afterwards, leaving the one
  // taken by the view.
  block->AddRef();
  // Copies while the view still points at the old block, which SetBlock may release. If the
  // allocation failed, the block's size is 0 and nothing is copied; SetBlock then throws ERange
  // and the view keeps its old contents.
  if (block->size == n && size_ > 0 && size_ <= n)
    std::memcpy(block->data, GetPtr(0), static_cast<size_t>(size_));
  try {
    SetBlock(block, 0, n);
  } catch (...) {
    block->Release();
    throw;
  }
  block->Release();
  replaced_ = true;
}

void CKWMem::CopyFrom(const CKWMem& source) {
  // The target is not grown, and bytes beyond the source's size keep their values. memmove is
  // needed because both views may lie in the same block and overlap.
  if (size_ < source.size_)
    throw ERange(TSourceLocation::At("KWMem", 41));
  if (source.size_ > 0)
    std::memmove(GetPtr(0), source.GetPtr(0), static_cast<size_t>(source.size_));
}

void CKWMem::CopyFromPtr(const void* p, int n) {
  if (n < 0 || n > size_)
    throw ERange(TSourceLocation::At("KWMem", 30));
  // For n = 0 the pointer is not touched, so it may be null.
  if (n > 0)
    std::memmove(GetPtr(0), p, static_cast<size_t>(n));
}

} // namespace NBase

/*
 * Holds a flat array of named items, fills it from a byte stream or from Add calls, and turns it
 * into a property tree. LoadFromBuffRef clears the list and runs Read, which appends items as it
 * goes and calls itself for inner lists; a failure at any depth comes back as a message, is logged
 * once and empties the list. New records come from Record, which handles growth and the cap. A
 * list owns its names, texts, raw bytes and inner lists, so copies are deep. FromKWData walks the
 * items in order and recurses into nested lists.
 */
#include "legacy/lib2x/base/KWData.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "legacy/lib2x/base/Logger.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

constexpr unsigned char kNested = 0x40;
// Nested lists deeper than the current library's reader takes are refused.
constexpr int kMaxDepth = 64;

// No lock guards this pointer, so it should be set and cleared while no other thread is using
// lists.
CKWData* sharedEmpty = nullptr;
// Zero selects geometric growth. Relaxed access is enough, as no other data is published through
// this number.
std::atomic<int> growthStep{0};

// Null gives an empty string, so a record always has a name that SerialSize can measure. The copy
// ends at the first zero byte of the name.
char* CopyName(const char* name) {
  const size_t n = name ? std::strlen(name) : 0;
  auto* copy = static_cast<char*>(std::malloc(n + 1));
  if (!copy)
    throw std::bad_alloc();
  if (n)
    std::memcpy(copy, name, n);
  copy[n] = 0;
  return copy;
}

// The value size of the fixed-size letters; 0 for the others.
int FixedSize(unsigned char letter) {
  switch (letter) {
  case 'B':
    return 1;
  case 'I':
    return 4;
  case 'Q':
  case 'F':
  case 'T':
    return 8;
  case 'G':
    return 16;
  default:
    return 0;
  }
}

const char* FixedSizeMessage(unsigned char letter) {
  switch (letter) {
  case 'B':
    return "KWData: Bad data field (Bool)!";
  case 'I':
    return "KWData: Bad data field (Int)!";
  case 'Q':
    return "KWData: Bad data field (Int64)!";
  case 'F':
    return "KWData: Bad data field (Double)!";
  case 'T':
    return "KWData: Bad data field (UTCTime)!";
  default:
    return "KWData: Bad data field (Guid)!";
  }
}

// The nine letters FromKWData can turn into a tree entry: six of fixed size, plus S, X and the
// nested list.
bool KnownLetter(unsigned char letter) { return FixedSize(letter) || letter == 'S' || letter == 'X' || letter == kNested; }

// Puts the number together byte by byte, so neither the alignment of p nor the host's byte order
// matters: 7, 0, 0, 0 gives 7, and four 0xFF bytes give -1.
int32_t Le32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void LogError(const char* source, const char* function, int line, const char* message) {
  if (IsLogEnabled(kLogError))
    WriteLog(kLogError, source, function, line, "%s", message);
}

} // namespace

CKWData::CKWData() {
  m_items = static_cast<CItem*>(std::calloc(kInitialCapacity, sizeof(CItem)));
  if (!m_items)
    throw std::bad_alloc();
  m_capacity = kInitialCapacity;
}

// Delegating to the default constructor first means the object counts as constructed, so the
// destructor still frees the items copied so far if CopyFrom throws.
CKWData::CKWData(const CKWData& other) : CKWData() { CopyFrom(other); }

CKWData& CKWData::operator=(const CKWData& other) {
  CopyFrom(other);
  return *this;
}

CKWData::~CKWData() {
  for (int i = 0; i < m_count; ++i)
    FreeItem(m_items[i]);
  std::free(m_items);
}

// The letter decides which union member is live, so it must be read before the record is reset.
// The reset at the end leaves no stale pointers, and freeing the same slot again does nothing.
void CKWData::FreeItem(CItem& item) {
  std::free(item.name);
  item.name = nullptr;
  if (item.letter == 'X')
    delete item.value.raw.options;
  if (item.owned) {
    if (item.letter == 'S')
      std::free(item.value.text.bytes);
    else if (item.letter == 'X')
      std::free(item.value.raw.bytes);
    else if (item.letter == kNested)
      delete item.value.nested;
  }
  item = CItem();
}

// Geometric growth where the list grew by 4 records: reading n items copies O(n) records, not
// O(n^2). The cap stays.
bool CKWData::Grow() {
  if (m_capacity >= kMaxItems)
    return false;
  const int step = growthStep.load(std::memory_order_relaxed);
  // Half the capacity is added, but at least 4 records: 8 grows to 12, then 18, then 27. The sum
  // is 64-bit so that a large step cannot overflow before it is cut to kMaxItems.
  const int64_t wanted = static_cast<int64_t>(m_capacity) + (step > 0 ? step : m_capacity / 2 > 4 ? m_capacity / 2 : 4);
  const int capacity = wanted > kMaxItems ? kMaxItems : static_cast<int>(wanted);
  void* grown = std::realloc(static_cast<void*>(m_items), static_cast<size_t>(capacity) * sizeof(CItem));
  if (!grown)
    throw std::bad_alloc();
  m_items = static_cast<CItem*>(grown);
  // realloc leaves the new tail undefined; zeroed slots match an empty CItem.
  std::memset(static_cast<void*>(m_items + m_capacity), 0, static_cast<size_t>(capacity - m_capacity) * sizeof(CItem));
  m_capacity = capacity;
  return true;
}

// Appends an empty record with its name and letter; the caller fills in the value. The returned
// pointer holds only until the next growth, which may move the array. Null means the list is at
// its cap.
CKWData::CItem* CKWData::Record(int letter, const char* name) {
  if (m_count >= m_capacity && !Grow())
    return nullptr;
  CItem& item = m_items[m_count];
  item = CItem();
  // Copied before the count goes up: if the allocation throws, the slot stays outside the list.
  item.name = CopyName(name);
  item.letter = static_cast<unsigned char>(letter);
  ++m_count;
  return &item;
}

// The four words fill the 16 value bytes in memory order, and the record is not marked as owning
// anything. The letter is not checked: an unknown one is stored, but CopyFrom and FromKWData leave
// it out.
int CKWData::AddItem(unsigned char letter, const char* name, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  CItem* item = Record(letter, name);
  if (!item)
    return -1;
  const uint32_t words[4] = {w0, w1, w2, w3};
  std::memcpy(item->value.bytes, words, 16);
  return m_count - 1;
}

namespace {

template <class T>
void Words(const T& value, uint32_t (&w)[4]) {
  // Values shorter than 16 bytes leave the rest zero, so the record holds no undefined bytes.
  std::memset(w, 0, sizeof w);
  std::memcpy(w, &value, sizeof value);
}

} // namespace

#define KW_ADD_VALUE(letter, name, value)                                                                              \
  do {                                                                                                                 \
    uint32_t w[4];                                                                                                     \
    Words(value, w);                                                                                                   \
    return AddItem(letter, name, w[0], w[1], w[2], w[3]) >= 0;                                                         \
  } while (0)

bool CKWData::AddBool(const char* name, bool value) {
  const unsigned char byte = value ? 1 : 0;
  KW_ADD_VALUE('B', name, byte);
}
bool CKWData::AddInt(const char* name, int value) { KW_ADD_VALUE('I', name, value); }
bool CKWData::AddInt64(const char* name, int64_t value) { KW_ADD_VALUE('Q', name, value); }
bool CKWData::AddDouble(const char* name, double value) { KW_ADD_VALUE('F', name, value); }
bool CKWData::AddUTCTime(const char* name, int64_t value) { KW_ADD_VALUE('T', name, value); }
#undef KW_ADD_VALUE

bool CKWData::AddGuid(const char* name, const unsigned char* guid16) {
  uint32_t w[4];
  std::memcpy(w, guid16, 16);
  return AddItem('G', name, w[0], w[1], w[2], w[3]) >= 0;
}

bool CKWData::AddString(const char* name, int length, const char* bytes) {
  if (length < 0)
    return false;
  // At least one byte is allocated, so an empty text still has a valid pointer for the memchr in
  // GetStringAt. The copy is made before Record, so a failed allocation leaves no half-filled item
  // behind.
  auto* copy = static_cast<char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (!copy)
    throw std::bad_alloc();
  if (length > 0)
    std::memcpy(copy, bytes, static_cast<size_t>(length));
  CItem* item = Record('S', name);
  if (!item) {
    std::free(copy);
    return false;
  }
  item->owned = true;
  item->value.text.length = length;
  item->value.text.bytes = copy;
  return true;
}

bool CKWData::AddRaw(const char* name, const CKWData& options, int length, const unsigned char* bytes) {
  if (length < 0)
    return false;
  auto* copy = static_cast<unsigned char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (!copy)
    throw std::bad_alloc();
  if (length > 0)
    std::memcpy(copy, bytes, static_cast<size_t>(length));
  CKWData* list = nullptr;
  try {
    // Copying the options allocates and may throw, and at this point no record owns the byte copy
    // yet.
    list = new CKWData(options);
  } catch (...) {
    std::free(copy);
    throw;
  }
  CItem* item = Record('X', name);
  if (!item) {
    std::free(copy);
    delete list;
    return false;
  }
  item->owned = true;
  item->value.raw.options = list;
  item->value.raw.length = length;
  item->value.raw.bytes = copy;
  return true;
}

bool CKWData::AddNested(const char* name, const CKWData& list) {
  // The deep copy is complete before the record is added, so a list can even be nested into
  // itself: the copy holds the items from before the call.
  auto* copy = new CKWData(list);
  CItem* item = Record(kNested, name);
  if (!item) {
    delete copy;
    return false;
  }
  item->owned = true;
  item->value.nested = copy;
  return true;
}

bool CKWData::AppendNested(const CKWData& list) { return AddNested("", list); }

void CKWData::RemoveAt(int index) {
  if (index < 0 || index >= m_count)
    return;
  // The record is set aside bitwise, the later ones slide down over it, and only then is its
  // memory freed.
  CItem removed = m_items[index];
  std::memmove(static_cast<void*>(m_items + index), m_items + index + 1,
               static_cast<size_t>(m_count - index - 1) * sizeof(CItem));
  --m_count;
  // The last slot is reset without freeing, because its pointers now belong to the slot below it.
  m_items[m_count] = CItem();
  FreeItem(removed);
}

void CKWData::Clear() {
  for (int i = 0; i < m_count; ++i)
    FreeItem(m_items[i]);
  m_count = 0;
  // A grown array is given back, so a list that once held many items does not keep that memory.
  // The new array is allocated before the old one is freed, which lets the list stay usable if
  // that fails.
  if (m_capacity != kInitialCapacity) {
    void* fresh = std::calloc(kInitialCapacity, sizeof(CItem));
    if (!fresh)
      return; // keeps the larger, empty array
    std::free(m_items);
    m_items = static_cast<CItem*>(fresh);
    m_capacity = kInitialCapacity;
  }
}

void CKWData::CopyFrom(const CKWData& other) {
  if (&other == this)
    return;
  // Results of the Add calls below need no check for a full list: this one starts empty and the
  // other holds at most kMaxItems.
  Clear();
  for (int i = 0; i < other.m_count; ++i) {
    const CItem& item = other.m_items[i];
    switch (item.letter) {
    case 'S':
      AddString(item.name, item.value.text.length, item.value.text.bytes);
      break;
    case 'X':
      AddRaw(item.name, item.value.raw.options ? *item.value.raw.options : SharedEmpty(), item.value.raw.length,
             item.value.raw.bytes);
      break;
    case kNested:
      AddNested(item.name, item.value.nested ? *item.value.nested : SharedEmpty());
      break;
    default:
      if (FixedSize(item.letter)) {
        uint32_t w[4];
        std::memcpy(w, item.value.bytes, 16);
        AddItem(item.letter, item.name, w[0], w[1], w[2], w[3]);
      }
    }
  }
}

// Returns null on success or the message of the first error; items read before the error stay in
// the list, and the caller discards them. An item is a letter, a name length byte, the name, a
// 4-byte size and the value. A list ends at a zero letter or at the end of its bytes, and consumed
// tells how many bytes it took, its final zero included.
const char* CKWData::Read(const unsigned char* p, int64_t size, int depth, int64_t& consumed) {
  int64_t remaining = size;
  while (remaining > 0 && *p != 0) {
    if (remaining < 2)
      return "KWData: Bad datasize field!";
    const unsigned char letter = p[0];
    const int nameLength = p[1];
    p += 2;
    remaining -= 2;
    // Covers the name and the 4 size bytes together, so both can be read without another test.
    if (remaining < nameLength + 4)
      return "KWData: Bad datasize field!";
    // The length is a single byte, at most 255, which leaves room for the closing zero.
    char name[256];
    std::memcpy(name, p, static_cast<size_t>(nameLength));
    name[nameLength] = 0;
    const int32_t field = Le32(p + nameLength);
    p += nameLength + 4;
    remaining -= nameLength + 4;
    if (const int fixed = FixedSize(letter)) {
      // The value's own size, whatever the size field says.
      if (remaining < fixed)
        return FixedSizeMessage(letter);
      uint32_t w[4] = {0, 0, 0, 0};
      std::memcpy(w, p, static_cast<size_t>(fixed));
      if (AddItem(letter, name, w[0], w[1], w[2], w[3]) < 0)
        return "KWData: Too many items!";
      p += fixed;
      remaining -= fixed;
    } else if (letter == 'S') {
      if (field < 0 || field > remaining)
        return "KWData: Bad data field (String)!";
      if (!AddString(name, field, reinterpret_cast<const char*>(p)))
        return "KWData: Too many items!";
      p += field;
      remaining -= field;
    } else if (letter == 'X') {
      // The outermost list has depth 0, so 64 levels may lie below it; the limit bounds the
      // recursion that a stream can cause.
      if (depth >= kMaxDepth)
        return "KWData: Bad data field (RawData)!";
      CKWData options;
      int64_t used = 0;
      // The stream does not say how long the options are, so they are read against all the
      // remaining bytes and stop at their own zero.
      if (options.Read(p, remaining, depth + 1, used))
        return "KWData: Bad data field (RawData)!";
      // The raw bytes follow the options list as it lay in the stream.
      const int64_t length = static_cast<int64_t>(field) - used;
      // The size field counts options and raw bytes together: with a field of 4 and an empty
      // options list of 1 byte, 3 raw bytes follow. A field smaller than the options gives a
      // negative length and is refused.
      if (length < 0 || length > remaining - used)
        return "KWData: Bad data field (RawData)!";
      if (!AddRaw(name, options, static_cast<int>(length), p + used))
        return "KWData: Too many items!";
      p += used + length;
      remaining -= used + length;
    } else if (letter == kNested) {
      if (field < 0 || field > remaining || depth >= kMaxDepth)
        return "KWData: Bad data field (KWData)!";
      auto* nested = new CKWData();
      int64_t used = 0;
      // The inner list sees only its own field bytes. A size of 0 gives an empty list, and bytes
      // left over after its final zero are passed by below. Its own message is replaced by the one
      // for the nested list.
      const char* failed = field > 0 ? nested->Read(p, field, depth + 1, used) : nullptr;
      CItem* item = failed ? nullptr : Record(kNested, name);
      if (!item) {
        delete nested;
        return failed ? "KWData: Bad data field (KWData)!" : "KWData: Too many items!";
      }
      item->owned = true;
      item->value.nested = nested;
      p += field;
      remaining -= field;
    } else {
      // Items of other letters are passed over by their size field, which is why that field must
      // be valid here although fixed-size items ignore it.
      if (field < 0 || field > remaining)
        return "KWData: Bad datasize field!";
      p += field;
      remaining -= field;
    }
  }
  if (remaining > 0) // the list's final zero
    --remaining;
  consumed = size - remaining;
  return nullptr;
}

bool CKWData::LoadFromBuffRef(int size, const void* data) {
  Clear();
  const char* failed = nullptr;
  if (size < 1)
    failed = "KWData: Buffer size is (max) 0!";
  else if (!data)
    failed = "KWData: Buffer's data area is empty!";
  int64_t consumed = 0;
  if (!failed)
    failed = Read(static_cast<const unsigned char*>(data), size, 0, consumed);
  if (failed) {
    // Drops the items read before the error, so callers never see part of a stream.
    Clear();
    LogError("kwdata", "ynq::CKWData::LoadFromBuffRef", __LINE__, failed);
    return false;
  }
  return true;
}

void CKWData::LoadFromKWMem(const CKWMem& block) {
  // Read straight into this list: a failed read leaves it empty, as the copy of an empty list would.
  LoadFromBuffRef(block.GetSize(), block.GetPtr());
}

const char* CKWData::GetNameAt(int index) const { return index >= 0 && index < m_count ? m_items[index].name : nullptr; }

bool CKWData::GetBoolAt(int index) const {
  return index >= 0 && index < m_count && m_items[index].letter == 'B' && m_items[index].value.bytes[0] != 0;
}

int CKWData::GetIntAt(int index, int fallback) const {
  if (index < 0 || index >= m_count || m_items[index].letter != 'I')
    return fallback;
  int value;
  // The bytes were stored as they lay in the stream, so the number is read in the host's byte
  // order: 0x80, 2, 0, 0 is 640 on a little-endian machine.
  std::memcpy(&value, m_items[index].value.bytes, 4);
  return value;
}

int64_t CKWData::GetUTCTimeAt(int index) const {
  if (index < 0 || index >= m_count || m_items[index].letter != 'T')
    return 0;
  int64_t value;
  std::memcpy(&value, m_items[index].value.bytes, 8);
  return value;
}

// The pointer leads into the item array, so it holds only until the list is next changed.
const unsigned char* CKWData::GetGuidAt(int index, const unsigned char* fallback) const {
  if (index < 0 || index >= m_count || m_items[index].letter != 'G')
    return fallback;
  return m_items[index].value.bytes;
}

std::string CKWData::GetStringAt(int index) const {
  if (index < 0 || index >= m_count || m_items[index].letter != 'S')
    return "";
  const CItem& item = m_items[index];
  // The text ends at its first zero byte even if more was stored: the 4 bytes a, b, 0, c give
  // "ab".
  const void* zero = std::memchr(item.value.text.bytes, 0, static_cast<size_t>(item.value.text.length));
  const size_t length =
      zero ? static_cast<size_t>(static_cast<const char*>(zero) - item.value.text.bytes) : static_cast<size_t>(item.value.text.length);
  return std::string(item.value.text.bytes, length);
}

void CKWData::GetRawAt(int index, const CKWData*& options, int& length, const unsigned char*& bytes) const {
  if (index < 0 || index >= m_count || m_items[index].letter != 'X') {
    options = &SharedEmpty();
    length = 0;
    bytes = nullptr;
    return;
  }
  const CItem& item = m_items[index];
  options = item.value.raw.options ? item.value.raw.options : &SharedEmpty();
  length = item.value.raw.length;
  bytes = item.value.raw.bytes;
}

const CKWData& CKWData::GetNestedAt(int index) const {
  if (index < 0 || index >= m_count || m_items[index].letter != kNested || !m_items[index].value.nested)
    return SharedEmpty();
  return *m_items[index].value.nested;
}

int64_t CKWData::SerialSize() const {
  int64_t total = 1;
  for (int i = 0; i < m_count; ++i) {
    const CItem& item = m_items[i];
    // Six bytes are the letter, the name length and the size field; the 1 that total starts with
    // is the list's final zero. A list with one Int named Width takes 1 + 6 + 5 + 4 = 16 bytes.
    total += 6 + static_cast<int64_t>(std::strlen(item.name));
    if (const int fixed = FixedSize(item.letter))
      total += fixed;
    else if (item.letter == 'S')
      total += item.value.text.length;
    else if (item.letter == 'X')
      total += (item.value.raw.options ? item.value.raw.options->SerialSize() : 1) + item.value.raw.length;
    else if (item.letter == kNested)
      total += item.value.nested ? item.value.nested->SerialSize() : 1;
  }
  return total;
}

int CKWData::GetSerialSize() const {
  const int64_t size = SerialSize();
  // Summed in 64 bits and held at INT_MAX, so a huge list does not come out as a negative size.
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

const CKWData& CKWData::SharedEmpty() {
  if (sharedEmpty)
    return *sharedEmpty;
  // Used before the library's start-up (static initialisers): a list of its own.
  static const CKWData early;
  return early;
}

void CKWData::SetGrowthStep(int records) { growthStep.store(records > 0 ? records : 0, std::memory_order_relaxed); }

void CKWData::CreateSharedEmpty() {
  if (!sharedEmpty)
    sharedEmpty = new CKWData();
}

// References that SharedEmpty handed out from this list end here; later calls get the static one
// instead.
void CKWData::DestroySharedEmpty() {
  delete sharedEmpty;
  sharedEmpty = nullptr;
}

void FromKWData(CRefData& tree, const CKWData& list) {
  CTokenContainer& table = CTokenContainer::Instance();
  for (int i = 0; i < list.GetCount(); ++i) {
    const CKWData::CItem& item = list.At(i);
    // Tested before the key lookup, so an item that is skipped adds no name to the table.
    if (!KnownLetter(item.letter)) {
      LogError("refdata_helper", "ynq::FromKWData", __LINE__, "unknown type");
      continue;
    }
    const int key = table.FindOrAddToken(item.name);
    if (key == CTokenContainer::kRefused)
      continue; // the table has logged the refusal
    const unsigned char* v = item.value.bytes;
    int32_t i32;
    int64_t i64;
    double f64;
    switch (item.letter) {
    case 'B':
      tree->AddBool(key, v[0] != 0);
      break;
    case 'I':
      std::memcpy(&i32, v, 4);
      tree->AddInt(key, i32);
      break;
    case 'Q':
      std::memcpy(&i64, v, 8);
      tree->AddInt64(key, i64);
      break;
    case 'F':
      std::memcpy(&f64, v, 8);
      tree->AddDouble(key, f64);
      break;
    case 'T':
      std::memcpy(&i64, v, 8);
      tree->AddUTCTime(key, i64);
      break;
    case 'G':
      tree->AddGuid(key, v);
      break;
    case 'S':
      tree->AddStdString(key, list.GetStringAt(i));
      break;
    case 'X': {
      // The tree gets the raw bytes only; the item's options list is not carried over.
      CKWMem block(item.value.raw.length);
      block.CopyFrom(item.value.raw.bytes, item.value.raw.length);
      tree->AddMem(key, block);
      break;
    }
    default: {
      // Only nested lists reach this case, as KnownLetter has turned away the rest. A missing list
      // becomes an empty tree.
      CRefData nested;
      if (item.value.nested)
        FromKWData(nested, *item.value.nested);
      tree->AddRefData(key, nested);
    }
    }
  }
}

CRefData RefDataFromKWData(const CKWData& list) {
  CRefData tree;
  FromKWData(tree, list);
  return tree;
}

} // namespace ynq

/*
 * Keeps typed, keyed items in reference-counted tree bodies and converts such a tree to a byte
 * stream and back. An item holds a fixed-size value inline and anything else in a heap payload it
 * owns, whose C++ type follows from the item's type and, for arrays, its element type. A list in
 * the stream is a run of records (type letter, name length, name, 4-byte payload size, payload)
 * closed by a zero byte. Writing takes two passes, SerialSize to measure and Write to fill, which
 * must agree byte for byte. Reading checks each record against the bytes left and against limits
 * shared by the whole tree.
 */
#include "legacy/lib2x/base/RefData.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

// Indexed by type number, so the order here must follow the type enum. The zero at index 1 is the
// byte that closes a list.
const unsigned char kRefDataLetters[kRefDataTypeCount] = {0xFF, 0x00, 'I', 'Q', 'F', 0x40, 'S', 'G',
                                                          'T',  'B',  'X', '1', '2', 'W',  '*'};

namespace {

unsigned letterTable[256];
// Lets several threads ask for a letter at the same time while the table is filled once.
std::once_flag letterTableOnce;

void BuildLetterTable() {
  // Letters without a type stay rdtUnknown, so Read keeps such an item's key and skips its payload
  // by size.
  for (unsigned& type : letterTable)
    type = rdtUnknown;
  for (int type = 0; type < kRefDataTypeCount; ++type)
    letterTable[kRefDataLetters[type]] = static_cast<unsigned>(type);
}

[[noreturn]] void InvalidRange(int line) { throw CException("Invalid range", "refdata", line); }

// Inline payload sizes of the fixed-size types; 0 for the others.
int FixedSize(unsigned type) {
  switch (type) {
  case rdtInt:
    return 4;
  case rdtInt64:
  case rdtDouble:
  case rdtTime:
    return 8;
  case rdtGuid:
    return 16;
  case rdtBool:
  case rdtInt8:
    return 1;
  case rdtInt16:
    return 2;
  default:
    // Read takes 0 to mean that the size is not fixed and skips its exact-size check.
    return 0;
  }
}

void* CopyPayload(const CRefDataItem& item) {
  if (!item.payload)
    return nullptr;
  switch (item.type) {
  // Only the handle is copied here: the new item refers to the same tree body. CRefDataItem::Clone
  // is the way to a separate one.
  case rdtRefData:
    return new CRefData(*item.RefData());
  case rdtString:
    return new CStr(*item.String());
  case rdtMem:
    return new CKWMem(*item.Mem());
  case rdtWString:
    return new TCArray<unsigned short, 1>(*item.WString());
  case rdtArray:
    if (item.elementType == rdtInt8)
      return new TCArray<signed char, 1>(*item.Int8Array());
    if (item.elementType == rdtInt16)
      return new TCArray<short, 1>(*item.ShortArray());
    // Arrays of other element types carry no payload: Read keeps just their element type, and
    // Clear would not know how to delete one.
    return nullptr;
  default:
    return nullptr;
  }
}

// The names of the keys one write meets, each looked up in the key-name table (under its read
// lock) once per write rather than once per item and pass. Names never move once in the table.
class NameCache {
public:
  struct Name {
    const char* text;
    int length; // cut to 255
  };
  const Name& Get(int key) {
    // Each key has one possible slot, so keys 5 and 69 share slot 5 and the later one replaces the
    // earlier. The unsigned cast keeps a negative key inside the array. A returned reference holds
    // only until another key takes its slot.
    Entry& e = m_entries[static_cast<unsigned>(key) % kSize];
    // Without the used flag, key 0 would match a slot that was never filled.
    if (!e.used || e.key != key) {
      e.used = true;
      e.key = key;
      if (key == kKeyUnnamed) {
        e.name = {"", 0};
      } else {
        CTokenContainer& table = CTokenContainer::Instance();
        const int length = table.GetTokenLength(key);
        // The stream stores a name's length in one byte, so longer names are cut.
        e.name = {table.GetTokenName(key), length > 255 ? 255 : length};
      }
    }
    return e.name;
  }

private:
  static constexpr unsigned kSize = 64;
  struct Entry {
    bool used = false;
    int key = 0;
    Name name{"", 0};
  };
  Entry m_entries[kSize];
};

// Written byte by byte, so the field needs no alignment and has the same order on any host.
void PutLe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Declared ahead because PayloadSize and SerialSize call each other for nested trees.
int64_t SerialSize(const CRefDataObj& body, int depth, NameCache& names);

// Each case must give exactly the number of bytes Write produces for it, as the output buffer is
// allocated from this sum.
int64_t PayloadSize(const CRefDataItem& item, int depth, NameCache& names) {
  switch (item.type) {
  case rdtString:
    return item.String() ? item.String()->length() : 0;
  case rdtWString:
    return item.WString() ? 2 * static_cast<int64_t>(item.WString()->GetSize()) : 0;
  case rdtRefData:
    // A missing tree still takes one byte, the zero that closes an empty list.
    return item.RefData() ? SerialSize(**item.RefData(), depth + 1, names) : 1;
  case rdtMem:
    // The extra byte is the empty options list Write puts before the raw bytes.
    return 1 + (item.Mem() ? item.Mem()->GetSize() : 0);
  case rdtArray:
    // The extra byte here is the element type's letter, which is written even when there are no
    // elements.
    if (item.elementType == rdtInt8 && item.payload)
      return 1 + static_cast<int64_t>(item.Int8Array()->GetSize());
    if (item.elementType == rdtInt16 && item.payload)
      return 1 + 2 * static_cast<int64_t>(item.ShortArray()->GetSize());
    return 1;
  default:
    return FixedSize(item.type);
  }
}

int64_t SerialSize(const CRefDataObj& body, int depth, NameCache& names) {
  // A deeper tree (or one that holds itself) is refused: no reader takes it back.
  if (depth > kRefDataMaxDepth)
    InvalidRange(__LINE__);
  // Starts at 1 for the closing zero. Each record adds 6 bytes for letter, name length and size
  // field: one int named "ab" gives 1 + 6 + 2 + 4 = 13. The 64-bit sum lets CheckedSerialSize see
  // a total beyond INT_MAX.
  int64_t total = 1;
  for (int i = 0; i < body.Count(); ++i) {
    const CRefDataItem& item = body.At(i);
    total += 6 + names.Get(item.key).length + PayloadSize(item, depth, names);
  }
  return total;
}

// Does no bounds checks, so out must have room for the full SerialSize. An int 5 named "ab" goes
// out on a little-endian host as I, 2, a, b, 4 0 0 0, 5 0 0 0 and the closing 0: 13 bytes.
unsigned char* Write(const CRefDataObj& body, unsigned char* out, int depth, NameCache& names) {
  if (depth > kRefDataMaxDepth)
    InvalidRange(__LINE__);
  for (int i = 0; i < body.Count(); ++i) {
    const CRefDataItem& item = body.At(i);
    // Type 1's letter is the list's end: it goes out as an unknown item, as type 0 does.
    *out++ = item.type < kRefDataTypeCount && item.type != rdtEnd ? kRefDataLetters[item.type] : 0xFF;
    // Used up before the recursion below, which may give this cache slot to another key.
    const NameCache::Name& name = names.Get(item.key);
    *out++ = static_cast<unsigned char>(name.length);
    if (name.length > 0)
      std::memcpy(out, name.text, static_cast<size_t>(name.length));
    out += name.length;
    // Room for the size is left open and filled in after the payload, whose length is known only
    // once nested trees are written.
    unsigned char* sizeField = out;
    out += 4;
    unsigned char* const payload = out;
    switch (item.type) {
    case rdtRefData:
      if (item.RefData())
        out = Write(**item.RefData(), out, depth + 1, names);
      else
        *out++ = 0;
      break;
    case rdtString:
      if (item.String() && item.String()->length() > 0) {
        std::memcpy(out, item.String()->c_str(), static_cast<size_t>(item.String()->length()));
        out += item.String()->length();
      }
      break;
    case rdtBool:
      *out++ = item.value[0] != 0 ? 1 : 0;
      break;
    case rdtMem:
      *out++ = 0; // an empty options list
      if (item.Mem() && item.Mem()->GetSize() > 0) {
        std::memcpy(out, item.Mem()->GetPtr(), static_cast<size_t>(item.Mem()->GetSize()));
        out += item.Mem()->GetSize();
      }
      break;
    case rdtWString:
      // Low byte first: the unit 0x1234 goes out as 34 12.
      if (item.WString())
        for (int k = 0; k < item.WString()->GetSize(); ++k) {
          const unsigned short unit = (*item.WString())[k];
          *out++ = static_cast<unsigned char>(unit);
          *out++ = static_cast<unsigned char>(unit >> 8);
        }
      break;
    case rdtArray:
      *out++ = item.elementType >= 0 && item.elementType < kRefDataTypeCount ? kRefDataLetters[item.elementType] : 0xFF;
      if (item.elementType == rdtInt8 && item.payload) {
        const auto& elements = *item.Int8Array();
        for (int k = 0; k < elements.GetSize(); ++k)
          *out++ = static_cast<unsigned char>(elements[k]);
      } else if (item.elementType == rdtInt16 && item.payload) {
        const auto& elements = *item.ShortArray();
        for (int k = 0; k < elements.GetSize(); ++k) {
          *out++ = static_cast<unsigned char>(elements[k]);
          *out++ = static_cast<unsigned char>(static_cast<unsigned short>(elements[k]) >> 8);
        }
      }
      break;
    default: {
      // Copies the inline value in the host's byte order; an unknown item has size 0 and writes
      // nothing.
      const int n = FixedSize(item.type);
      std::memcpy(out, item.value, static_cast<size_t>(n));
      out += n;
    }
    }
    // For a nested tree this size includes the closing zero of its own list.
    PutLe32(sizeField, static_cast<uint32_t>(out - payload));
  }
  *out++ = 0;
  return out;
}

// The keys of the names one read meets: the same bytes give the same key, so each distinct name
// is looked up in the key-name table once per read.
class KeyCache {
public:
  int Get(const unsigned char* name, int length) {
    // The hash only picks a slot. Length and bytes are compared as well, so two names that meet in
    // one slot never get each other's key; the later one takes the slot.
    uint32_t hash = 2166136261u;
    for (int i = 0; i < length; ++i)
      hash = (hash ^ name[i]) * 16777619u;
    Entry& e = m_entries[hash % kSize];
    if (e.name && e.length == length && std::memcmp(e.name, name, static_cast<size_t>(length)) == 0)
      return e.key;
    const int key = CTokenContainer::Instance().FindOrAddToken(reinterpret_cast<const char*>(name), length);
    // A refused name is not stored; Read gives up on it anyway.
    if (key != CTokenContainer::kRefused)
      e = Entry{name, length, key};
    return key;
  }

private:
  static constexpr unsigned kSize = 64;
  struct Entry {
    const unsigned char* name = nullptr; // in the stream, which outlives the read
    int length = 0;
    int key = 0;
  };
  Entry m_entries[kSize];
};

// What one read has built so far, against its limits.
struct ReadMeter {
  KeyCache keys;
  int64_t items = 0;
  int64_t bytes = 0;
  bool Spend(int64_t held) {
    ++items;
    bytes += held;
    return items <= kRefDataMaxItems && bytes <= kRefDataMaxHeldBytes;
  }
};

int32_t Le32(const unsigned char* p) {
  // The bytes are widened to unsigned first, because shifting a value of 0x80 or more by 24 would
  // overflow an int. FF FF FF FF comes out as -1, which Read refuses.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Reads one list from [p, end); the position after its final zero, or null when the list does
// not hold as written.
const unsigned char* Read(CRefDataObj& body, const unsigned char* p, const unsigned char* end, int depth,
                          ReadMeter& meter) {
  for (;;) {
    if (p >= end)
      return nullptr; // no final zero
    const unsigned char letter = *p;
    if (letter == 0)
      return p + 1;
    // Six bytes are the shortest record: letter, name length and size field with an empty name and
    // no payload.
    if (end - p < 6)
      return nullptr;
    const int nameLength = p[1];
    // Checked again with the real name length before the size field behind the name is touched.
    if (end - p < 6 + nameLength)
      return nullptr;
    const unsigned char* name = p + 2;
    const int32_t size = Le32(name + nameLength);
    const unsigned char* payload = name + nameLength + 4;
    // Compared with the distance to the end rather than by adding size to the pointer, which could
    // run past the buffer.
    if (size < 0 || size > end - payload)
      return nullptr;
    const unsigned type = LetterToRefDataType(letter);
    const int fixed = FixedSize(type);
    if (fixed && size != fixed)
      return nullptr;
    if ((type == rdtString || type == rdtWString || type == rdtArray) && size > kRefDataMaxTextSize)
      return nullptr;
    // Both types hold a list of their own, read one level deeper. Stopping here bounds the
    // recursion at the same depth SerialSize and Write accept.
    if ((type == rdtRefData || type == rdtMem) && depth >= kRefDataMaxDepth)
      return nullptr;
    // A nested tree is charged a flat amount, since even an empty body reserves item slots; its
    // own items are charged as they are read. Other types are charged their payload size.
    const int64_t held = static_cast<int64_t>(sizeof(CRefDataItem)) + nameLength +
                         (type == rdtRefData ? static_cast<int64_t>(sizeof(CRefDataObj) + 32 * sizeof(CRefDataItem)) : size);
    // Comes before any payload is allocated, so a stream over the limit is stopped before it costs
    // the memory.
    if (!meter.Spend(held))
      return nullptr;

    CRefDataItem item;
    item.key = nameLength == 0 ? kKeyUnnamed : meter.keys.Get(name, nameLength);
    if (item.key == CTokenContainer::kRefused)
      return nullptr;
    // Set before a payload is attached, because Clear picks the type to delete from it.
    item.type = type;
    switch (type) {
    case rdtRefData: {
      CRefData nested;
      // The nested list is confined to its own payload, so it cannot read into the records after
      // it.
      if (!Read(*nested, payload, payload + size, depth + 1, meter))
        return nullptr;
      item.payload = new CRefData(nested);
      break;
    }
    case rdtString: {
      auto* text = new CStr();
      item.payload = text;
      text->SetLength(size);
      if (size > 0)
        std::memcpy(text->data(), payload, static_cast<size_t>(size));
      break;
    }
    case rdtMem: {
      CRefData options; // read and dropped
      const unsigned char* raw = Read(*options, payload, payload + size, depth + 1, meter);
      if (!raw)
        return nullptr;
      // The raw bytes start after the options list. A payload of 00 AA BB has an empty list, so
      // rawSize is 2.
      const int rawSize = static_cast<int>(payload + size - raw);
      auto* block = new CKWMem(rawSize);
      item.payload = block;
      block->CopyFrom(raw, rawSize);
      break;
    }
    case rdtWString: {
      auto* units = new TCArray<unsigned short, 1>();
      item.payload = units;
      // An odd size rounds up: 3 bytes give 2 units, the last with a high byte of 0.
      units->SetSize((size + 1) / 2);
      for (int k = 0; k < units->GetSize(); ++k)
        (*units)[k] = static_cast<unsigned short>(payload[2 * k] | (2 * k + 1 < size ? payload[2 * k + 1] << 8 : 0));
      break;
    }
    case rdtArray: {
      if (size < 1)
        return nullptr; // no element letter
      // Like type, this has to be in place before the payload, as Clear chooses the array type by
      // it.
      item.elementType = static_cast<int>(LetterToRefDataType(payload[0]));
      const unsigned char* elements = payload + 1;
      const int bytes = size - 1;
      if (item.elementType == rdtInt8) {
        auto* array = new TCArray<signed char, 1>();
        item.payload = array;
        array->SetSize(bytes);
        for (int k = 0; k < bytes; ++k)
          (*array)[k] = static_cast<signed char>(elements[k]);
      } else if (item.elementType == rdtInt16) {
        auto* array = new TCArray<short, 1>();
        item.payload = array;
        // size counts the element letter, so size / 2 rounds the element bytes up to whole shorts:
        // 4 bytes (size 5) and 3 bytes (size 4) both give 2.
        array->SetSize(size / 2);
        for (int k = 0; k < array->GetSize(); ++k)
          (*array)[k] = static_cast<short>(elements[2 * k] | (2 * k + 1 < bytes ? elements[2 * k + 1] << 8 : 0));
      }
      break;
    }
    case rdtUnknown:
      break; // keeps its key, no value
    default:
      // The check on fixed above guarantees that exactly this many payload bytes are present.
      std::memcpy(item.value, payload, static_cast<size_t>(fixed));
      break;
    }
    body.AppendItem(item);
    // Moves on by the stated size, whatever part of the payload was used.
    p = payload + size;
  }
}

} // namespace

void InitRefDataLetterTable() { std::call_once(letterTableOnce, BuildLetterTable); }

// Makes sure the table is built on each call, so callers need no set-up step.
unsigned LetterToRefDataType(unsigned char letter) {
  InitRefDataLetterTable();
  return letterTable[letter];
}

// Items.

CRefDataItem& CRefDataItem::operator=(const CRefDataItem& other) {
  if (this == &other)
    return *this;
  // Made before the old payload goes: other may live inside it.
  void* copy = CopyPayload(other);
  const unsigned type_ = other.type;
  const int element = other.elementType;
  const int key_ = other.key;
  unsigned char inline_[16];
  std::memcpy(inline_, other.value, sizeof inline_);
  Clear();
  payload = copy;
  std::memcpy(value, inline_, sizeof value);
  type = type_;
  elementType = element;
  key = key_;
  return *this;
}

// Hands the payload over without copying it.
CRefDataItem& CRefDataItem::operator=(CRefDataItem&& other) noexcept {
  if (this == &other)
    return *this;
  void* taken = other.payload;
  // Everything is taken out of other before Clear, which may destroy it if it lives inside this
  // item's old payload. Nulling its pointer keeps the payload from being deleted along with it.
  other.payload = nullptr;
  unsigned char inline_[16];
  std::memcpy(inline_, other.value, sizeof inline_);
  const unsigned type_ = other.type;
  const int element = other.elementType;
  const int key_ = other.key;
  Clear();
  payload = taken;
  std::memcpy(value, inline_, sizeof value);
  type = type_;
  elementType = element;
  key = key_;
  return *this;
}

// Gives a copy that shares no tree body: trees and memory blocks are cloned, while the other types
// go through plain assignment, which already duplicates their payload.
CRefDataItem CRefDataItem::Clone() const {
  CRefDataItem copy;
  if (type == rdtRefData && RefData()) {
    copy.payload = new CRefData((*RefData())->Clone());
  } else if (type == rdtMem && Mem()) {
    copy.payload = new CKWMem(Mem()->Clone());
  } else {
    copy = *this;
    return copy;
  }
  copy.type = type;
  copy.elementType = elementType;
  copy.key = key;
  std::memcpy(copy.value, value, sizeof value);
  return copy;
}

// Frees the payload only; type, key and inline value stay as they were. The type and element type
// must still be those the payload was created with.
void CRefDataItem::Clear() {
  if (!payload)
    return;
  switch (type) {
  case rdtRefData:
    delete RefData();
    break;
  case rdtString:
    delete String();
    break;
  case rdtMem:
    delete Mem();
    break;
  case rdtWString:
    delete WString();
    break;
  case rdtArray:
    if (elementType == rdtInt8)
      delete Int8Array();
    else if (elementType == rdtInt16)
      delete ShortArray();
    break;
  default:
    break;
  }
  payload = nullptr;
}

// Body.

CRefDataObj::CRefDataObj() {
  items.Reserve(10);
  items.Reserve(20);
}

CRefDataObj::~CRefDataObj() = default;

void CRefDataObj::Clear() {
  for (int i = 0; i < Count(); ++i)
    items[i].Clear();
  items.SetSize(0);
}

// Moves from the caller's item, which is left without a payload. The returned reference holds only
// until the list changes, since growing may move the items.
CRefDataItem& CRefDataObj::AppendItem(CRefDataItem& item) {
  const int count = Count();
  if (count == items.GetCapacity())
    items.Reserve((count * 3 + 3) / 2);
  items.SetSize(count + 1);
  items[count] = std::move(item);
  return items[count];
}

CRefData CRefDataObj::Clone() const {
  CRefData copy;
  for (int i = 0; i < Count(); ++i) {
    CRefDataItem item = At(i).Clone();
    copy->AppendItem(item);
  }
  return copy;
}

void CRefDataObj::CopyFrom(const CRefDataObj& other) {
  // Copied first: other may be this body or lie inside it.
  const CRefData copy = other.Clone();
  Clear();
  for (int i = 0; i < copy->Count(); ++i)
    AppendItem(copy->At(i));
}

CRefData CRefDataObj::AppendItems(const CRefDataObj& other) {
  // The count is fixed beforehand, so appending a body to itself ends after the original items.
  const int n = other.Count();
  for (int i = 0; i < n; ++i) {
    // A local copy, because AppendItem moves from its argument and may relocate the list other
    // refers to.
    CRefDataItem item = other.At(i);
    AppendItem(item);
  }
  return CRefData(this, CRefData::Shared{});
}

void CRefDataObj::RemoveAt(int index) {
  if (index < 0 || index >= Count())
    InvalidRange(__LINE__);
  // Later items move down one place, so their indexes change and pointers from Find no longer mean
  // the same item.
  for (int i = index; i + 1 < Count(); ++i)
    items[i] = std::move(items[i + 1]);
  items[Count() - 1].Clear();
  items.SetSize(Count() - 1);
}

bool CRefDataObj::HasKey(int key) const { return Find(key) != nullptr; }

CStr CRefDataObj::GetItemName(int index) const { return CStr(CTokenContainer::Instance().GetTokenName(At(index).key)); }

// A linear search in which the first match wins. The Add methods do not check for duplicates, so
// later items with the same key are reached only by index.
CRefDataItem* CRefDataObj::Find(int key) {
  for (int i = 0; i < Count(); ++i)
    if (items[i].key == key)
      return &items[i];
  return nullptr;
}

const CRefDataItem* CRefDataObj::Find(int key) const { return const_cast<CRefDataObj*>(this)->Find(key); }

// A bad index and a type mismatch both give null, so the callers treat them alike.
const CRefDataItem* CRefDataObj::ItemAt(int index, unsigned type) const {
  if (index < 0 || index >= Count() || At(index).type != type)
    return nullptr;
  return &At(index);
}

namespace {

// The value must fit the item's 16 inline bytes; a GUID fills them completely.
CRefDataItem Scalar(int key, unsigned type, const void* value, int size) {
  CRefDataItem item;
  item.key = key;
  item.type = type;
  std::memcpy(item.value, value, static_cast<size_t>(size));
  return item;
}

// The item takes over the payload, which must be a heap object of the class Clear deletes for this
// type.
CRefDataItem Payload(int key, unsigned type, void* payload) {
  CRefDataItem item;
  item.key = key;
  item.type = type;
  item.payload = payload;
  return item;
}

CRefDataItem Bool(int key, bool value) {
  const unsigned char byte = value ? 1 : 0;
  return Scalar(key, rdtBool, &byte, 1);
}

} // namespace

// Append family.

void CRefDataObj::AddBool(int key, bool value) {
  CRefDataItem item = Bool(key, value);
  AppendItem(item);
}

void CRefDataObj::AddInt(int key, int value) {
  CRefDataItem item = Scalar(key, rdtInt, &value, 4);
  AppendItem(item);
}

void CRefDataObj::AddInt64(int key, int64_t value) {
  CRefDataItem item = Scalar(key, rdtInt64, &value, 8);
  AppendItem(item);
}

void CRefDataObj::AddDouble(int key, double value) {
  CRefDataItem item = Scalar(key, rdtDouble, &value, 8);
  AppendItem(item);
}

void CRefDataObj::AddUTCTime(int key, int64_t value) {
  CRefDataItem item = Scalar(key, rdtTime, &value, 8);
  AppendItem(item);
}

void CRefDataObj::AddGuid(int key, const unsigned char* guid16) {
  CRefDataItem item = Scalar(key, rdtGuid, guid16, 16);
  AppendItem(item);
}

void CRefDataObj::AddInt8(int key, signed char value) {
  CRefDataItem item = Scalar(key, rdtInt8, &value, 1);
  AppendItem(item);
}

void CRefDataObj::AddInt16(int key, short value) {
  CRefDataItem item = Scalar(key, rdtInt16, &value, 2);
  AppendItem(item);
}

void CRefDataObj::AddString(int key, const char* text) {
  // A null text is stored as an empty string.
  CRefDataItem item = Payload(key, rdtString, new CStr(text ? text : ""));
  AppendItem(item);
}

void CRefDataObj::AddStringCStr(int key, const CStr& text) {
  CRefDataItem item = Payload(key, rdtString, new CStr(text));
  AppendItem(item);
}

void CRefDataObj::AddStdString(int key, const std::string& text) {
  CRefDataItem item = Payload(key, rdtString, new CStr(text));
  AppendItem(item);
}

CKWMem CRefDataObj::AddMem(int key, const CKWMem& block) {
  CRefDataItem item = Payload(key, rdtMem, new CKWMem(block));
  return *AppendItem(item).Mem();
}

// The stored handle refers to the same body as tree, so later changes through either one show in
// both. Adding a body to itself is possible here, but SerialSize then refuses the tree.
CRefData CRefDataObj::AddRefData(int key, const CRefData& tree) {
  CRefDataItem item = Payload(key, rdtRefData, new CRefData(tree));
  return *AppendItem(item).RefData();
}

CRefData CRefDataObj::AppendRefData(const CRefData& tree) { return AddRefData(kKeyUnnamed, tree); }

void CRefDataObj::AddShortArray(int key, const TCArray<short, 1>& elements) {
  CRefDataItem item = Payload(key, rdtArray, new TCArray<short, 1>(elements));
  // Needed for the payload to be written, copied and freed as an array of shorts.
  item.elementType = rdtInt16;
  AppendItem(item);
}

void CRefDataObj::AddPath(const TCArray<signed char, 1>& elements) {
  CRefDataItem item = Payload(kKeyPath, rdtArray, new TCArray<signed char, 1>(elements));
  item.elementType = rdtInt8;
  AppendItem(item);
}

void CRefDataObj::AddWString(int key, const TCArray<unsigned short, 1>& units) {
  CRefDataItem item = Payload(key, rdtWString, new TCArray<unsigned short, 1>(units));
  AppendItem(item);
}

// Set family.

namespace {

// Returns true when an existing item was replaced and false when a new one was appended. The whole
// item is replaced, type included, so SetInt on a key that held a string leaves an int.
bool Set(CRefDataObj& body, CRefDataItem* found, CRefDataItem& item) {
  if (found) {
    item.key = found->key;
    *found = std::move(item);
    return true;
  }
  body.AppendItem(item);
  return false;
}

} // namespace

bool CRefDataObj::SetBool(int key, bool value) {
  CRefDataItem item = Bool(key, value);
  return Set(*this, Find(key), item);
}

bool CRefDataObj::SetInt(int key, int value) {
  CRefDataItem item = Scalar(key, rdtInt, &value, 4);
  return Set(*this, Find(key), item);
}

bool CRefDataObj::SetInt64(int key, int64_t value) {
  CRefDataItem item = Scalar(key, rdtInt64, &value, 8);
  return Set(*this, Find(key), item);
}

bool CRefDataObj::SetDouble(int key, double value) {
  CRefDataItem item = Scalar(key, rdtDouble, &value, 8);
  return Set(*this, Find(key), item);
}

bool CRefDataObj::SetString(int key, const char* text) {
  CRefDataItem item = Payload(key, rdtString, new CStr(text ? text : ""));
  return Set(*this, Find(key), item);
}

bool CRefDataObj::SetStringCStr(int key, const CStr& text) {
  CRefDataItem item = Payload(key, rdtString, new CStr(text));
  return Set(*this, Find(key), item);
}

bool CRefDataObj::SetMem(int key, const CKWMem& block) {
  CRefDataItem item = Payload(key, rdtMem, new CKWMem(block));
  return Set(*this, Find(key), item);
}

bool CRefDataObj::SetRefData(int key, const CRefData& tree) {
  CRefDataItem* found = Find(key);
  // Replacing stores a separate copy, while appending shares the caller's body; later changes to
  // tree reach this body only in the second case. The copy is made before the old item goes, so
  // tree may lie inside it.
  CRefDataItem item = Payload(key, rdtRefData, new CRefData(found ? tree->Clone() : tree));
  return Set(*this, found, item);
}

bool CRefDataObj::SetTimestampMs(int64_t ms) {
  CRefDataItem item = Scalar(kKeyTimestampMs, rdtTime, &ms, 8);
  return Set(*this, Find(kKeyTimestampMs), item);
}

// Get by key.

bool CRefDataObj::GetBool(int key, bool fallback) const {
  const CRefDataItem* item = Find(key);
  // As in the other getters, a different type counts as missing: nothing is converted, so GetInt
  // on a 64-bit item gives the fallback.
  return item && item->type == rdtBool ? item->value[0] != 0 : fallback;
}

int CRefDataObj::GetInt(int key, int fallback) const {
  const CRefDataItem* item = Find(key);
  if (!item || item->type != rdtInt)
    return fallback;
  int value;
  // The inline value is a plain byte array, so it is copied out rather than read through a cast
  // pointer.
  std::memcpy(&value, item->value, 4);
  return value;
}

double CRefDataObj::GetDouble(int key, double fallback) const {
  const CRefDataItem* item = Find(key);
  if (!item || item->type != rdtDouble)
    return fallback;
  double value;
  std::memcpy(&value, item->value, 8);
  return value;
}

bool CRefDataObj::GetInt64(int key, int64_t& out, int64_t fallback) const {
  const CRefDataItem* item = Find(key);
  if (!item || item->type != rdtInt64) {
    out = fallback;
    return false;
  }
  std::memcpy(&out, item->value, 8);
  return true;
}

bool CRefDataObj::GetFloat(int key, float& out, float fallback) const {
  const CRefDataItem* item = Find(key);
  // Reads an item stored as a double and narrows it to float.
  if (!item || item->type != rdtDouble) {
    out = fallback;
    return false;
  }
  double value;
  std::memcpy(&value, item->value, 8);
  out = static_cast<float>(value);
  return true;
}

CStr CRefDataObj::GetString(int key, const char* fallback) const {
  const CRefDataItem* item = Find(key);
  if (item && item->type == rdtString && item->String())
    return *item->String();
  return CStr(fallback ? fallback : "");
}

CKWMem CRefDataObj::GetMem(int key) const {
  const CRefDataItem* item = Find(key);
  return item && item->type == rdtMem && item->Mem() ? *item->Mem() : CKWMem();
}

bool CRefDataObj::FindRefData(int key, CRefData& out) const {
  const CRefDataItem* item = Find(key);
  if (item && item->type == rdtRefData && item->RefData()) {
    out = *item->RefData();
    return true;
  }
  // On a miss out becomes a new empty tree, so the caller never keeps an earlier one by mistake.
  out = CRefData();
  return false;
}

// The empty tree returned on a miss is not attached to this body, so what is put into it is not
// stored here; GetOrAddRefData attaches it.
CRefData CRefDataObj::GetRefData(int key) const {
  CRefData out;
  FindRefData(key, out);
  return out;
}

CRefData CRefDataObj::GetOrAddRefData(int key) {
  CRefData out;
  if (!FindRefData(key, out))
    AddRefData(key, out);
  return out;
}

CStr CRefDataObj::GetDetectorClass() const { return GetString(kKeyDetectorClass, ""); }

// Get by index.

CRefData CRefDataObj::GetRefDataAt(int index) const {
  const CRefDataItem* item = ItemAt(index, rdtRefData);
  return item && item->RefData() ? *item->RefData() : CRefData();
}

bool CRefDataObj::GetStringAt(int index, CStr& out, const char* fallback) const {
  const CRefDataItem* item = ItemAt(index, rdtString);
  if (item && item->String()) {
    out = *item->String();
    return true;
  }
  out = fallback ? fallback : "";
  return false;
}

bool CRefDataObj::GetGuidAt(int index, unsigned char* out16) const {
  const CRefDataItem* item = ItemAt(index, rdtGuid);
  if (item)
    std::memcpy(out16, item->value, 16);
  else
    std::memset(out16, 0, 16);
  return item != nullptr;
}

bool CRefDataObj::GetMemAt(int index, CKWMem& out) const {
  const CRefDataItem* item = ItemAt(index, rdtMem);
  if (item && item->Mem()) {
    out = *item->Mem();
    return true;
  }
  out.Reset();
  return false;
}

bool CRefDataObj::GetShortArrayAt(int index, TCArray<short, 1>& out) const {
  const CRefDataItem* item = ItemAt(index, rdtArray);
  if (item && item->elementType == rdtInt16 && item->payload) {
    out = *item->ShortArray();
    return true;
  }
  out.SetSize(0);
  return false;
}

// Looks only at the item at index 0 and gives an empty array when that is not an array of shorts.
TCArray<short, 1> CRefDataObj::GetShortArray() const {
  TCArray<short, 1> out;
  GetShortArrayAt(0, out);
  return out;
}

// Stream.

namespace {

int CheckedSerialSize(const CRefDataObj& body, NameCache& names) {
  const int64_t size = SerialSize(body, 0, names);
  // Block sizes are ints, so a larger total is refused before the cast could cut it.
  if (size > INT_MAX)
    InvalidRange(__LINE__);
  return static_cast<int>(size);
}

} // namespace

int CRefDataObj::GetSerialSize() const {
  NameCache names;
  return CheckedSerialSize(*this, names);
}

// The caller provides at least GetSerialSize bytes; the result points just past the closing zero.
unsigned char* CRefDataObj::WriteTo(unsigned char* out) const {
  NameCache names;
  return Write(*this, out, 0, names);
}

CKWMem CRefDataObj::ToKWMem() const {
  // One cache serves both passes, which saves the second round of name lookups.
  NameCache names;
  CKWMem block(CheckedSerialSize(*this, names));
  Write(*this, block.GetPtr(), 0, names);
  return block;
}

// Replaces the content and returns the position after the list's closing zero, which may lie
// before in + size. The old content is dropped first, so a failed load leaves an empty body, not
// the earlier one. A null or empty input is refused like a malformed one.
const unsigned char* CRefDataObj::LoadFromBuffer(const unsigned char* in, int64_t size) {
  Clear();
  ReadMeter meter;
  const unsigned char* end = nullptr;
  try {
    end = in && size > 0 ? Read(*this, in, in + size, 0, meter) : nullptr;
  } catch (...) {
    // Reached when an allocation or a call below Read throws: the items read so far are dropped
    // before the exception goes on.
    Clear();
    throw;
  }
  if (!end) {
    Clear();
    InvalidRange(__LINE__);
  }
  return end;
}

// Handle.

CRefData::CRefData() : TCRefPtr<CRefDataObj>(new CRefDataObj()) {}

CRefData::CRefData(const CKWMem& block) : CRefData() {
  // A block without a buffer gives an empty tree, while one whose buffer holds no valid list
  // throws.
  if (block.HasBuffer())
    get()->LoadFromBuffer(block.GetPtr(), block.GetSize());
}

CRefData::~CRefData() = default;

} // namespace ynq

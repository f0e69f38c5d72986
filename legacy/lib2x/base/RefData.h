// The 2.x property tree: typed, ordered items keyed by token ids of the key-name table, nested
// trees shared by reference, travelling across the exports as a memory block holding the
// data-tree stream. CRefData is a handle on a reference-counted body CRefDataObj.
#pragma once

#include <cstdint>
#include <string>

#include "legacy/lib2x/base/Array.h"
#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/base/RefCounter.h"
#include "legacy/lib2x/base/Str.h"

namespace ynq {

// Item types; the stream letter of each is kRefDataLetters[type].
enum TRefDataType : unsigned {
  rdtUnknown = 0, // read with a letter the tree does not know; written back as 0xFF, size 0
  rdtEnd = 1,
  rdtInt = 2,
  rdtInt64 = 3,
  rdtDouble = 4,
  rdtRefData = 5,
  rdtString = 6,
  rdtGuid = 7,
  rdtTime = 8,
  rdtBool = 9,
  rdtMem = 10,
  rdtInt8 = 11,
  rdtInt16 = 12,
  rdtWString = 13,
  rdtArray = 14,
};
inline constexpr int kRefDataTypeCount = 15;
extern const unsigned char kRefDataLetters[kRefDataTypeCount];
// The letter-to-type table: built at library load (and on first use).
void InitRefDataLetterTable();
unsigned LetterToRefDataType(unsigned char letter);

// Keys the tree fixes.
inline constexpr int kKeyUnnamed = -2;
inline constexpr int kKeyDetectorClass = 104;
inline constexpr int kKeyPath = 427;
inline constexpr int kKeyTimestampMs = 572;

// What one stream read may hold, as the current library's reader takes it: nesting depth, the
// size of a text or array, and the items and bytes built over all levels.
inline constexpr int kRefDataMaxDepth = 64;
inline constexpr int64_t kRefDataMaxTextSize = 16777216;
inline constexpr int64_t kRefDataMaxItems = int64_t(1) << 20;
inline constexpr int64_t kRefDataMaxHeldBytes = int64_t(128) << 20;

class CRefData;
class CRefDataObj;

class CRefDataItem {
public:
  CRefDataItem() = default;
  CRefDataItem(const CRefDataItem& other) { *this = other; }
  // Scalars, texts and arrays copied; nested bodies and raw buffers shared.
  CRefDataItem& operator=(const CRefDataItem& other);
  // Takes the other's payload (the other is left without one); used where items only move.
  CRefDataItem& operator=(CRefDataItem&& other) noexcept;
  ~CRefDataItem() { Clear(); }

  // A deep copy: nested bodies cloned, raw bytes copied into a new buffer.
  CRefDataItem Clone() const;
  // Releases the payload.
  void Clear();

  int key = kKeyUnnamed;
  unsigned type = rdtUnknown;
  int elementType = rdtInt16;
  void* payload = nullptr;
  unsigned char value[16] = {};

  CRefData* RefData() const { return static_cast<CRefData*>(payload); }
  CStr* String() const { return static_cast<CStr*>(payload); }
  CKWMem* Mem() const { return static_cast<CKWMem*>(payload); }
  TCArray<unsigned short, 1>* WString() const { return static_cast<TCArray<unsigned short, 1>*>(payload); }
  TCArray<signed char, 1>* Int8Array() const { return static_cast<TCArray<signed char, 1>*>(payload); }
  TCArray<short, 1>* ShortArray() const { return static_cast<TCArray<short, 1>*>(payload); }
};

class CRefDataObj : public CRefCounter {
public:
  CRefDataObj();
  ~CRefDataObj() override;
  CRefDataObj(const CRefDataObj&) = delete;
  CRefDataObj& operator=(const CRefDataObj&) = delete;

  TCArray<CRefDataItem, 1> items;
  int Count() const { return items.GetSize(); }
  CRefDataItem& At(int index) { return items[index]; }
  const CRefDataItem& At(int index) const { return items[index]; }
  // Every item released; the capacity stays.
  void Clear();

  CRefData Clone() const;
  void CopyFrom(const CRefDataObj& other);
  CRefData AppendItems(const CRefDataObj& other);
  // An index outside the items raises "Invalid range".
  void RemoveAt(int index);
  bool HasKey(int key) const;
  CStr GetItemName(int index) const;

  // Append family: one more item, the key not looked for.
  void AddBool(int key, bool value);
  void AddInt(int key, int value);
  void AddInt64(int key, int64_t value);
  void AddDouble(int key, double value);
  void AddFloat(int key, float value) { AddDouble(key, value); }
  void AddUTCTime(int key, int64_t value);
  void AddGuid(int key, const unsigned char* guid16);
  void AddString(int key, const char* text);
  void AddStringCStr(int key, const CStr& text);
  void AddStdString(int key, const std::string& text);
  CKWMem AddMem(int key, const CKWMem& block);
  CRefData AddRefData(int key, const CRefData& tree);
  CRefData AppendRefData(const CRefData& tree);
  void AddShortArray(int key, const TCArray<short, 1>& elements);
  void AddPath(const TCArray<signed char, 1>& elements);
  // Not among the library's own appenders; for trees a test or host builds.
  void AddInt8(int key, signed char value);
  void AddInt16(int key, short value);
  void AddWString(int key, const TCArray<unsigned short, 1>& units);

  // Set family: the first item of the key takes the new type and value (true), else appended.
  bool SetBool(int key, bool value);
  bool SetInt(int key, int value);
  bool SetInt64(int key, int64_t value);
  bool SetDouble(int key, double value);
  bool SetString(int key, const char* text);
  bool SetStringCStr(int key, const CStr& text);
  bool SetMem(int key, const CKWMem& block);
  // A replaced item receives a deep copy of the tree; an appended one shares it.
  bool SetRefData(int key, const CRefData& tree);
  bool SetTimestampMs(int64_t ms);

  // Get by key: only the first item of the key counts.
  bool GetBool(int key, bool fallback) const;
  int GetInt(int key, int fallback) const;
  double GetDouble(int key, double fallback) const;
  bool GetInt64(int key, int64_t& out, int64_t fallback) const;
  bool GetFloat(int key, float& out, float fallback) const;
  CStr GetString(int key, const char* fallback) const;
  CKWMem GetMem(int key) const;
  bool FindRefData(int key, CRefData& out) const;
  CRefData GetRefData(int key) const;
  CRefData GetOrAddRefData(int key);
  CStr GetDetectorClass() const;

  // Get by index.
  CRefData GetRefDataAt(int index) const;
  bool GetStringAt(int index, CStr& out, const char* fallback) const;
  bool GetGuidAt(int index, unsigned char* out16) const;
  bool GetMemAt(int index, CKWMem& out) const;
  bool GetShortArrayAt(int index, TCArray<short, 1>& out) const;
  TCArray<short, 1> GetShortArray() const;

  // The stream. A tree nested deeper than kRefDataMaxDepth (or holding itself) raises "Invalid
  // range" rather than write what no reader takes.
  int GetSerialSize() const;
  unsigned char* WriteTo(unsigned char* out) const;
  CKWMem ToKWMem() const;
  // Clears the body and reads one stream of at most size bytes; the position after its final
  // zero. A stream that does not hold exactly as written (a size past its end, a fixed size not
  // its type's, no final zero, too deep, past the read's limits, a name the key table refuses)
  // leaves the body empty and raises "Invalid range".
  const unsigned char* LoadFromBuffer(const unsigned char* in, int64_t size);

  // Appends the item, taking its payload; the array grows to (count * 3 + 3) / 2 when full.
  CRefDataItem& AppendItem(CRefDataItem& item);

private:
  CRefDataItem* Find(int key);
  const CRefDataItem* Find(int key) const;
  const CRefDataItem* ItemAt(int index, unsigned type) const;

};

class CRefData : public TCRefPtr<CRefDataObj> {
public:
  // A new empty body.
  CRefData();
  // A body read from the block's view (empty for an empty block); see LoadFromBuffer.
  explicit CRefData(const CKWMem& block);
  CRefData(const CRefData& other) = default;
  CRefData& operator=(const CRefData& other) = default;
  ~CRefData() override;

private:
  friend class CRefDataObj;
  struct Shared {};
  CRefData(CRefDataObj* body, Shared) : TCRefPtr<CRefDataObj>(body) {}
};

} // namespace ynq

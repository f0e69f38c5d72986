#pragma once
// The 1.x typed name/value tree and its serial form: per item the type letter, a signed 8-bit name
// length, the name, a 32-bit little-endian payload size and the payload; each list ends with 0x00.
// The reader is lenient (fixed widths by their width, unknown letters skipped, items before a fault
// kept) but never reads past its input and bounds nesting at 64 levels.
//
// A tree has no lock: one thread at a time uses it. Lookups normalise names in a local buffer, so
// the shared empty tree may be read from many threads.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

class CKWData;

struct TKWDataString {
  int length = 0;
  const char* data = nullptr;
};

struct TKWDataRawData {
  CKWData* options = nullptr;
  int size = 0;
  const void* data = nullptr;
};

struct TKWDataItem {
  char* name;
  char type;
  // Whether the tree frees the value's heap parts with the item.
  bool owned;
  union {
    bool b;
    int32_t i;
    int64_t q;
    double f;
    uint64_t t;
    uint8_t g[16];
    TKWDataString s;
    TKWDataRawData x;
    CKWData* tree;
  } value;
};

// Where SaveToBuffer writes: the used size is set on success.
struct TKWDataBuffer {
  int size = 0;
  int capacity = 0;
  void* data = nullptr;
};

class CKWData {
public:
  static constexpr int kMaxItems = 4194304;
  // Nested trees (and raw data options) deeper than this are refused by the reader.
  static constexpr int kMaxDepth = 64;

  CKWData() = default;
  CKWData(const CKWData& other);
  CKWData& operator=(const CKWData& other);
  ~CKWData();

  void Clear();
  void Assign(const CKWData* source);
  void AppendItems(const CKWData& source);

  int GetCount() const { return static_cast<int>(items_.size()); }
  const char* GetName(int index) const;
  char GetType(int index) const;
  int IndexOf(const char* name) const;

  bool AddBoolean(const char* name, bool value);
  bool AddInteger(const char* name, int32_t value);
  bool AddInt64(const char* name, int64_t value);
  bool AddDouble(const char* name, double value);
  bool AddUTCTime(const char* name, uint64_t value);
  bool AddGUID(const char* name, const uint8_t guid[16]);
  bool AddString(const char* name, const TKWDataString& value);
  bool AddString(const char* name, const char* text);
  bool AddString(const char* name, const std::string& text);
  bool AddRawData(const char* name, const TKWDataRawData& value);
  bool AddKWData(const char* name, const CKWData* tree);
  // The caller keeps the tree alive for as long as the item exists.
  bool AddKWDataRef(const char* name, CKWData* tree);
  // A new empty nested tree, owned by this one, to be filled in place (no copy); null for a full
  // tree. It stays where it is while items are added around it.
  CKWData* AddNewKWData(const char* name);
  CKWData* AppendNewKWData() { return AddNewKWData(""); }

  // List elements (empty names): the new index, or -1 for a full tree.
  int AppendBoolean(bool value);
  int AppendGUID(const uint8_t guid[16]);
  int AppendString(const TKWDataString& value);
  int AppendString(const char* text);
  int AppendString(const std::string& text);
  int AppendKWData(const CKWData* tree);

  bool GetBooleanAt(int index, bool def) const;
  int32_t GetIntegerAt(int index, int32_t def) const;
  int64_t GetInt64At(int index, int64_t def) const;
  double GetDoubleAt(int index, double def) const;
  uint64_t GetUTCTimeAt(int index, uint64_t def) const;
  const uint8_t* GetGUIDAt(int index, const uint8_t* def) const;
  TKWDataString GetStringAt(int index, const TKWDataString& def) const;
  TKWDataRawData GetRawDataAt(int index) const;
  // The nested tree, or the shared empty tree.
  const CKWData& GetKWDataAt(int index) const;

  bool ReadBoolean(const char* name, bool def) const { return GetBooleanAt(IndexOf(name), def); }
  int32_t ReadInteger(const char* name, int32_t def) const { return GetIntegerAt(IndexOf(name), def); }
  int64_t ReadInt64(const char* name, int64_t def) const { return GetInt64At(IndexOf(name), def); }
  double ReadDouble(const char* name, double def) const { return GetDoubleAt(IndexOf(name), def); }
  uint64_t ReadUTCTime(const char* name, uint64_t def) const { return GetUTCTimeAt(IndexOf(name), def); }
  const uint8_t* ReadGUID(const char* name, const uint8_t* def) const { return GetGUIDAt(IndexOf(name), def); }
  TKWDataString ReadString(const char* name, const TKWDataString& def) const { return GetStringAt(IndexOf(name), def); }
  TKWDataRawData ReadRawData(const char* name) const { return GetRawDataAt(IndexOf(name)); }
  const CKWData& ReadKWData(const char* name) const { return GetKWDataAt(IndexOf(name)); }
  std::string ReadStdString(int index, const char* def) const;
  std::string ReadStdString(const char* name, const char* def) const { return ReadStdString(IndexOf(name), def); }

  // Frees the name and closes the gap; the value stays with the caller.
  void RemoveAt(int index);
  void Delete(int index);
  void Delete(const char* name);

  int GetBinarySize() const;
  // False for a null buffer, too small a capacity, or a name of 128 bytes or more anywhere in the tree.
  bool SaveToBuffer(TKWDataBuffer& buffer) const;
  bool LoadFromBuffer(int size, const void* data);
  // Resizes the view to the form's size and copies it in; false (view unchanged) when the form cannot
  // be written or its memory had.
  bool SaveToKWMem(CKWMem& target) const;
  // Keeps what the view's bytes give, whether or not they parse to the end.
  void LoadFromKWMem(const CKWMem& source);
  // Adler-32 of the serial form.
  uint32_t GetChecksum() const;

private:
  bool Add(const char* name, char type, bool owned, const TKWDataItem& value);
  int Append(char type, bool owned, const TKWDataItem& value);
  bool Writable() const;
  uint8_t* Write(uint8_t* out) const;
  // The bytes used of [data, data + size) or -1 for a malformed stream; depth counts nesting.
  bool Parse(const uint8_t* data, size_t size, int depth, size_t* used);
  static void FreeValue(TKWDataItem& item);

  std::vector<TKWDataItem> items_;
  // Normalised name -> first index, built on the first lookup of a large tree and kept while items
  // are only appended. Small trees (the shared empty one among them) are scanned and never index.
  static constexpr size_t kIndexFrom = 32;
  mutable std::unordered_map<std::string, int> index_;
  mutable bool indexed_ = false;
};

// The tree readers return for missing nested items; made at library start, never changed.
const CKWData& EmptyKWData();
void CreateEmptyKWData();
void DeleteEmptyKWData();

// Items "X" and "Y" (I) of an integer point.
template <class Point>
void PointToKWData(CKWData& out, const Point& point) {
  CKWData tree;
  tree.AddInteger("X", point.x);
  tree.AddInteger("Y", point.y);
  out.Assign(&tree);
}

// One unnamed B item per element.
template <class List>
void BoolListToKWData(CKWData& out, const List& values) {
  CKWData tree;
  for (bool value : values)
    tree.AppendBoolean(value);
  out.Assign(&tree);
}

} // namespace NBase

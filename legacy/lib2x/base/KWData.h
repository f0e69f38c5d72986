// A second, checked reader of the data-tree stream: a flat list of named items with range tests
// and error messages, turned into a property tree by FromKWData (the road of codec
// configurations from the host). Also assembles small item lists in code.
#pragma once

#include <cstdint>
#include <string>

#include "legacy/lib2x/base/KWMem.h"

namespace ynq {

class CRefData;

class CKWData {
public:
  static constexpr int kMaxItems = 4194304;
  static constexpr int kInitialCapacity = 8;

  struct CItem {
    char* name = nullptr; // own copy, "" for unnamed items
    unsigned char letter = 0;
    bool owned = false;
    union {
      unsigned char bytes[16];
      struct {
        int length;
        char* bytes;
      } text;
      CKWData* nested;
      struct {
        CKWData* options;
        int length;
        unsigned char* bytes;
      } raw;
    } value{};
  };

  CKWData();
  CKWData(const CKWData& other);
  CKWData& operator=(const CKWData& other);
  ~CKWData();

  // Clears the list and reads one stream of size bytes; false (logged, list empty) for a stream
  // that does not hold within its size.
  bool LoadFromBuffRef(int size, const void* data);
  // The block's view through LoadFromBuffRef; empty when reading fails.
  void LoadFromKWMem(const CKWMem& block);

  // Appends a value item with its own copy of the name; its index, or -1 when the list is full.
  int AddItem(unsigned char letter, const char* name, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);
  bool AddBool(const char* name, bool value);
  bool AddInt(const char* name, int value);
  bool AddInt64(const char* name, int64_t value);
  bool AddDouble(const char* name, double value);
  bool AddUTCTime(const char* name, int64_t value);
  bool AddGuid(const char* name, const unsigned char* guid16);
  bool AddString(const char* name, int length, const char* bytes);
  bool AddRaw(const char* name, const CKWData& options, int length, const unsigned char* bytes);
  bool AddNested(const char* name, const CKWData& list);
  bool AppendNested(const CKWData& list);

  // Indexes outside the list are ignored.
  void RemoveAt(int index);
  // Every item removed; capacity back to 8.
  void Clear();
  // A deep copy of the other list's items of the nine letters.
  void CopyFrom(const CKWData& other);

  int GetCount() const { return m_count; }
  int GetCapacity() const { return m_capacity; }
  const CItem& At(int index) const { return m_items[index]; }
  const char* GetNameAt(int index) const;
  bool GetBoolAt(int index) const;
  int GetIntAt(int index, int fallback) const;
  int64_t GetUTCTimeAt(int index) const;
  const unsigned char* GetGuidAt(int index, const unsigned char* fallback) const;
  std::string GetStringAt(int index) const;
  // The options list, length and bytes; an empty triple as fallback.
  void GetRawAt(int index, const CKWData*& options, int& length, const unsigned char*& bytes) const;
  // The shared empty list as fallback.
  const CKWData& GetNestedAt(int index) const;

  int GetSerialSize() const;

  // The list every missing nested item answers; made at library load.
  static const CKWData& SharedEmpty();
  // Lists grow geometrically (0, the default) or by this many records a step: for measuring the
  // two against each other.
  static void SetGrowthStep(int records);
  static void CreateSharedEmpty();
  static void DestroySharedEmpty();

private:
  CItem* Record(int letter, const char* name);
  void FreeItem(CItem& item);
  bool Grow();
  const char* Read(const unsigned char* p, int64_t size, int depth, int64_t& consumed);
  int64_t SerialSize() const;

  int m_count = 0;
  int m_capacity = 0;
  CItem* m_items = nullptr;
};

// Appends the list's items to the tree: keys from the key-name table, nested lists as trees, raw
// bytes as new blocks; other letters are logged and skipped.
void FromKWData(CRefData& tree, const CKWData& list);
CRefData RefDataFromKWData(const CKWData& list);

} // namespace ynq

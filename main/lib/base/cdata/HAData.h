// HAData: one CData tree kept in a compact file form of its own and walked through node handles.
//
// File form (little-endian): 05 00, the root's item count (uint32), the items. Item = code,
// name length, name, value by code: 0 bool (uint32), 1 int32, 2 float32 (doubles are narrowed),
// 3 string (uint32 length + bytes), 4 int8 array (uint32 length + bytes), 5 tree (uint32 count +
// items). Other item types are left out, and every count covers only the items written.
//
// Reading stops quietly at the first item that is unknown or does not lie within the data, and
// at nesting deeper than kCompactMaxDepth, keeping what was read before it: the whole read ends
// there, at whatever level. A read past the budget of CDataReadBudget (cdata_serial.h) gives
// false and an empty tree.
//
// Node handles are made by the HAData only and live until it is destroyed; a child handle is
// shared by every caller that asks for the same nested tree. A handle whose tree was removed,
// cleared away or replaced by a new read must not be used again. No lock: one thread at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib {

inline constexpr int kCompactMaxDepth = 64;

// The bytes of the tree's item count and items.
int CDataCompactSize(const CData& data);
// Writes the item count and the items; returns the end.
char* CDataCompactWrite(const CData& data, char* out);
// Clears `data` and reads up to `count` items from *position, advancing it, within the `size`
// bytes that start there. Returns true, or false with `data` empty past the read budget.
bool CDataCompactRead(CData& data, unsigned count, const char** position, unsigned size);

class HAData;

struct HADataNode {
    HAData* owner;
    CData* tree;
};

class HAData {
public:
    HAData();
    explicit HAData(HADataNode** root);
    ~HAData();
    HAData(const HAData&) = delete;
    HAData& operator=(const HAData&) = delete;

    HADataNode* GetRoot() noexcept { return &m_rootNode; }
    CData& Tree() noexcept { return m_root; }

    // The handle of the first item's nested tree with that key name; false when there is none
    // or it is not a tree.
    bool GetChild(HADataNode* node, const char* name, HADataNode** child);
    // The same by position; a tree item that holds no tree raises CDataException.
    bool GetChildAt(HADataNode* node, unsigned index, HADataNode** child);

    int IndexOf(HADataNode* node, const char* name) const;
    std::string GetKeyName(HADataNode* node, unsigned index) const;
    // 0 bool, 1 int32, 2 double, 3 string, 4 binary, 5 tree, -1 anything else or no item.
    int GetType(HADataNode* node, const char* name) const;
    int GetTypeAt(HADataNode* node, unsigned index) const;
    bool Remove(HADataNode* node, const char* name);
    bool RemoveAt(HADataNode* node, unsigned index);
    bool Clear(HADataNode* node);
    bool Clear();

    bool WriteFile(const char* path);
    bool WriteFile(FILE* file);
    // A new array (free it with delete[]) holding the file form.
    bool WriteBuffer(char** bytes, int* size);
    // False when the file cannot be opened or the read passes its budget (the tree is then
    // empty); another start gives an empty tree.
    bool ReadFile(const char* path);
    bool ReadFile(FILE* file);
    // False when the data does not start with 05 00 or the read passes its budget.
    bool ReadBuffer(const char* bytes, int size);

private:
    std::unique_ptr<char[]> Serialize(std::size_t& size) const;
    bool Load(const char* bytes, std::size_t size);
    HADataNode* Handle(CData* tree);

    CData m_root;
    HADataNode m_rootNode;
    std::unordered_map<const CData*, std::unique_ptr<HADataNode>> m_cache;
};

}  // namespace kwlib

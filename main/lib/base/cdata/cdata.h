// CData: the support library's one data carrier, an ordered list of typed items under keys,
// where a value may itself be a tree.
//
// Keys are tokens of the key dictionary (token_container.h), 0 for an unnamed item (list
// elements), or a custom name kept by the tree itself (bit 31 set plus the name's number in the
// tree's custom-name list). Items are never removed or reordered by the tree's own operations,
// duplicates are allowed, and only Clear empties a tree (RemoveAt exists for the compact file
// form's node interface).
//
// Lookups scan the items until a tree of more than 50 items is searched by name; that builds a
// key index (hash of the key name -> positions) that every later add keeps current. A tree has
// no lock: Find by name may build the index, so holders that share a tree lock around every
// access, reads included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/lib/base/cdata/guid.h"
#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/exception.h"

namespace kwlib {

class CData;

using CInt8Array = std::vector<int8_t>;
using CInt16Array = std::vector<int16_t>;

// A block of bytes held by reference: copies of a tree share it.
class CBinData {
public:
    CBinData() = default;
    CBinData(const void* bytes, std::size_t size)
        : m_bytes(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size) {}
    explicit CBinData(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    const uint8_t* Data() const noexcept { return m_bytes.data(); }
    std::size_t Size() const noexcept { return m_bytes.size(); }
    std::vector<uint8_t>& Bytes() noexcept { return m_bytes; }
    const std::vector<uint8_t>& Bytes() const noexcept { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};
using CBinDataRef = std::shared_ptr<CBinData>;

// Raised by the nested-tree reads: "Exception - Unknown token: <name>" or
// "Exception - Unknown index: <position>".
class CDataException : public CException {
public:
    explicit CDataException(std::string_view keyName) noexcept;
    explicit CDataException(unsigned position) noexcept;
};

class CData {
public:
    // One bit per type, so that a set of types is a mask (the serial reader's skip mask).
    enum EType : uint16_t {
        dtNone = 0,
        dtBool = 1,
        dtInt8 = 2,
        dtInt16 = 4,
        dtInt32 = 8,
        dtInt64 = 16,
        dtDouble = 32,
        dtString = 64,
        dtWString = 128,
        dtInt8Array = 256,
        dtInt16Array = 512,
        dtGuid = 1024,
        dtTime = 2048,
        dtBinary = 4096,
        dtData = 8192,
    };

    class CAppendVisitor;

    // A value: the payload and its tag. Arrays, GUIDs and nested trees are owned heap objects;
    // a binary block is a shared reference.
    class CValue {
    public:
        CValue() noexcept : m_type(dtNone) {}
        CValue(const CValue& other);
        CValue(CValue&& other) noexcept;
        CValue& operator=(const CValue& other);
        CValue& operator=(CValue&& other) noexcept;
        ~CValue() { Clear(); }

        EType GetType() const noexcept { return static_cast<EType>(m_type); }
        // Frees what the value holds; the tag becomes 0.
        void Clear() noexcept;

        // Replace the value (clearing the old one first). Pointers pass their ownership.
        void AssignBool(bool v) noexcept;
        void AssignInt8(int8_t v) noexcept;
        void AssignInt16(int16_t v) noexcept;
        void AssignInt32(int32_t v) noexcept;
        void AssignInt64(int64_t v) noexcept;
        void AssignDouble(double v) noexcept;
        void AssignString(std::string v) noexcept;
        void AssignWString(std::u16string v) noexcept;
        void AssignInt8Array(CInt8Array* v) noexcept;
        void AssignInt16Array(CInt16Array* v) noexcept;
        void AssignGuid(CGuid* v) noexcept;
        void AssignTime(int64_t msSince1970) noexcept;
        void AssignBinary(CBinDataRef v) noexcept;
        void AssignData(CData* v) noexcept;

        // The payload in the form the tag gives; a zero or empty value under another tag.
        bool GetBool() const noexcept { return m_type == dtBool && m_u.b; }
        int8_t GetInt8() const noexcept { return m_type == dtInt8 ? m_u.i8 : 0; }
        int16_t GetInt16() const noexcept { return m_type == dtInt16 ? m_u.i16 : 0; }
        int32_t GetInt32() const noexcept { return m_type == dtInt32 ? m_u.i32 : 0; }
        int64_t GetInt64() const noexcept { return m_type == dtInt64 ? m_u.i64 : 0; }
        double GetDouble() const noexcept { return m_type == dtDouble ? m_u.d : 0.0; }
        int64_t GetTime() const noexcept { return m_type == dtTime ? m_u.i64 : 0; }
        const std::string& GetString() const noexcept;
        std::string* GetStringPtr() noexcept { return m_type == dtString ? &m_u.s : nullptr; }
        const std::u16string& GetWString() const noexcept;
        const CInt8Array* GetInt8Array() const noexcept { return m_type == dtInt8Array ? m_u.a8 : nullptr; }
        const CInt16Array* GetInt16Array() const noexcept { return m_type == dtInt16Array ? m_u.a16 : nullptr; }
        const CGuid* GetGuid() const noexcept { return m_type == dtGuid ? m_u.guid : nullptr; }
        const CBinDataRef& GetBinary() const noexcept;
        CData* GetData() noexcept { return m_type == dtData ? m_u.data : nullptr; }
        const CData* GetData() const noexcept { return m_type == dtData ? m_u.data : nullptr; }

        // Converting reads: true and the out value on success, false and nothing written else.
        bool Get(double& out) const noexcept;
        bool Get(int32_t& out) const noexcept;
        bool Get(int64_t& out) const noexcept;

        // Adds a copy of this value to `destination` under `token`; an empty value adds nothing.
        void Accept(CData& destination, Token token) const;
        // Hands a copy of this value to the visitor (by tag); false for an empty value.
        bool Visit(CAppendVisitor& visitor, const char* name, Token token) const;

    private:
        void CopyFrom(const CValue& other);
        void MoveFrom(CValue& other) noexcept;

        union Payload {
            Payload() noexcept : i64(0) {}
            ~Payload() {}
            bool b;
            int8_t i8;
            int16_t i16;
            int32_t i32;
            int64_t i64;  // dtInt64 and dtTime
            double d;
            std::string s;
            std::u16string ws;
            CInt8Array* a8;
            CInt16Array* a16;
            CGuid* guid;
            CBinDataRef bin;
            CData* data;
        } m_u;
        uint16_t m_type;
    };

    struct CItem {
        Token key = 0;
        CValue value;
    };

    // Copies values into a destination tree, under a token or under a custom name.
    class CAppendVisitor {
    public:
        explicit CAppendVisitor(CData& destination) noexcept : m_destination(&destination) {}

        // `name` null: under `token` (0 unnamed); non-empty: a new custom name of the
        // destination; empty: unnamed.
        void Visit(bool v, const char* name, Token token);
        void Visit(int8_t v, const char* name, Token token);
        void Visit(int16_t v, const char* name, Token token);
        void Visit(int32_t v, const char* name, Token token);
        void Visit(int64_t v, const char* name, Token token);
        void Visit(double v, const char* name, Token token);
        void Visit(const std::string& v, const char* name, Token token);
        void Visit(const std::u16string& v, const char* name, Token token);
        void Visit(const CInt8Array* v, const char* name, Token token);
        void Visit(const CInt16Array* v, const char* name, Token token);
        void Visit(const CGuid* v, const char* name, Token token);
        void VisitTime(int64_t msSince1970, const char* name, Token token);
        void Visit(const CBinDataRef& v, const char* name, Token token);
        void Visit(const CData* v, const char* name, Token token);

    private:
        void Put(CValue&& value, const char* name, Token token);
        CData* m_destination;
    };

    static constexpr std::size_t kDefaultCapacity = 16;
    // A tree searched by name with more items than this gets its key index.
    static constexpr int kIndexThreshold = 50;

    CData();
    // Room for exactly `capacity` items (0: no storage yet); std::length_error when too large.
    explicit CData(std::size_t capacity);
    CData(const CData& other);
    CData(CData&& other) noexcept;
    CData& operator=(const CData& other);
    CData& operator=(CData&& other) noexcept;
    ~CData();

    void Clear() noexcept;

    // The sequence, by position.
    int Count() const noexcept { return static_cast<int>(m_items.size()); }
    bool Empty() const noexcept { return m_items.empty(); }
    const CItem& At(int position) const { return m_items[static_cast<std::size_t>(position)]; }
    CItem& At(int position) { return m_items[static_cast<std::size_t>(position)]; }
    std::size_t Capacity() const noexcept { return m_items.capacity(); }
    const std::vector<std::string>& CustomNames() const noexcept { return m_customNames; }

    // Appending; every form adds one item at the end. Pointers pass their ownership to the tree.
    void Add(Token token, bool v);
    void Add(Token token, int8_t v);
    void Add(Token token, int16_t v);
    void Add(Token token, int32_t v);
    void Add(Token token, int64_t v);
    void Add(Token token, double v);
    void Add(Token token, const std::string& v);
    void Add(Token token, std::string&& v);
    void Add(Token token, const char* v);
    void Add(Token token, const std::u16string& v);
    void Add(Token token, CInt8Array* v);
    void Add(Token token, CInt16Array* v);
    void Add(Token token, CGuid* v);
    void Add(Token token, const CBinDataRef& v);
    void Add(Token token, CData* v);
    void AddTime(Token token, int64_t msSince1970);
    // Unnamed items.
    void Add(int32_t v) { Add(Token{0}, v); }
    void Add(const char* v) { Add(Token{0}, v); }
    void Add(const std::string& v) { Add(Token{0}, v); }
    // A string under a custom name; an empty name makes an unnamed item.
    void Add(const std::string& name, const std::string& v);

    // A new empty nested tree (room for 16), appended; the pointer stays valid while the parent
    // grows.
    CData* AddData(Token token);
    CData* AddData() { return AddData(Token{0}); }
    // A new nested tree that takes over `tree` (left empty).
    CData* AddData(Token token, CData&& tree);

    // Replace the value of the item Find(token) returns, or append when there is none.
    CData* SetData(Token token);
    CData* SetData(Token token, CData&& tree);
    void SetString(Token token, const std::string& text);

    // Position of the item, or -1. Find by token matches dictionary keys only (token > 0).
    int Find(Token token) const noexcept;
    int Find(std::string_view name) const;
    int Find(const char* name) const { return Find(std::string_view(name ? name : "")); }
    int Find(const std::string& name) const { return Find(std::string_view(name)); }
    // The key's text: "" for 0, the dictionary name of a token, a custom name. Keys outside the
    // dictionary or the custom-name list give "".
    std::string GetKeyName(Token key) const { return std::string(KeyName(key)); }
    std::string_view KeyName(Token key) const noexcept;

    // Builds the key index now, replacing any existing one.
    void BuildKeyIndex() const;
    bool HasKeyIndex() const noexcept { return m_index != nullptr; }

    // Removes one item (later items move down; the index follows; its custom name stays).
    void RemoveAt(int position);

    // Reads with a default: the item Find(token) returns, when its tag matches exactly.
    std::string GetString(Token token, const std::string& def) const;
    int32_t GetInt(Token token, int32_t def) const noexcept;
    double GetDouble(Token token, double def) const noexcept;
    int64_t GetTime(Token token, int64_t def) const noexcept;

    // Nested-tree reads; CDataException when missing, of another type, or holding no tree.
    CData* GetData(Token token);
    const CData* GetData(Token token) const;
    CData* GetDataAt(int position);
    const CData* GetDataAt(int position) const;
    int FindData(Token token) const noexcept;
    int FindDataAt(Token token, CData** tree) noexcept;
    int FindDataAt(Token token, const CData** tree) const noexcept;

    // Appends a copy of every item of `source`, custom names renumbered in this tree's list.
    void Append(const CData& source);

    // Appends the item (the key index kept current); used by the readers of the byte forms.
    void AddItem(Token key, CValue&& value);
    // Appends `name` to the custom-name list and returns its key.
    Token AddCustomName(std::string name);
    // The key a name read from a byte form gets: 0 for "", the dictionary token, or a new custom
    // name of this tree.
    Token KeyForName(std::string_view name);

private:
    struct KeyIndex;
    uint32_t KeyHash(Token key) const noexcept;
    void IndexInsert(Token key, int position) const;

    std::vector<CItem> m_items;
    std::vector<std::string> m_customNames;
    mutable std::unique_ptr<KeyIndex> m_index;
};

}  // namespace kwlib

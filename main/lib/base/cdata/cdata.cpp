/*
 * Implements an ordered list of typed values with optional keys, where a value may itself be such
 * a list, so that a tree forms. CValue is a tagged union that owns its payload; CData holds the
 * items, the texts of custom key names and an optional hash index. A key is 0 for none, positive
 * for a token known to CTokenContainer, or negative with the number of a custom name in its low
 * bits. Items come in through AddItem, which keeps the index in step, and RemoveAt shifts the
 * stored positions. Lookup by name builds the index once the list is long enough; lookup by token
 * uses it if it is there. CAppendVisitor copies values from one tree into another.
 */
#include "main/lib/base/cdata/cdata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace kwlib {

namespace {

const std::string kEmptyString;
const std::u16string kEmptyWString;
const CBinDataRef kNoBinary;

// Decimal 64-bit integer: leading white space, one sign, digits up to the first non-digit.
bool ParseInt64(const std::string& text, int64_t& out) noexcept {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The largest magnitude differs by sign, since the lowest int64 is one further from zero than
    // the highest.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, so the unsigned value cannot wrap. For a positive number that
        // has reached 922337203685477580, a further 7 passes, as (limit - 7) / 10 is that same
        // number; a further 8 gives 922337203685477579 and fails.
        if (value > (limit - d) / 10) return false;
        value = value * 10 + d;
    }
    // Text such as "+" or "abc" has no digits and fails, while "12abc" gives 12.
    if (digits == 0) return false;
    // Negated while still unsigned, because 2^63 has no positive int64 to negate.
    out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return true;
}

// Next prime at or above n, for the index's bucket count.
std::size_t NextPrime(std::size_t n) {
    if (n < 2) return 2;
    for (;; ++n) {
        bool prime = true;
        for (std::size_t d = 2; d * d <= n; ++d)
            if (n % d == 0) {
                prime = false;
                break;
            }
        if (prime) return n;
    }
}

}  // namespace

// ---- CDataException -------------------------------------------------------------------------

CDataException::CDataException(std::string_view keyName) noexcept {
    char text[kBufferSize];
    std::snprintf(text, sizeof text, "Unknown token: %.*s", static_cast<int>(std::min<std::size_t>(keyName.size(), 400)),
                  keyName.data());
    SetMessage(text);
}

CDataException::CDataException(unsigned position) noexcept {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown index: %u", position);
    SetMessage(text);
}

// ---- CValue ---------------------------------------------------------------------------------

CData::CValue::CValue(const CValue& other) : m_type(dtNone) { CopyFrom(other); }

CData::CValue::CValue(CValue&& other) noexcept : m_type(dtNone) { MoveFrom(other); }

CData::CValue& CData::CValue::operator=(const CValue& other) {
    if (this != &other) {
        // CopyFrom constructs into the payload without freeing what is there, so it has to be
        // emptied first.
        Clear();
        CopyFrom(other);  // on failure this value stays empty
    }
    return *this;
}

CData::CValue& CData::CValue::operator=(CValue&& other) noexcept {
    if (this != &other) {
        Clear();
        MoveFrom(other);
    }
    return *this;
}

// Strings and binary references live inside the union, so their destructors are called by hand;
// the other owned payloads are heap objects and are deleted, a tree with all it holds. Afterwards
// the value is dtNone, so a second call frees nothing.
void CData::CValue::Clear() noexcept {
    switch (m_type) {
        case dtString: m_u.s.~basic_string(); break;
        case dtWString: m_u.ws.~basic_string(); break;
        case dtInt8Array: delete m_u.a8; break;
        case dtInt16Array: delete m_u.a16; break;
        case dtGuid: delete m_u.guid; break;
        case dtBinary: m_u.bin.~CBinDataRef(); break;
        case dtData: delete m_u.data; break;
        default: break;
    }
    m_u.i64 = 0;
    m_type = dtNone;
}

// Expects an empty value. Leaves it empty when a copy throws.
void CData::CValue::CopyFrom(const CValue& other) {
    // Arrays, guids and trees are cloned in full, so each value owns its own; a null pointer
    // copies as null. Binary data copies only the reference.
    switch (other.m_type) {
        case dtString: ::new (&m_u.s) std::string(other.m_u.s); break;
        case dtWString: ::new (&m_u.ws) std::u16string(other.m_u.ws); break;
        case dtInt8Array: m_u.a8 = other.m_u.a8 ? new CInt8Array(*other.m_u.a8) : nullptr; break;
        case dtInt16Array: m_u.a16 = other.m_u.a16 ? new CInt16Array(*other.m_u.a16) : nullptr; break;
        case dtGuid: m_u.guid = other.m_u.guid ? new CGuid(*other.m_u.guid) : nullptr; break;
        case dtBinary: ::new (&m_u.bin) CBinDataRef(other.m_u.bin); break;
        case dtData: m_u.data = other.m_u.data ? new CData(*other.m_u.data) : nullptr; break;
        case dtBool:
        case dtInt8:
        case dtInt16:
        case dtInt32:
        case dtInt64:
        case dtDouble:
        case dtTime: m_u.i64 = other.m_u.i64; break;
        default: break;  // a tag outside the table copies as the tag alone
    }
    // Set last: if a copy above throws, the type is still dtNone and Clear has nothing to free.
    m_type = other.m_type;
}

void CData::CValue::MoveFrom(CValue& other) noexcept {
    switch (other.m_type) {
        case dtString:
            ::new (&m_u.s) std::string(std::move(other.m_u.s));
            // A moved-from string still has to be destroyed here, as the type set below makes the
            // source's own Clear pass it by.
            other.m_u.s.~basic_string();
            break;
        case dtWString:
            ::new (&m_u.ws) std::u16string(std::move(other.m_u.ws));
            other.m_u.ws.~basic_string();
            break;
        case dtBinary:
            ::new (&m_u.bin) CBinDataRef(std::move(other.m_u.bin));
            other.m_u.bin.~CBinDataRef();
            break;
        // Both values hold the same pointer until the source is blanked below; without that, both
        // would delete it.
        default: m_u.i64 = other.m_u.i64; break;  // scalars and owning pointers
    }
    m_type = other.m_type;
    other.m_u.i64 = 0;
    other.m_type = dtNone;
}

// Scalars and owning pointers sit in the payload as they are.
#define KWLIB_ASSIGN(Name, Type, member, tag)           \
    void CData::CValue::Name(Type v) noexcept {          \
        Clear();                                         \
        m_u.member = v;                                  \
        m_type = tag;                                    \
    }
// Each frees the old payload before storing the new one. The pointer versions take ownership and
// may store null, so the pointer passed in must not already belong to this or another value.
KWLIB_ASSIGN(AssignBool, bool, b, dtBool)
KWLIB_ASSIGN(AssignInt8, int8_t, i8, dtInt8)
KWLIB_ASSIGN(AssignInt16, int16_t, i16, dtInt16)
KWLIB_ASSIGN(AssignInt32, int32_t, i32, dtInt32)
KWLIB_ASSIGN(AssignInt64, int64_t, i64, dtInt64)
KWLIB_ASSIGN(AssignDouble, double, d, dtDouble)
KWLIB_ASSIGN(AssignInt8Array, CInt8Array*, a8, dtInt8Array)
KWLIB_ASSIGN(AssignInt16Array, CInt16Array*, a16, dtInt16Array)
KWLIB_ASSIGN(AssignGuid, CGuid*, guid, dtGuid)
KWLIB_ASSIGN(AssignTime, int64_t, i64, dtTime)
KWLIB_ASSIGN(AssignData, CData*, data, dtData)
#undef KWLIB_ASSIGN

void CData::CValue::AssignString(std::string v) noexcept {
    if (m_type == dtString) {
        m_u.s = std::move(v);
        return;
    }
    Clear();
    ::new (&m_u.s) std::string(std::move(v));
    m_type = dtString;
}
void CData::CValue::AssignWString(std::u16string v) noexcept {
    Clear();
    ::new (&m_u.ws) std::u16string(std::move(v));
    m_type = dtWString;
}
void CData::CValue::AssignBinary(CBinDataRef v) noexcept {
    Clear();
    ::new (&m_u.bin) CBinDataRef(std::move(v));
    m_type = dtBinary;
}

const std::string& CData::CValue::GetString() const noexcept { return m_type == dtString ? m_u.s : kEmptyString; }
const std::u16string& CData::CValue::GetWString() const noexcept {
    return m_type == dtWString ? m_u.ws : kEmptyWString;
}
const CBinDataRef& CData::CValue::GetBinary() const noexcept { return m_type == dtBinary ? m_u.bin : kNoBinary; }

// Converts where it can and leaves the output untouched on false. Strings go through the integer
// parser, so "2.5" gives 2.0 and ".5" fails.
bool CData::CValue::Get(double& out) const noexcept {
    switch (m_type) {
        case dtBool: out = m_u.b ? 1.0 : 0.0; return true;
        case dtInt8: out = m_u.i8; return true;
        case dtInt16: out = m_u.i16; return true;
        case dtInt32: out = m_u.i32; return true;
        case dtInt64: out = static_cast<double>(m_u.i64); return true;
        case dtDouble:
            if (!std::isfinite(m_u.d)) return false;
            out = m_u.d;
            return true;
        case dtString: {
            int64_t v;
            if (!ParseInt64(m_u.s, v)) return false;
            out = static_cast<double>(v);
            return true;
        }
        default: return false;
    }
}

// Doubles in range are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. An int64 and parsed text
// share the range check at the end, where 3000000000 fails.
bool CData::CValue::Get(int32_t& out) const noexcept {
    int64_t v;
    switch (m_type) {
        case dtBool: out = m_u.b ? 1 : 0; return true;
        case dtInt32: out = m_u.i32; return true;
        case dtInt64: v = m_u.i64; break;
        case dtDouble:
            // Written so that NaN fails too.
            if (!(m_u.d >= -2147483648.0 && m_u.d <= 2147483647.0)) return false;
            out = static_cast<int32_t>(m_u.d);
            return true;
        case dtString:
            if (!ParseInt64(m_u.s, v)) return false;
            break;
        default: return false;
    }
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool CData::CValue::Get(int64_t& out) const noexcept {
    switch (m_type) {
        case dtBool: out = m_u.b ? 1 : 0; return true;
        case dtInt64: out = m_u.i64; return true;
        case dtDouble:
            // The upper bound is exclusive: 2^63 is a double but not an int64, while -2^63 is
            // both. NaN fails the comparisons.
            if (!(m_u.d >= -9223372036854775808.0 && m_u.d < 9223372036854775808.0)) return false;
            out = static_cast<int64_t>(m_u.d);
            return true;
        case dtString: return ParseInt64(m_u.s, out);
        default: return false;
    }
}

// Calls the overload for the stored type. An empty value or unknown tag gives false without a
// call, so copying through a visitor leaves such items out.
bool CData::CValue::Visit(CAppendVisitor& visitor, const char* name, Token token) const {
    switch (m_type) {
        case dtBool: visitor.Visit(m_u.b, name, token); return true;
        case dtInt8: visitor.Visit(m_u.i8, name, token); return true;
        case dtInt16: visitor.Visit(m_u.i16, name, token); return true;
        case dtInt32: visitor.Visit(m_u.i32, name, token); return true;
        case dtInt64: visitor.Visit(m_u.i64, name, token); return true;
        case dtDouble: visitor.Visit(m_u.d, name, token); return true;
        case dtString: visitor.Visit(m_u.s, name, token); return true;
        case dtWString: visitor.Visit(m_u.ws, name, token); return true;
        case dtInt8Array: visitor.Visit(static_cast<const CInt8Array*>(m_u.a8), name, token); return true;
        case dtInt16Array: visitor.Visit(static_cast<const CInt16Array*>(m_u.a16), name, token); return true;
        case dtGuid: visitor.Visit(static_cast<const CGuid*>(m_u.guid), name, token); return true;
        case dtTime: visitor.VisitTime(m_u.i64, name, token); return true;
        case dtBinary: visitor.Visit(m_u.bin, name, token); return true;
        case dtData: visitor.Visit(static_cast<const CData*>(m_u.data), name, token); return true;
        default: return false;
    }
}

void CData::CValue::Accept(CData& destination, Token token) const {
    CAppendVisitor visitor(destination);
    Visit(visitor, nullptr, token);
}

// ---- CAppendVisitor -------------------------------------------------------------------------

void CData::CAppendVisitor::Put(CValue&& value, const char* name, Token token) {
    // A non-null name wins over the token: text becomes a new custom name, even if a token of that
    // name exists, and an empty name gives no key. Only with a null name is the token used.
    Token key = token;
    if (name) key = *name ? m_destination->AddCustomName(name) : 0;
    m_destination->AddItem(key, std::move(value));
}

namespace {
// A value made by one of CValue's Assign functions.
template <class Assign>
CData::CValue Made(Assign assign) {
    // The payload belongs to a CValue from the start, so it is freed if adding the item throws.
    CData::CValue value;
    assign(value);
    return value;
}
}  // namespace

#define KWLIB_VISIT(Type, body)                                                  \
    void CData::CAppendVisitor::Visit(Type v, const char* name, Token token) { \
        Put(Made([&](CValue& x) { body; }), name, token);                      \
    }
// Pointer kinds are cloned, since the visited value keeps its own; null stays null.
KWLIB_VISIT(bool, x.AssignBool(v))
KWLIB_VISIT(int8_t, x.AssignInt8(v))
KWLIB_VISIT(int16_t, x.AssignInt16(v))
KWLIB_VISIT(int32_t, x.AssignInt32(v))
KWLIB_VISIT(int64_t, x.AssignInt64(v))
KWLIB_VISIT(double, x.AssignDouble(v))
KWLIB_VISIT(const std::string&, x.AssignString(v))
KWLIB_VISIT(const std::u16string&, x.AssignWString(v))
KWLIB_VISIT(const CInt8Array*, x.AssignInt8Array(v ? new CInt8Array(*v) : nullptr))
KWLIB_VISIT(const CInt16Array*, x.AssignInt16Array(v ? new CInt16Array(*v) : nullptr))
KWLIB_VISIT(const CGuid*, x.AssignGuid(v ? new CGuid(*v) : nullptr))
KWLIB_VISIT(const CBinDataRef&, x.AssignBinary(v))
KWLIB_VISIT(const CData*, x.AssignData(v ? new CData(*v) : nullptr))
#undef KWLIB_VISIT

void CData::CAppendVisitor::VisitTime(int64_t msSince1970, const char* name, Token token) {
    Put(Made([&](CValue& x) { x.AssignTime(msSince1970); }), name, token);
}

// ---- CData ----------------------------------------------------------------------------------

// Hash of a key name -> positions in insertion order; lookups walk them newest first.
struct CData::KeyIndex {
    // Different names can share a hash, so a lookup must still compare the key of each position it
    // finds.
    std::unordered_map<uint32_t, std::vector<int>> map;
};

CData::CData() { m_items.reserve(kDefaultCapacity); }

CData::CData(std::size_t capacity) {
    if (capacity) m_items.reserve(capacity);
}

CData::CData(const CData& other) : m_items(other.m_items), m_customNames(other.m_customNames) {
    // The index holds positions, not pointers, so a copy of it fits the copied items.
    if (other.m_index) m_index = std::make_unique<KeyIndex>(*other.m_index);
}

CData::CData(CData&& other) noexcept
    : m_items(std::move(other.m_items)),
      m_customNames(std::move(other.m_customNames)),
      m_index(std::move(other.m_index)) {
    other.m_items.clear();
    other.m_customNames.clear();
}

CData& CData::operator=(const CData& other) {
    if (this != &other) {
        // Copied in full before anything here is given up: a throwing copy changes nothing, and a
        // source nested inside this tree is read before it is freed.
        CData copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CData& CData::operator=(CData&& other) noexcept {
    if (this != &other) {
        m_items = std::move(other.m_items);
        m_customNames = std::move(other.m_customNames);
        m_index = std::move(other.m_index);
        other.m_items.clear();
        other.m_customNames.clear();
    }
    return *this;
}

CData::~CData() = default;

void CData::Clear() noexcept {
    m_items.clear();
    m_customNames.clear();
    m_index.reset();
}

// For a custom key the view points into m_customNames, so adding a name or clearing the tree can
// leave it dangling.
std::string_view CData::KeyName(Token key) const noexcept {
    if (key == 0) return {};
    if (key > 0) return CTokenContainer::Instance().GetName(key);
    // The low 31 bits are the place in the name list: key 0x80000001 is entry 1. A number past the
    // end gives an empty name.
    std::size_t n = static_cast<uint32_t>(key) & 0x7FFFFFFFu;
    return n < m_customNames.size() ? std::string_view(m_customNames[n]) : std::string_view();
}

// Find by name searches with StringHash of the text, so the container's hash for a token has to be
// the same as that of its name.
uint32_t CData::KeyHash(Token key) const noexcept {
    if (key > 0) return CTokenContainer::Instance().GetHash(key);
    return StringHash(KeyName(key));
}

void CData::IndexInsert(Token key, int position) const {
    if (key == 0 || !m_index) return;
    m_index->map[KeyHash(key)].push_back(position);
}

void CData::BuildKeyIndex() const {
    auto index = std::make_unique<KeyIndex>();
    index->map.max_load_factor(1.0f);
    // One and a half buckets per item, rounded up to a prime: 40 items give 60, so 61 buckets are
    // asked for.
    index->map.rehash(NextPrime(m_items.size() + m_items.size() / 2));
    // Installed before the loop because IndexInsert does nothing without an index.
    m_index = std::move(index);
    for (int i = 0; i < Count(); ++i) IndexInsert(m_items[static_cast<std::size_t>(i)].key, i);
}

Token CData::AddCustomName(std::string name) {
    // The key is the place in this list, so names are appended and a repeated one gets a second
    // entry. RemoveAt leaves names here, which keeps the keys of other items right.
    m_customNames.push_back(std::move(name));
    return static_cast<Token>(kCustomKeyFlag | static_cast<Token>(m_customNames.size() - 1));
}

Token CData::KeyForName(std::string_view name) {
    if (name.empty()) return 0;
    const Token token = CTokenContainer::Instance().FindToken(name);
    // Known names share their token. Each unknown one gets a fresh custom key, so two items with
    // the same unknown name have different keys and are matched by text.
    return token > 0 ? token : AddCustomName(std::string(name));
}

void CData::AddItem(Token key, CValue&& value) {
    // The item goes in first, as the index records its position. Keys are not checked for
    // duplicates: adding one twice gives two items.
    m_items.push_back(CItem{key, std::move(value)});
    try {
        IndexInsert(key, Count() - 1);
    } catch (...) {
        m_items.pop_back();  // the index must cover every keyed item
        throw;
    }
}

#define KWLIB_CDATA_ADD(Type, Assign) \
    void CData::Add(Token token, Type v) { AddItem(token, Made([&](CValue& x) { x.Assign(v); })); }
KWLIB_CDATA_ADD(bool, AssignBool)
KWLIB_CDATA_ADD(int8_t, AssignInt8)
KWLIB_CDATA_ADD(int16_t, AssignInt16)
KWLIB_CDATA_ADD(int32_t, AssignInt32)
KWLIB_CDATA_ADD(int64_t, AssignInt64)
KWLIB_CDATA_ADD(double, AssignDouble)
KWLIB_CDATA_ADD(const std::string&, AssignString)
KWLIB_CDATA_ADD(const std::u16string&, AssignWString)
KWLIB_CDATA_ADD(CInt8Array*, AssignInt8Array)
KWLIB_CDATA_ADD(CInt16Array*, AssignInt16Array)
KWLIB_CDATA_ADD(CGuid*, AssignGuid)
KWLIB_CDATA_ADD(const CBinDataRef&, AssignBinary)
KWLIB_CDATA_ADD(CData*, AssignData)
#undef KWLIB_CDATA_ADD

void CData::Add(Token token, std::string&& v) {
    CValue value;
    value.AssignString(std::move(v));
    AddItem(token, std::move(value));
}

void CData::Add(Token token, const char* v) { Add(token, std::string(v ? v : "")); }

void CData::AddTime(Token token, int64_t msSince1970) {
    CValue value;
    value.AssignTime(msSince1970);
    AddItem(token, std::move(value));
}

void CData::Add(const std::string& name, const std::string& v) {
    CAppendVisitor(*this).Visit(v, name.c_str(), 0);
}

// The returned tree belongs to this one. It has its own allocation, so the pointer outlasts growth
// of the item list and ends when the item is removed, replaced or cleared.
CData* CData::AddData(Token token) {
    CValue value;
    CData* tree = new CData();
    value.AssignData(tree);
    AddItem(token, std::move(value));
    return tree;
}

CData* CData::AddData(Token token, CData&& tree) {
    CValue value;
    CData* nested = new CData(std::move(tree));
    value.AssignData(nested);
    AddItem(token, std::move(value));
    return nested;
}

CData* CData::SetData(Token token) { return SetData(token, CData()); }

CData* CData::SetData(Token token, CData&& tree) {
    int pos = Find(token);
    if (pos < 0) return AddData(token, std::move(tree));
    // Built before AssignData frees the old tree, so the new content may come from inside the one
    // it replaces. Pointers into the old tree are dead afterwards.
    CData* nested = new CData(std::move(tree));
    At(pos).value.AssignData(nested);
    return nested;
}

void CData::SetString(Token token, const std::string& text) {
    int pos = Find(token);
    if (pos < 0) {
        Add(token, text);
        return;
    }
    At(pos).value.AssignString(text);
}

int CData::Find(Token token) const noexcept {
    if (token <= 0) return -1;
    // Does not build the index, only uses it if a name lookup has. With a key held twice, at 0 and
    // 5, the scan gives 0 and the index walk gives 5.
    if (!m_index) {
        for (int i = 0; i < Count(); ++i)
            if (m_items[static_cast<std::size_t>(i)].key == token) return i;
        return -1;
    }
    auto it = m_index->map.find(CTokenContainer::Instance().GetHash(token));
    if (it == m_index->map.end()) return -1;
    for (auto p = it->second.rbegin(); p != it->second.rend(); ++p)
        if (m_items[static_cast<std::size_t>(*p)].key == token) return *p;
    return -1;
}

int CData::Find(std::string_view name) const {
    // The index is a cache built inside a const method, so name lookups from several threads at
    // once need outside locking.
    if (Count() > kIndexThreshold && !m_index) BuildKeyIndex();
    if (!m_index) {
        for (int i = 0; i < Count(); ++i)
            if (KeyName(m_items[static_cast<std::size_t>(i)].key) == name) return i;
        return -1;
    }
    auto it = m_index->map.find(StringHash(name));
    if (it == m_index->map.end()) return -1;
    for (auto p = it->second.rbegin(); p != it->second.rend(); ++p)
        if (KeyName(m_items[static_cast<std::size_t>(*p)].key) == name) return *p;
    return -1;
}

void CData::RemoveAt(int position) {
    // A position out of range is ignored, which lets callers pass on the -1 of a failed Find.
    if (position < 0 || position >= Count()) return;
    if (m_index) {
        // The index is mended before the item goes, while its key can still be read.
        Token key = At(position).key;
        if (key != 0) {
            auto it = m_index->map.find(KeyHash(key));
            if (it != m_index->map.end()) {
                std::erase(it->second, position);
                if (it->second.empty()) m_index->map.erase(it);
            }
        }
        // Items behind the gap move down by one: taking out position 2 turns 3 into 2 and 4 into
        // 3. This walks the whole index, so a removal costs time in proportion to it.
        for (auto& entry : m_index->map)
            for (int& p : entry.second)
                if (p > position) --p;
    }
    m_items.erase(m_items.begin() + position);
}

std::string CData::GetString(Token token, const std::string& def) const {
    int pos = Find(token);
    if (pos >= 0 && At(pos).value.GetType() == dtString) return At(pos).value.GetString();
    return def;
}

// Takes the stored type as it is, unlike CValue::Get: an int64 or a number in a string gives the
// default.
int32_t CData::GetInt(Token token, int32_t def) const noexcept {
    int pos = Find(token);
    return pos >= 0 && At(pos).value.GetType() == dtInt32 ? At(pos).value.GetInt32() : def;
}

double CData::GetDouble(Token token, double def) const noexcept {
    int pos = Find(token);
    return pos >= 0 && At(pos).value.GetType() == dtDouble ? At(pos).value.GetDouble() : def;
}

int64_t CData::GetTime(Token token, int64_t def) const noexcept {
    int pos = Find(token);
    return pos >= 0 && At(pos).value.GetType() == dtTime ? At(pos).value.GetTime() : def;
}

const CData* CData::GetData(Token token) const {
    int pos = Find(token);
    const CData* tree = pos >= 0 ? At(pos).value.GetData() : nullptr;
    // A missing item, one of another type and one holding null all raise alike, so the returned
    // pointer is not null.
    if (!tree) throw CDataException(CTokenContainer::Instance().GetName(token));
    return tree;
}

CData* CData::GetData(Token token) { return const_cast<CData*>(std::as_const(*this).GetData(token)); }

const CData* CData::GetDataAt(int position) const {
    const CData* tree = position >= 0 && position < Count() ? At(position).value.GetData() : nullptr;
    if (!tree) throw CDataException(static_cast<unsigned>(position));
    return tree;
}

CData* CData::GetDataAt(int position) { return const_cast<CData*>(std::as_const(*this).GetDataAt(position)); }

int CData::FindData(Token token) const noexcept {
    int pos = Find(token);
    return pos >= 0 && At(pos).value.GetType() == dtData ? pos : -1;
}

int CData::FindDataAt(Token token, const CData** tree) const noexcept {
    int pos = FindData(token);
    // A tree item can hold null, so the position may be valid while *tree is null.
    if (tree) *tree = pos >= 0 ? At(pos).value.GetData() : nullptr;
    return pos;
}

int CData::FindDataAt(Token token, CData** tree) noexcept {
    int pos = FindData(token);
    if (tree) *tree = pos >= 0 ? At(pos).value.GetData() : nullptr;
    return pos;
}

void CData::Append(const CData& source) {
    if (&source == this) {
        // The source would grow while it is copied: append from a snapshot instead.
        const CData snapshot(source);
        Append(snapshot);
        return;
    }
    CAppendVisitor visitor(*this);
    // Items are added behind those present and replace none, even with the same key.
    for (const CItem& item : source.m_items) {
        if (item.key < 0) {
            // The destination gets its own entry for the name, numbered in its own list.
            const std::string name(source.KeyName(item.key));
            item.value.Visit(visitor, name.c_str(), 0);
        } else {
            item.value.Visit(visitor, nullptr, item.key);
        }
    }
}

}  // namespace kwlib

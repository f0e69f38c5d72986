/*
 * Turns a CData tree into one flat run of bytes and back, and hands out node handles for walking
 * the tree in place. Writing takes two passes: ItemsSize measures the tree, a buffer of that size
 * is made, and WriteItems fills it with no bounds checks, so the two must skip the same items and
 * cut names alike. Reading runs the recursive ReadItems under one ReadState shared by all levels,
 * and ReadAll then decides whether the result is kept or emptied. The HAData file and buffer
 * methods put two leading bytes before the same item form, while the CDataCompact functions work
 * without them. Handles point at trees owned by m_root and are cached by tree address.
 */
#include "main/lib/base/cdata/HAData.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "main/lib/base/cdata/byte_order.h"
#include "main/lib/base/cdata/cdata_serial.h"

namespace kwlib {

namespace {

using Byte = unsigned char;
using namespace byteorder;

// These are the numbers in the file, not the ones TypeCode reports: 4 is an int8 array here and
// binary data there. ReadItems refuses any code above kTree, so the values must stay without gaps.
enum Code : Byte { kBool = 0, kInt32 = 1, kFloat = 2, kString = 3, kInt8Array = 4, kTree = 5 };

// The file code of an item's type; false for the types the form leaves out.
bool CodeOf(const CData::CValue& v, Byte& code) noexcept {
    switch (v.GetType()) {
        case CData::dtBool: code = kBool; return true;
        case CData::dtInt32: code = kInt32; return true;
        case CData::dtDouble: code = kFloat; return true;
        case CData::dtString: code = kString; return true;
        case CData::dtInt8Array: code = kInt8Array; return true;
        case CData::dtData: code = kTree; return true;
        default: return false;
    }
}

std::size_t ItemsSize(const CData& data, uint32_t& written) {
    std::size_t total = 0;
    written = 0;
    for (int i = 0; i < data.Count(); ++i) {
        const CData::CItem& item = data.At(i);
        Byte code;
        if (!CodeOf(item.value, code)) continue;
        ++written;
        // Six bytes are the code, the name length and the four-byte value word. An int32 named
        // Width takes 6 + 5 = 11; a nested tree's count is its value word, so only its items are
        // added.
        total += 6 + FramedNameLength(data.KeyName(item.key));
        if (code == kString) total += item.value.GetString().size();
        if (code == kInt8Array && item.value.GetInt8Array()) total += item.value.GetInt8Array()->size();
        if (code == kTree && item.value.GetData()) {
            uint32_t nested;
            total += ItemsSize(*item.value.GetData(), nested);
        }
    }
    return total;
}

// Out-of-range doubles become infinities rather than an undefined conversion.
float Narrow(double d) noexcept {
    // NaN fails both comparisons and goes through the cast as NaN.
    if (d > FLT_MAX) return HUGE_VALF;
    if (d < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(d);
}

char* WriteItems(const CData& data, char* out) {
    uint32_t count;
    // Called for the count alone: data.Count() would also promise the items skipped below, and a
    // reader would take the following bytes for them.
    ItemsSize(data, count);
    out = Put32(out, count);
    for (int i = 0; i < data.Count(); ++i) {
        const CData::CItem& item = data.At(i);
        const CData::CValue& v = item.value;
        Byte code;
        if (!CodeOf(v, code)) continue;
        *out++ = static_cast<char>(code);
        const std::string_view name = data.KeyName(item.key);
        const std::size_t nameLength = FramedNameLength(name);
        *out++ = static_cast<char>(nameLength);
        // An item without a key gives a view whose pointer is null, which memcpy must not get even
        // for zero bytes.
        if (nameLength) std::memcpy(out, name.data(), nameLength);
        out += nameLength;
        switch (code) {
            case kBool: out = Put32(out, v.GetBool() ? 1 : 0); break;
            case kInt32: out = Put32(out, static_cast<uint32_t>(v.GetInt32())); break;
            case kFloat: {
                const float f = Narrow(v.GetDouble());
                uint32_t bits;
                std::memcpy(&bits, &f, sizeof bits);
                out = Put32(out, bits);
                break;
            }
            case kString: {
                const std::string& s = v.GetString();
                out = Put32(out, static_cast<uint32_t>(s.size()));
                std::memcpy(out, s.data(), s.size());
                out += s.size();
                break;
            }
            case kInt8Array: {
                const CInt8Array* a = v.GetInt8Array();
                // A null array is written as length 0 and so comes back as an empty array, just as
                // a null tree comes back as an empty tree.
                const std::size_t n = a ? a->size() : 0;
                out = Put32(out, static_cast<uint32_t>(n));
                if (n) std::memcpy(out, a->data(), n);
                out += n;
                break;
            }
            case kTree:
                if (v.GetData())
                    out = WriteItems(*v.GetData(), out);
                else
                    out = Put32(out, 0);
                break;
            default: break;
        }
    }
    return out;
}


// How a read went: it ends for good at the first item that cannot be read, however deep.
struct ReadState {
    CDataReadMeter meter;
    // A nested read returns a position either way, so the level above needs this flag to tell a
    // finished tree from one that was cut off.
    bool stopped = false;
};

// Reads up to `count` items from p within [p, end); returns where reading ended.
const Byte* ReadItems(CData& data, uint32_t count, const Byte* p, const Byte* end, int depth, ReadState& state) {
    // Nothing is reserved by `count`: it comes from the file. Every item costs at least 6 bytes,
    // so the loop ends with the data.
    auto stop = [&state](const Byte* at) {
        state.stopped = true;
        return at;
    };
    for (uint32_t read = 0; read < count; ++read) {
        if (end - p < 2) return stop(p);
        const Byte code = p[0];
        if (code > kTree) return stop(p);
        const std::size_t nameLength = p[1];
        const Byte* name = p + 2;
        if (static_cast<std::size_t>(end - name) < nameLength + 4) return stop(p);
        const Byte* value = name + nameLength;
        const uint32_t word = Le32(value);
        const Byte* next = value + 4;
        // The length is compared with what is left instead of being added to the pointer, so
        // 0xFFFFFFFF cannot wrap past the end. In other codes the word is a value or a count and
        // has no such bound.
        if ((code == kString || code == kInt8Array) && word > static_cast<std::size_t>(end - next)) return stop(p);
        if (code == kTree && depth >= kCompactMaxDepth) return stop(p);
        const bool copies = code == kString || code == kInt8Array;
        // Charged before anything is allocated for the item. A nested tree costs a fixed amount
        // here, and its items are charged in turn by the nested call.
        if (!state.meter.Spend(sizeof(CData::CItem) + nameLength + (code == kTree ? kCDataNestedTreeCost : copies ? word : 0)))
            return stop(p);

        const Token key = data.KeyForName(std::string_view(reinterpret_cast<const char*>(name), nameLength));
        CData::CValue v;
        switch (code) {
            case kBool: v.AssignBool(word != 0); break;
            case kInt32: v.AssignInt32(static_cast<int32_t>(word)); break;
            case kFloat: {
                float f;
                std::memcpy(&f, &word, sizeof f);
                v.AssignDouble(f);
                break;
            }
            case kString:
                v.AssignString(std::string(reinterpret_cast<const char*>(next), word));
                next += word;
                break;
            case kInt8Array:
                v.AssignInt8Array(new CInt8Array(reinterpret_cast<const int8_t*>(next),
                                                 reinterpret_cast<const int8_t*>(next) + word));
                next += word;
                break;
            case kTree: {
                // Appended first, so a partly read nested tree keeps what it read.
                CData* nested = data.AddData(key);
                next = ReadItems(*nested, word, next, end, depth + 1, state);
                if (state.stopped) return next;
                break;
            }
            default: break;
        }
        if (code != kTree) data.AddItem(key, std::move(v));
        // Moves on only once the item is stored, so a stop leaves the position at the start of the
        // item that was refused.
        p = next;
    }
    return p;
}

// Reads the items into `data`; false, with `data` emptied, past the read budget.
bool ReadAll(CData& data, uint32_t count, const Byte*& p, const Byte* end) {
    ReadState state;
    p = ReadItems(data, count, p, end, 0, state);
    if (!state.meter.Exceeded()) return true;
    data.Clear();
    return false;
}

int TypeCode(const CData& data, int position) noexcept {
    if (position < 0 || position >= data.Count()) return -1;
    switch (data.At(position).value.GetType()) {
        case CData::dtBool: return 0;
        case CData::dtInt32: return 1;
        case CData::dtDouble: return 2;
        case CData::dtString: return 3;
        case CData::dtBinary: return 4;
        case CData::dtData: return 5;
        default: return -1;
    }
}

int Position(unsigned index) noexcept { return index > 0x7FFFFFFFu ? -1 : static_cast<int>(index); }

}  // namespace

int CDataCompactSize(const CData& data) {
    uint32_t count;
    return static_cast<int>(4 + ItemsSize(data, count));
}

char* CDataCompactWrite(const CData& data, char* out) { return WriteItems(data, out); }

// The count word is not read here: the caller has taken it already and *position points just past
// it. A null position leaves the tree empty and counts as success.
bool CDataCompactRead(CData& data, unsigned count, const char** position, unsigned size) {
    data.Clear();
    if (!position || !*position) return true;
    const Byte* p = reinterpret_cast<const Byte*>(*position);
    const bool read = ReadAll(data, count, p, p + size);
    *position = reinterpret_cast<const char*>(p);
    return read;
}

// The root handle holds the addresses of this object and of its own m_root, so the object must
// stay where it was built.
HAData::HAData() : m_rootNode{this, &m_root} {
    m_cache.max_load_factor(1.0f);
    m_cache.reserve(10);
}

HAData::HAData(HADataNode** root) : HAData() {
    if (root) *root = &m_rootNode;
}

HAData::~HAData() = default;

// Entries outlive their trees: when a later tree lands on an address seen before, it gets the old
// handle, whose pointer fits it again.
HADataNode* HAData::Handle(CData* tree) {
    auto& slot = m_cache[tree];
    if (!slot) slot = std::make_unique<HADataNode>(HADataNode{this, tree});
    return slot.get();
}

bool HAData::GetChild(HADataNode* node, const char* name, HADataNode** child) {
    if (!node || !node->tree || !child) return false;
    const int pos = node->tree->Find(name);
    CData* tree = pos >= 0 ? node->tree->At(pos).value.GetData() : nullptr;
    if (!tree) return false;
    *child = Handle(tree);
    return true;
}

bool HAData::GetChildAt(HADataNode* node, unsigned index, HADataNode** child) {
    if (!node || !node->tree || !child) return false;
    const int pos = Position(index);
    // GetDataAt raises for anything but a tree, so other types are turned away first and give
    // false.
    if (pos < 0 || pos >= node->tree->Count() || node->tree->At(pos).value.GetType() != CData::dtData) return false;
    *child = Handle(node->tree->GetDataAt(pos));  // raises for an item without a tree
    return true;
}

int HAData::IndexOf(HADataNode* node, const char* name) const {
    return node && node->tree ? node->tree->Find(name) : -1;
}

std::string HAData::GetKeyName(HADataNode* node, unsigned index) const {
    const int pos = Position(index);
    if (!node || !node->tree || pos < 0 || pos >= node->tree->Count()) return {};
    return node->tree->GetKeyName(node->tree->At(pos).key);
}

int HAData::GetType(HADataNode* node, const char* name) const {
    return node && node->tree ? TypeCode(*node->tree, node->tree->Find(name)) : -1;
}

int HAData::GetTypeAt(HADataNode* node, unsigned index) const {
    return node && node->tree ? TypeCode(*node->tree, Position(index)) : -1;
}

bool HAData::Remove(HADataNode* node, const char* name) {
    // A name that is not found gives -1, which RemoveAt ignores, so the result is true either way.
    if (node && node->tree) node->tree->RemoveAt(node->tree->Find(name));
    return true;
}

bool HAData::RemoveAt(HADataNode* node, unsigned index) {
    if (node && node->tree) node->tree->RemoveAt(Position(index));
    return true;
}

bool HAData::Clear(HADataNode* node) {
    if (node && node->tree) node->tree->Clear();
    return true;
}

bool HAData::Clear() {
    m_root.Clear();
    return true;
}

// The two leading bytes make the file read as one tree item with an empty name: code 5, name
// length 0, then the count as its value word. An empty tree takes 2 + 4 = 6 bytes.
std::unique_ptr<char[]> HAData::Serialize(std::size_t& size) const {
    size = 2 + static_cast<std::size_t>(CDataCompactSize(m_root));
    auto buffer = std::make_unique<char[]>(size);
    buffer[0] = static_cast<char>(kTree);
    buffer[1] = 0;
    CDataCompactWrite(m_root, buffer.get() + 2);
    return buffer;
}

bool HAData::WriteFile(FILE* file) {
    if (!file) return false;
    std::size_t size;
    auto buffer = Serialize(size);
    return std::fwrite(buffer.get(), 1, size, file) == size;
}

bool HAData::WriteFile(const char* path) {
    FILE* file = path ? std::fopen(path, "wb") : nullptr;
    if (!file) return false;
    bool ok = WriteFile(file);
    // fclose comes first in the expression so that the file is closed even after a failed write,
    // and an error while flushing at close counts as failure.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

bool HAData::WriteBuffer(char** bytes, int* size) {
    if (!bytes || !size) return false;
    std::size_t n;
    *bytes = Serialize(n).release();
    *size = static_cast<int>(n);
    return true;
}

bool HAData::Load(const char* bytes, std::size_t size) {
    m_root.Clear();
    const Byte* b = reinterpret_cast<const Byte*>(bytes);
    // Six bytes are the two leading ones and the count. The size is tested first, so a null
    // pointer with size 0 is not read.
    if (size < 6 || b[0] != kTree || b[1] != 0) return true;
    const Byte* p = b + 6;
    return ReadAll(m_root, Le32(b + 2), p, b + size);
}

bool HAData::ReadFile(FILE* file) {
    if (!file) return false;
    std::vector<char> bytes;
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    return Load(bytes.data(), bytes.size());
}

bool HAData::ReadFile(const char* path) {
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    // Returns before Load, so a path that cannot be opened leaves the tree as it was.
    if (!file) return false;
    const bool read = ReadFile(file);
    std::fclose(file);
    return read;
}

bool HAData::ReadBuffer(const char* bytes, int size) {
    // Cleared before the checks, so a refused buffer leaves an empty tree too. A right start with
    // fewer than six bytes passes them and ends in Load as an empty tree and true.
    m_root.Clear();
    if (!bytes || size < 2) return false;
    const Byte* b = reinterpret_cast<const Byte*>(bytes);
    if (b[0] != kTree || b[1] != 0) return false;
    return Load(bytes, static_cast<std::size_t>(size));
}

}  // namespace kwlib

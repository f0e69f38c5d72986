/*
 * Turns a CData tree into its serial bytes and back. Reading runs from CDataSerialRead into
 * ReadTree, which checks an item's frame before it decodes the payload and calls itself for nested
 * trees, with one CDataReadMeter charged across all levels. Writing takes two passes: TreeSize and
 * PayloadSize measure, then WriteTree fills a buffer of that size without bounds checks, so both
 * passes must agree on every type. The read limits sit in two process-wide atomics, which a meter
 * copies when it is made.
 */
#include "main/lib/base/cdata/cdata_serial.h"

#include <algorithm>
#include <atomic>

#include "main/lib/base/cdata/byte_order.h"
#include "main/lib/base/exception.h"

#include <algorithm>
#include <cstring>

namespace kwlib {

namespace {

using Byte = unsigned char;
using namespace byteorder;

// The type of a letter, and its fixed payload size (0: variable).
struct LetterInfo {
    CData::EType type;
    uint32_t fixedSize;
};

// Gives false for an unknown letter and leaves info untouched; ReadTree then ends the tree. A
// fixed size of 0 turns off the exact size check there.
bool Letter(Byte letter, LetterInfo& info) noexcept {
    switch (letter) {
        case 'B': info = {CData::dtBool, 1}; return true;
        case '1': info = {CData::dtInt8, 1}; return true;
        case '2': info = {CData::dtInt16, 2}; return true;
        case 'I': info = {CData::dtInt32, 4}; return true;
        case 'Q': info = {CData::dtInt64, 8}; return true;
        case 'F': info = {CData::dtDouble, 8}; return true;
        case 'T': info = {CData::dtTime, 8}; return true;
        case 'G': info = {CData::dtGuid, 16}; return true;
        case 'S': info = {CData::dtString, 0}; return true;
        case 'W': info = {CData::dtWString, 0}; return true;
        case '*': info = {CData::dtInt8Array, 0}; return true;  // the element letter decides
        case 'X': info = {CData::dtBinary, 0}; return true;
        case '@': info = {CData::dtData, 0}; return true;
        default: return false;
    }
}

// Passes over the options list at the start of an X payload; the end of the list, or null when
// the list does not end within the payload.
const Byte* SkipOptions(const Byte* p, const Byte* end) noexcept {
    // Options are framed like items of a tree, but their letters are not checked: a nested one is
    // passed over whole by its size.
    while (p < end) {
        if (*p == 0) return p + 1;
        // Letter, name length and four size bytes make six even with an empty name. Checked before
        // p[1] is read.
        if (end - p < 6) return nullptr;
        const std::size_t nameLength = p[1];
        if (static_cast<std::size_t>(end - p) < 6 + nameLength) return nullptr;
        const uint32_t size = Le32(p + 2 + nameLength);
        const Byte* payload = p + 6 + nameLength;
        // Compares with the bytes left instead of forming payload + size, which could point beyond
        // the buffer.
        if (size > static_cast<std::size_t>(end - payload)) return nullptr;
        p = payload + size;
    }
    // The payload ran out before a zero byte came. An X item of size 0 ends here too, since even
    // an empty list takes one byte.
    return nullptr;
}


// Appends the items found between p and end to data. Every return keeps what was appended so far,
// and a caller learns of a spent budget only from the meter. A new check belongs before the item
// is added, so that a malformed item leaves nothing behind.
void ReadTree(CData& data, const Byte* p, const Byte* end, uint16_t skipMask, int depth, CDataReadMeter& meter) {
    while (p < end) {
        const Byte letter = *p;
        if (letter == 0) return;  // the tree's closing byte
        LetterInfo info;
        // X is the highest letter known, so the comparison loses none of them.
        if (letter > 'X' || !Letter(letter, info)) return;
        // Sizes are unsigned and every item lies within its input.
        if (end - p < 6) return;
        const std::size_t nameLength = p[1];
        if (static_cast<std::size_t>(end - p) < 6 + nameLength) return;
        const Byte* name = p + 2;
        const uint32_t size = Le32(name + nameLength);
        const Byte* payload = name + nameLength + 4;
        // From here on payload + size is known to lie within the input, and the decoding below
        // relies on it. A size of FFFFFFFF is simply a large number and stops here.
        if (size > static_cast<std::size_t>(end - payload)) return;
        // The cap itself is accepted: a string of 16777216 bytes is read, one of 16777217 ends the
        // tree.
        if (letter != 'X' && letter != '@' && size > kSerialMaxTextSize) return;
        if (info.fixedSize && size != info.fixedSize) return;
        const Byte* value = payload;
        uint32_t valueSize = size;
        // The element letter counts in the item's size. With payload '2' 01 00 02 00 the size is
        // 5, value moves on one byte and valueSize becomes 4, giving two elements.
        if (letter == '*') {
            if (size == 0) return;  // no element letter
            if (payload[0] == '1') {
                info.type = CData::dtInt8Array;
            } else if (payload[0] == '2') {
                info.type = CData::dtInt16Array;
            } else {
                return;
            }
            ++value;
            --valueSize;
        }
        const Byte* binary = nullptr;
        // Done before the skip mask is looked at, so a malformed options list ends the tree even
        // when binary items are to be skipped.
        if (letter == 'X') {
            binary = SkipOptions(payload, payload + size);
            if (!binary) return;
        }
        // depth is that of the tree holding the item, with the top tree at 0. A tree at depth 63
        // may still open one at 64, but a nested item found at 64 ends the reading there.
        if (letter == '@' && depth >= kSerialMaxDepth) return;

        // Types are single bits, tested after '*' has been settled as one of the two array types,
        // so each can be masked by itself. A skipped item costs no budget and adds no name.
        if (!(skipMask & info.type)) {
            // Charged before anything is allocated. A nested tree pays a flat cost instead of its
            // payload size, because its own items are charged when the recursion reaches them.
            if (!meter.Spend(sizeof(CData::CItem) + nameLength + (letter == '@' ? kCDataNestedTreeCost : size))) return;
            const Token key = data.KeyForName(std::string_view(reinterpret_cast<const char*>(name), nameLength));
            CData::CValue v;
            switch (info.type) {
                case CData::dtBool: v.AssignBool(value[0] != 0); break;
                case CData::dtInt8: v.AssignInt8(static_cast<int8_t>(value[0])); break;
                case CData::dtInt16: v.AssignInt16(static_cast<int16_t>(Le16(value))); break;
                case CData::dtInt32: v.AssignInt32(static_cast<int32_t>(Le32(value))); break;
                case CData::dtInt64: v.AssignInt64(static_cast<int64_t>(Le64(value))); break;
                case CData::dtDouble: {
                    // The eight bytes are put together as an integer and its bits copied into the
                    // double. A cast would convert the number, and the input need not be aligned
                    // for a double.
                    const uint64_t bits = Le64(value);
                    double d;
                    std::memcpy(&d, &bits, sizeof d);
                    v.AssignDouble(d);
                    break;
                }
                case CData::dtTime: v.AssignTime(static_cast<int64_t>(Le64(value))); break;
                case CData::dtGuid: {
                    auto* guid = new CGuid();
                    std::memcpy(guid->Bytes(), value, CGuid::kSize);
                    v.AssignGuid(guid);
                    break;
                }
                case CData::dtString: v.AssignString(std::string(reinterpret_cast<const char*>(value), valueSize)); break;
                case CData::dtWString: {
                    // An odd last byte is dropped: 7 bytes give 3 characters.
                    std::u16string text(valueSize / 2, u'\0');
                    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(Le16(value + 2 * i));
                    v.AssignWString(std::move(text));
                    break;
                }
                case CData::dtInt8Array:
                    v.AssignInt8Array(new CInt8Array(reinterpret_cast<const int8_t*>(value),
                                                     reinterpret_cast<const int8_t*>(value) + valueSize));
                    break;
                case CData::dtInt16Array: {
                    auto* array = new CInt16Array(valueSize / 2);
                    // The array is handed to v first and filled afterwards through the pointer
                    // kept here, so AssignInt16Array has to hold this very array and not a copy.
                    v.AssignInt16Array(array);
                    for (std::size_t i = 0; i < array->size(); ++i) (*array)[i] = static_cast<int16_t>(Le16(value + 2 * i));
                    break;
                }
                case CData::dtBinary:
                    // Keeps only what follows the options list. With size 11 and an empty list,
                    // binary stands one byte past payload and 10 bytes are copied.
                    v.AssignBinary(std::make_shared<CBinData>(binary, static_cast<std::size_t>(payload + size - binary)));
                    break;
                case CData::dtData: {
                    // Appended first, so a partly read nested tree keeps what it read.
                    CData* nested = data.AddData(key);
                    // Mask 0 limits skipping to the top level. The end passed on is that of this
                    // payload, so the nested tree cannot read into the items that follow it.
                    ReadTree(*nested, payload, payload + size, 0, depth + 1, meter);
                    // Only a spent budget stops the outer trees as well; a malformed nested item
                    // just ends the nested call, and reading goes on after its payload.
                    if (meter.Exceeded()) return;
                    break;
                }
                default: break;
            }
            // A nested tree was already appended by AddData, and v is still empty for it, so
            // adding it here would put a second, empty item after it.
            if (info.type != CData::dtData) data.AddItem(key, std::move(v));
        }
        // Moves by the framed size, not by what was decoded, so dropped odd bytes or a nested tree
        // cut short do not shift the next item.
        p = payload + size;
        // No item fits in a single byte; what is left can at most be the closing zero.
        if (end - p < 2) return;
    }
}

// Shared by measuring and writing, so that both count the same number of name bytes.
std::size_t NameLength(const CData& data, Token key) { return FramedNameLength(data.KeyName(key)); }

std::size_t PayloadSize(const CData::CValue& v, bool& known, int depth);

// A tree nested deeper than the reader takes cannot be written: its reader would drop the deepest
// trees without a word.
std::size_t TreeSize(const CData& data, int depth) {
    // depth here is the tree's own, while the reader tests the depth of the holder with >=. Both
    // come to the same bound: a tree at depth 64 passes, one at 65 does not.
    if (depth > kSerialMaxDepth) KWLIB_RAISE(CException, "main/lib/base/cdata/cdata_serial", "CDataSerialSize", "Invalid range");
    // The closing zero byte, so an empty tree measures 1.
    std::size_t total = 1;
    for (int i = 0; i < data.Count(); ++i) {
        const CData::CItem& item = data.At(i);
        bool known = false;
        const std::size_t payload = PayloadSize(item.value, known, depth);
        // Six bytes are the letter, the name length and the size field. Width = 640 takes 6 + 5 +
        // 4 = 15.
        if (known) total += 6 + NameLength(data, item.key) + payload;
    }
    return total;
}

// Must give exactly what WriteTree puts out for the same value. known turns false for a type
// without a letter, and the whole item is then left out of the sum, as WriteTree leaves it out of
// the bytes.
std::size_t PayloadSize(const CData::CValue& v, bool& known, int depth) {
    known = true;
    switch (v.GetType()) {
        case CData::dtBool:
        case CData::dtInt8: return 1;
        case CData::dtInt16: return 2;
        case CData::dtInt32: return 4;
        case CData::dtInt64:
        case CData::dtDouble:
        case CData::dtTime: return 8;
        case CData::dtGuid: return 16;
        case CData::dtString: return v.GetString().size();
        case CData::dtWString: return 2 * v.GetWString().size();
        // The extra byte is the element letter, present even when the array is null or empty.
        case CData::dtInt8Array: return 1 + (v.GetInt8Array() ? v.GetInt8Array()->size() : 0);
        case CData::dtInt16Array: return 1 + 2 * (v.GetInt16Array() ? v.GetInt16Array()->size() : 0);
        case CData::dtBinary: return 1 + (v.GetBinary() ? v.GetBinary()->Size() : 0);
        // A null tree counts as an empty one: just its closing zero.
        case CData::dtData: return v.GetData() ? TreeSize(*v.GetData(), depth + 1) : 1;
        default: known = false; return 0;
    }
}

// The way back from the overload above. Both array types share '*' and are told apart by the
// element letter that WriteTree adds; 0 means that the value has no serial form.
char Letter(CData::EType type) noexcept {
    switch (type) {
        case CData::dtBool: return 'B';
        case CData::dtInt8: return '1';
        case CData::dtInt16: return '2';
        case CData::dtInt32: return 'I';
        case CData::dtInt64: return 'Q';
        case CData::dtDouble: return 'F';
        case CData::dtTime: return 'T';
        case CData::dtGuid: return 'G';
        case CData::dtString: return 'S';
        case CData::dtWString: return 'W';
        case CData::dtInt8Array:
        case CData::dtInt16Array: return '*';
        case CData::dtBinary: return 'X';
        case CData::dtData: return '@';
        default: return 0;
    }
}

// Checks neither the room at out nor the nesting depth. The caller must have measured this same
// tree with CDataSerialSize, which also refuses one nested too deep.
char* WriteTree(const CData& data, char* out) {
    for (int i = 0; i < data.Count(); ++i) {
        const CData::CItem& item = data.At(i);
        const CData::CValue& v = item.value;
        const char letter = Letter(v.GetType());
        if (!letter) continue;
        *out++ = letter;
        const std::size_t nameLength = NameLength(data, item.key);
        *out++ = static_cast<char>(nameLength);
        if (nameLength) std::memcpy(out, data.KeyName(item.key).data(), nameLength);
        out += nameLength;
        // The payload's length is known only once it is written, so four bytes are left free here
        // and filled in after the switch.
        char* sizeField = out;
        out += 4;
        switch (v.GetType()) {
            case CData::dtBool: *out++ = v.GetBool() ? 1 : 0; break;
            case CData::dtInt8: *out++ = static_cast<char>(v.GetInt8()); break;
            case CData::dtInt16: out = Put16(out, static_cast<uint16_t>(v.GetInt16())); break;
            case CData::dtInt32: out = Put32(out, static_cast<uint32_t>(v.GetInt32())); break;
            case CData::dtInt64: out = Put64(out, static_cast<uint64_t>(v.GetInt64())); break;
            case CData::dtTime: out = Put64(out, static_cast<uint64_t>(v.GetTime())); break;
            case CData::dtDouble: {
                uint64_t bits;
                const double d = v.GetDouble();
                std::memcpy(&bits, &d, sizeof bits);
                out = Put64(out, bits);
                break;
            }
            case CData::dtGuid:
                // A null guid still fills its 16 bytes, as PayloadSize counted them, and reads
                // back as a guid of zeros.
                if (v.GetGuid())
                    std::memcpy(out, v.GetGuid()->Bytes(), CGuid::kSize);
                else
                    std::memset(out, 0, CGuid::kSize);
                out += CGuid::kSize;
                break;
            case CData::dtString:
                std::memcpy(out, v.GetString().data(), v.GetString().size());
                out += v.GetString().size();
                break;
            case CData::dtWString:
                for (char16_t c : v.GetWString()) out = Put16(out, static_cast<uint16_t>(c));
                break;
            case CData::dtInt8Array:
                *out++ = '1';
                if (v.GetInt8Array() && !v.GetInt8Array()->empty()) {
                    std::memcpy(out, v.GetInt8Array()->data(), v.GetInt8Array()->size());
                    out += v.GetInt8Array()->size();
                }
                break;
            case CData::dtInt16Array:
                *out++ = '2';
                if (v.GetInt16Array())
                    for (int16_t e : *v.GetInt16Array()) out = Put16(out, static_cast<uint16_t>(e));
                break;
            case CData::dtBinary:
                *out++ = 0;  // empty options list
                if (v.GetBinary() && v.GetBinary()->Size()) {
                    std::memcpy(out, v.GetBinary()->Data(), v.GetBinary()->Size());
                    out += v.GetBinary()->Size();
                }
                break;
            case CData::dtData:
                if (v.GetData())
                    out = WriteTree(*v.GetData(), out);
                else
                    *out++ = 0;
                break;
            default: break;
        }
        // The field's own four bytes are not part of the size: after a 32-bit integer, out is 8
        // past sizeField and 4 is stored.
        Put32(sizeField, static_cast<uint32_t>(out - sizeField - 4));
    }
    *out++ = 0;
    return out;
}

}  // namespace

namespace {
std::atomic<int64_t> g_readMaxItems{CDataReadBudget{}.maxItems};
std::atomic<int64_t> g_readMaxHeldBytes{CDataReadBudget{}.maxHeldBytes};
}  // namespace

CDataReadBudget GetCDataReadBudget() { return {g_readMaxItems.load(), g_readMaxHeldBytes.load()}; }

// Applies to meters made from now on; a read already running keeps the limits it copied at its
// start.
void SetCDataReadBudget(const CDataReadBudget& budget) {
    g_readMaxItems = budget.maxItems;
    g_readMaxHeldBytes = budget.maxHeldBytes;
}

CDataReadMeter::CDataReadMeter()
    : m_itemsLeft(g_readMaxItems.load(std::memory_order_relaxed)), m_bytesLeft(g_readMaxHeldBytes.load(std::memory_order_relaxed)) {}

// The item that brings a balance below zero is the one refused. With maxItems 3, three calls leave
// 2, 1 and 0 and pass; the fourth reaches -1, and every later call fails at once.
bool CDataReadMeter::Spend(std::size_t heldBytes) {
    if (m_exceeded) return false;
    --m_itemsLeft;
    // The clamp keeps the cast positive, so taking it from a balance of zero or more cannot
    // overflow.
    m_bytesLeft -= static_cast<int64_t>(std::min<std::size_t>(heldBytes, INT64_MAX / 2));
    m_exceeded = m_itemsLeft < 0 || m_bytesLeft < 0;
    return !m_exceeded;
}

bool CDataSerialRead(CData& data, const char* bytes, unsigned size, uint16_t skipMask) {
    data.Clear();
    // Null or empty input counts as a good read of an empty tree.
    if (!bytes || size == 0) return true;
    const Byte* begin = reinterpret_cast<const Byte*>(bytes);
    CDataReadMeter meter;
    ReadTree(data, begin, begin + size, skipMask, 0, meter);
    if (!meter.Exceeded()) return true;
    // Unlike a malformed item, which keeps the items before it, a spent budget throws away
    // everything built so far.
    data.Clear();
    return false;
}

int CDataSerialSize(const CData& data) { return static_cast<int>(TreeSize(data, 0)); }

char* CDataSerialWrite(const CData& data, char* out) { return WriteTree(data, out); }

}  // namespace kwlib

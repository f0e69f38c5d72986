/*
 * Holds the out-of-line parts of the record items: the failure line, the default filtered
 * description and the value conversions. CFairySimpleItem finds a key, passes the item's value and
 * position to the ConvertValue overload for its field type, and takes the result only on true. A
 * false return ends in the failure line, while a GUID or array value without its object raises
 * CDataException instead.
 */
#include "main/lib/base/fairy/fairy_base.h"

#include "main/lib/base/logger.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace kwlib {

void FairyAssertionFailed(const char* file, int line, const char* expression) noexcept {
    std::fprintf(stderr, "------------> ASSERTION FAILED at %s:%d : %s is false!\n", file, line, expression);
    // Runs after the print, so the line is already written when the hook is entered.
    DebugBreakHook();
}

namespace {
constexpr const char* kFairyBaseSource = "main/lib/base/fairy/fairy_base";
}  // namespace

void AFairyItem::ToCDataBlank(Token, CData&, const AFairyAccessFilter& filter) const {
    KWLIB_LOG(2, kFairyBaseSource, "%s called but no implementation exists! (flags: 0x%08x filter: 0x%08x)",
              "virtual void AFairyItem::ToCDataBlank(Token, CData&, const AFairyAccessFilter&) const", m_flags,
              filter.filter);
}

namespace fairy_detail {

namespace {

// A text read as a decimal 64-bit integer (the tree's own rule: blanks, sign, digits).
bool TextToInt64(const CData::CValue& value, int64_t& out) noexcept {
    // The type test keeps out doubles and bools, which Get would convert as well.
    return value.GetType() == CData::dtString && value.Get(out);
}

// Any integer tag widened to 64 bits.
bool IntegerOf(const CData::CValue& value, int64_t& out) noexcept {
    // Each width is read by its own getter because the 64-bit Get refuses narrower integers.
    switch (value.GetType()) {
        case CData::dtInt8: out = value.GetInt8(); return true;
        case CData::dtInt16: out = value.GetInt16(); return true;
        case CData::dtInt32: out = value.GetInt32(); return true;
        case CData::dtInt64: out = value.GetInt64(); return true;
        default: return false;
    }
}

}  // namespace

bool ConvertValue(const CData::CValue& value, int, bool& out) {
    int64_t i;
    switch (value.GetType()) {
        case CData::dtBool: out = value.GetBool(); return true;
        case CData::dtDouble: out = value.GetDouble() != 0.0; return true;  // NaN gives true
        case CData::dtString: {
            std::string text = value.GetString();
            // Only ASCII letters are raised, on a copy; the whole text must then match, so "FaLsE"
            // is false while "Yes" and "2" fail.
            for (char& c : text)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (text == "TRUE" || text == "1") {
                out = true;
                return true;
            }
            if (text == "FALSE" || text == "0") {
                out = false;
                return true;
            }
            return false;
        }
        default:
            // The 64-bit value is compared, so 2^40 is true although its low 32 bits are zero.
            if (!IntegerOf(value, i)) return false;
            out = i != 0;
            return true;
    }
}

bool ConvertValue(const CData::CValue& value, int, signed char& out) {
    int64_t i;
    switch (value.GetType()) {
        case CData::dtBool: out = value.GetBool() ? 1 : 0; return true;
        case CData::dtDouble: {
            const double d = value.GetDouble();
            // The range is tested before the cast, since casting a double that does not fit is
            // undefined. It is tested on the untruncated value: -7.9 gives -7, but 127.5 is
            // refused.
            if (!(d >= -128.0 && d <= 127.0)) return false;  // NaN fails too
            out = static_cast<signed char>(d);
            return true;
        }
        case CData::dtString:
            if (!TextToInt64(value, i)) return false;
            break;
        default:
            if (!IntegerOf(value, i)) return false;
            break;
    }
    // Text and integers meet here at 64 bits, so 200 is refused instead of wrapping to -56.
    if (i < -128 || i > 127) return false;
    out = static_cast<signed char>(i);
    return true;
}

// The tree's converting reads follow the same table for int, long long and double: 8- and
// 16-bit integers are refused by the 32-bit read, anything narrower than 64 bits by the
// 64-bit read.
bool ConvertValue(const CData::CValue& value, int, int& out) {
    int32_t v;
    if (!value.Get(v)) return false;
    out = v;
    return true;
}

bool ConvertValue(const CData::CValue& value, int, long long& out) {
    int64_t v;
    if (!value.Get(v)) return false;
    out = v;
    return true;
}

bool ConvertValue(const CData::CValue& value, int, double& out) {
    // Own type first: infinities and NaN are values like any other here.
    if (value.GetType() == CData::dtDouble) {
        out = value.GetDouble();
        return true;
    }
    // Text counts by its leading integer, so "-3.75" gives -3.0; an int8 of -1 gives -1.0.
    return value.Get(out);
}

bool ConvertValue(const CData::CValue& value, int position, CGuid& out) {
    switch (value.GetType()) {
        case CData::dtGuid:
            // The type tag can be there without an object, so the pointer is tested before it is
            // dereferenced; the position ends up in the exception's text.
            if (!value.GetGuid()) throw CDataException(static_cast<unsigned>(position));
            out = *value.GetGuid();
            return true;
        case CData::dtString: out = CGuid(value.GetString()); return true;
        default: return false;
    }
}

bool ConvertValue(const CData::CValue& value, int position, std::vector<signed char>& out) {
    switch (value.GetType()) {
        case CData::dtInt8Array:
            if (!value.GetInt8Array()) throw CDataException(static_cast<unsigned>(position));
            out = *value.GetInt8Array();
            return true;
        case CData::dtInt16Array: {
            const CInt16Array* a = value.GetInt16Array();
            if (!a) throw CDataException(static_cast<unsigned>(position));
            out.resize(a->size());
            // Keeps the low byte of each element and reads it as signed: 0x1FF becomes 0xFF, which
            // is -1, and 0x80 becomes -128.
            for (std::size_t i = 0; i < a->size(); ++i)
                out[i] = static_cast<signed char>(static_cast<uint8_t>(static_cast<uint16_t>((*a)[i]) & 0xFF));
            return true;
        }
        default: return false;
    }
}

}  // namespace fairy_detail

}  // namespace kwlib

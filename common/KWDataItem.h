#pragma once
// The items of a data tree: their types with the stream letters, texts and fixed payload sizes of
// the types, the values items hold (variant arrays among them) and item names. The tree
// (common/KWData.h), its stream form (common/KWDataStream.h) and its pools build on these.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/KWClasses.h"
#include "common/KWMem.h"
#include "platform/Guid.h"
#include "platform/SysUtils.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWDataException, Exception);

enum TKWDataType : uint8_t {
    dtBoolean,
    dtInt8,
    dtInt16,
    dtInteger,
    dtInt64,
    dtDouble,
    dtDateTime,
    dtUTCTime,
    dtString,
    dtText,
    dtGUID,
    dtArray,
    dtVarArray,
    dtRawData,
    dtKWData,
    dtUnknown,
};

// "Boolean" ... "Unknown"; an empty text outside 0..15.
std::string GetKWDataTypeText(int32_t AType);
// The stream letter of a type (0 for dtUnknown, whose items carry their own letter).
char GetKWDataTypeLetter(TKWDataType AType);

// Raise EKWDataException on a read of the wrong type (else the read logs and yields the empty value).
bool GetExceptOnTypeDifference();
void SetExceptOnTypeDifference(bool AValue);

// The stored form of a list of mixed values (the arguments of formatted messages): the element
// records, the pool that holds the payloads of the wide elements and the list of strings.
class TKWVarArray {
public:
    // The platform's numbering of the kinds of values of such a list.
    enum TVType : uint16_t {
        vtInteger = 0, vtBoolean = 1, vtChar = 2, vtExtended = 3, vtString = 4, vtPointer = 5, vtPChar = 6,
        vtObject = 7, vtClass = 8, vtWideChar = 9, vtPWideChar = 10, vtAnsiString = 11, vtCurrency = 12,
        vtVariant = 13, vtInterface = 14, vtWideString = 15, vtInt64 = 16, vtUnicodeString = 17,
    };
    // Where an element's value lies.
    enum TKind : uint16_t { vkValue = 0, vkPool = 1, vkString = 2 };
    struct TElement {
        uint16_t VType = vtInteger;
        uint16_t Kind = vkValue;
        uint32_t Value = 0;
    };

    std::vector<uint8_t> Pool;
    std::vector<std::string> Strings;  // bytes as stored (a wide string's entry holds UTF-16LE)
    std::vector<TElement> Elements;

    int32_t Count() const { return static_cast<int32_t>(Elements.size()); }
    void AddInteger(int32_t AValue);
    void AddBoolean(bool AValue);
    void AddInt64(int64_t AValue);
    void AddExtended(double AValue);
    // Currency: the value times 10000.
    void AddCurrency(int64_t AScaledValue);
    // UTF-8 text, stored as an 8-bit string in the system code page.
    void AddAnsiString(std::string_view AText);
    // UTF-8 text, stored as a wide string.
    void AddWideString(std::string_view AText);

    // Readers of element AIndex: the value, or 0 / an empty text when the element holds another kind.
    int64_t AsInt64(int32_t AIndex) const;
    double AsExtended(int32_t AIndex) const;
    std::string AsString(int32_t AIndex) const;

    // The stream size of the payload.
    int64_t StreamSize() const;
    friend bool operator==(const TKWVarArray&, const TKWVarArray&);

private:
    const uint8_t* PoolPayload(const TElement& AElement, size_t ASize) const;
};
using TKWVarArrayPtr = std::shared_ptr<const TKWVarArray>;

class TKWData;

// One item's value: its type, for arrays the element type, for unknown items their letter, and
// the payload. Arrays, variant arrays, blocks and unknown payloads are shared between copies.
struct TKWDataValue {
    using TInt8Array = std::shared_ptr<const std::vector<int8_t>>;
    using TInt16Array = std::shared_ptr<const std::vector<int16_t>>;
    using TUnknownBytes = std::shared_ptr<const std::string>;
    using TPayload = std::variant<std::monostate, uint8_t, int8_t, int16_t, int32_t, int64_t, double, TGUID,
                                  std::string, std::u16string, TInt8Array, TInt16Array, TKWVarArrayPtr,
                                  IKWMemPtr, IKWDataPtr, TUnknownBytes>;

    TKWDataType DataType = dtUnknown;
    // (A Boolean keeps the byte it was read with, so that it is written back unchanged.)
    // dtArray: dtInt8 or dtInt16; dtUnknown: the letter the item was read with.
    uint8_t Extra = 0;
    TPayload Payload;
};

// An item name: up to 255 8-bit characters, in 16 bytes, so that an item record is one cache
// line. Names of up to 14 characters live inline in the item; longer ones are held elsewhere:
// those a read or a copy of a whole tree sets lie in that tree's name chunks (borrowed: they live
// as long as its items), others in a block of their own.
class TKWDataItemName {
public:
    static constexpr size_t InlineCapacity = 14;

    // Only the used part of the inline block is set: a new item costs no zeroing of it.
    TKWDataItemName() { FInline[0] = 0; }
    // A copy of a long name owns its own block (a borrowed one belongs to its tree only).
    TKWDataItemName(const TKWDataItemName& AOther) : FLength(0) { CopyFrom(AOther); }
    TKWDataItemName(TKWDataItemName&& AOther) noexcept : FLength(AOther.FLength) {
        std::memcpy(FInline, AOther.FInline, sizeof(FInline));
        AOther.FLength = 0;
        AOther.FInline[0] = 0;
    }
    TKWDataItemName& operator=(const TKWDataItemName& AOther) {
        if (this != &AOther) {
            Release();
            CopyFrom(AOther);
        }
        return *this;
    }
    // Only within one tree: a borrowed name stays borrowed from the same chunks.
    TKWDataItemName& operator=(TKWDataItemName&& AOther) noexcept {
        if (this != &AOther) {
            Release();
            FLength = AOther.FLength;
            std::memcpy(FInline, AOther.FInline, sizeof(FInline));
            AOther.FLength = 0;
            AOther.FInline[0] = 0;
        }
        return *this;
    }
    ~TKWDataItemName() { Release(); }
    // Whether the name holds nothing that needs destroying.
    bool IsInline() const { return FLength <= InlineCapacity || !FInline[kOwnedAt]; }

    std::string_view View() const { return std::string_view(CStr(), FLength); }
    // Zero-terminated.
    const char* CStr() const { return FLength <= InlineCapacity ? FInline : LongText(); }
    size_t Length() const { return FLength; }
    // Raises EKWDataException for a name longer than 255 bytes.
    void Assign(std::string_view AName);
    // Assign for a reader: AReadable bytes from AData on may be read (at least ALength), which
    // lets a short name be taken in one fixed-size copy.
    void AssignFrom(const char* AData, size_t ALength, size_t AReadable);

private:
    friend struct TKWDataReader;
    friend struct TKWDataWriter;
    friend class TKWData;
    // A long name's text pointer lies at the start of the block, its owned flag after it.
    static constexpr size_t kOwnedAt = sizeof(const char*);
    const char* LongText() const {
        const char* text;
        std::memcpy(&text, FInline, sizeof text);
        return text;
    }
    // A long name (over InlineCapacity) at AText, owned (freed with the name) or borrowed; the
    // rest of the inline block keeps its first bytes in upper case, so that a search by name
    // passes over most long names without reading their text.
    void SetLong(const char* AText, size_t ALength, bool AOwned) {
        std::memcpy(FInline, &AText, sizeof AText);
        FInline[kOwnedAt] = AOwned ? 1 : 0;
        FoldPrefix(AText, FInline + kPrefixAt);
        FLength = static_cast<uint8_t>(ALength);
    }
    static constexpr size_t kPrefixAt = kOwnedAt + 1;
    static constexpr size_t kPrefixLength = InlineCapacity + 1 - kPrefixAt;
    // The first kPrefixLength bytes of a long name, ASCII letters in upper case.
    static void FoldPrefix(const char* AText, char* AOut) {
        for (size_t i = 0; i < kPrefixLength; ++i) {
            const char c = AText[i];
            AOut[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    const char* FoldedPrefix() const { return FInline + kPrefixAt; }
    void CopyFrom(const TKWDataItemName& AOther);
    void Release() {
        if (FLength > InlineCapacity && FInline[kOwnedAt]) ReleaseLong();
    }
    void ReleaseLong();

    char FInline[InlineCapacity + 1];
    uint8_t FLength = 0;
};
static_assert(sizeof(TKWDataItemName) == 16);

struct TKWDataItem {
    TKWDataItemName Name;
    TKWDataValue Value;
};
static_assert(sizeof(TKWDataItem) == 64, "an item record is one cache line");

}  // namespace kw

namespace kw::datastream {

// Little-endian access to stream bytes.
template <class T>
T Get(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void Put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

static_assert(std::endian::native == std::endian::little, "the stream is little-endian");

inline constexpr const char* kTypeTexts[16] = {"Boolean", "Int8", "Int16", "Integer", "Int64",   "Double",   "DateTime", "UTCTime",
                                        "String",  "Text", "GUID",  "Array",   "VarArray", "RawData", "KWData",   "Unknown"};
inline constexpr char kLetters[16] = {'B', '1', '2', 'I', 'Q', 'F', 'D', 'T', 'S', 'W', 'G', '*', 'A', 'X', '@', 0};
// Fixed payload sizes; 0 for the variable ones.
inline constexpr uint8_t kFixedSizes[16] = {1, 1, 2, 4, 8, 8, 8, 8, 0, 0, 16, 0, 0, 0, 0, 0};

[[noreturn]] inline void RaiseData(std::string AMessage) { throw EKWDataException(std::move(AMessage)); }

// Payload alternatives by index.
inline constexpr size_t kPlainIndex = 7;  // the last of those that own nothing (a GUID)
inline constexpr size_t kStringIndex = 8;
inline constexpr size_t kTextIndex = 9;
inline constexpr size_t kTreeIndex = 14;
static_assert(std::is_same_v<std::variant_alternative_t<kPlainIndex, TKWDataValue::TPayload>, TGUID>);
static_assert(std::is_same_v<std::variant_alternative_t<kStringIndex, TKWDataValue::TPayload>, std::string>);
static_assert(std::is_same_v<std::variant_alternative_t<kTextIndex, TKWDataValue::TPayload>, std::u16string>);
static_assert(std::is_same_v<std::variant_alternative_t<kTreeIndex, TKWDataValue::TPayload>, IKWDataPtr>);
static_assert([]<size_t... I>(std::index_sequence<I...>) {
    return (std::is_trivially_destructible_v<std::variant_alternative_t<I, TKWDataValue::TPayload>> && ...);
}(std::make_index_sequence<kPlainIndex + 1>()));

}  // namespace kw::datastream

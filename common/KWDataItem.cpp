/*
 * Reads and writes the stored form of mixed-value lists and manages the storage of item names,
 * next to small lookups by type and a process-wide switch for type mismatches. In a variant array
 * each Add method appends one element record, whose Kind tells whether Value is the value itself,
 * a byte offset into Pool or an index into Strings; the readers follow that record back and yield
 * zero or an empty text when it does not fit. Names move between an inline form and a separately
 * allocated one, and the name methods keep length, pointer and owned flag in step.
 */
#include "common/KWDataItem.h"

#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <new>

#include "platform/CodePage.h"

namespace kw {

using namespace datastream;

namespace {

// Relaxed access is enough: the flag guards no other data, so a reader needs only its value.
std::atomic<bool> GExceptOnTypeDifference{false};

}  // namespace

std::string GetKWDataTypeText(int32_t AType) { return AType >= 0 && AType < 16 ? kTypeTexts[AType] : ""; }
char GetKWDataTypeLetter(TKWDataType AType) { return AType < 16 ? kLetters[AType] : 0; }
bool GetExceptOnTypeDifference() { return GExceptOnTypeDifference.load(std::memory_order_relaxed); }
void SetExceptOnTypeDifference(bool AValue) { GExceptOnTypeDifference.store(AValue, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// Variant arrays

void TKWVarArray::AddInteger(int32_t AValue) { Elements.push_back({vtInteger, vkValue, static_cast<uint32_t>(AValue)}); }
void TKWVarArray::AddBoolean(bool AValue) { Elements.push_back({vtBoolean, vkValue, AValue ? 1u : 0u}); }

void TKWVarArray::AddInt64(int64_t AValue) {
    // The offset is taken before the pool grows, so it names the first new byte. After one 10-byte
    // extended value it is 10, which is why values go in and out by memcpy and not through a typed
    // pointer.
    Elements.push_back({vtInt64, vkPool, static_cast<uint32_t>(Pool.size())});
    Pool.resize(Pool.size() + 8);
    Put(Pool.data() + Pool.size() - 8, AValue);
}

void TKWVarArray::AddCurrency(int64_t AScaledValue) {
    Elements.push_back({vtCurrency, vkPool, static_cast<uint32_t>(Pool.size())});
    Pool.resize(Pool.size() + 8);
    Put(Pool.data() + Pool.size() - 8, AScaledValue);
}

void TKWVarArray::AddExtended(double AValue) {
    static_assert(LDBL_MANT_DIG == 64, "the pool holds 80-bit extended values");
    long double e = AValue;
    uint8_t bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &e, sizeof e);
    Elements.push_back({vtExtended, vkPool, static_cast<uint32_t>(Pool.size())});
    // Only the first 10 bytes carry the value; the rest of a long double is padding and stays out
    // of the pool.
    Pool.insert(Pool.end(), bytes, bytes + 10);
}

void TKWVarArray::AddAnsiString(std::string_view AText) {
    if (AText.empty()) {
        // An empty text takes no entry in Strings; AsString returns an empty text for such a
        // vkValue element.
        Elements.push_back({vtAnsiString, vkValue, 0});
        return;
    }
    Elements.push_back({vtAnsiString, vkString, static_cast<uint32_t>(Strings.size())});
    Strings.push_back(Utf8ToAnsi(AText));
}

void TKWVarArray::AddWideString(std::string_view AText) {
    if (AText.empty()) {
        Elements.push_back({vtWideString, vkValue, 0});
        return;
    }
    std::u16string w = Utf8ToUtf16(AText);
    Elements.push_back({vtWideString, vkString, static_cast<uint32_t>(Strings.size())});
    // The entry counts bytes, not characters: "AB" is kept as the 4 bytes 41 00 42 00.
    Strings.emplace_back(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

const uint8_t* TKWVarArray::PoolPayload(const TElement& AElement, size_t ASize) const {
    // The offset is compared with the pool size first, so the subtraction cannot wrap. With 10
    // bytes in the pool, offset 4 and size 8, only 6 bytes remain and the result is null.
    if (AElement.Kind != vkPool || AElement.Value > Pool.size() || Pool.size() - AElement.Value < ASize) return nullptr;
    return Pool.data() + AElement.Value;
}

int64_t TKWVarArray::AsInt64(int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) return 0;
    const TElement& e = Elements[static_cast<size_t>(AIndex)];
    // Only vtInteger is sign-extended: a stored 0xFFFFFFFF reads as -1 there and as 4294967295 for
    // other types.
    if (e.Kind == vkValue) return e.VType == vtInteger ? int64_t{static_cast<int32_t>(e.Value)} : int64_t{e.Value};
    if (e.VType == vtInt64 || e.VType == vtCurrency)
        if (const uint8_t* p = PoolPayload(e, 8)) return Get<int64_t>(p);
    return 0;
}

double TKWVarArray::AsExtended(int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) return 0;
    const TElement& e = Elements[static_cast<size_t>(AIndex)];
    if (e.VType == vtExtended) {
        if (const uint8_t* p = PoolPayload(e, 10)) {
            long double v = 0;
            std::memcpy(&v, p, 10);
            return static_cast<double>(v);
        }
        return 0;
    }
    // Currency is held times 10000, so a stored 12500 reads as 1.25.
    if (e.VType == vtCurrency) return static_cast<double>(AsInt64(AIndex)) / 10000.0;
    return static_cast<double>(AsInt64(AIndex));
}

std::string TKWVarArray::AsString(int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) return {};
    const TElement& e = Elements[static_cast<size_t>(AIndex)];
    switch (e.Kind) {
        case vkString: {
            if (e.Value >= Strings.size()) return {};
            const std::string& s = Strings[e.Value];
            if (e.VType == vtWideString || e.VType == vtUnicodeString) {
                // Halving the size drops an odd last byte: an entry of 5 bytes gives 2 code units.
                std::u16string w(s.size() / 2, u'\0');
                std::memcpy(w.data(), s.data(), w.size() * 2);
                return Utf16ToUtf8(w);
            }
            return AnsiToUtf8(s);
        }
        case vkPool:
            // A vtString payload is a length byte followed by its characters. Asking for all 256
            // bytes keeps even a length of 255 inside the pool.
            if (e.VType == vtString)
                if (const uint8_t* p = PoolPayload(e, 256)) return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(p + 1), p[0]));
            return {};
        case vkValue:
            if (e.VType == vtChar) return AnsiToUtf8(std::string(1, static_cast<char>(e.Value & 0xFF)));
            if (e.VType == vtWideChar) return Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(e.Value & 0xFFFF)));
            return {};
        default: return {};
    }
}

int64_t TKWVarArray::StreamSize() const {
    // Each element counts 8 bytes (two 16-bit fields and a 32-bit one), each string 4 plus its
    // bytes. Two elements, an empty pool and one 3-byte string give 12 + 16 + 7 = 35.
    int64_t size = 12 + static_cast<int64_t>(Pool.size()) + 8 * static_cast<int64_t>(Elements.size());
    for (const std::string& s : Strings) size += 4 + static_cast<int64_t>(s.size());
    return size;
}

// Compares the stored form, not the meaning: the integer 1 and the Int64 1 are different.
bool operator==(const TKWVarArray& a, const TKWVarArray& b) {
    if (a.Pool != b.Pool || a.Strings != b.Strings || a.Elements.size() != b.Elements.size()) return false;
    for (size_t i = 0; i < a.Elements.size(); ++i) {
        const auto &x = a.Elements[i], &y = b.Elements[i];
        if (x.VType != y.VType || x.Kind != y.Kind || x.Value != y.Value) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Names

void TKWDataItemName::AssignFrom(const char* AData, size_t ALength, size_t AReadable) {
    // The short path always copies 15 bytes, whatever the length, hence the check of AReadable. It
    // releases the old text before copying, so AData must not lie in this name's own storage.
    if (ALength > InlineCapacity || AReadable < sizeof(FInline)) return Assign(std::string_view(AData, ALength));
    Release();
    FLength = static_cast<uint8_t>(ALength);
    std::memcpy(FInline, AData, sizeof(FInline));
    FInline[ALength] = 0;
}

void TKWDataItemName::Assign(std::string_view AName) {
    // The length is kept in one byte. The check comes before any change, so the old name survives
    // the exception.
    if (AName.size() > 255) RaiseData("TKWData: Name too long (" + IntToStr(static_cast<int64_t>(AName.size())) + ")");
    if (AName.size() <= InlineCapacity) {
        // Taken before the release: AName may be part of this name's own long text.
        char text[InlineCapacity + 1];
        // An empty view may carry a null pointer, which memcpy must not be given.
        if (!AName.empty()) std::memcpy(text, AName.data(), AName.size());
        Release();
        FLength = static_cast<uint8_t>(AName.size());
        std::memcpy(FInline, text, AName.size());
        FInline[AName.size()] = 0;
        return;
    }
    // The new block first: AName may be this name's own text.
    auto* text = static_cast<char*>(std::malloc(AName.size() + 1));
    if (!text) throw std::bad_alloc();
    std::memcpy(text, AName.data(), AName.size());
    text[AName.size()] = 0;
    Release();
    SetLong(text, AName.size(), true);
}

// Does not release the old text: the copy constructor has none, and the assignment operator
// releases it first.
void TKWDataItemName::CopyFrom(const TKWDataItemName& AOther) {
    if (AOther.FLength <= InlineCapacity) {
        FLength = AOther.FLength;
        std::memcpy(FInline, AOther.FInline, sizeof(FInline));
        return;
    }
    // Makes this a valid empty name first, as Assign calls Release, which would otherwise go by a
    // stale or unset length and owned flag.
    FLength = 0;
    FInline[0] = 0;
    Assign(AOther.View());
}

// Release calls this only for owned long names. The reset to an empty name keeps a later Release
// from freeing the block again.
void TKWDataItemName::ReleaseLong() {
    std::free(const_cast<char*>(LongText()));
    FLength = 0;
    FInline[0] = 0;
}

}  // namespace kw

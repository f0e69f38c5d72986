#pragma once
// The runtime's Format over a typed argument list, with its number formatting settings.
//
//   kw::Format("%s: %d (%.8x)", {name, count, code})
//
// Patterns follow the runtime exactly: "%" [index ":"] ["-"] [width] ["." precision] type, with
// "*" taking a width, precision or index from an integer argument and "%%" for a percent sign.
// Arguments are type-checked: a mismatch, a malformed pattern or a missing argument raises
// EConvertError; extra arguments are ignored.

#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/SysUtils.h"

namespace kw {

// The runtime's numbering of the kinds of a mixed argument; it is also the number the data tree's
// stream stores, so the values never change.
enum class TVarRecType : uint8_t {
    vtInteger = 0,
    vtBoolean = 1,
    vtChar = 2,
    vtExtended = 3,
    vtString = 4,  // short string (at most 255 bytes)
    vtPointer = 5,
    vtPChar = 6,
    vtObject = 7,
    vtClass = 8,
    vtWideChar = 9,
    vtPWideChar = 10,
    vtAnsiString = 11,
    vtCurrency = 12,
    vtVariant = 13,
    vtInterface = 14,
    vtWideString = 15,
    vtInt64 = 16,
    vtUnicodeString = 17,
};

// One argument of a mixed list. It owns its value (texts are copied), so lists can be kept, as
// exceptions keep their message arguments.
class TVarRec {
public:
    TVarRec() noexcept : FType(TVarRecType::vtInteger), FInt64(0) {}

    // Signed integers up to 32 bits are Integer.
    TVarRec(signed char v) noexcept : TVarRec(static_cast<int32_t>(v)) {}
    TVarRec(short v) noexcept : TVarRec(static_cast<int32_t>(v)) {}
    TVarRec(int v) noexcept : FType(TVarRecType::vtInteger), FInt64(v) {}
    TVarRec(unsigned char v) noexcept : TVarRec(static_cast<int32_t>(v)) {}
    TVarRec(unsigned short v) noexcept : TVarRec(static_cast<int32_t>(v)) {}
    // 64-bit integers and unsigned 32-bit values (which Integer cannot hold) are Int64; unsigned
    // 64-bit values keep their bit pattern.
    TVarRec(unsigned v) noexcept : FType(TVarRecType::vtInt64), FInt64(v) {}
    TVarRec(long v) noexcept : FType(TVarRecType::vtInt64), FInt64(v) {}
    TVarRec(long long v) noexcept : FType(TVarRecType::vtInt64), FInt64(v) {}
    TVarRec(unsigned long v) noexcept : FType(TVarRecType::vtInt64), FInt64(static_cast<int64_t>(v)) {}
    TVarRec(unsigned long long v) noexcept : FType(TVarRecType::vtInt64), FInt64(static_cast<int64_t>(v)) {}
    TVarRec(bool v) noexcept : FType(TVarRecType::vtBoolean), FInt64(v ? 1 : 0) {}
    // An 8-bit character in the system code page.
    TVarRec(char v) noexcept : FType(TVarRecType::vtChar), FInt64(static_cast<unsigned char>(v)) {}
    TVarRec(char16_t v) noexcept : FType(TVarRecType::vtWideChar), FInt64(v) {}
    TVarRec(float v) noexcept : FType(TVarRecType::vtExtended), FExtended(v) {}
    TVarRec(double v) noexcept : FType(TVarRecType::vtExtended), FExtended(v) {}
    TVarRec(long double v) noexcept : FType(TVarRecType::vtExtended), FExtended(v) {}
    // UTF-8 texts; a null pointer is an empty text.
    TVarRec(const char* v) : FType(TVarRecType::vtAnsiString), FInt64(0), FData(std::string(v ? v : "")) {}
    TVarRec(std::string v) : FType(TVarRecType::vtAnsiString), FInt64(0), FData(std::move(v)) {}
    TVarRec(std::string_view v) : FType(TVarRecType::vtAnsiString), FInt64(0), FData(std::string(v)) {}
    TVarRec(const char16_t* v) : FType(TVarRecType::vtUnicodeString), FInt64(0), FData(std::u16string(v ? v : u"")) {}
    TVarRec(std::u16string v) : FType(TVarRecType::vtUnicodeString), FInt64(0), FData(std::move(v)) {}
    TVarRec(const void* v) noexcept : FType(TVarRecType::vtPointer), FPointer(v) {}
    TVarRec(std::nullptr_t) noexcept : FType(TVarRecType::vtPointer), FPointer(nullptr) {}

    // Currency is a 64-bit integer holding the value times 10000.
    static TVarRec Currency(int64_t scaled) noexcept;
    // A short string keeps at most 255 bytes (cut before a partial UTF-8 sequence).
    static TVarRec ShortString(std::string_view text);
    static TVarRec PChar(std::string_view text);
    static TVarRec PWideChar(std::u16string_view text);
    static TVarRec WideString(std::u16string text);
    static TVarRec Pointer(const void* p) noexcept;
    static TVarRec Object(const void* p) noexcept;
    static TVarRec Class(const void* p) noexcept;
    static TVarRec Interface(const void* p) noexcept;
    // A variant holding one plain value (integer, boolean, float, currency or text).
    static TVarRec Variant(const TVarRec& value);

    TVarRecType VType() const noexcept { return FType; }

    // The accessors raise EConvertError when the kind does not hold such a value; a variant
    // answers with the value it holds.
    int32_t AsInteger() const;       // Integer, or an Int64 within 32 bits
    int64_t AsInt64() const;         // Integer or Int64
    bool AsBoolean() const;
    char AsChar() const;             // the raw 8-bit character
    char16_t AsWideChar() const;
    long double AsExtended() const;  // Extended, Currency, Integer or Int64
    int64_t AsCurrency() const;      // the scaled value of a Currency
    std::string AsString() const;    // UTF-8 of every string kind and of both character kinds
    std::u16string AsU16String() const;
    const void* AsPointer() const;   // Pointer, Object, Class or Interface
    const TVarRec& AsVariant() const;

    bool IsInteger() const noexcept { return FType == TVarRecType::vtInteger || FType == TVarRecType::vtInt64; }
    bool IsFloat() const noexcept { return FType == TVarRecType::vtExtended || FType == TVarRecType::vtCurrency; }
    bool IsText() const noexcept;  // any string kind or character kind

private:
    TVarRec(TVarRecType type, int64_t value) noexcept : FType(type), FInt64(value) {}
    [[noreturn]] void BadKind(const char* wanted) const;

    TVarRecType FType;
    union {
        int64_t FInt64;  // Integer, Boolean, Char, WideChar, Int64, Currency
        long double FExtended;
        const void* FPointer;
    };
    std::variant<std::monostate, std::string, std::u16string, std::shared_ptr<const TVarRec>> FData;
};

using TVarRecList = std::vector<TVarRec>;

// The runtime's format settings record (English defaults). Separators are single 8-bit characters.
struct TFormatSettings {
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    std::string CurrencyString = "$";
    uint8_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    uint8_t NegCurrFormat = 0;   // 0 "($1)" ... 15 "(1 $)", the runtime's sixteen forms
    uint8_t CurrencyDecimals = 2;

    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "m/d/yyyy";
    std::string LongDateFormat = "dddd, mmmm d, yyyy";
    std::string ShortTimeFormat = "h:nn AMPM";
    std::string LongTimeFormat = "h:nn:ss AMPM";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::string ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
    std::string ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    uint16_t TwoDigitYearCenturyWindow = 50;
    char ListSeparator = ',';
};

// The process's default settings. They are constant, so every thread may format at any time;
// code that needs other separators passes its own record.
const TFormatSettings& FormatSettings();

std::string Format(std::string_view pattern, const TVarRecList& args);
std::string Format(std::string_view pattern, std::initializer_list<TVarRec> args);
std::string Format(std::string_view pattern, const TVarRecList& args, const TFormatSettings& settings);
std::string Format(std::string_view pattern, std::initializer_list<TVarRec> args, const TFormatSettings& settings);
std::string Format(std::string_view pattern, const TVarRec* args, size_t count, const TFormatSettings& settings);

// The runtime's float-to-text conversion that Format's e, f, g, n and m types use.
enum class TFloatFormat : uint8_t { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
// Precision: significant digits (at most 18); Digits: minimum exponent digits (ffGeneral,
// ffExponent, 0..4) or decimals (ffFixed, ffNumber, ffCurrency, 0..18). NaN and infinities give
// "NAN", "INF" and "-INF".
std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings = FormatSettings());
// The same for a Currency value (scaled by 10000), exact to the last digit.
std::string CurrToStrF(int64_t scaled, TFloatFormat format, int digits, const TFormatSettings& settings = FormatSettings());
// ffGeneral with 15 digits, as the runtime's FloatToStr ("0.1", "1E20").
std::string FloatToStr(long double value, const TFormatSettings& settings = FormatSettings());

}  // namespace kw

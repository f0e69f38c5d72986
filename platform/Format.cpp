/*
 * Turns typed arguments into text by patterns with % specifiers, and floating-point or currency
 * values into decimal text. A TVarRec carries one argument with its kind; its accessors convert
 * where the kind allows and throw EConvertError otherwise. Format hands pattern and arguments to a
 * TFormatter, which walks the pattern once, takes arguments as the specifiers ask for them and
 * pads each result. Numbers with decimals are first reduced to a TFloatRec of decimal digits,
 * rounded there, and only then laid out as text.
 */
#include "platform/Format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kw {

namespace {

// Our own conversions of single characters for the text accessors.
void AppendUtf8(std::string& out, char32_t cp) {
    // A surrogate on its own has no valid UTF-8 form, so it becomes U+FFFD. The callers pass at
    // most 0x10FFFF, which the four-byte branch can hold.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string U16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips
            // the low half just used; an unpaired half goes to AppendUtf8 as it is and is replaced
            // there.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Input that fails the checks yields one U+FFFD and uses up a single byte, so decoding resumes at
// the very next byte and the loop moves on in every round.
std::u16string Utf8ToU16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else {
            size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
            // The length is checked before the following bytes are read, so a sequence cut off at
            // the end of the text is not read past it.
            if (need && i + need <= s.size()) {
                // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F
                // for three and 0x07 for four.
                char32_t v = b & (0xFF >> (need + 1));
                bool ok = true;
                for (size_t k = 1; k < need && ok; ++k) {
                    unsigned char c = static_cast<unsigned char>(s[i + k]);
                    ok = (c & 0xC0) == 0x80;
                    v = (v << 6) | (c & 0x3F);
                }
                // Overlong forms are refused by their value: E0 80 AF decodes to 0x2F, which is
                // below 0x800, and ends as three U+FFFD.
                const char32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        // UTF-16 needs a pair from here on: 0x1F600 less 0x10000 is 0xF600, which splits into D83D
        // and DE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

// An 8-bit character; bytes above 0x7F are Latin-1.
std::string CharToUtf8(unsigned char c) {
    std::string out;
    AppendUtf8(out, c);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TVarRec

TVarRec TVarRec::Currency(int64_t scaled) noexcept { return TVarRec(TVarRecType::vtCurrency, scaled); }

// The limit of 255 counts bytes, not characters. If the byte at index 255 continues a two-byte
// character, n steps back to 254 and that character is dropped whole.
TVarRec TVarRec::ShortString(std::string_view text) {
    if (text.size() > 255) {
        size_t n = 255;
        // Step back over continuation bytes so that no partial sequence is kept.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        text = text.substr(0, n);
    }
    TVarRec r{std::string(text)};
    // Only the kind is replaced here. It must stay one whose accessors read a std::string from
    // FData, since std::get throws when the variant holds another type. The factories below follow
    // the same pattern.
    r.FType = TVarRecType::vtString;
    return r;
}

TVarRec TVarRec::PChar(std::string_view text) {
    TVarRec r{std::string(text)};
    r.FType = TVarRecType::vtPChar;
    return r;
}

TVarRec TVarRec::PWideChar(std::u16string_view text) {
    TVarRec r{std::u16string(text)};
    r.FType = TVarRecType::vtPWideChar;
    return r;
}

TVarRec TVarRec::WideString(std::u16string text) {
    TVarRec r(std::move(text));
    r.FType = TVarRecType::vtWideString;
    return r;
}

TVarRec TVarRec::Pointer(const void* p) noexcept { return TVarRec(p); }

TVarRec TVarRec::Object(const void* p) noexcept {
    TVarRec r(p);
    r.FType = TVarRecType::vtObject;
    return r;
}

TVarRec TVarRec::Class(const void* p) noexcept {
    TVarRec r(p);
    r.FType = TVarRecType::vtClass;
    return r;
}

TVarRec TVarRec::Interface(const void* p) noexcept {
    TVarRec r(p);
    r.FType = TVarRecType::vtInterface;
    return r;
}

// A variant given a variant returns it unchanged, so this factory never nests them and the
// accessors unwrap one level. Pointer kinds are refused with EConvertError.
TVarRec TVarRec::Variant(const TVarRec& value) {
    switch (value.FType) {
        case TVarRecType::vtPointer:
        case TVarRecType::vtObject:
        case TVarRecType::vtClass:
        case TVarRecType::vtInterface:
            throw EConvertError("A variant cannot hold a pointer");
        case TVarRecType::vtVariant:
            return value;
        default:
            break;
    }
    TVarRec r;
    r.FType = TVarRecType::vtVariant;
    // The held value is const and shared: copies of the variant refer to the same object and
    // cannot change it through it.
    r.FData = std::make_shared<const TVarRec>(value);
    return r;
}

// Throws in every case, so the accessors can end with it and need no return value after it. The
// message gives the kind as its number.
void TVarRec::BadKind(const char* wanted) const {
    throw EConvertError(std::string("Argument of kind ") + std::to_string(static_cast<int>(FType)) + " is no " + wanted);
}

bool TVarRec::IsText() const noexcept {
    switch (FType) {
        case TVarRecType::vtChar:
        case TVarRecType::vtWideChar:
        case TVarRecType::vtString:
        case TVarRecType::vtPChar:
        case TVarRecType::vtAnsiString:
        case TVarRecType::vtPWideChar:
        case TVarRecType::vtWideString:
        case TVarRecType::vtUnicodeString:
            return true;
        default:
            return false;
    }
}

int32_t TVarRec::AsInteger() const {
    if (FType == TVarRecType::vtVariant) return AsVariant().AsInteger();
    if (FType == TVarRecType::vtInteger) return static_cast<int32_t>(FInt64);
    // A 64-bit argument passes only if its value fits: 2147483647 is accepted, 2147483648 is
    // refused rather than cut.
    if (FType == TVarRecType::vtInt64 && FInt64 >= INT32_MIN && FInt64 <= INT32_MAX) return static_cast<int32_t>(FInt64);
    BadKind("Integer");
}

int64_t TVarRec::AsInt64() const {
    if (FType == TVarRecType::vtVariant) return AsVariant().AsInt64();
    if (IsInteger()) return FInt64;
    BadKind("Int64");
}

bool TVarRec::AsBoolean() const {
    if (FType == TVarRecType::vtVariant) return AsVariant().AsBoolean();
    if (FType == TVarRecType::vtBoolean) return FInt64 != 0;
    BadKind("Boolean");
}

char TVarRec::AsChar() const {
    if (FType == TVarRecType::vtChar) return static_cast<char>(FInt64);
    BadKind("Char");
}

char16_t TVarRec::AsWideChar() const {
    if (FType == TVarRecType::vtWideChar) return static_cast<char16_t>(FInt64);
    BadKind("WideChar");
}

long double TVarRec::AsExtended() const {
    switch (FType) {
        case TVarRecType::vtVariant: return AsVariant().AsExtended();
        case TVarRecType::vtExtended: return FExtended;
        // Currency is stored as a count of ten-thousandths: 12345 gives 1.2345.
        case TVarRecType::vtCurrency: return static_cast<long double>(FInt64) / 10000.0L;
        case TVarRecType::vtInteger:
        case TVarRecType::vtInt64: return static_cast<long double>(FInt64);
        default: BadKind("Extended");
    }
}

// Returns the scaled integer, so 1.5 comes back as 15000. Apart from a variant holding a currency,
// no other kind is converted, not even an integer.
int64_t TVarRec::AsCurrency() const {
    if (FType == TVarRecType::vtVariant) return AsVariant().AsCurrency();
    if (FType == TVarRecType::vtCurrency) return FInt64;
    BadKind("Currency");
}

std::string TVarRec::AsString() const {
    switch (FType) {
        case TVarRecType::vtVariant: return AsVariant().AsString();
        case TVarRecType::vtChar: return CharToUtf8(static_cast<unsigned char>(FInt64));
        case TVarRecType::vtWideChar: return U16ToUtf8(std::u16string(1, static_cast<char16_t>(FInt64)));
        case TVarRecType::vtString:
        case TVarRecType::vtPChar:
        case TVarRecType::vtAnsiString: return std::get<std::string>(FData);
        case TVarRecType::vtPWideChar:
        case TVarRecType::vtWideString:
        case TVarRecType::vtUnicodeString: return U16ToUtf8(std::get<std::u16string>(FData));
        default: BadKind("string");
    }
}

// Wide kinds are returned as stored. The detour through UTF-8 in the default branch would turn
// their unpaired surrogates into U+FFFD. Kinds without text fail inside AsString.
std::u16string TVarRec::AsU16String() const {
    switch (FType) {
        case TVarRecType::vtVariant: return AsVariant().AsU16String();
        case TVarRecType::vtWideChar: return std::u16string(1, static_cast<char16_t>(FInt64));
        case TVarRecType::vtPWideChar:
        case TVarRecType::vtWideString:
        case TVarRecType::vtUnicodeString: return std::get<std::u16string>(FData);
        default: return Utf8ToU16(AsString());
    }
}

// Variants are not unwrapped here, because the Variant factory does not let them hold a pointer.
const void* TVarRec::AsPointer() const {
    switch (FType) {
        case TVarRecType::vtPointer:
        case TVarRecType::vtObject:
        case TVarRecType::vtClass:
        case TVarRecType::vtInterface: return FPointer;
        default: BadKind("pointer");
    }
}

// The reference leads into the shared value and is good only while some copy of the variant still
// holds it.
const TVarRec& TVarRec::AsVariant() const {
    if (FType == TVarRecType::vtVariant) return *std::get<std::shared_ptr<const TVarRec>>(FData);
    BadKind("Variant");
}

// ---------------------------------------------------------------------------------------------
// Float to text

namespace {

// A value as decimal digits: 0.d1d2d3... x 10^Exponent, as the runtime's float record.
struct TFloatRec {
    // 123.45 is "12345" with Exponent 3, and 0.00123 is "123" with Exponent -2.
    std::string Digits;  // no trailing zeros; empty for zero
    int Exponent = 0;
    bool Negative = false;
    bool Nan = false;
    bool Inf = false;
};

// Extended carries 18 significant decimal digits; the runtime first takes those and then rounds
// them half away from zero to what the format asks.
constexpr int kExtendedDigits = 18;
// The largest magnitude of an int64_t has 19 digits, so at this precision no digit of a currency
// value is lost.
constexpr int kCurrencyDigits = 19;

// Cuts the digits to the stricter of two limits, `precision` significant digits or `decimals`
// places after the point. For 9.996 and 2 decimals the digits are 9996, the exponent 1 and keep 3:
// the 6 rounds up, the carry turns 999 into 000 and puts a 1 in front, and digit 1 with exponent 2
// remains, which is 10.00.
void RoundDigits(TFloatRec& r, int precision, int decimals) {
    int keep = std::min(precision, r.Exponent + decimals);
    if (keep < static_cast<int>(r.Digits.size())) {
        // With keep 0 the first digit still decides: 0.5 to no decimals keeps nothing, rounds up
        // and ends as digit 1 with exponent 1. With a negative keep, as for 0.05 to no decimals,
        // the value is less than a tenth of the last place and becomes zero.
        bool up = keep >= 0 && r.Digits[keep] >= '5';
        if (keep < 0) up = false;
        r.Digits.resize(keep < 0 ? 0 : keep);
        if (up) {
            int i = keep - 1;
            for (; i >= 0; --i) {
                if (r.Digits[i] == '9') {
                    r.Digits[i] = '0';
                } else {
                    ++r.Digits[i];
                    break;
                }
            }
            // The carry ran past the first digit, so the number gains a place and the exponent
            // must grow with it.
            if (i < 0) {
                r.Digits.insert(r.Digits.begin(), '1');
                ++r.Exponent;
            }
        }
    }
    while (!r.Digits.empty() && r.Digits.back() == '0') r.Digits.pop_back();
    // A value rounded away to nothing loses its sign, so -0.001 to 2 decimals prints as 0.00
    // without a minus.
    if (r.Digits.empty()) {
        r.Exponent = 0;
        r.Negative = false;
    }
}

TFloatRec FloatToDecimal(long double value, int precision, int decimals) {
    TFloatRec r;
    if (std::isnan(value)) {
        r.Nan = true;
        return r;
    }
    r.Negative = std::signbit(value);
    // NaN and infinity must leave before snprintf, whose text for them has no digits to collect.
    if (std::isinf(value)) {
        r.Inf = true;
        return r;
    }
    // Negative zero is treated as plain zero.
    if (value == 0) {
        r.Negative = false;
        return r;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*Le", kExtendedDigits - 1, std::fabs(value));
    // buf: d.ddddddddddddddddde[+-]x
    r.Digits += buf[0];
    const char* p = buf + 2;
    while (*p >= '0' && *p <= '9') r.Digits += *p++;
    // p now stands on the e, so p + 1 is the signed exponent. One is added because the record has
    // its point before the first digit: 1.5 is printed with e+00 and gets Exponent 1.
    r.Exponent = std::atoi(p + 1) + 1;
    RoundDigits(r, precision, decimals);
    return r;
}

TFloatRec CurrencyToDecimal(int64_t scaled, int precision, int decimals) {
    TFloatRec r;
    r.Negative = scaled < 0;
    // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude does not
    // fit the signed type.
    uint64_t mag = r.Negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    if (mag == 0) {
        r.Negative = false;
        return r;
    }
    r.Digits = std::to_string(mag);
    // The last four digits are decimals: 12345 gets Exponent 1 for 1.2345, and 5 gets Exponent -3
    // for 0.0005.
    r.Exponent = static_cast<int>(r.Digits.size()) - 4;
    RoundDigits(r, precision, decimals);
    return r;
}

std::string SpecialText(const TFloatRec& r) {
    if (r.Nan) return "NAN";
    return r.Negative ? "-INF" : "INF";
}

// minDigits pads with zeros and never shortens: exponent 5 with three digits and the plus sign
// gives E+005.
void AppendExponent(std::string& out, int exponent, int minDigits, bool plusSign) {
    out += 'E';
    if (exponent < 0) out += '-';
    else if (plusSign) out += '+';
    std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
    if (static_cast<int>(e.size()) < minDigits) out.append(minDigits - e.size(), '0');
    out += e;
}

// Places outside the stored digits read as zero. The layout code relies on this for zeros right
// after the point and for the trailing zeros RoundDigits removed.
char DigitAt(const TFloatRec& r, int i) {
    return i >= 0 && i < static_cast<int>(r.Digits.size()) ? r.Digits[i] : '0';
}

// Prints exactly `precision` mantissa digits, padded with zeros. 1234.5 with precision 4 and three
// exponent digits was rounded to 1235 with Exponent 4 and gives 1.235E+003; the exponent drops by
// one because a digit moves in front of the point.
std::string FormatExponentRec(const TFloatRec& r, int precision, int minExpDigits, const TFormatSettings& fs) {
    std::string out;
    if (r.Negative) out += '-';
    out += r.Digits.empty() ? '0' : r.Digits[0];
    if (precision > 1) {
        out += fs.DecimalSeparator;
        for (int i = 1; i < precision; ++i) out += DigitAt(r, i);
    }
    AppendExponent(out, r.Digits.empty() ? 0 : r.Exponent - 1, minExpDigits, true);
    return out;
}

std::string FormatGeneralRec(const TFloatRec& r, int precision, int minExpDigits, const TFormatSettings& fs) {
    if (r.Digits.empty()) return "0";
    std::string out;
    if (r.Negative) out += '-';
    const int n = static_cast<int>(r.Digits.size());
    // Plain notation covers values from 0.0001 (Exponent -3) up to `precision` integer digits.
    // With precision 15, 0.00001 has Exponent -4 and prints as 1E-5, while 1e15 has Exponent 16
    // and prints as 1E15.
    if (r.Exponent > precision || r.Exponent < -3) {
        out += r.Digits[0];
        if (n > 1) {
            out += fs.DecimalSeparator;
            out.append(r.Digits, 1, std::string::npos);
        }
        AppendExponent(out, r.Exponent - 1, minExpDigits, false);
    } else if (r.Exponent <= 0) {
        out += '0';
        out += fs.DecimalSeparator;
        // For 0.0001 the exponent of -3 puts three zeros between the point and the digit 1.
        out.append(-r.Exponent, '0');
        out += r.Digits;
    } else {
        // An integer part longer than the stored digits is filled up: 1500 is "15" with Exponent
        // 4.
        for (int i = 0; i < r.Exponent; ++i) out += DigitAt(r, i);
        if (n > r.Exponent) {
            out += fs.DecimalSeparator;
            out.append(r.Digits, r.Exponent, std::string::npos);
        }
    }
    return out;
}

// The unsigned fixed-point text: integer part (with separators when asked) and `decimals` digits.
std::string FixedMagnitude(const TFloatRec& r, int decimals, bool thousands, const TFormatSettings& fs) {
    std::string out;
    if (r.Digits.empty() || r.Exponent <= 0) {
        out += '0';
    } else {
        for (int i = 0; i < r.Exponent; ++i) {
            // A separator goes in wherever a multiple of three integer digits is left: 1234567 has
            // Exponent 7, so before i = 1 and i = 4, giving 1,234,567 with a comma. The test i > 0
            // prevents one in front.
            if (thousands && i > 0 && (r.Exponent - i) % 3 == 0) out += fs.ThousandSeparator;
            out += DigitAt(r, i);
        }
    }
    if (decimals > 0) {
        out += fs.DecimalSeparator;
        // The index may be negative for small values: 0.05 is "5" with Exponent -1, so k = 0 reads
        // place -1 as 0 and k = 1 reads the 5.
        for (int k = 0; k < decimals; ++k) out += DigitAt(r, r.Exponent + k);
    }
    return out;
}

// `number` comes without a sign; the two settings choose where the currency string, spaces and
// minus or parentheses go. Codes not listed fall into the default layouts, which are also those of
// code 0.
std::string ApplyCurrencyFormat(const std::string& number, bool negative, const TFormatSettings& fs) {
    const std::string& c = fs.CurrencyString;
    if (!negative) {
        switch (fs.CurrencyFormat) {
            case 1: return number + c;
            case 2: return c + " " + number;
            case 3: return number + " " + c;
            default: return c + number;
        }
    }
    switch (fs.NegCurrFormat) {
        case 1: return "-" + c + number;
        case 2: return c + "-" + number;
        case 3: return c + number + "-";
        case 4: return "(" + number + c + ")";
        case 5: return "-" + number + c;
        case 6: return number + "-" + c;
        case 7: return number + c + "-";
        case 8: return "-" + number + " " + c;
        case 9: return "-" + c + " " + number;
        case 10: return number + " " + c + "-";
        case 11: return c + " " + number + "-";
        case 12: return c + " -" + number;
        case 13: return number + "- " + c;
        case 14: return "(" + c + " " + number + ")";
        case 15: return "(" + number + " " + c + ")";
        default: return "(" + c + number + ")";
    }
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// `maxDigits` is what the value kind carries: fixed formats fall back to the general one beyond it.
std::string FloatRecToText(TFloatRec (*convert)(const void*, int, int), const void* value, int maxDigits,
                           TFloatFormat format, int precision, int digits, const TFormatSettings& fs) {
    // Clamping to at least 1 matters for the exponent layout, which prints a first digit in any
    // case. The fixed formats ignore this value and convert with maxDigits.
    precision = Clamp(precision, 1, maxDigits);
    switch (format) {
        case TFloatFormat::ffExponent: {
            // 9999 decimals lift the limit on places after the point, so that precision alone
            // decides where to round. In this format and the general one `digits` is the least
            // number of exponent digits.
            TFloatRec r = convert(value, precision, 9999);
            if (r.Nan || r.Inf) return SpecialText(r);
            return FormatExponentRec(r, precision, Clamp(digits, 0, 4), fs);
        }
        case TFloatFormat::ffGeneral: {
            TFloatRec r = convert(value, precision, 9999);
            if (r.Nan || r.Inf) return SpecialText(r);
            return FormatGeneralRec(r, precision, Clamp(digits, 0, 4), fs);
        }
        case TFloatFormat::ffFixed:
        case TFloatFormat::ffNumber:
        case TFloatFormat::ffCurrency: {
            digits = Clamp(digits, 0, 18);
            TFloatRec r = convert(value, maxDigits, digits);
            if (r.Nan || r.Inf) return SpecialText(r);
            // The value is converted again because the first conversion was rounded to `digits`
            // decimals. 1e18 has Exponent 19, above the 18 of an extended, and so gets neither
            // thousand separators nor a currency string. A currency value stays below the limit,
            // since its Exponent is at most 19 - 4 = 15.
            if (r.Exponent > maxDigits) return FormatGeneralRec(convert(value, maxDigits, 9999), maxDigits, digits, fs);
            std::string number = FixedMagnitude(r, digits, format != TFloatFormat::ffFixed, fs);
            if (format == TFloatFormat::ffCurrency) return ApplyCurrencyFormat(number, r.Negative, fs);
            return r.Negative ? "-" + number : number;
        }
    }
    return std::string();
}

// This and ConvertCurrency give both value kinds one signature. The pointer must lead to the type
// each one casts to, so converter and value have to be passed as a matching pair.
TFloatRec ConvertExtended(const void* v, int precision, int decimals) {
    return FloatToDecimal(*static_cast<const long double*>(v), precision, decimals);
}

TFloatRec ConvertCurrency(const void* v, int precision, int decimals) {
    return CurrencyToDecimal(*static_cast<const int64_t*>(v), precision, decimals);
}

}  // namespace

std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits, const TFormatSettings& settings) {
    return FloatRecToText(ConvertExtended, &value, kExtendedDigits, format, precision, digits, settings);
}

// Works on the scaled integer from start to end, so no binary floating-point rounding enters. The
// precision is fixed at the full 19 digits.
std::string CurrToStrF(int64_t scaled, TFloatFormat format, int digits, const TFormatSettings& settings) {
    return FloatRecToText(ConvertCurrency, &scaled, kCurrencyDigits, format, kCurrencyDigits, digits, settings);
}

// 15 significant digits hide the conversion error of a double: 0.1 stored as a double and widened
// still prints as 0.1.
std::string FloatToStr(long double value, const TFormatSettings& settings) {
    return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, settings);
}

// Built on the first call with the default values and shared from then on; being const, it can be
// read from several threads.
const TFormatSettings& FormatSettings() {
    static const TFormatSettings settings;
    return settings;
}

// ---------------------------------------------------------------------------------------------
// Format

namespace {

// Widths and precisions beyond this are refused: a pattern from a peer must not make us allocate
// gigabytes ("%999999999d").
constexpr int kMaxWidth = 65536;

// Formats one pattern with one argument list. The argument position is not reset by Run, so an
// object serves for a single run.
class TFormatter {
public:
    TFormatter(std::string_view pattern, const TVarRec* args, size_t count, const TFormatSettings& fs)
        : FPattern(pattern), FArgs(args), FCount(count), FSettings(fs) {}

    std::string Run() {
        std::string out;
        out.reserve(FPattern.size() + 16 * FCount);
        size_t i = 0;
        while (i < FPattern.size()) {
            size_t pct = FPattern.find('%', i);
            if (pct == std::string_view::npos) {
                out.append(FPattern, i, std::string_view::npos);
                break;
            }
            out.append(FPattern, i, pct - i);
            i = pct + 1;
            if (i < FPattern.size() && FPattern[i] == '%') {
                out += '%';
                ++i;
                continue;
            }
            // Starts just behind the percent sign and moves i past the specifier. A percent sign
            // at the very end also gets here and is refused as invalid.
            FormatOne(i, out);
        }
        return out;
    }

private:
    [[noreturn]] void Invalid() const {
        throw EConvertError("Format '" + std::string(FPattern) + "' invalid or incompatible with argument");
    }
    [[noreturn]] void Missing() const {
        throw EConvertError("No argument for format '" + std::string(FPattern) + "'");
    }

    const TVarRec& NextArg() {
        // Covers both running out of arguments and an explicit index beyond the list, since the
        // index is not checked where it is set.
        if (FArgIndex >= FCount) Missing();
        return FArgs[FArgIndex++];
    }

    // A decimal number or "*" (taken from the next argument); -1 when there is none.
    int ParseNumber(size_t& i) {
        // The star uses up an argument before the value itself is taken: "%*d" with 5 and 42 gives
        // 42 padded to five characters.
        if (i < FPattern.size() && FPattern[i] == '*') {
            ++i;
            const TVarRec& a = NextArg();
            if (!a.IsInteger()) Invalid();
            int64_t v = a.AsInt64();
            // Checked while still 64 bits wide, so a huge value is refused instead of being cut to
            // a small int. A negative one counts as no number.
            if (v > kMaxWidth) Invalid();
            return v < 0 ? -1 : static_cast<int>(v);
        }
        int v = -1;
        while (i < FPattern.size() && FPattern[i] >= '0' && FPattern[i] <= '9') {
            v = (v < 0 ? 0 : v) * 10 + (FPattern[i] - '0');
            // Checking after each digit keeps v small enough that the next multiplication by ten
            // cannot overflow, however long the number is.
            if (v > kMaxWidth) Invalid();
            ++i;
        }
        return v;
    }

    void FormatOne(size_t& i, std::string& out) {
        bool left = false;
        if (i < FPattern.size() && FPattern[i] == '-') {
            left = true;
            ++i;
        }
        // Whether this number is a width or an argument index is known only from a colon after it.
        int width = ParseNumber(i);
        if (i < FPattern.size() && FPattern[i] == ':') {
            // The number was an argument index; numbering goes on from there.
            ++i;
            // With the arguments a and b, "%1:s %0:s %s" gives "b a b": the second specifier moves
            // the position back to 0, so the third one continues at 1. A colon without a number
            // means index 0.
            FArgIndex = width < 0 ? 0 : static_cast<size_t>(width);
            if (i < FPattern.size() && FPattern[i] == '-') {
                left = true;
                ++i;
            }
            width = ParseNumber(i);
        }
        int precision = -1;
        if (i < FPattern.size() && FPattern[i] == '.') {
            ++i;
            precision = ParseNumber(i);
            if (precision < 0) precision = -1;
        }
        if (i >= FPattern.size()) Invalid();
        char type = FPattern[i++];
        // Upper-case and lower-case type letters mean the same conversion.
        if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
        std::string text;
        switch (type) {
            // NextArg runs only here, after width and precision, so arguments taken by a star come
            // before the value. Strings and pointers get the argument as it is: FormatString deals
            // with variants itself, and FormatPointer refuses them.
            case 'd': case 'u': case 'x': text = FormatInteger(type, ResolveVariant(NextArg()), precision); break;
            case 'e': case 'f': case 'g': case 'n': case 'm': text = FormatFloat(type, ResolveVariant(NextArg()), precision); break;
            case 'p': text = FormatPointer(NextArg()); break;
            case 's': text = FormatString(NextArg(), precision); break;
            case 'c': text = FormatChar(NextArg()); break;
            default: Invalid();
        }
        Pad(out, text, width, left);
    }

    // A variant takes part with the value it holds; strings in it are never numbers.
    static const TVarRec& ResolveVariant(const TVarRec& a) {
        return a.VType() == TVarRecType::vtVariant ? a.AsVariant() : a;
    }

    // For integers the precision is a least number of digits: -42 with precision 5 becomes -00042,
    // because the minus is added after the zeros.
    std::string FormatInteger(char type, const TVarRec& a, int precision) {
        if (!a.IsInteger()) Invalid();
        const bool is32 = a.VType() == TVarRecType::vtInteger;
        const int64_t v = a.AsInt64();
        std::string digits;
        bool negative = false;
        if (type == 'x') {
            // The kind decides the width of a negative value: -1 gives eight hex digits as a
            // 32-bit argument and sixteen as a 64-bit one. Without the cast to uint32_t the sign
            // would extend into the upper half.
            digits = IntToHex(is32 ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v), 0);
        } else if (type == 'u') {
            digits = std::to_string(is32 ? static_cast<uint64_t>(static_cast<uint32_t>(v)) : static_cast<uint64_t>(v));
        } else {
            negative = v < 0;
            // The unsigned subtraction gives the right magnitude for the lowest int64_t too, which
            // plain negation would overflow.
            digits = std::to_string(negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
        }
        if (precision > static_cast<int>(digits.size())) digits.insert(0, precision - digits.size(), '0');
        return negative ? "-" + digits : digits;
    }

    std::string FormatFloat(char type, const TVarRec& a, int precision) {
        if (!a.IsFloat()) Invalid();
        TFloatFormat format;
        int digits;
        switch (type) {
            case 'e': format = TFloatFormat::ffExponent; digits = 3; break;
            case 'g': format = TFloatFormat::ffGeneral; digits = 3; break;
            // For the fixed formats the precision is the number of decimals, 2 when absent. For
            // 'e' and 'g' it is the number of significant digits, 15 when absent, and `digits`
            // stands for the exponent.
            case 'f': format = TFloatFormat::ffFixed; digits = precision < 0 ? 2 : precision; break;
            case 'n': format = TFloatFormat::ffNumber; digits = precision < 0 ? 2 : precision; break;
            default: format = TFloatFormat::ffCurrency; digits = precision < 0 ? FSettings.CurrencyDecimals : precision; break;
        }
        if (format == TFloatFormat::ffExponent || format == TFloatFormat::ffGeneral) {
            const int p = precision < 0 ? 15 : precision;
            if (a.VType() == TVarRecType::vtCurrency) {
                const int64_t scaled = a.AsCurrency();
                // Goes to FloatRecToText directly, because CurrToStrF takes no precision and would
                // use all 19 digits.
                return FloatRecToText(ConvertCurrency, &scaled, kCurrencyDigits, format, p, digits, FSettings);
            }
            return FloatToStrF(a.AsExtended(), format, p, digits, FSettings);
        }
        if (a.VType() == TVarRecType::vtCurrency) return CurrToStrF(a.AsCurrency(), format, digits, FSettings);
        return FloatToStrF(a.AsExtended(), format, kExtendedDigits, digits, FSettings);
    }

    std::string FormatPointer(const TVarRec& a) {
        switch (a.VType()) {
            case TVarRecType::vtPointer:
            case TVarRecType::vtObject:
            case TVarRecType::vtClass:
            case TVarRecType::vtInterface:
                // Padded to the full pointer size, 16 digits where pointers have 8 bytes. A
                // precision in the pattern has no effect here.
                return IntToHex(reinterpret_cast<uintptr_t>(a.AsPointer()), static_cast<int>(2 * sizeof(void*)));
            default: Invalid();
        }
    }

    // A plain number is refused, but a number inside a variant is converted to text first. The
    // precision is a greatest number of characters.
    std::string FormatString(const TVarRec& a, int precision) {
        std::string text;
        if (a.IsText()) {
            text = a.AsString();
        } else if (a.VType() == TVarRecType::vtVariant) {
            text = VariantText(a.AsVariant());
        } else {
            Invalid();
        }
        // BytesOfChars returns at most the size of the text, so this shortens it and never fills
        // it up.
        if (precision >= 0) text.resize(BytesOfChars(text, static_cast<size_t>(precision)));
        return text;
    }

    // The text a variant converts to.
    std::string VariantText(const TVarRec& v) {
        switch (v.VType()) {
            case TVarRecType::vtInteger:
            case TVarRecType::vtInt64: return IntToStr(v.AsInt64());
            case TVarRecType::vtBoolean: return v.AsBoolean() ? "True" : "False";
            case TVarRecType::vtExtended: return FloatToStr(v.AsExtended(), FSettings);
            // Passes 0 as the least number of exponent digits and prints no needless zeros: 15000
            // gives 1.5.
            case TVarRecType::vtCurrency: return CurrToStrF(v.AsCurrency(), TFloatFormat::ffGeneral, 0, FSettings);
            // Text kinds come back as they are; a kind without text makes AsString throw.
            default: return v.AsString();
        }
    }

    std::string FormatChar(const TVarRec& a) {
        if (a.VType() != TVarRecType::vtChar && a.VType() != TVarRecType::vtWideChar) Invalid();
        return a.AsString();
    }

    // Byte length of the first `chars` characters of a UTF-8 text.
    static size_t BytesOfChars(const std::string& s, size_t chars) {
        // Takes a lead byte and then its continuation bytes, so a cut never falls inside a
        // character. Two characters of a text that starts with a two-byte letter and an ASCII one
        // take three bytes.
        size_t i = 0;
        for (size_t n = 0; i < s.size() && n < chars; ++n) {
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        }
        return i;
    }

    static size_t CharCount(const std::string& s) {
        size_t n = 0;
        // Counts the bytes that start a character by leaving out those of the form 10xxxxxx.
        for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    }

    static void Pad(std::string& out, const std::string& text, int width, bool left) {
        // The width counts characters, so text outside ASCII lines up with the rest. Text longer
        // than the width is left whole, and the comparison before the subtraction keeps the
        // unsigned result from wrapping.
        const size_t len = width > 0 ? CharCount(text) : 0;
        const size_t fill = width > 0 && static_cast<size_t>(width) > len ? width - len : 0;
        if (!left) out.append(fill, ' ');
        out += text;
        if (left) out.append(fill, ' ');
    }

    // Pattern, arguments and settings are borrowed and must outlive the formatter; Format creates
    // and runs it within one expression.
    std::string_view FPattern;
    const TVarRec* FArgs;
    size_t FCount;
    const TFormatSettings& FSettings;
    // The argument the next specifier or star takes; an explicit index sets it anew.
    size_t FArgIndex = 0;
};

}  // namespace

// The other overloads end up here. `args` must point to `count` elements, and they are read only
// during the call.
std::string Format(std::string_view pattern, const TVarRec* args, size_t count, const TFormatSettings& settings) {
    return TFormatter(pattern, args, count, settings).Run();
}

std::string Format(std::string_view pattern, const TVarRecList& args) {
    return Format(pattern, args.data(), args.size(), FormatSettings());
}

// Lets callers write the arguments in braces; the temporary list lives until the call returns.
std::string Format(std::string_view pattern, std::initializer_list<TVarRec> args) {
    return Format(pattern, args.begin(), args.size(), FormatSettings());
}

std::string Format(std::string_view pattern, const TVarRecList& args, const TFormatSettings& settings) {
    return Format(pattern, args.data(), args.size(), settings);
}

std::string Format(std::string_view pattern, std::initializer_list<TVarRec> args, const TFormatSettings& settings) {
    return Format(pattern, args.begin(), args.size(), settings);
}

}  // namespace kw

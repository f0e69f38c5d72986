#pragma once
// Stand-ins for the runtime library's SysUtils routines that the Windows-side units call:
// the base exception class and the small text/number helpers.
//
// Text inside the code is UTF-8 in std::string; UTF-16 and 8-bit code-page data convert at the
// edge (see CodePage.h).

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

namespace kw {

// The platform's base exception: a message and a class name, as the runtime's Exception.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    ~Exception() override = default;

    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    const char* what() const noexcept override { return FMessage.c_str(); }
    // The class name the way logs print it ("EKWDataException"); every descendant declares its own.
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string FMessage;
};

// Declares an exception class with its class name; `Name` derives from `Base` and takes its
// constructors.
#define KW_DECLARE_EXCEPTION(Name, Base)                                   \
    class Name : public Base {                                             \
    public:                                                                \
        using Base::Base;                                                  \
        const char* ClassName() const noexcept override { return #Name; } \
    }

KW_DECLARE_EXCEPTION(EConvertError, Exception);
KW_DECLARE_EXCEPTION(EArgumentOutOfRangeException, Exception);
KW_DECLARE_EXCEPTION(EInvalidPointer, Exception);
KW_DECLARE_EXCEPTION(EOSError, Exception);
KW_DECLARE_EXCEPTION(EAssertionFailed, Exception);
KW_DECLARE_EXCEPTION(EAbstractError, Exception);

// Class name of any caught std::exception: ours give their declared name, others the demangled type.
std::string ExceptionClassName(const std::exception& e);

std::string IntToStr(int64_t value);
std::string IntToHex(uint64_t value, int digits);
// Decimal (optionally signed) or "$"/"0x"-prefixed hexadecimal, surrounding blanks not allowed,
// as the runtime's StrToInt; raises EConvertError ("'%s' is not a valid integer value").
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t def);
int64_t StrToInt64Def(std::string_view text, int64_t def);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);

// Removes leading and trailing characters at or below the blank, as the runtime's Trim.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
// ASCII-only case mapping, as the runtime's UpperCase/LowerCase/SameText/CompareText.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
int CompareStr(std::string_view a, std::string_view b);

}  // namespace kw

#pragma once
// Strings and numbers: splitting, growable string arrays, decimal and address texts, UTF-8
// bytes, line counts, random bytes, and method references.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

using TStringDynArray = std::vector<std::string>;

// The texts between delimiters, empty ones kept; an empty text gives none.
TStringDynArray SplitString(std::string_view AText, char ADelimiter);
// At the first "/": AFirst the part before, APath the rest; without "/" AFirst takes all.
void SplitPathFirst(std::string& APath, std::string& AFirst);
int AddStringToStringArray(TStringDynArray& A, const std::string& S);
int AddAnsiStringToAnsiStringArray(TStringDynArray& A, const std::string& S);
std::string IntToAnsiStr(int64_t AValue);
int32_t AnsiStrToInt(std::string_view AText);  // raises EConvertError
// An IPv4 address in network byte order as dotted text.
std::string IPToAnsiString(uint32_t AIP);
std::vector<uint8_t> StringToUTF8Bytes(const std::string& S);
std::string UTF8BytesToString(const std::vector<uint8_t>& ABytes);
// 1 + the number of CR LF pairs, less 1 when the text ends with one.
int GetTextLineCount(std::string_view AText);
std::vector<uint8_t> GetRandomBytes(size_t ACount);
// An index drawn evenly below ACount (0 for 0), from the calling thread's random engine.
size_t RandomIndex(size_t ACount);

// A method reference: code and object.
struct TMethod {
    const void* Code = nullptr;
    const void* Data = nullptr;
};
bool IsEqualMethod(const TMethod& A, const TMethod& B);

}  // namespace kw

/*
 * Splits and counts text, converts numbers, addresses and bytes, and draws random values. The
 * functions keep no state between calls, except that GetRandomBytes and RandomIndex draw from one
 * engine per thread: they need no lock, and a call of one moves the other's sequence on.
 */
#include "common/KWStrings.h"

#include <memory>
#include <random>

#include "platform/SysUtils.h"

namespace kw {

TStringDynArray SplitString(std::string_view AText, char ADelimiter) {
    TStringDynArray out;
    if (AText.empty()) return out;
    size_t start = 0;
    for (;;) {
        size_t pos = AText.find(ADelimiter, start);
        if (pos == std::string_view::npos) {
            // For "a:b:" start equals the size after the last delimiter; substr accepts that and
            // gives the empty last piece.
            out.emplace_back(AText.substr(start));
            return out;
        }
        out.emplace_back(AText.substr(start, pos - start));
        start = pos + 1;
    }
}

void SplitPathFirst(std::string& APath, std::string& AFirst) {
    size_t slash = APath.find('/');
    if (slash == std::string::npos) {
        AFirst = std::move(APath);
        // A moved-from string has no defined content, so it is emptied explicitly.
        APath.clear();
        return;
    }
    AFirst = APath.substr(0, slash);
    APath.erase(0, slash + 1);
}

int AddStringToStringArray(TStringDynArray& A, const std::string& S) {
    A.push_back(S);
    return static_cast<int>(A.size()) - 1;
}

int AddAnsiStringToAnsiStringArray(TStringDynArray& A, const std::string& S) { return AddStringToStringArray(A, S); }

std::string IntToAnsiStr(int64_t AValue) { return IntToStr(AValue); }
int32_t AnsiStrToInt(std::string_view AText) { return StrToInt(AText); }

std::string IPToAnsiString(uint32_t AIP) {
    const auto* b = reinterpret_cast<const uint8_t*>(&AIP);  // network order: first byte first
    return IntToStr(b[0]) + "." + IntToStr(b[1]) + "." + IntToStr(b[2]) + "." + IntToStr(b[3]);
}

std::vector<uint8_t> StringToUTF8Bytes(const std::string& S) { return std::vector<uint8_t>(S.begin(), S.end()); }
std::string UTF8BytesToString(const std::vector<uint8_t>& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

int GetTextLineCount(std::string_view AText) {
    int count = 1;
    // "a\r\nb\r\n" has two pairs: 1 + 2, less 1 for the pair at the end, gives 2. A lone "\n" does
    // not count.
    for (size_t pos = AText.find("\r\n"); pos != std::string_view::npos; pos = AText.find("\r\n", pos + 2)) ++count;
    if (AText.size() >= 2 && AText.substr(AText.size() - 2) == "\r\n") --count;
    return count;
}

namespace {
// The calling thread's engine, seeded once from the system's source and made at its first use:
// held in thread-local storage itself, its 5 kB would be set up in every thread of the process.
std::mt19937& ThreadRandomEngine() {
    thread_local std::unique_ptr<std::mt19937> engine;
    if (!engine) engine = std::make_unique<std::mt19937>(std::random_device{}());
    return *engine;
}
}  // namespace

std::vector<uint8_t> GetRandomBytes(size_t ACount) {
    std::mt19937& generator = ThreadRandomEngine();
    std::vector<uint8_t> out(ACount);
    for (uint8_t& b : out) b = static_cast<uint8_t>(generator() & 0xFF);
    return out;
}

size_t RandomIndex(size_t ACount) {
    // Without this test 0 - 1 would wrap to the largest size_t.
    if (ACount == 0) return 0;
    return std::uniform_int_distribution<size_t>(0, ACount - 1)(ThreadRandomEngine());
}

bool IsEqualMethod(const TMethod& A, const TMethod& B) { return A.Code == B.Code && A.Data == B.Data; }

}  // namespace kw

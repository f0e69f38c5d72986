/*
 * Converts and tests text, formats byte counts and UTC times, reads durations and wraps
 * environment, sleep and random calls. Most functions stand alone; a few private helpers carry the
 * shared work, such as one formatter behind the byte counts and one behind the time texts. The
 * string overloads of the environment functions forward to the pointer versions, which hold the
 * null checks. State that outlives a call is limited to the type counter, the random sources,
 * which share one lock, and the process environment.
 */
#include "main/lib/base/utils.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace kwlib {

int NextTypeId() {
    // fetch_add returns the value before the addition, so the first caller gets 0 + 1 = 1. Relaxed
    // order is enough because only the uniqueness of the number matters; it does not publish other
    // data between threads.
    static std::atomic<int> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

const char kHexDigits[] = "0123456789abcdef";

// The cast matters for bytes above 127: where char is signed they are negative, and isspace is
// undefined for negative values other than EOF.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// Standard Base64 alphabet index, or -1.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A count of exactly 1000 keeps its unit because only larger values are divided. 1,500,000 becomes
// 1500, then 1.5 with units[2]; 1,000,000 stops at 1000 with units[1]. The index limit of 8 keeps
// the access inside the table.
ByteCount FormatBytes(uint64_t count, const char* const (&units)[9]) {
    double value = static_cast<double>(count);
    int index = 0;
    if (value > 1000) {
        while (index < 8) {
            value /= 1000;
            ++index;
            if (value <= 1000) break;
        }
    }
    return ByteCount{value, units[index]};
}

std::string FormatUtc(int64_t seconds, const char* format) {
    // gmtime_r: the shared buffer of gmtime would let two threads overwrite each other's fields.
    const time_t t = static_cast<time_t>(static_cast<int32_t>(seconds));
    struct tm fields {};
    if (!gmtime_r(&t, &fields)) return std::string();
    char buffer[512];
    // strftime returns 0 when the text does not fit, and the buffer content is then unspecified.
    // Building the string from the returned length gives an empty text in that case.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &fields);
    return std::string(buffer, n);
}

const char kDefaultTimeFormat[] = "%Y-%m-%dT%H:%M:%SZ";

// The library's own generator behind RandomInt and the GUID fallback, seeded once from the
// clock; a lock keeps concurrent draws well defined.
std::mutex& RandomLock() {
    // A local static is built on first use, so the lock also works for callers that run during
    // static initialisation.
    static std::mutex lock;
    return lock;
}
std::minstd_rand& RandomEngine() {
    // The engine changes its state on each draw and has no protection of its own: hold RandomLock
    // around the call.
    static std::minstd_rand engine(static_cast<unsigned>(std::time(nullptr)));
    return engine;
}

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reading through uint8_t keeps the shift free of sign bits: 0x3F gives index 3, then 15, so "3f".
// With length 0 the pointer is not read and may be null, as data() of an empty vector can be.
std::string BytesToHex(const void* bytes, std::size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string text;
    text.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kHexDigits[p[i] >> 4]);
        text.push_back(kHexDigits[p[i] & 15]);
    }
    return text;
}

// One bad pair discards the bytes read so far, so there is no partial result. An empty text also
// gives an empty result, which a caller cannot tell from an invalid one.
std::vector<uint8_t> HexToBytes(const std::string& text) {
    if (text.size() % 2 != 0) return {};
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::vector<uint8_t> Base64ToBytes(const std::string& text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (!IsSpace(c)) compact.push_back(c);

    std::vector<uint8_t> bytes;
    // Four characters give three bytes and an unfinished group at most two more, so this capacity
    // is enough without growing.
    bytes.reserve(compact.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (char c : compact) {
        const int v = Base64Value(c);
        if (v < 0) break;  // "=" or any stray character ends the reading
        // Each character adds 6 bits at the low end; after four of them the 24 bits are cut into
        // three bytes, highest first.
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            bytes.push_back(static_cast<uint8_t>(group >> 16));
            bytes.push_back(static_cast<uint8_t>(group >> 8));
            bytes.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // Two left-over characters hold 12 bits, of which the low 4 are padding; three hold 18 bits
    // with 2 of padding. "TWE=" has the values 19, 22 and 4, so group is 79236: shifted by 10 it
    // gives 77 and by 2 the low byte 97, the text "Ma". A single left-over character has only 6
    // bits and gives nothing.
    if (count == 2) {
        bytes.push_back(static_cast<uint8_t>(group >> 4));
    } else if (count == 3) {
        bytes.push_back(static_cast<uint8_t>(group >> 10));
        bytes.push_back(static_cast<uint8_t>(group >> 2));
    }
    return bytes;
}

// The output is not scanned again, so decoding happens once: "%2541" gives "%41". After a failed
// escape only the "%" is passed on and reading resumes at the next character, so "%%41" gives
// "%A".
std::string UrlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // An escape needs three characters, so the loop stops when fewer remain; the append after it
    // copies those last one or two unchanged.
    while (i + 3 <= text.size()) {
        const int high = text[i] == '%' ? HexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigitValue(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 3;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

// The count is widened before the multiplication, so a large value cannot overflow int.
std::string Indent(int count) { return count > 0 ? std::string(4 * static_cast<std::size_t>(count), ' ') : std::string(); }

void TrimLeft(std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && IsSpace(text[start])) ++start;
    text.erase(0, start);
}

// The end is cut first, so TrimLeft has fewer characters to move. A text of whitespace only is
// already empty when TrimLeft gets it.
void Trim(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && IsSpace(text[end - 1])) --end;
    text.erase(end);
    TrimLeft(text);
}

std::vector<std::string> Split(const std::string& text, char delimiter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(delimiter, start)) != std::string::npos; start = pos + 1)
        parts.emplace_back(text, start, pos - start);
    // After a delimiter at the very end, start equals the size and no further element is added.
    if (start < text.size()) parts.emplace_back(text, start, std::string::npos);
    return parts;
}

// compare shortens its range to the text available, so a text shorter than the prefix compares
// unequal instead of failing.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size test must come first: with a longer suffix the unsigned subtraction would wrap and
    // compare would throw out_of_range.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsDigits(const std::string& text) {
    for (char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

// The length test ensures at least one digit after a "-", since IsDigits accepts the empty text.
// The size of the number is not tested, so a true result does not mean that it fits an int.
bool IsInteger(const std::string& text) {
    if (text.size() < 2) return false;
    return IsDigits(text[0] == '-' ? text.substr(1) : text);
}

bool IsDigitsAfterFirst(const std::string& text) { return text.size() >= 2 && IsDigits(text.substr(1)); }

// The test looks at the previous input character, so a blank appears only after a lower-case
// letter. "Channel2Name" gives "Channel 2Name", and a run of capitals as in "HTTPServer" stays
// together.
std::string CamelCaseToWords(const char* name) {
    std::string out;
    if (!name || !*name) return out;
    out.push_back(name[0]);
    for (const char* p = name + 1; *p; ++p) {
        if (!IsLower(*p) && IsLower(p[-1])) {
            out.push_back(' ');
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

ByteCount FormatBytesBinary(uint64_t count) {
    static const char* const units[9] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
    return FormatBytes(count, units);
}

ByteCount FormatBytesDecimal(uint64_t count) {
    static const char* const units[9] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    return FormatBytes(count, units);
}

int GetTimeOfDay(TimeOfDay* out, void*) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // The same 100-nanosecond count since 1601 that the Windows clock gives.
    const int64_t units = (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) / 100 + 116444736000000000LL;
    if (out) {
        // The 1601 offset is a whole number of seconds, so it cancels here and does not disturb
        // the microseconds below. For 123456789 ns the count ends in 1234567 units, which gives
        // 123456 microseconds.
        out->seconds = static_cast<int32_t>((units - 116444736000000000LL) / 10000000);
        out->microseconds = static_cast<int32_t>((units / 10) % 1000000);
    }
    return 0;
}

std::string UtcTimeToText(int64_t milliseconds, const std::string& format) {
    return FormatUtc(milliseconds / 1000, format.empty() ? kDefaultTimeFormat : format.c_str());
}

std::string UtcTimeToText(uint64_t milliseconds) {
    return FormatUtc(static_cast<int64_t>(milliseconds / 1000), kDefaultTimeFormat);
}

std::string UtcTimeToTextMs(uint64_t milliseconds, bool zulu) {
    std::string text = FormatUtc(static_cast<int64_t>(milliseconds / 1000), "%Y-%m-%dT%H:%M:%S");
    char ms[8];
    // The zero padding is needed for the value: 1005 ms must end in ".005", because ".5" would
    // read as half a second.
    std::snprintf(ms, sizeof ms, ".%03llu", static_cast<unsigned long long>(milliseconds % 1000));
    text += ms;
    if (zulu) text += 'Z';
    return text;
}

// Adds up number and unit pairs from left to right: "P1DT2H" gives 86,400,000 + 7,200,000 =
// 93,600,000. The shortest text with a value has three characters, such as "P1D". A result of 0
// can mean invalid text as well as a zero duration.
uint64_t ParseDuration(const std::string& text) {
    if (text.size() < 3 || text[0] != 'P') return 0;
    constexpr uint64_t kDay = 86400000;
    uint64_t sum = 0;
    bool timePart = false;
    std::size_t i = 1;
    while (i < text.size()) {
        if (text[i] == 'T') {
            timePart = true;
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && (IsDigit(text[i]) || text[i] == '.')) ++i;
        if (i == start) break;           // no number can begin here: stop with the sum so far
        if (i == text.size()) break;     // a number without unit is dropped
        // i now stands behind the unit, so the number is the text from start up to but not
        // including i - 1. The default branch can therefore continue without reading the same
        // character again.
        const char unit = text[i++];
        uint64_t unitMs = 0;
        switch (unit) {
            case 'Y': unitMs = 365 * kDay; break;
            case 'M': unitMs = timePart ? 60000 : 30 * kDay; break;
            case 'D': unitMs = kDay; break;
            case 'H': unitMs = 3600000; break;
            case 'S': unitMs = 1000; break;
            default: continue;  // not a unit: the number is dropped
        }
        // Exact decimal reading of "digits[.digits]" (a second "." ends the number, as a
        // floating-point reader would): whole part x unit + fraction x unit, truncated.
        unsigned __int128 whole = 0;
        unsigned __int128 fraction = 0;
        unsigned __int128 scale = 1;
        std::size_t k = start;
        // Digits stop counting once whole reaches 2^80. It then stays below 2^84, and multiplied
        // by the largest unit, a year of about 2^35 ms, it still fits 128 bits.
        for (; k < i - 1 && text[k] != '.'; ++k)
            if (whole < (static_cast<unsigned __int128>(1) << 80)) whole = whole * 10 + static_cast<unsigned>(text[k] - '0');
        if (k < i - 1) ++k;  // the decimal point
        for (; k < i - 1 && text[k] != '.'; ++k) {
            if (scale >= static_cast<unsigned __int128>(1000000000000000000ULL)) continue;  // beyond any millisecond
            fraction = fraction * 10 + static_cast<unsigned>(text[k] - '0');
            scale *= 10;
        }
        // For "PT1.5S" whole is 1, fraction 5 and scale 10: 1000 + 5 * 1000 / 10 = 1500.
        // Multiplying before dividing keeps the fraction from being lost in integer division.
        const unsigned __int128 part = whole * unitMs + fraction * unitMs / scale;
        const unsigned __int128 limit = UINT64_MAX;
        // Comparing with the room left avoids an overflow in the addition itself. A sum that would
        // be too large stays at UINT64_MAX.
        sum = part > limit - sum ? UINT64_MAX : sum + static_cast<uint64_t>(part);
    }
    return sum;
}

bool isPosixTimezone(const std::string&) { throw std::runtime_error("Unsupported method 'isPosixTimezone' call!"); }

// Returns a copy, because a later change of the environment may invalidate the pointer from
// getenv. An unset variable and an empty one both give the empty text; HasEnv tells them apart.
std::string GetEnv(const char* name) {
    const char* value = name ? std::getenv(name) : nullptr;
    return value ? std::string(value) : std::string();
}
std::string GetEnv(const std::string& name) { return GetEnv(name.c_str()); }

void SetEnv(const char* name, const char* value) {
    if (!name || !*name) return;
    // setenv copies the text; putenv would keep a pointer to the caller's temporary string.
    if (!value || !*value)
        unsetenv(name);
    else
        setenv(name, value, 1);
}
void SetEnv(const std::string& name, const std::string& value) { SetEnv(name.c_str(), value.c_str()); }

bool HasEnv(const char* name) { return name && std::getenv(name) != nullptr; }
bool HasEnv(const std::string& name) { return HasEnv(name.c_str()); }

int GetEnvInt(const char* name) {
    const char* value = name ? std::getenv(name) : nullptr;
    return value ? std::atoi(value) : 0;
}
int GetEnvInt(const std::string& name) { return GetEnvInt(name.c_str()); }

// "TRUE" and "2" give true; "yes", "0" and "-1" give false. The lower-casing works on a copy, so
// the environment keeps its text.
bool GetEnvBool(const char* name) {
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value) return false;
    std::string lowered(value);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered == "true" || std::atoi(lowered.c_str()) > 0;
}
bool GetEnvBool(const std::string& name) { return GetEnvBool(name.c_str()); }

int RandomInt(int minimum, int span) {
    int64_t r;
    {
        std::lock_guard<std::mutex> lock(RandomLock());
        // Keeps the low 15 bits, 0 to 32767, so a result takes at most 32768 different values,
        // however large the span is.
        r = static_cast<int64_t>(RandomEngine()() & 0x7FFF);
    }
    // The product is formed in 64 bits, so a large span cannot overflow it. With minimum 10 and
    // span 6, r = 32767 gives 196602 >> 15 = 5 and the result 15; r = 0 gives 10.
    return minimum + static_cast<int>((r * span) >> 15);
}

int SleepMs(int milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
}

// One second and 500,000,000 ns give 1500 ms; a remainder below one millisecond is dropped. The
// sum is formed unsigned because signed overflow would be undefined.
int SleepTimespec(const SleepInterval& interval) {
    // 32-bit arithmetic, as the callers have always had it.
    const int32_t ms = static_cast<int32_t>(static_cast<uint32_t>(interval.seconds) * 1000u +
                                            static_cast<uint32_t>(interval.nanoseconds / 1000000));
    return SleepMs(ms);
}

// With direction true, (1, 0) becomes (0, 1). The two directions undo each other.
Point Rotate90(const Point& point, bool direction) {
    return direction ? Point{-point.y, point.x} : Point{point.y, -point.x};
}

std::string NewGuidText() {
    std::ifstream source("/proc/sys/kernel/random/uuid");
    char text[36];
    // The kernel's line ends with a newline, which reading exactly 36 characters leaves out. A
    // failed or short read falls through to the fallback below.
    if (source && source.read(text, sizeof text) && source.gcount() == 36) return std::string(text, 36);

    uint8_t bytes[16];
    {
        std::lock_guard<std::mutex> lock(RandomLock());
        // The bytes come from the system's random device and not from RandomEngine. The lock is
        // held because the standard does not promise that one device object may be called from
        // several threads at once.
        static std::random_device device;
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string hex = BytesToHex(bytes, sizeof bytes);
    // Cuts the 32 digits into 8-4-4-4-12. Digit 12 is the high half of bytes[6], so the third
    // group starts with "4"; digit 16 is the high half of bytes[8], so the fourth starts with 8,
    // 9, a or b.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace kwlib

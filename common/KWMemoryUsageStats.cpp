/*
 * Builds a one-off text about the process's memory for diagnostics. GetAsString first collects its
 * inputs, writing to the debug output how many milliseconds each took, and only then formats them.
 * The allocator state and the address-space map each come through a getter that calls an installed
 * function or, when there is none, a default reader. Those two functions share one mutex, while
 * the optional usage summary comes from a separate atomic function pointer.
 */
#include "common/KWMemoryUsageStats.h"

#include <malloc.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/KWDebugOutput.h"
#include "platform/WinClock.h"

namespace kw {

namespace {

// ChunkText turns chunks into megabytes with a fixed 64 KB per chunk, so this value and that
// formula must change together.
constexpr uint64_t kChunk = 65536;
// The user half of the 47-bit address space of this platform.
constexpr uint64_t kAddressSpace = uint64_t(1) << 47;

// Guards both functions below. It is held only while one is copied or replaced, never while one
// runs, so an installed function may itself call the setters without deadlock.
std::mutex gInputsLock;
TMemoryManagerStateFunc gStateFunc;
TMemoryMapFunc gMapFunc;

// A number rounded to no decimals, with thousand separators ("%.0n").
std::string FormatN0(double value) {
    char digits[64];
    // "%.0f" alone rounds an exact half to the even neighbour, so 0.5 would print as 0. std::round
    // takes halves away from zero first, which makes it 1.
    std::snprintf(digits, sizeof digits, "%.0f", std::round(value));
    const char* p = digits;
    std::string s;
    // The sign is copied before the digits are counted, so it takes no part in the grouping: -1234
    // becomes -1,234.
    if (*p == '-') s += *p++;
    size_t n = std::strlen(p);
    for (size_t i = 0; i < n; ++i) {
        // A comma goes before a digit when the number of digits still to write is a multiple of
        // three. For 7812768 that is at i = 1 and i = 4, giving 7,812,768; i > 0 prevents a
        // leading comma.
        if (i > 0 && (n - i) % 3 == 0) s += ',';
        s += p[i];
    }
    return s;
}

// The arguments go to a C variadic call unchanged, so each must have exactly the type its
// conversion names, hence PRIu64 for the 64-bit counts. Output beyond 255 characters is cut off,
// so callers format one line at a time and append the pieces.
std::string Printf(const char* fmt, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

void DefaultMemoryManagerState(TMemoryManagerState& AState) {
    AState = TMemoryManagerState();
    // The C allocator keeps no per-class counts that it tells; its size classes are shown empty,
    // the arena as medium blocks and its own mappings as large blocks.
    for (int i = 0; i < kNumSmallBlockTypes; ++i) {
        // Gives sizes 16, 32 and so on up to 880, with 8 bytes less useable in each. The block
        // counts stay 0 from the reset above, so GetAsString lists none of these classes.
        AState.SmallBlockTypeStates[i].InternalBlockSize = static_cast<uint32_t>(16 * (i + 1));
        AState.SmallBlockTypeStates[i].UseableBlockSize = static_cast<uint32_t>(16 * (i + 1) - 8);
    }
    struct mallinfo2 mi = ::mallinfo2();
    // The medium block count is not filled in, so the default report shows medium bytes beside 0
    // blocks.
    AState.TotalAllocatedMediumBlockSize = mi.uordblks;
    AState.ReservedMediumBlockAddressSpace = mi.arena;
    AState.AllocatedLargeBlockCount = mi.hblks;
    AState.TotalAllocatedLargeBlockSize = mi.hblkhd;
    AState.ReservedLargeBlockAddressSpace = mi.hblkhd;
}

void DefaultMemoryMap(TMemoryMapCounts& AMap) {
    AMap = TMemoryMapCounts();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uint64_t mapped = 0;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0, inode = 0;
        char perms[8] = {};
        int pathAt = 0;
        // The offset and device fields are skipped and %n stores where the path begins. Neither
        // adds to the result of sscanf, so a complete line yields 4 and anything less is passed
        // over.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %llu %n", &start, &end, perms, &inode, &pathAt) < 4) continue;
        // Mappings above the user half, such as the vsyscall page, are left out because the total
        // behind Free covers only the user half.
        if (end <= start || start >= kAddressSpace) continue;
        // A line without a path can leave pathAt equal to the line's length, which substr accepts
        // and answers with an empty string.
        std::string path = pathAt > 0 && pathAt <= static_cast<int>(line.size()) ? line.substr(static_cast<size_t>(pathAt)) : "";
        // Rounds up for each mapping: 4096 bytes count as one chunk and 65537 bytes as two. Small
        // neighbours within the same 64 KB are therefore counted separately.
        uint64_t chunks = (end - start + kChunk - 1) / kChunk;
        mapped += chunks;
        // Only the read, write and execute flags matter here; the fourth character tells private
        // from shared.
        bool noAccess = perms[0] == '-' && perms[1] == '-' && perms[2] == '-';
        // Memory without a file behind it counts as the allocator's. Other bracketed names, such
        // as [stack] or [vdso], also have inode 0 but fall through to the system counts.
        bool anonymous = inode == 0 && (path.empty() || path == "[heap]" || path.rfind("[anon", 0) == 0);
        if (anonymous)
            (noAccess ? AMap.Reserved : AMap.Allocated) += chunks;
        else
            (noAccess ? AMap.SysReserved : AMap.SysAllocated) += chunks;
    }
    uint64_t total = kAddressSpace / kChunk;
    // The total is 2^47 / 2^16 = 2^31 chunks. Because of the rounding up, mapped can exceed what
    // is really covered, and the unsigned subtraction would wrap without this check.
    AMap.Free = mapped < total ? total - mapped : 0;
}

// Prints the plain chunk count and then whole megabytes: 1000 chunks are 62.5 MB and give "1000
// (63 MB)", while 3 chunks round down to "3 (0 MB)".
std::string ChunkText(uint64_t chunks) {
    return Printf("%" PRIu64 " (", chunks) + FormatN0(static_cast<double>(chunks) * 64 / 1024) + " MB)";
}

}  // namespace

void GetMemoryManagerState(TMemoryManagerState& AState) {
    // The function is copied under the lock and called after its release. A call already under way
    // keeps using its copy even when another thread installs a new function.
    TMemoryManagerStateFunc func;
    {
        std::lock_guard<std::mutex> guard(gInputsLock);
        func = gStateFunc;
    }
    func ? func(AState) : DefaultMemoryManagerState(AState);
}

void GetMemoryMap(TMemoryMapCounts& AMap) {
    TMemoryMapFunc func;
    {
        std::lock_guard<std::mutex> guard(gInputsLock);
        func = gMapFunc;
    }
    func ? func(AMap) : DefaultMemoryMap(AMap);
}

void SetMemoryManagerStateFunc(TMemoryManagerStateFunc AFunc) {
    std::lock_guard<std::mutex> guard(gInputsLock);
    gStateFunc = std::move(AFunc);
}

void SetMemoryMapFunc(TMemoryMapFunc AFunc) {
    std::lock_guard<std::mutex> guard(gInputsLock);
    gMapFunc = std::move(AFunc);
}

bool TKWMemoryUsageStatistics::GetMemoryManagerUsageSummary(TKWMemoryUsageSummary& AUsageSummary) {
    AUsageSummary.Clear();
    // The pointer is loaded once, so the test and the call see the same value even if another
    // thread removes the provider in between.
    TGetMemoryManagerUsageSummaryFunc func = FGetMemoryManagerUsageSummaryFunc.load();
    if (!func) return false;
    func(AUsageSummary);
    return true;
}

// With false the allocator state is not queried and the text ends after the map line, without a
// line break. With true the totals and the list of size classes follow, each line ending in CR LF.
std::string TKWMemoryUsageStatistics::GetAsString(bool AQueryAlsoMemoryState) {
    TMemoryManagerState state;
    if (AQueryAlsoMemoryState) {
        uint64_t t0 = GetTickCount64();
        GetMemoryManagerState(state);
        DebugPrint(Printf("GetMemoryManagerState: %" PRIu64 " ms", GetTickCount64() - t0));
    }
    TMemoryMapCounts map;
    uint64_t t0 = GetTickCount64();
    GetMemoryMap(map);
    DebugPrint(Printf("GetMemoryMap: %" PRIu64 " ms", GetTickCount64() - t0));
    TKWMemoryUsageSummary summary;
    t0 = GetTickCount64();
    bool haveSummary = GetMemoryManagerUsageSummary(summary);
    if (haveSummary) DebugPrint(Printf("GetMemoryManagerUsageSummary: %" PRIu64 " ms", GetTickCount64() - t0));

    std::string text;
    // Dividing by a floating-point number keeps the fraction for the rounding: 524288 bytes are
    // 0.5 MB and print as 1, where integer division would give 0.
    if (haveSummary)
        text = "FastMM-Allocated: " + FormatN0(summary.AllocatedBytes / 1048576.0) +
               " MB, FastMM-Reserved: " + FormatN0(summary.OverheadBytes / 1048576.0) + " MB, ";
    text += "Allocated: " + ChunkText(map.Allocated) + ", Reserved: " + ChunkText(map.Reserved) +
            ", System: " + ChunkText(map.SysAllocated) + ", SysReserved: " + ChunkText(map.SysReserved) +
            ", Free: " + ChunkText(map.Free);
    if (!AQueryAlsoMemoryState) return text;

    std::string classes;
    uint64_t smallCount = 0, smallAllocated = 0, smallReserved = 0;
    for (const TSmallBlockTypeState& s : state.SmallBlockTypeStates) {
        // Only classes with at least 100 blocks get a line of their own. The sums below the
        // condition still take in every class, so the listed lines may add up to less than the
        // "Small" line.
        if (s.AllocatedBlockCount > 99)
            classes += Printf("      %u(%u): %" PRIu64 " blocks, %" PRIu64 "(%" PRIu64 ") allocated, %" PRIu64 " reserved\r\n",
                              s.InternalBlockSize, s.UseableBlockSize, s.AllocatedBlockCount,
                              s.AllocatedBlockCount * s.InternalBlockSize, s.AllocatedBlockCount * s.UseableBlockSize,
                              s.ReservedAddressSpace);
        smallCount += s.AllocatedBlockCount;
        smallAllocated += s.AllocatedBlockCount * s.InternalBlockSize;
        smallReserved += s.ReservedAddressSpace;
    }
    // Adding as doubles avoids a wrap of the 64-bit sum; results stay exact up to 2^53. Only the
    // "Total" line gets thousand separators.
    auto total = [](uint64_t a, uint64_t b, uint64_t c) { return FormatN0(double(a) + double(b) + double(c)); };
    text += "\r\n";
    text += "Total: " + total(smallCount, state.AllocatedMediumBlockCount, state.AllocatedLargeBlockCount) + " blocks, " +
            total(smallAllocated, state.TotalAllocatedMediumBlockSize, state.TotalAllocatedLargeBlockSize) + " allocated, " +
            total(smallReserved, state.ReservedMediumBlockAddressSpace, state.ReservedLargeBlockAddressSpace) + " reserved\r\n";
    text += Printf("Large: %" PRIu64 " blocks, %" PRIu64 " allocated, %" PRIu64 " reserved\r\n", state.AllocatedLargeBlockCount,
                   state.TotalAllocatedLargeBlockSize, state.ReservedLargeBlockAddressSpace);
    text += Printf("Medium: %" PRIu64 " blocks, %" PRIu64 " allocated, %" PRIu64 " reserved\r\n", state.AllocatedMediumBlockCount,
                   state.TotalAllocatedMediumBlockSize, state.ReservedMediumBlockAddressSpace);
    text += Printf("Small: %" PRIu64 " blocks, %" PRIu64 " allocated, %" PRIu64 " reserved\r\n", smallCount, smallAllocated,
                   smallReserved);
    // Collected during the loop but appended last, because the "Small" line before it needs the
    // finished sums.
    text += classes;
    return text;
}

}  // namespace kw

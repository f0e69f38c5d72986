#pragma once
// The state of the process's memory as a multi-line text for diagnostics (written on out-of-memory
// conditions together with thread counts).
//
// Its inputs are the memory manager's state (size classes of small blocks, medium and large
// blocks) and the memory map in 64-KB chunks. On this platform they are read from the C
// allocator (mallinfo2) and /proc/self/maps; tests install inputs of their own.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kw {

struct TKWMemoryUsageSummary {
    uint32_t AllocatedBytes = 0;
    uint32_t OverheadBytes = 0;
    void Clear() { AllocatedBytes = OverheadBytes = 0; }
};

struct TSmallBlockTypeState {
    uint32_t InternalBlockSize = 0;
    uint32_t UseableBlockSize = 0;
    uint64_t AllocatedBlockCount = 0;
    uint64_t ReservedAddressSpace = 0;
};

constexpr int kNumSmallBlockTypes = 55;

struct TMemoryManagerState {
    std::array<TSmallBlockTypeState, kNumSmallBlockTypes> SmallBlockTypeStates{};
    uint64_t AllocatedMediumBlockCount = 0;
    uint64_t TotalAllocatedMediumBlockSize = 0;
    uint64_t ReservedMediumBlockAddressSpace = 0;
    uint64_t AllocatedLargeBlockCount = 0;
    uint64_t TotalAllocatedLargeBlockSize = 0;
    uint64_t ReservedLargeBlockAddressSpace = 0;
};

// Number of 64-KB chunks of the address space in each state.
struct TMemoryMapCounts {
    uint64_t Allocated = 0;     // by the memory manager
    uint64_t Reserved = 0;      // reserved by the memory manager, not committed
    uint64_t SysAllocated = 0;  // by the system and modules
    uint64_t SysReserved = 0;
    uint64_t Free = 0;
};

// The platform inputs. The defaults read the C allocator and /proc/self/maps.
using TMemoryManagerStateFunc = std::function<void(TMemoryManagerState&)>;
using TMemoryMapFunc = std::function<void(TMemoryMapCounts&)>;
void GetMemoryManagerState(TMemoryManagerState& AState);
void GetMemoryMap(TMemoryMapCounts& AMap);
// Install other inputs (empty functions restore the defaults).
void SetMemoryManagerStateFunc(TMemoryManagerStateFunc AFunc);
void SetMemoryMapFunc(TMemoryMapFunc AFunc);

class TKWMemoryUsageStatistics {
public:
    using TGetMemoryManagerUsageSummaryFunc = void (*)(TKWMemoryUsageSummary&);
    // Nothing in the kit installs one.
    static inline std::atomic<TGetMemoryManagerUsageSummaryFunc> FGetMemoryManagerUsageSummaryFunc{nullptr};

    // Clears the record; true (and the record filled) when a provider is installed.
    static bool GetMemoryManagerUsageSummary(TKWMemoryUsageSummary& AUsageSummary);
    static std::string GetAsString(bool AQueryAlsoMemoryState);
};

}  // namespace kw

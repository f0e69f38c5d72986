// Small shared helpers of the support library's base layer.
#pragma once

#include <cstdint>

namespace kwlib {

// Process-wide identifiers for per-type entries (components, event types): unique, never 0,
// 1 for the first one handed out, never reused. Safe on any thread.
int NextTypeId();

// Three times in milliseconds since 1970-01-01 00:00:00 UTC.
struct CTimestampSet {
    int64_t time0 = 0;
    int64_t time1 = 0;
    int64_t time2 = 0;
    bool operator==(const CTimestampSet&) const = default;
};

// Milliseconds between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr int64_t kFileTimeEpochOffsetMs = 11644473600000LL;

}  // namespace kwlib

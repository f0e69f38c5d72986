// Time-stamp component: turns Windows-epoch millisecond times into CTimestampSet records.
// Registered as "CTimestamper"; reach it through GetComponent<CTimestamper>().
#pragma once

#include <cstdint>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/synchron_pthread.h"
#include "main/lib/base/utils.h"

namespace kwlib {

class CTimestamper : public IComponent {
public:
    static constexpr int kTableSize = 64;

    CTimestamper() = default;

    // Each of the three times = milliseconds since 1601-01-01 - 11,644,473,600,000. Uses
    // nothing of the component's state and takes no lock.
    CTimestampSet FromFileTimeMs(int64_t fileTimeMs) const {
        const int64_t t = fileTimeMs - kFileTimeEpochOffsetMs;
        return CTimestampSet{t, t, t};
    }

private:
    // Kept for the record layout; nothing in the library reads or changes them yet.
    CMutex m_lock{CMutex::kRecursive};
    CTimestampSet m_table[kTableSize] = {};
    [[maybe_unused]] int32_t m_position = 0;
    CTimestampSet m_current = {};
};

}  // namespace kwlib

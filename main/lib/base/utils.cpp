#include "main/lib/base/utils.h"

#include <atomic>

namespace kwlib {

int NextTypeId() {
    static std::atomic<int> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace kwlib

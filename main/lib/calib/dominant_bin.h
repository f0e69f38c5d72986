// The choice of a dominant bin among eleven counts, each bin needing its own minimum share of
// the total.
#pragma once

#include <cstdint>

namespace kwlib {

inline constexpr int kDominantBinCount = 11;

// The largest bin (the first on ties) that is neither excluded1 nor excluded2 and holds at
// least its share of `total`; -1 when none qualifies. Written to `index` and returned.
int32_t PickDominantBin(int64_t total, int32_t& index, int32_t excluded1, int32_t excluded2, const int64_t (&counts)[kDominantBinCount]) noexcept;

}  // namespace kwlib

/*
 * Reports on standard output an object destroyed while its reference count is not zero.
 */
#include "legacy/lib2x/base/RefCounter.h"

#include <cstdio>

namespace ynq {

CRefCounter::~CRefCounter() {
  const long count = m_count.load(std::memory_order_relaxed);
  if (count != 0) {
    // Flushed at once, so the message is out even if the process ends abnormally soon after.
    std::printf("Ist eine klaine error: refcounter isn't null: %li \n", count);
    std::fflush(stdout);
  }
}

} // namespace ynq

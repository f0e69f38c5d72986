/*
 * Keeps one process-wide cursor number in an atomic: any thread may read it, while a set from
 * another than the main thread is silently ignored.
 */
#include "common/KWCursor.h"

#include <atomic>

#include "platform/MainThread.h"

namespace kw {

namespace {
std::atomic<int> gCursor{crDefault};
}  // namespace

void SetMainThreadCursor(int ACursor) {
    if (IsMainThread()) gCursor.store(ACursor);
}
void SetHourGlassCursor() { SetMainThreadCursor(crHourGlass); }
void RestoreDefaultCursor() { SetMainThreadCursor(crDefault); }
int GetMainThreadCursor() { return gCursor.load(); }

}  // namespace kw

/*
 * Brings the library-wide objects up when the shared library is loaded and takes them down when it
 * is unloaded, with slots where upper units hang their own start and end functions. One atomic
 * flag decides whether a start or an end has work to do. It is raised early in the start and
 * cleared last in the end, and the registered end functions run while the logger still exists.
 */
#include "legacy/lib1x/base/Library.h"

#include <atomic>
#include <iterator>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/base/StringTable.h"

namespace NBase {
namespace {

std::atomic<bool> initialized{false};
std::atomic<TLibraryTrace> traced{nullptr};

// Both pointers are constant-initialized, so a registration made by an early load-time constructor
// is not wiped by later static initialization.
struct TStep {
  std::atomic<TLibraryStepFunction> start{nullptr};
  std::atomic<TLibraryStepFunction> end{nullptr};
};
TStep steps[static_cast<int>(TLibraryStep::Count)];
// Indexed by the value of TLibraryStep, as the slots are, so a new step needs its name at the same
// place in both arrays.
constexpr const char* kStepNames[] = {"draw-script layers off", "block codec selection"};
constexpr const char* kStepEndNames[] = {"draw-script layers end", "block codec end"};
static_assert(std::size(kStepNames) == static_cast<size_t>(TLibraryStep::Count));

void Trace(const char* step) {
  if (TLibraryTrace trace = traced.load(std::memory_order_acquire))
    trace(step);
}

// What the library's load and unload notifications did.
__attribute__((constructor)) void LoadLibrary1x() { InitLibrary(); }
__attribute__((destructor)) void UnloadLibrary1x() { DoneLibrary(); }

} // namespace

CMutex& LibraryMutex() {
  // Held by pointer so that no static destructor ends the mutex while unload code may still want
  // it.
  static CMutex* mutex = new CMutex();
  return *mutex;
}

void InitLibrary() {
  if (initialized.load(std::memory_order_acquire))
    return;
  LibraryMutex();
  Trace("library mutex");
  initialized.store(true, std::memory_order_release);
  Trace("initialized flag set");
  CreateEmptyKWData();
  Trace("empty tree");
  CreateLogger();
  Trace("logger");
  EnableStringTables(false);
  Trace("string tables off");
  for (size_t i = 0; i < std::size(steps); ++i)
    if (TLibraryStepFunction start = steps[i].start.load(std::memory_order_acquire)) {
      start();
      Trace(kStepNames[i]);
    }
}

void DoneLibrary() {
  if (!initialized.load(std::memory_order_acquire))
    return;
  for (int i = static_cast<int>(TLibraryStep::Count) - 1; i >= 0; --i)
    if (TLibraryStepFunction end = steps[i].end.load(std::memory_order_acquire)) {
      end();
      Trace(kStepEndNames[i]);
    }
  DeleteEmptyKWData();
  Trace("empty tree deleted");
  DeleteLogger();
  Trace("logger deleted");
  initialized.store(false, std::memory_order_release);
  Trace("initialized flag cleared");
}

bool IsLibraryInitialized() { return initialized.load(std::memory_order_acquire); }

void SetLibraryStep(TLibraryStep step, TLibraryStepFunction start, TLibraryStepFunction end) {
  TStep& slot = steps[static_cast<int>(step)];
  // The slot is filled before the flag is tested: before the library's start the function is just
  // stored and InitLibrary calls it, afterwards it is called here. Slots survive DoneLibrary, so a
  // restart runs them again.
  slot.start.store(start, std::memory_order_release);
  slot.end.store(end, std::memory_order_release);
  if (start && IsLibraryInitialized())
    start();
}

void SetLibraryTrace(TLibraryTrace trace) { traced.store(trace, std::memory_order_release); }

} // namespace NBase

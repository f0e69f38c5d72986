#include "legacy/lib1x/base/Library.h"

#include <atomic>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"

namespace NBase {
namespace {

std::atomic<bool> initialized{false};

// What the library's load and unload notifications did.
__attribute__((constructor)) void LoadLibrary1x() { InitLibrary(); }
__attribute__((destructor)) void UnloadLibrary1x() { DoneLibrary(); }

} // namespace

CMutex& LibraryMutex() {
  static CMutex* mutex = new CMutex();
  return *mutex;
}

void InitLibrary() {
  if (initialized.load(std::memory_order_acquire))
    return;
  LibraryMutex();
  initialized.store(true, std::memory_order_release);
  CreateEmptyKWData();
  CreateLogger();
}

void DoneLibrary() {
  if (!initialized.load(std::memory_order_acquire))
    return;
  DeleteEmptyKWData();
  DeleteLogger();
  initialized.store(false, std::memory_order_release);
}

bool IsLibraryInitialized() { return initialized.load(std::memory_order_acquire); }

} // namespace NBase

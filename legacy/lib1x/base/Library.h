#pragma once
// Library start and end: the library-wide objects live from InitLibrary to DoneLibrary, which the
// shared library's load and unload run. Both are idempotent.
#include "legacy/lib1x/base/Sync.h"

namespace NBase {

// The library mutex, made on first use and never deleted.
CMutex& LibraryMutex();
// The library mutex, then the shared empty tree and the logger.
void InitLibrary();
// The shared empty tree, then the logger. The library mutex stays.
void DoneLibrary();
bool IsLibraryInitialized();

} // namespace NBase

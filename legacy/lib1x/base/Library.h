#pragma once
// Library start and end: the library-wide objects live from InitLibrary to DoneLibrary, which the
// shared library's load and unload run. Both are idempotent.
//
// Start, in order: the library mutex, the initialized flag, the shared empty tree, the logger, the
// string tables (switched off), then the steps of the upper units in the order of TLibraryStep (the
// draw-script layers switched off, the block codec's feature selection). End: the upper units'
// steps in reverse, the shared empty tree, the logger, the flag. The library mutex and the two
// registries stay to the end of the process.
#include "legacy/lib1x/base/Sync.h"

namespace NBase {

// The library mutex, made on first use and never deleted.
CMutex& LibraryMutex();
void InitLibrary();
void DoneLibrary();
bool IsLibraryInitialized();

// Units above the base register their start and end here from a load-time constructor of priority
// below the default (so before the library's own start runs); a step registered while the library
// is started starts at once.
enum class TLibraryStep { DrawScriptLayers, BlockCodec, Count };
using TLibraryStepFunction = void (*)();
void SetLibraryStep(TLibraryStep step, TLibraryStepFunction start, TLibraryStepFunction end);

// For tests: sees the name of every start and end step as it is taken.
using TLibraryTrace = void (*)(const char* step);
void SetLibraryTrace(TLibraryTrace trace);

} // namespace NBase

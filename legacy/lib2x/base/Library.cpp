#include "legacy/lib2x/base/Library.h"

#include "legacy/lib2x/base/Environment.h"
#include "legacy/lib2x/base/KWData.h"
#include "legacy/lib2x/base/Logger.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/StringPool.h"

namespace ynq {
namespace {

bool initialized = false;

} // namespace

// The library-wide OSD tree lives with the OSD layer, above this one: its start and stop are
// found at link time, and a program without that layer has none.
__attribute__((weak)) void CreateLibraryOsdTree();
__attribute__((weak)) void DestroyLibraryOsdTree();

namespace {

// What the library's process attach and detach notifications did.
__attribute__((constructor)) void LoadLibrary2x() { LibraryInit(); }
__attribute__((destructor)) void UnloadLibrary2x() { LibraryDone(); }

} // namespace

void LibraryInit() {
  if (initialized)
    return;
  initialized = true;
  InitRefDataLetterTable();
  CreateEnvironmentSnapshot();
  InitStringPools();
  // Creates and configures the logger on the way, from the snapshot just taken.
  InstallStreamSink();
  CKWData::CreateSharedEmpty();
  if (CreateLibraryOsdTree)
    CreateLibraryOsdTree();
}

void LibraryDone() {
  if (!initialized)
    return;
  initialized = false;
  if (DestroyLibraryOsdTree)
    DestroyLibraryOsdTree();
  CKWData::DestroySharedEmpty();
  DoneStringPools();
  DestroyEnvironmentSnapshot();
  // The logger and its sink go at process exit.
}

} // namespace ynq

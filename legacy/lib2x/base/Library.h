// Start-up and shut-down of the 2.x library's process-wide objects, run when the library is loaded
// and unloaded.
#pragma once

namespace ynq {

void LibraryInit();
void LibraryDone();

} // namespace ynq

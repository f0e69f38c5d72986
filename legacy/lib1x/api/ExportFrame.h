#pragma once
// The export frame around the body of a guarded export: the library's own exceptions reach the host
// as code 0xEF000001 with their report, any other std::exception as 0xEF00FFFF with its what(),
// anything else as 0xEF00FFFF with "External or C++ exception\n". The text is copied onto the
// library heap (argument 0 when that fails) and belongs to the receiver, who frees it with Free_Host.
// Signals are outside the frame.
#include <cstdint>
#include <cxxabi.h>
#include <exception>
#include <string>

#include "legacy/lib1x/base/Runtime.h"
#include "platform/HostException.h"

namespace NBase {

[[noreturn]] void RaiseToHost(uint32_t code, const std::string& text);

template <class Body>
decltype(auto) ExportFrame(Body&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw; // a cancelled thread unwinds through
  } catch (const EException& error) {
    RaiseToHost(0xEF000001u, error.GetReport());
  } catch (const std::exception& error) {
    RaiseToHost(0xEF00FFFFu, error.what());
  } catch (...) {
    RaiseToHost(0xEF00FFFFu, "External or C++ exception\n");
  }
}

} // namespace NBase

// Allocates from the library heap; never returns null (a size the heap cannot give, a negative one
// included, raises 0xEF000001).
void* Malloc_Host(int size);
// Frees a Malloc_Host block or a raised text; null is ignored. No frame: it raises nothing.
void Free_Host(void* p);

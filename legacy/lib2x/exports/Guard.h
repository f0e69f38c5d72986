#pragma once
// The guard every export of the 2.x library runs its body in: the library's CException, any
// std::exception and anything else leave it as the one raised record (0xEF00FFFF, flags 1, the
// text at argument 0 from the library's C heap, freed by the host with D_Free). Nothing else
// leaves an export.
#include <cxxabi.h>
#include <exception>

#include "legacy/lib2x/base/Exception.h"

namespace ynq {

[[noreturn]] void RaiseToHost(const char* text);

template <class Body>
decltype(auto) Guarded(Body&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw; // a cancelled thread unwinds through
  } catch (const CException& error) {
    RaiseToHost(error.what());
  } catch (const std::exception& error) {
    RaiseToHost(error.what());
  } catch (...) {
    RaiseToHost("External or C++ exception\n");
  }
}

// The destroy of images, memory blocks and simple-motion objects: null is ignored.
template <class T>
void DestroyHandle(T* handle) {
  Guarded([handle] { delete handle; });
}

} // namespace ynq

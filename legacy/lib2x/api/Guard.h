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

// A refusal raised for the host: the library's exception with its text and place.
[[noreturn]] inline void Refuse(const char* text, const char* source, int line) { throw CException(text, source, line); }

// The handle a guarded export was given; null raises "Using null-pointer".
template <class T>
T& Required(T* handle, const char* source, int line) {
  if (!handle)
    Refuse("Using null-pointer", source, line);
  return *handle;
}

// The destroy of images, memory blocks and simple-motion objects: null is ignored.
template <class T>
void DestroyHandle(T* handle) {
  Guarded([handle] { delete handle; });
}

} // namespace ynq

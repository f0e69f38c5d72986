#pragma once
// What the support libraries' export layers raise to a host where Windows raised an exception
// record: the exception is thrown as this C++ object and never returns. A host catches it by type
// (the type is visible across modules), reads the code and the text address in ExceptionInformation[0],
// and frees the text with the raising library's Free_Host; the library never frees it.
//   codes: 0xEF000001 the library's own exceptions (text: the report of the failed check),
//          0xEF00FFFF any other (text: what() or "External or C++ exception\n").
#include <cstdint>
#include <cstring>

struct __attribute__((visibility("default"))) THostException {
  uint32_t ExceptionCode;
  uint32_t ExceptionFlags;
  uint32_t NumberParameters;
  uintptr_t ExceptionInformation[15];
};

constexpr uint32_t EXCEPTION_NONCONTINUABLE = 1;

[[noreturn]] inline void RaiseException(uint32_t code, uint32_t flags, uint32_t count, const uintptr_t* arguments) {
  THostException raised{code, flags, count > 15 ? 15u : count, {}};
  for (uint32_t i = 0; i < raised.NumberParameters; ++i)
    raised.ExceptionInformation[i] = arguments[i];
  throw raised;
}

// Raises a text as the record's one argument: copied with its zero into a block from the raising
// library's allocator (the argument is null when that fails); the host frees it with that
// library's free export.
[[noreturn]] inline void RaiseHostText(uint32_t code, const char* text, void* (*allocate)(std::size_t)) {
  const std::size_t n = std::strlen(text) + 1;
  void* copy = allocate(n);
  if (copy)
    std::memcpy(copy, text, n);
  const uintptr_t argument = reinterpret_cast<uintptr_t>(copy);
  RaiseException(code, EXCEPTION_NONCONTINUABLE, 1, &argument);
}

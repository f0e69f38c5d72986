#pragma once
// What a host of KWLib_SSE_R does: load it, bind exports by their decorated names, and take every
// refusal as the raised exception record, freeing its text with Free_Host.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

#include "platform/HostException.h"

#ifndef KWLIB_SSE_R_PATH
#define KWLIB_SSE_R_PATH "KWLib_SSE_R.so"
#endif

namespace lib1xhost {

struct Library {
  void* handle = dlopen(KWLIB_SSE_R_PATH, RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F Bind(const char* name) {
    void* p = handle ? dlsym(handle, name) : nullptr;
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }
  // Left loaded, as a host leaves it until it exits: the library's pools and lock live to the end.
};

// The raised record's text of a call, freed; "" when nothing was raised.
template <class F>
std::string Raised(void (*freeHost)(void*), F&& call, uint32_t* code = nullptr) {
  try {
    call();
  } catch (const THostException& raised) {
    EXPECT_EQ(raised.ExceptionFlags, EXCEPTION_NONCONTINUABLE);
    EXPECT_EQ(raised.NumberParameters, 1u);
    auto* text = reinterpret_cast<char*>(raised.ExceptionInformation[0]);
    std::string copy = text ? text : "";
    freeHost(text);
    if (code)
      *code = raised.ExceptionCode;
    return copy;
  }
  return "";
}

// The text of a refusal raised as the library's own exception (code 0xEF000001); "" when none.
template <class F>
std::string RaisedByLibrary(void (*freeHost)(void*), F&& call) {
  uint32_t code = 0;
  std::string text = Raised(freeHost, call, &code);
  if (!text.empty()) {
    EXPECT_EQ(code, 0xEF000001u) << text;
  }
  return text;
}

} // namespace lib1xhost

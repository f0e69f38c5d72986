#pragma once
// What a host of libKWLib-2.so does: load it, bind exports by their C++ names, and take every
// refusal as the raised record, freeing its text with D_Free.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <regex>
#include <string>

#include "platform/HostException.h"

#ifndef KWLIB_2X_PATH
#define KWLIB_2X_PATH "libKWLib-2.so"
#endif

namespace lib2xhost {

struct Library {
  void* handle = dlopen(KWLIB_2X_PATH, RTLD_NOW | RTLD_LOCAL);
  void (*Free)(void*) = Bind<void (*)(void*)>("_ZN3ynq6D_FreeEPv");
  template <class F>
  F Bind(const char* name) {
    void* p = handle ? dlsym(handle, name) : nullptr;
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }
  // The raised record's text of a call, freed with D_Free; "" when nothing was raised.
  template <class F>
  std::string Raised(F&& call) {
    try {
      call();
    } catch (const THostException& raised) {
      EXPECT_EQ(raised.ExceptionCode, 0xEF00FFFFu);
      EXPECT_EQ(raised.ExceptionFlags, EXCEPTION_NONCONTINUABLE);
      EXPECT_EQ(raised.NumberParameters, 1u);
      auto* text = reinterpret_cast<char*>(raised.ExceptionInformation[0]);
      const std::string copy = text ? text : "(null)";
      Free(text);
      return copy;
    }
    return "";
  }
  // Left loaded, as a host leaves it until it exits.
};

// Whether a raised text is the library's exception with that message.
inline bool Is(const std::string& text, const char* message) {
  return std::regex_match(text, std::regex(std::string("Exception \\[[^:\\]]+:[0-9]+\\] - ") + message));
}

} // namespace lib2xhost

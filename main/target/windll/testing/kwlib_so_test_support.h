// Loads a KWLib shared library (KWLib or KWLib-6) with dlopen, calls its exports through dlsym and unloads it.
// Every test runs in a process of its own, so each one sees a fresh load.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "main/target/windll/base_api.h"

namespace kwlib::sotest {

inline std::vector<std::pair<int, std::string>> g_log;
inline std::vector<std::string> g_exceptions;
inline void LogCallback(int level, const char* text) { g_log.emplace_back(level, text); }
inline int ExceptionCallback(const char* message) {
    g_exceptions.emplace_back(message);
    return 0;
}

inline constexpr const char* kTeardown =
    "[ComponentRepository] Deleting 0 components (7 registered)...\n"
    "[ComponentRepository] Done!\n";

// What the library wrote to its debug output (shown on standard error, as the tests ask) while
// AF ran; its host's standard output stays untouched.
template <class F>
std::string DebugLinesOf(F&& AF) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    AF();
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library wrote to its host's standard output";
    return lines;
}

class KWLibSo : public testing::Test {
protected:
    void Load() {
        // The library's debug output on standard error, read once per process (one per test).
        setenv("KW_DEBUG_OUTPUT", "stderr", 1);
        m_handle = dlopen(KWLIB_SO_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
    }
    // Unloads and returns what the library wrote to its debug output meanwhile.
    std::string Unload() {
        return DebugLinesOf([&] {
            dlclose(m_handle);
            m_handle = nullptr;
        });
    }
    template <class F>
    F Sym(const char* name) {
        void* p = dlsym(m_handle, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
    void TearDown() override {
        if (m_handle) dlclose(m_handle);
    }
    void* m_handle = nullptr;
};

}  // namespace kwlib::sotest

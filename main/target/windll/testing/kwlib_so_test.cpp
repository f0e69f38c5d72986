// Behaviour that both builds of the library share: load and unload, the context token.
#include "main/target/windll/testing/kwlib_so_test_support.h"

namespace kwlib::sotest {
namespace {

TEST_F(KWLibSo, LoadAndUnloadWithoutCallsTearsDownOnce) {
    EXPECT_EQ(DebugLinesOf([&] { Load(); }), "");  // nothing is created or logged at load
    EXPECT_EQ(Unload(), kTeardown);
    // The library really went away (nothing pinned it in memory).
    EXPECT_EQ(dlopen(KWLIB_SO_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(KWLibSo, NoInternalSymbolIsExported) {
    Load();
    for (const char* name : {"kwlib_registerLogger", "kwlib_registerExceptionHandler", "kwlib_context_create",
                             "kwlib_context_destroy"})
        EXPECT_NE(dlsym(m_handle, name), nullptr) << name;
    EXPECT_EQ(dlsym(m_handle, "_ZN5kwlib14CallExceptionHandlerEPKc"), nullptr);
    EXPECT_EQ(dlsym(m_handle, "_ZN5kwlib20CComponentRepository8InstanceEv"), nullptr);
    Unload();
}

TEST_F(KWLibSo, ContextDestroyThenUnloadTearsDownOnce) {
    Load();
    auto destroy = Sym<void (*)()>("kwlib_context_destroy");
    EXPECT_EQ(DebugLinesOf([&] {
                  destroy();
                  destroy();
              }),
              kTeardown);
    EXPECT_EQ(Unload(), "");
}

TEST_F(KWLibSo, RecreatedContextFreesTheOldTokenAndTearsDownAtUnload) {
    Load();
    auto create = Sym<void* (*)()>("kwlib_context_create");
    void* first = create();
    void* second = create();
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(Unload(), kTeardown);  // LeakSanitizer checks that no token was lost
}

}  // namespace
}  // namespace kwlib::sotest

// The full build (KWLib) as a host loads it: its memory-block exports and their call frame.
#include <functional>

#include "main/target/windll/full/kwmem_api.h"
#include "main/target/windll/testing/kwlib_so_test_support.h"

namespace kwlib::sotest {
namespace {

// Three blocks are first made to view the same bytes, then a table of failing calls runs against
// them, and last the blocks go and the library is unloaded. The table relies on the sizes left by
// the first part: 32 for block, 6 for empty.
TEST_F(KWLibSo, MemoryBlocksAndFailuresThroughTheExports) {
    Load();
    // ASSERT stops the test here if an export is absent, before any pointer from Sym could be
    // called as null.
    for (const char* name : {"kwlib_kwmem_create1", "kwlib_kwmem_create2", "kwlib_kwmem_create3", "kwlib_kwmem_destroy",
                             "kwlib_kwmem_getPtr", "kwlib_kwmem_getSize", "kwlib_kwmem_map", "kwlib_kwmem_setSize",
                             "kwlib_refDataToKWMem"})
        ASSERT_NE(dlsym(m_handle, name), nullptr) << name;
    Sym<void (*)(kwlib_log_callback)>("kwlib_registerLogger")(&LogCallback);
    // Registering null must neither drop LogCallback nor add a second receiver: the loop below
    // expects exactly one log line per failure.
    Sym<void (*)(kwlib_log_callback)>("kwlib_registerLogger")(nullptr);
    auto registerHandler = Sym<kwlib_exception_callback (*)(kwlib_exception_callback)>("kwlib_registerExceptionHandler");
    // The return value is the handler now in force, not the previous one; the null registration
    // near the end returns null by the same rule.
    EXPECT_EQ(registerHandler(&ExceptionCallback), &ExceptionCallback);
    auto create1 = Sym<KWLibMem* (*)()>("kwlib_kwmem_create1");
    auto create2 = Sym<KWLibMem* (*)(int)>("kwlib_kwmem_create2");
    auto create3 = Sym<KWLibMem* (*)(const KWLibMem*)>("kwlib_kwmem_create3");
    auto destroy = Sym<void (*)(KWLibMem*)>("kwlib_kwmem_destroy");
    auto getPtr = Sym<char* (*)(KWLibMem*)>("kwlib_kwmem_getPtr");
    auto getSize = Sym<int (*)(KWLibMem*)>("kwlib_kwmem_getSize");
    auto map = Sym<void (*)(KWLibMem*, const KWLibMem*, int, int)>("kwlib_kwmem_map");
    auto setSize = Sym<void (*)(KWLibMem*, int)>("kwlib_kwmem_setSize");
    auto refData = Sym<void (*)(KWLibMem*, const KWLibData*)>("kwlib_refDataToKWMem");

    KWLibMem* empty = create1();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(getSize(empty), 0);
    EXPECT_NE(getPtr(empty), nullptr);

    KWLibMem* block = create2(32);
    std::memcpy(getPtr(block), "0123456789abcdefghijklmnopqrstuv", 32);
    KWLibMem* shared = create3(block);
    // Offset 10, length 6: empty now views bytes 10 to 15 of block, "abcdef".
    map(empty, block, 10, 6);
    EXPECT_EQ(std::string(getPtr(empty), 6), "abcdef");
    // A write through shared shows up at index 0 of empty, since index 10 of block is where the
    // mapping starts. Both therefore refer to block's storage instead of holding copies.
    getPtr(shared)[10] = 'A';
    EXPECT_EQ(getPtr(empty)[0], 'A');
    // Shrinking shared to 4 changes its own size only; block still reads index 10 and keeps its 32
    // bytes.
    setSize(shared, 4);
    EXPECT_EQ(getSize(shared), 4);
    EXPECT_EQ(getPtr(block)[10], 'A');
    ASSERT_TRUE(g_exceptions.empty());

    // Failures: the failure value, one level-1 line and one callback each.
    struct Case {
        // Returns true when the export gave its failure value or left its target unchanged. For
        // example, mapping 8 bytes at offset 30 would end at 38, past the 32 of block, so empty
        // must keep its 6 bytes.
        std::function<bool()> call;
        std::string exportName;
    } cases[] = {
        {[&] { return create2(-1) == nullptr; }, "kwlib_kwmem_create2"},
        {[&] { return create3(nullptr) == nullptr; }, "kwlib_kwmem_create3"},
        {[&] { return getPtr(nullptr) == nullptr; }, "kwlib_kwmem_getPtr"},
        {[&] { return getSize(nullptr) == 0; }, "kwlib_kwmem_getSize"},
        {[&] { map(empty, block, 30, 8); return getSize(empty) == 6; }, "kwlib_kwmem_map"},
        {[&] { map(nullptr, block, 0, 1); return true; }, "kwlib_kwmem_map"},
        {[&] { setSize(block, -3); return getSize(block) == 32; }, "kwlib_kwmem_setSize"},
        {[&] { refData(block, nullptr); return true; }, "kwlib_refDataToKWMem"},
    };
    // Both records are cleared before each call, so the counts of one belong to that case alone.
    for (const Case& c : cases) {
        g_log.clear();
        g_exceptions.clear();
        EXPECT_TRUE(c.call()) << c.exportName;
        ASSERT_EQ(g_log.size(), 1u) << c.exportName;
        ASSERT_EQ(g_exceptions.size(), 1u) << c.exportName;
        EXPECT_EQ(g_log[0].first, 1);
        // The log line wraps the very message the exception callback received, so the two channels
        // must agree word for word.
        EXPECT_EQ(g_log[0].second, "CException (" + c.exportName + "): '" + g_exceptions[0] + "'!");
        EXPECT_TRUE(g_exceptions[0].starts_with("Exception [main/")) << g_exceptions[0];
    }

    destroy(nullptr);
    destroy(empty);
    destroy(shared);
    destroy(block);
    EXPECT_EQ(registerHandler(nullptr), nullptr);
    // Emptied so that the final check sees only what unloading itself might log.
    g_log.clear();
    // After this the function pointers above are dangling; nothing may call them.
    const std::string teardown = Unload();
    // The logger was created by the first registration: one component to delete.
    EXPECT_EQ(teardown,
              "[ComponentRepository] Deleting 1 components (7 registered)...\n"
              "[ComponentRepository] Done!\n");
    EXPECT_TRUE(g_log.empty());
}

// Registrations are not merged: the same callback registered twice receives a single failure as
// two identical lines.
TEST_F(KWLibSo, EachRegistrationOfACallbackGetsEveryLine) {
    Load();
    auto registerLogger = Sym<void (*)(kwlib_log_callback)>("kwlib_registerLogger");
    auto getSize = Sym<int (*)(KWLibMem*)>("kwlib_kwmem_getSize");
    getSize(nullptr);  // logged before any registration: lost
    registerLogger(&LogCallback);
    registerLogger(&LogCallback);
    getSize(nullptr);
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0], g_log[1]);
    EXPECT_TRUE(g_log[0].second.starts_with("CException (kwlib_kwmem_getSize): 'Exception [main/target/windll/full/kwmem_api:"));
    // Two registrations still leave one component to delete, so both callbacks hang on the same
    // logger.
    EXPECT_EQ(Unload(),
              "[ComponentRepository] Deleting 1 components (7 registered)...\n"
              "[ComponentRepository] Done!\n");
}

TEST_F(KWLibSo, HostFloatingPointMasksSurviveAnExport) {
    Load();
    auto create2 = Sym<KWLibMem* (*)(int)>("kwlib_kwmem_create2");
    auto getSize = Sym<int (*)(KWLibMem*)>("kwlib_kwmem_getSize");
    auto destroy = Sym<void (*)(KWLibMem*)>("kwlib_kwmem_destroy");
    // Flags are cleared before unmasking because on x87 a flag already raised would trap at the
    // next floating-point instruction.
    std::feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_DIVBYZERO);
    KWLibMem* m = create2(8);
    const int size = getSize(m);
    destroy(m);
    getSize(nullptr);  // a failing call restores the masks too
    // The masks are read straight after the last export and trapping is switched off before the
    // expectations, so the test framework never runs with it enabled.
    const int enabled = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(enabled, FE_DIVBYZERO);
    Unload();
}

}  // namespace
}  // namespace kwlib::sotest

/*
 * Checks the symbol cutting on fixed strings, then the live stack of the test itself as a list, as
 * single levels and as a tree. Live frames differ between systems, so those tests check the shape
 * of the texts and not particular routine names.
 */
#include "common/KWCallStack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/KWData.h"
#include "platform/WinThreads.h"

namespace kw {
namespace {

TEST(CallStack, SymbolsCutToTheRoutineName) {
    const std::pair<const char*, const char*> cases[] = {
        {"kw::TKWThread::Execute()", "kw::TKWThread::Execute"},
        {"kw::(anonymous namespace)::Worker::Run(int, std::string const&) const", "kw::(anonymous namespace)::Worker::Run"},
        {"void kw::Visit<int>(std::vector<int, std::allocator<int> >&)", "kw::Visit<int>"},
        {"main", "main"},
    };
    for (const auto& [symbol, name] : cases) EXPECT_EQ(ProcNameFromSymbol(symbol), name);
}

// Frames without a symbol are allowed, but at least one must have a name, or the pattern would go
// unchecked.
TEST(CallStack, FramesAndTheirTexts) {
    ASSERT_TRUE(GDebugInfoAvailable.load());
    auto frames = GetCallStackInfoArray(0);
    ASSERT_FALSE(frames.empty());
    bool named = false;
    for (const auto& f : frames) {
        std::string text = CallStackFrameText(f);
        if (f.ProcedureName.empty()) {
            EXPECT_EQ(text, kInvalidProcLocation);
        } else {
            named = true;
            // Both line values must read 0 because no source lines are looked up; only the address
            // and the offset from the routine vary.
            EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[0-9A-F]+\] .+ \(ln: 0\) \{ofpn: \d+\} \[ofln: 0\])"))) << text;
        }
    }
    EXPECT_TRUE(named);  // at least the library frames (libc's start routine, gtest) have names
    EXPECT_FALSE(CallStackLevel(0).empty());
    // Capture stops at 128 frames, so this level lies beyond any stack.
    EXPECT_EQ(CallStackLevel(100000), kInvalidProcLocation);
    EXPECT_THAT(CallStackLevelLn(100000), kInvalidProcLocation);
}

TEST(CallStack, Tree) {
    IKWDataPtr stack = GetCallStackData();
    // The header plus at least one frame.
    ASSERT_GE(stack->GetCount(), 2);
    EXPECT_EQ(stack->GetName(0), "Time|TID|TName");
    EXPECT_TRUE(std::regex_match(stack->ReadText(0),
                                 std::regex(R"(\d\d:\d\d:\d\d\.\d{3}\|\[)" + std::to_string(GetCurrentThreadId()) + R"(\]\|Main)")))
        << stack->ReadText(0);
    for (int32_t i = 1; i < stack->GetCount(); ++i) {
        EXPECT_EQ(stack->GetName(i), std::to_string(i));
        EXPECT_EQ(stack->GetDataTypeByIndex(i), dtText);
    }
}

}  // namespace
}  // namespace kw

#include "main/lib/base/export_frame.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "main/lib/base/exception.h"
#include "main/lib/base/base_test_support.h"

namespace kwlib {
namespace {

std::vector<std::string> g_callbackMessages;
int ExceptionCallback(const char* message) {
    g_callbackMessages.emplace_back(message);
    return 1;
}

class ExportFrameTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        test::EnsureLinesRecorded();
    }
    void SetUp() override {
        test::Recorded().Clear();
        g_callbackMessages.clear();
        SetExceptionHandler(&ExceptionCallback);
    }
    void TearDown() override { SetExceptionHandler(nullptr); }
};

TEST_F(ExportFrameTest, EachKindOfFailureGivesOneLineOneCallbackAndTheFailureValue) {
    CSynchronException sync;
    sync.SetMessage("Mutex error", "Lock", "a.cpp", 51);
    struct Case {
        std::function<void()> raise;
        std::string line;
        std::string callback;
    } cases[] = {
        {[&] { throw sync; }, "CException (kwlib_test): 'Exception [a.cpp:51] - Mutex error'!",
         "Exception [a.cpp:51] - Mutex error"},
        {[] { throw std::runtime_error("bad thing"); }, "std::exception (kwlib_test): 'bad thing'!", "bad thing"},
        {[] { throw 42; }, "Unknown exception (kwlib_test)!", "Unknown exception!"},
    };
    for (const Case& c : cases) {
        test::Recorded().Clear();
        g_callbackMessages.clear();
        int* result = ExportFrame("kwlib_test", "main/target/windll/base_api", 10, static_cast<int*>(nullptr), [&] {
            c.raise();
            static int value = 1;
            return &value;
        });
        EXPECT_EQ(result, nullptr);
        ASSERT_EQ(test::Recorded().lines.size(), 1u);
        EXPECT_EQ(test::Recorded().lines[0], (std::pair<int, std::string>{1, c.line}));
        EXPECT_EQ(g_callbackMessages, std::vector<std::string>{c.callback});
    }
}

TEST_F(ExportFrameTest, NormalReturnAndNoCallbackRegistered) {
    EXPECT_EQ(ExportFrame("kwlib_test", "f", 1, 0, [] { return 5; }), 5);
    SetExceptionHandler(nullptr);
    bool ran = false;
    ExportFrameVoid("kwlib_test", "f", 1, [&] {
        ran = true;
        throw std::logic_error("x");
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(g_callbackMessages.empty());
    EXPECT_EQ(test::Recorded().lines.size(), 1u);
}

TEST(CFpuGuard, DivisionByZeroDoesNotTrapAndTheHostMaskIsRestored) {
    std::feclearexcept(FE_ALL_EXCEPT);
    ASSERT_NE(feenableexcept(FE_DIVBYZERO | FE_INVALID), -1);
    volatile double zero = 0.0;
    volatile long double zeroL = 0.0L;
    double quotient = ExportFrame("kwlib_test", "f", 1, -1.0, [&] {
        volatile long double x87 = 1.0L / zeroL;  // x87 unit
        (void)x87;
        return 1.0 / zero;                        // SSE unit
    });
    const int enabledAfter = fegetexcept();
    const int flagsAfter = std::fetestexcept(FE_ALL_EXCEPT);
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_TRUE(std::isinf(quotient));
    EXPECT_EQ(enabledAfter, FE_DIVBYZERO | FE_INVALID);
    // The flag raised inside stays inside: otherwise the host's next x87 op would trap.
    EXPECT_EQ(flagsAfter, 0);
}

TEST(CFpuGuard, OtherControlBitsAreUntouched) {
    std::fesetround(FE_UPWARD);
    {
        CFpuGuard guard;
        EXPECT_EQ(std::fegetround(), FE_UPWARD);
    }
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(FE_TONEAREST);
}

}  // namespace
}  // namespace kwlib

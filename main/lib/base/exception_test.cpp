#include "main/lib/base/exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "main/lib/base/synchron_pthread.h"

namespace kwlib {
namespace {

TEST(CException, MessageForms) {
    alignas(CSynchronException) unsigned char storage[sizeof(CSynchronException)];
    CSynchronException* e = ConstructException<CSynchronException>(storage, "Mutex error", "Lock", "a.cpp", 51);
    EXPECT_STREQ(e->what(), "Exception [a.cpp:51] - Mutex error");
    e->~CSynchronException();

    CException shortForm;
    EXPECT_STREQ(shortForm.what(), "");
    shortForm.SetMessage("Unknown token: Foo");
    EXPECT_STREQ(shortForm.what(), "Exception - Unknown token: Foo");
}

TEST(CException, LongMessagesAreCutTo511) {
    const std::string longText(600, 'x');
    CException e;
    e.SetMessage(longText.c_str(), "f", "a.cpp", 1);
    EXPECT_EQ(std::strlen(e.what()), 511u);
    e.SetMessage(longText.c_str());
    EXPECT_EQ(std::strlen(e.what()), 511u);
    EXPECT_EQ(std::string(e.what()).substr(0, 12), "Exception - ");
}

TEST(CException, RaiseThrowsTheFinalTypeByValue) {
    try {
        KWLIB_RAISE(CSynchronException, "main/lib/base/synchron_pthread", "Lock", "Mutex error");
        FAIL();
    } catch (const CSynchronException& e) {
        EXPECT_NE(std::string(e.what()).find("Exception [main/lib/base/synchron_pthread:"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("] - Mutex error"), std::string::npos);
    }
}

TEST(CStdLibErrException, ErrnoTable) {
    struct Case {
        int number;
        const char* text;
    } cases[] = {
        {1, "std lib error: 1 [EPERM: Operation not permitted]"},
        {11, "std lib error: 11 [EAGAIN: Try again]"},
        {35, "std lib error: 35 [EDEADLK: Resource deadlock would occur]"},
        {38, "std lib error: 38 [ENOSYS: Function not implemented]"},
        {41, "std lib error: 41 [Unknown error no]"},
        {58, "std lib error: 58 [Unknown error no]"},
        {66, "std lib error: 66 [EREMOTE: Object Is remote]"},
        {104, "std lib error: 104 [ECONNRESET: Connection Reset by peer]"},
        {110, "std lib error: 110 [ETIMEDOUT: Connection timed out]"},
        {116, "std lib error: 116 [ESTALE: Stale NFS file handle]"},
        {131, "std lib error: 131 [ENOTRECOVERABLE: State not recoverable]"},
        {0, "std lib error: 0 [Unknown error no]"},
        {132, "std lib error: 132 [Unknown error no]"},
        {200, "std lib error: 200 [Unknown error no]"},
        {-5, "std lib error: -5 [Unknown error no]"},
    };
    for (const Case& c : cases) {
        errno = c.number;
        CStdLibErrException e;
        EXPECT_STREQ(e.what(), c.text) << c.number;
    }
}

TEST(CStdLibErrException, EveryRowFollowsTheSymbolColonForm) {
    for (int n = 1; n <= 131; ++n) {
        const std::string text = CStdLibErrException::ErrorText(n);
        if (n == 41 || n == 58) {
            EXPECT_EQ(text, "Unknown error no");
            continue;
        }
        ASSERT_EQ(text[0], 'E') << n;
        EXPECT_NE(text.find(": "), std::string::npos) << n;
    }
}

int g_handlerCalls = 0;
std::string g_handlerMessage;
int RecordingHandler(const char* message) {
    ++g_handlerCalls;
    g_handlerMessage = message;
    return 7;
}

TEST(ExceptionHandler, StoreCallAndRemove) {
    EXPECT_EQ(SetExceptionHandler(nullptr), nullptr);
    EXPECT_EQ(CallExceptionHandler("x"), 0);
    EXPECT_EQ(SetExceptionHandler(&RecordingHandler), &RecordingHandler);
    EXPECT_EQ(CallExceptionHandler("boom"), 7);
    EXPECT_EQ(g_handlerCalls, 1);
    EXPECT_EQ(g_handlerMessage, "boom");
    SetExceptionHandler(nullptr);
    EXPECT_EQ(CallExceptionHandler("again"), 0);
    EXPECT_EQ(g_handlerCalls, 1);
}

}  // namespace
}  // namespace kwlib

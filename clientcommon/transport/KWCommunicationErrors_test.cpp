/*
 * Calls the raise functions and checks what arrives in the handler: the class name, the message
 * code and the finished text. A table covers the errors that differ in these three alone, and a
 * second test covers the two classes that keep a value of their own.
 */
#include "clientcommon/transport/KWCommunicationErrors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kw;

namespace {

// One row of the table: a call that must throw, and what the caught error must report. A Code of 0
// means that the error carries no message code.
struct TRaiseCase {
    std::function<void()> Raise;
    const char* ClassName;
    TMessageCode Code;
    const char* Message;
};

TEST(KWCommunicationErrorsTest, HelpersRaiseTheirClassCodeAndText) {
    const TGUID received = KW_GUID("{11111111-2222-3333-4444-555555555555}");
    const TGUID expected = KW_GUID("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    // Overloaded functions are wrapped in lambdas, since std::function cannot choose between
    // overloads by name. The codes are written as numbers, so that a changed constant in the
    // header fails here.
    const TRaiseCase cases[] = {
        {RaiseCommTimeout, "EKWCommTimeout", 0xF0001, "Operation is timed out."},
        {[] { RaiseCommNotConnected(); }, "EKWCommNotConnected", 0xF0002, "Not connected."},
        // A link closed by this end for a known reason says it.
        {[] { RaiseCommNotConnected("the peer sent nothing for 20 s"); }, "EKWCommNotConnected", 0,
         "Not connected: the peer sent nothing for 20 s."},
        {[] { RaiseCommNotConnected(""); }, "EKWCommNotConnected", 0xF0002, "Not connected."},
        {RaiseCommAlreadyConnected, "EKWCommAlreadyConnected", 0xF0003,
         "Connection has already established.\r\nYou cannot connect to a host already connected."},
        {[] { RaiseCommConnectFailed(TKWNetworkAddress("10.0.0.1", 53540)); }, "EKWCommConnectFailed", 0xF0006,
         "Connection failed to host 10.0.0.1:53540."},
        {[] { RaiseCommLoginFailed("admin"); }, "EKWCommLoginFailed", 0xF0007, "Authentication failed with user: admin."},
        {[&] { RaiseCommInvalidRemoteHost("h", 1, received, expected); }, "EKWCommInvalidRemoteHost", 0xF0008,
         "Connection failed to host h:1.\r\nRemote host has unexpected HostID: {11111111-2222-3333-4444-555555555555}."
         "\r\nThe expected HostID is: {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}."},
        {[] { RaiseCommReturnWithoutAnswer("Login"); }, "EKWCommReturnWithoutAnswer", 0xF0009,
         "Request is not answered by the remote host.\r\nThe requested command was Login."},
    };
    for (const TRaiseCase& c : cases) {
        SCOPED_TRACE(c.ClassName);
        try {
            c.Raise();
            // Reached when the call returned without throwing; the row would otherwise pass
            // unnoticed.
            ADD_FAILURE() << "nothing raised";
        } catch (const EKWCommunication& e) {
            EXPECT_STREQ(e.ClassName(), c.ClassName);
            EXPECT_EQ(e.MessageCode(), c.Code);
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST(KWCommunicationErrorsTest, ClassesWithOwnFields) {
    try {
        RaiseCommConnectFailedWithReason(TKWNetworkAddress("1.2.3.4", 80), "Refused");
        ADD_FAILURE();
    } catch (const EKWCommConnectFailed& e) {
        // The error is caught by its base class, and the cast shows that the derived object
        // arrived whole, with its reason.
        auto* withReason = dynamic_cast<const EKWCommConnectFailedWithReason*>(&e);
        ASSERT_NE(withReason, nullptr);
        EXPECT_EQ(withReason->Reason(), "Refused");
        EXPECT_EQ(e.MessageCode(), 0xF000B);
        EXPECT_EQ(e.Message(), "Connection failed to host 1.2.3.4:80.\r\nReason: Refused");
    }
    // Built directly, as no raise function exists for this class; 42 must show up both in the
    // field and in the text.
    EKWCommMobileConnectError mobile(42);
    EXPECT_EQ(mobile.MobileErrorCode(), 42);
    EXPECT_EQ(mobile.MessageCode(), 0);
    EXPECT_EQ(mobile.Message(), "Mobile error code: 42");
}

}  // namespace

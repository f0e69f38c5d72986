/*
 * Exercises the message tables, the text formatting and the exception classes built on them, from
 * registration to the final message. Each fixture test starts with empty tables and a debug sink
 * that collects lines, so a test sees just the texts and log output it caused. Registered texts
 * flow through formatting into exceptions. When a code is unknown or the arguments do not fit, the
 * checks pin the fallback text and, for formatting failures, the logged line. The tables and the
 * sink are shared by the whole process, so they are reset around every test.
 */
#include "common/KWException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/WinDebug.h"
#include "resources/KWResources.h"

namespace kw {
namespace {

// Fresh, empty tables for every test, and the debug lines the test caused.
class MessageTablesTest : public ::testing::Test {
protected:
    // Finalizing first drops tables that an earlier test or handler start may have left, so
    // CreateMessageTables begins from nothing. The previous sink is kept for TearDown.
    void SetUp() override {
        FinalizeMessagesHandler();
        CreateMessageTables();
        FPrevSink = SetDebugOutputSink([this](const std::string& line) { FLines.push_back(line); });
    }
    void TearDown() override {
        // The installed lambda holds this fixture's address, so it has to be gone before the
        // fixture is destroyed.
        SetDebugOutputSink(FPrevSink);
        FinalizeMessagesHandler();
    }
    // Matches a fragment anywhere in a collected line, so tests need not spell out the whole log
    // text.
    bool Logged(const std::string& part) const {
        for (const std::string& l : FLines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> FLines;
    TDebugOutputSink FPrevSink;
};

TEST_F(MessageTablesTest, RegistrationAndDuplicates) {
    AddMessage(0x60002, "Invalid UserID (%s).");
    // An event log message lands in the same table as a plain one, which is why GetMessage finds
    // it below.
    AddEventLogMessage(TKWEventLogMessageType::etError, 0x60003, "User already exists (%s).");
    std::string text;
    ASSERT_TRUE(GetMessage(0x60003, text));
    EXPECT_EQ(text, "User already exists (%s).");

    try {
        AddMessage(0x60002, "Second text");
        FAIL() << "duplicate accepted";
    } catch (const EKWMessages& e) {
        // The code is printed in decimal: 0x60002 is 6 * 65536 + 2 = 393218. The text shown is the
        // refused one, and the first registration stays in force.
        EXPECT_EQ(e.Message(), "Message code already exists (393218: Second text).");
    }
    ASSERT_TRUE(GetMessage(0x60002, text));
    EXPECT_EQ(text, "Invalid UserID (%s).");

    AddRight("AllAccess", "Full access", "Permission for all rights");
    std::string name, desc;
    ASSERT_TRUE(GetRegisteredRight("AllAccess", name, desc));
    EXPECT_EQ(name, "Full access");
    EXPECT_EQ(desc, "Permission for all rights");
    EXPECT_FALSE(GetRegisteredRight("AllAccess/None", name, desc));
    // A failed lookup clears its outputs: name still held "Full access" from the successful call
    // before.
    EXPECT_EQ(name, "");
    try {
        AddRight("AllAccess", "Other", "Other description");
        FAIL() << "duplicate right accepted";
    } catch (const EKWMessages& e) {
        // The error carries the display name passed in the second call, not the key "AllAccess".
        EXPECT_EQ(e.Message(), "RightName already registered: Other");
    }
}

TEST_F(MessageTablesTest, AbsentTablesRaiseOnRegistrationAndAnswerQuietly) {
    FinalizeMessagesHandler();
    // The inner catch checks the text and rethrows, so EXPECT_THROW can still check the type. An
    // exception of another type passes the inner catch and fails the outer check.
    EXPECT_THROW(
        try { AddMessage(1, "x"); } catch (const EKWMessages& e) {
            EXPECT_EQ(e.Message(), "Messages not initialized.");
            throw;
        },
        EKWMessages);
    EXPECT_THROW(
        try { AddRight("AllAccess", "a", "b"); } catch (const EKWMessages& e) {
            EXPECT_EQ(e.Message(), "RightNames not initialized.");
            throw;
        },
        EKWMessages);
    // Without tables the lookups and SetMessage return false instead of raising, so an exception
    // can still be built and gets the placeholder text.
    std::string text = "unchanged", name, desc;
    EXPECT_FALSE(GetMessage(1, text));
    EXPECT_FALSE(MessageExists(1));
    EXPECT_FALSE(SetMessage(1, "x"));
    EXPECT_FALSE(GetRegisteredRight("AllAccess", name, desc));
    EXPECT_EQ(GetMessageOrUnknownText(0x50003), "[Unknown message (00050003)]");
    EXPECT_EQ(KWException(0x50003).Message(), "[Unknown message (00050003)]");
}

TEST_F(MessageTablesTest, UnknownAndReplacedTexts) {
    EXPECT_EQ(GetMessageOrUnknownText(0x50003), "[Unknown message (00050003)]");
    // The placeholder shows the code as eight hex digits of its 32-bit pattern, so -1 becomes
    // FFFFFFFF.
    EXPECT_EQ(GetMessageOrUnknownText(-1), "[Unknown message (FFFFFFFF)]");
    // SetMessage replaces an existing text and does not add one; the same call succeeds once the
    // code is registered.
    EXPECT_FALSE(SetMessage(0x50003, "x"));
    AddMessage(0x50003, "Site server started in slave mode (Site name: %s, Server name: %s).");
    EXPECT_TRUE(SetMessage(0x50003, "Replaced %d"));
    EXPECT_EQ(GetFormattedMessage(0x50003, {7}), "Replaced 7");
}

// Every constructor, with the code registered and not registered.
TEST_F(MessageTablesTest, ConstructorsAndFallbacks) {
    AddMessage(0x60002, "Invalid UserID (%s).");
    AddMessage(0x60001, "Invalid UserID.");
    const int unknown = 0x60099;
    struct Case {
        KWException e;
        std::string message;
        int code;
    };
    // A text without a code is kept raw, with code 0. With both, the registered text wins and the
    // own text serves an unknown code, formatted when arguments are given: "Own text %s" with
    // "ann" gives "Own text ann". An unknown code without own text gives the placeholder, whatever
    // the arguments.
    std::vector<Case> cases = {
        {KWException("Plain %s text"), "Plain %s text", 0},
        {KWException(0x60001), "Invalid UserID.", 0x60001},
        {KWException(0x60002, {"joe"}), "Invalid UserID (joe).", 0x60002},
        {KWException(unknown), "[Unknown message (00060099)]", unknown},
        {KWException(unknown, {"joe"}), "[Unknown message (00060099)]", unknown},
        {KWException("Own text %s", 0x60001), "Invalid UserID.", 0x60001},
        {KWException("Own text %s", unknown), "Own text %s", unknown},
        {KWException("Own text %s", 0x60002, {"ann"}), "Invalid UserID (ann).", 0x60002},
        {KWException("Own text %s", unknown, {"ann"}), "Own text ann", unknown},
        {KWException("Own text %d", unknown, {"ann"}), "Own text %d", unknown},  // mismatch: raw text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.Message(), c.message);
        EXPECT_EQ(c.e.MessageCode(), c.code);
        EXPECT_STREQ(c.e.ClassName(), "KWException");
    }
    // The arguments are the exception's own copy.
    std::string arg = "temporary";
    KWException kept(0x60002, {arg});
    // Changing the source string after construction must not reach the stored argument, since
    // GetCodeMessage formats again from it.
    arg.assign("changed");
    ASSERT_EQ(kept.MessageArgs().size(), 1u);
    EXPECT_EQ(kept.MessageArgs()[0].AsString(), "temporary");
    EXPECT_EQ(kept.GetCodeMessage(), "Invalid UserID (temporary).");
}

TEST_F(MessageTablesTest, FormattingFailureGivesRawTextAndLogs) {
    AddMessage(0xF0006, "Connection failed to host %s:%d.");
    // Too few arguments, wrong kinds, a pointer for a text.
    std::vector<TVarRecList> bad = {{}, {"host"}, {7, "host"}, {"host", "port"}, {"host", 1.5}};
    for (const TVarRecList& args : bad) {
        // Cleared on each pass, so a line logged for an earlier argument list cannot satisfy this
        // one's check. The logged code 983046 is 0xF0006 in decimal.
        FLines.clear();
        EXPECT_EQ(GetFormattedMessage(0xF0006, args), "Connection failed to host %s:%d.");
        EXPECT_TRUE(Logged("Error in GetFormattedMessage[983046](Connection failed to host %s:%d.): EConvertError"))
            << (FLines.empty() ? "no line" : FLines.front());
    }
    FLines.clear();
    EXPECT_EQ(KWException(0xF0006).Message(), "Connection failed to host %s:%d.");
    // Building the exception and reading its message together log the failure once, not once per
    // step.
    EXPECT_EQ(FLines.size(), 1u);
    // Extra arguments are ignored.
    EXPECT_EQ(GetFormattedMessage(0xF0006, {"h", 80, "extra"}), "Connection failed to host h:80.");
}

TEST_F(MessageTablesTest, RemoteExceptions) {
    try {
        RaiseRemoteException("EAccessViolation", "Access violation at 0");
    } catch (const EKWRemoteException& e) {
        // Both peer texts are embedded in a local sentence and also stay readable separately
        // through the accessors.
        EXPECT_EQ(e.Message(), "Remote exception raised (ClassName=EAccessViolation, Message=Access violation at 0).");
        EXPECT_EQ(e.RemoteClassName(), "EAccessViolation");
        EXPECT_EQ(e.RemoteMessage(), "Access violation at 0");
    }
    // A "%" in the peer's texts is only text.
    EXPECT_EQ(EKWRemoteException("E%s", "100%d").Message(), "Remote exception raised (ClassName=E%s, Message=100%d).");

    AddMessage(0x60008, "Invalid RoleID (%s).");
    try {
        // The code is registered here, so the local text is used with the peer's argument, and the
        // peer's own wording is dropped.
        RaiseRemoteKWException("EKWSecurity", "Ungültige Rolle (admin).", 0x60008, {"admin"});
    } catch (const KWException& e) {
        EXPECT_STREQ(e.ClassName(), "EKWRemoteKWException");
        // Caught through the base class; the cast to a reference throws std::bad_cast if the
        // raised object is not the remote type.
        const auto& r = dynamic_cast<const EKWRemoteKWException&>(e);
        EXPECT_EQ(r.Message(), "Invalid RoleID (admin).");
        EXPECT_EQ(r.RemoteMessage(), r.Message());
        EXPECT_EQ(r.RemoteClassName(), "EKWSecurity");
        EXPECT_EQ(r.MessageCode(), 0x60008);
    }
    // Peer arguments that do not fit the local text: the raw local text and a log line.
    FLines.clear();
    // The integer 42 does not fit %s. The code is known, so the fallback is the raw local text and
    // not "peer text".
    EKWRemoteKWException misfit("EKWSecurity", "peer text", 0x60008, {42});
    EXPECT_EQ(misfit.Message(), "Invalid RoleID (%s).");
    EXPECT_TRUE(Logged("Error in GetFormattedMessage[393224]"));
    EXPECT_EQ(EKWRemoteKWException("E", "peer text", 0x60008, {}).Message(), "Invalid RoleID (%s).");
    // An unknown code shows the peer's text as sent, even when it holds directives.
    EXPECT_EQ(EKWRemoteKWException("E", "Disk 100% full: %s", 0x7FFF0001, {"C:"}).Message(), "Disk 100% full: %s");
}

// The host's tables filled by the message package.
TEST_F(MessageTablesTest, InitMessagesHandlerFillsTablesFromThePackage) {
    // The fixture's empty tables are removed so that InitMessagesHandler starts from the state of
    // a fresh process.
    FinalizeMessagesHandler();
    InitMessagesHandler();
    InitMessagesHandler();  // once per process: the second call registers nothing
    EXPECT_EQ(GetMessageOrUnknownText(0x1000D), "Watchdog timed out. Shutdown initiated...");
    EXPECT_EQ(GetMessageOrUnknownText(0x50003).substr(0, 11), "Site server");
    // The package holds no text for this code, so the placeholder must appear even with filled
    // tables.
    EXPECT_EQ(GetMessageOrUnknownText(0x5000C), "[Unknown message (0005000C)]");
    EXPECT_EQ(GetFormattedMessage(0xF0006, {"10.0.0.1", 53540}), "Connection failed to host 10.0.0.1:53540.");
    EXPECT_EQ(KWException(0x10221F).Message(), "Event 31 restored");
    std::string name, desc;
    ASSERT_TRUE(GetRegisteredRight("AllAccess/FileRepository/Change", name, desc));
    EXPECT_EQ(name, "Change");
    EXPECT_EQ(desc, "Add/modify/delete external files");

    // A peer's group name joins a registered text only escaped, so it stays plain text.
    ASSERT_TRUE(SetMessage(0x102801, EscapePercent("Gate %s %n") + " %d"));
    // The escaped "%%s %%n" collapses back to "%s %n", leaving " %d" as the one directive to take
    // the 4.
    EXPECT_EQ(GetFormattedMessage(0x102801, {4}), "Gate %s %n 4");

    // Registering the package a second time into the same tables meets the first code again.
    try {
        // Unlike InitMessagesHandler, this call has no guard against repetition, so it stops at
        // the first code it registers, 100.
        RegisterAllMessages();
        FAIL() << "second registration accepted";
    } catch (const EKWMessages& e) {
        EXPECT_EQ(e.Message(), "Message code already exists (100: Starting server %s).");
    }
}

TEST(EscapePercent, DoublesEveryPercentSign) {
    EXPECT_EQ(EscapePercent(""), "");
    EXPECT_EQ(EscapePercent("Whitelisted"), "Whitelisted");
    EXPECT_EQ(EscapePercent("%s%d 100%"), "%%s%%d 100%%");
    // The escaped text survives formatting unchanged.
    const std::string peer = "Group %s %d %x %% %";
    // Each sign is doubled, so "%% %" becomes "%%%% %%" and formats back to itself. Unescaped, the
    // first %s would have met the integer 3.
    EXPECT_EQ(Format(EscapePercent(peer) + " %d", {3}), peer + " 3");
}

}  // namespace
}  // namespace kw

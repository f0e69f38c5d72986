#pragma once
// Exceptions that carry a numeric message code and the arguments of the message, so that the text
// comes from the process's message table and code and arguments can travel to and from servers;
// the process-wide message and right tables that the message package fills at start-up.
//
//   throw KWException(0x60002, {userName});          // "Invalid UserID (%s)." filled in
//   throw KWException("Not found: %s", 0x10007, {path});  // own text for an unregistered code

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "resources/KWResourceTypes.h"

namespace kw {

// The registering unit's number in the high 16 bits, the message's number in the low 16 bits.
using TMessageCode = int32_t;

// "No right for this action. Right needed: %s": a failed right check, which servers and the
// client's own checks raise alike and which no retry changes.
constexpr TMessageCode KWMsgNoRight = 0x6000D;

// Errors of the message and right tables.
KW_DECLARE_EXCEPTION(EKWMessages, Exception);

class KWException : public Exception {
public:
    // Plain text: no code, no arguments.
    explicit KWException(const std::string& Msg);
    explicit KWException(const char* Msg) : KWException(std::string(Msg ? Msg : "")) {}
    // The registered text of the code (or the unknown-message text), formatted with the arguments.
    explicit KWException(TMessageCode MsgCode);
    KWException(TMessageCode MsgCode, TVarRecList MsgArgs);
    // As above; when the code is not registered, Msg (formatted with the arguments) is the message.
    KWException(const std::string& Msg, TMessageCode MsgCode);
    KWException(const std::string& Msg, TMessageCode MsgCode, TVarRecList MsgArgs);
    ~KWException() override = default;

    const char* ClassName() const noexcept override { return "KWException"; }

    TMessageCode MessageCode() const noexcept { return FMessageCode; }
    const TVarRecList& MessageArgs() const noexcept { return FMessageArgs; }
    // The registered text of the code formatted with the arguments.
    virtual std::string GetCodeMessage() const;

protected:
    struct TVerbatimFallback {};
    // For peers' errors: an unregistered code shows Msg exactly as the peer sent it.
    KWException(const std::string& Msg, TMessageCode MsgCode, TVarRecList MsgArgs, TVerbatimFallback);

private:
    void InitFromCode(const std::string* fallback, bool formatFallback);

    TMessageCode FMessageCode = 0;
    TVarRecList FMessageArgs;
};

// An error reported by a peer as class name and text only.
class EKWRemoteException : public Exception {
public:
    EKWRemoteException(const std::string& ARemoteClassName, const std::string& ARemoteMessage);
    const char* ClassName() const noexcept override { return "EKWRemoteException"; }
    const std::string& RemoteClassName() const noexcept { return FRemoteClassName; }
    const std::string& RemoteMessage() const noexcept { return FRemoteMessage; }

private:
    std::string FRemoteClassName;
    std::string FRemoteMessage;
};

// An error reported by a peer with code and arguments. A code registered here shows the local text
// filled with the peer's arguments; an unknown code shows the peer's own text.
class EKWRemoteKWException : public KWException {
public:
    EKWRemoteKWException(const std::string& ARemoteClassName, const std::string& Msg, TMessageCode MsgCode,
                         TVarRecList MsgArgs);
    const char* ClassName() const noexcept override { return "EKWRemoteKWException"; }
    const std::string& RemoteClassName() const noexcept { return FRemoteClassName; }
    const std::string& RemoteMessage() const noexcept { return Message(); }

private:
    std::string FRemoteClassName;
};

[[noreturn]] void RaiseRemoteException(const std::string& ARemoteClassName, const std::string& ARemoteMessage);
[[noreturn]] void RaiseRemoteKWException(const std::string& ARemoteClassName, const std::string& Msg,
                                         TMessageCode MsgCode, TVarRecList MsgArgs);

// Creates any missing table, hands the three registration procedures to the message package and
// lets it register all messages, rights and event-log texts. Runs once per process (again only
// after FinalizeMessagesHandler); registration errors propagate.
void InitMessagesHandler();
// Releases the tables (process shutdown; tests start from absent tables with it).
void FinalizeMessagesHandler();
// Creates the missing tables without registering anything.
void CreateMessageTables();

// The registration procedures handed to the package. They raise EKWMessages for missing tables
// and duplicates.
void AddMessage(int32_t ACode, const std::string& AText);
void AddRight(const std::string& ARightID, const std::string& AName, const std::string& ADescription);
// Ignores the type and stores like AddMessage.
void AddEventLogMessage(TKWEventLogMessageType AType, int32_t ACode, const std::string& AText);

// Lookups never raise; without tables they give false, empty or the unknown-message text.
bool SetMessage(TMessageCode ACode, const std::string& AText);
bool GetMessage(TMessageCode ACode, std::string& AText);
std::string GetMessageOrUnknownText(TMessageCode ACode);
bool MessageExists(TMessageCode ACode);
// The text of the code used as a format pattern for the arguments; when they do not fit, the
// unformatted text (and a debug line).
std::string GetFormattedMessage(TMessageCode ACode, const TVarRecList& AArgs);
bool GetRegisteredRight(const std::string& ARightID, std::string& AName, std::string& ADescription);

// Makes a text safe to embed in a message text that is later used as a format pattern: every "%"
// becomes "%%". Texts from peers go through this before they join a registered text.
std::string EscapePercent(std::string_view text);

}  // namespace kw

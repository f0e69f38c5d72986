#include "common/KWException.h"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/KWDebugOutput.h"
#include "platform/MainThread.h"
#include "resources/KWResources.h"

namespace kw {

namespace {

// The three process-wide tables. They are absent until created; lookups on absent tables answer
// quietly. The object itself is never destroyed, so exceptions made during shutdown still work.
struct TMessageTables {
    std::mutex Lock;
    std::unique_ptr<std::unordered_map<TMessageCode, std::string>> Messages;
    std::unique_ptr<std::map<std::string, std::string>> RightNames;
    std::unique_ptr<std::map<std::string, std::string>> RightDescriptions;
    // Held across a whole registration, which takes Lock for every entry.
    std::mutex InitLock;
    bool Initialized = false;
};

TMessageTables& Tables() {
    static TMessageTables* tables = new TMessageTables;
    return *tables;
}

const char* const cUnknownMessage = "[Unknown message (%.8x)]";

void LogLookupError(const char* routine, TMessageCode code, const std::exception& e) noexcept {
    try {
        DebugPrintException(Format("Error in %s(%d): ", {routine, code}), e);
    } catch (...) {
    }
}

// Runs visit on the registered text of the code under the table lock; false when there is none.
// Never raises: an error is logged as "Error in <routine>(<code>): ...".
template <class F>
bool VisitMessage(const char* routine, TMessageCode code, F&& visit) noexcept {
    try {
        TMessageTables& t = Tables();
        std::lock_guard<std::mutex> guard(t.Lock);
        if (!t.Messages) return false;
        auto it = t.Messages->find(code);
        if (it == t.Messages->end()) return false;
        visit(it->second);
        return true;
    } catch (const std::exception& e) {
        LogLookupError(routine, code, e);
        return false;
    }
}

}  // namespace

// ---- tables ----

void CreateMessageTables() {
    TMessageTables& t = Tables();
    std::lock_guard<std::mutex> guard(t.Lock);
    if (!t.Messages) t.Messages = std::make_unique<std::unordered_map<TMessageCode, std::string>>();
    if (!t.RightNames) t.RightNames = std::make_unique<std::map<std::string, std::string>>();
    if (!t.RightDescriptions) t.RightDescriptions = std::make_unique<std::map<std::string, std::string>>();
}

void InitMessagesHandler() {
    TMessageTables& t = Tables();
    std::lock_guard<std::mutex> init(t.InitLock);
    if (t.Initialized) return;
    CreateMessageTables();
    SetMessageRegister(AddMessage, AddRight, AddEventLogMessage);
    RegisterAllMessages();
    RegisterAllRights();
    RegisterAllEventLogMessages();
    t.Initialized = true;
}

void FinalizeMessagesHandler() {
    TMessageTables& t = Tables();
    std::lock_guard<std::mutex> init(t.InitLock);
    t.Initialized = false;
    std::lock_guard<std::mutex> guard(t.Lock);
    t.Messages.reset();
    t.RightNames.reset();
    t.RightDescriptions.reset();
}

void AddMessage(int32_t ACode, const std::string& AText) {
    TMessageTables& t = Tables();
    std::lock_guard<std::mutex> guard(t.Lock);
    if (!t.Messages) throw EKWMessages("Messages not initialized.");
    if (!t.Messages->emplace(ACode, AText).second)
        throw EKWMessages(Format("Message code already exists (%d: %s).", {ACode, AText}));
}

void AddRight(const std::string& ARightID, const std::string& AName, const std::string& ADescription) {
    TMessageTables& t = Tables();
    std::lock_guard<std::mutex> guard(t.Lock);
    if (!t.RightNames) throw EKWMessages("RightNames not initialized.");
    if (!t.RightDescriptions) throw EKWMessages("RightDescriptions not initialized.");
    if (t.RightNames->count(ARightID)) throw EKWMessages("RightName already registered: " + AName);
    if (t.RightDescriptions->count(ARightID)) throw EKWMessages("RightDescription already registered: " + ADescription);
    t.RightNames->emplace(ARightID, AName);
    t.RightDescriptions->emplace(ARightID, ADescription);
}

void AddEventLogMessage(TKWEventLogMessageType /*AType*/, int32_t ACode, const std::string& AText) {
    AddMessage(ACode, AText);
}

bool SetMessage(TMessageCode ACode, const std::string& AText) {
    return VisitMessage("SetMessage", ACode, [&](std::string& text) { text = AText; });
}

bool GetMessage(TMessageCode ACode, std::string& AText) {
    return VisitMessage("GetMessage", ACode, [&](std::string& text) { AText = text; });
}

bool MessageExists(TMessageCode ACode) {
    std::string text;
    return GetMessage(ACode, text);
}

std::string GetMessageOrUnknownText(TMessageCode ACode) {
    std::string text;
    if (GetMessage(ACode, text)) return text;
    return Format(cUnknownMessage, {ACode});
}

std::string GetFormattedMessage(TMessageCode ACode, const TVarRecList& AArgs) {
    std::string text = GetMessageOrUnknownText(ACode);
    try {
        return Format(text, AArgs);
    } catch (const std::exception& e) {
        try {
            DebugPrintException(Format("Error in GetFormattedMessage[%d](%s): ", {ACode, text}), e);
        } catch (...) {
        }
        return text;
    }
}

bool GetRegisteredRight(const std::string& ARightID, std::string& AName, std::string& ADescription) {
    TMessageTables& t = Tables();
    std::lock_guard<std::mutex> guard(t.Lock);
    AName.clear();
    ADescription.clear();
    if (!t.RightNames || !t.RightDescriptions) return false;
    if (auto it = t.RightNames->find(ARightID); it != t.RightNames->end()) AName = it->second;
    if (auto it = t.RightDescriptions->find(ARightID); it != t.RightDescriptions->end()) ADescription = it->second;
    return !AName.empty();
}

std::string EscapePercent(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        result += c;
        if (c == '%') result += '%';
    }
    return result;
}

// ---- exceptions ----

KWException::KWException(const std::string& Msg) : Exception(Msg) {}

KWException::KWException(TMessageCode MsgCode) : Exception(std::string()), FMessageCode(MsgCode) {
    InitFromCode(nullptr, false);
}

KWException::KWException(TMessageCode MsgCode, TVarRecList MsgArgs)
    : Exception(std::string()), FMessageCode(MsgCode), FMessageArgs(std::move(MsgArgs)) {
    InitFromCode(nullptr, false);
}

KWException::KWException(const std::string& Msg, TMessageCode MsgCode) : Exception(std::string()), FMessageCode(MsgCode) {
    InitFromCode(&Msg, false);
}

KWException::KWException(const std::string& Msg, TMessageCode MsgCode, TVarRecList MsgArgs)
    : Exception(std::string()), FMessageCode(MsgCode), FMessageArgs(std::move(MsgArgs)) {
    InitFromCode(&Msg, true);
}

KWException::KWException(const std::string& Msg, TMessageCode MsgCode, TVarRecList MsgArgs, TVerbatimFallback)
    : Exception(std::string()), FMessageCode(MsgCode), FMessageArgs(std::move(MsgArgs)) {
    InitFromCode(&Msg, false);
}

void KWException::InitFromCode(const std::string* fallback, bool formatFallback) {
    if (!fallback || MessageExists(FMessageCode)) {
        SetMessage(KWException::GetCodeMessage());
        return;
    }
    if (!formatFallback) {
        SetMessage(*fallback);
        return;
    }
    try {
        SetMessage(Format(*fallback, FMessageArgs));
    } catch (const std::exception&) {
        SetMessage(*fallback);
    }
}

std::string KWException::GetCodeMessage() const { return GetFormattedMessage(FMessageCode, FMessageArgs); }

EKWRemoteException::EKWRemoteException(const std::string& ARemoteClassName, const std::string& ARemoteMessage)
    : Exception(Format("Remote exception raised (ClassName=%s, Message=%s).", {ARemoteClassName, ARemoteMessage})),
      FRemoteClassName(ARemoteClassName),
      FRemoteMessage(ARemoteMessage) {}

// The peer's text is already formatted; formatting it again with the arguments would treat a "%"
// it contains as a directive, so an unregistered code keeps the text as sent.
EKWRemoteKWException::EKWRemoteKWException(const std::string& ARemoteClassName, const std::string& Msg,
                                           TMessageCode MsgCode, TVarRecList MsgArgs)
    : KWException(Msg, MsgCode, std::move(MsgArgs), TVerbatimFallback{}), FRemoteClassName(ARemoteClassName) {}

void RaiseRemoteException(const std::string& ARemoteClassName, const std::string& ARemoteMessage) {
    throw EKWRemoteException(ARemoteClassName, ARemoteMessage);
}

void RaiseRemoteKWException(const std::string& ARemoteClassName, const std::string& Msg, TMessageCode MsgCode,
                            TVarRecList MsgArgs) {
    throw EKWRemoteKWException(ARemoteClassName, Msg, MsgCode, std::move(MsgArgs));
}

}  // namespace kw

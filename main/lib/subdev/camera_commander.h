// The camera commander: the library's command router.
//
// A request tree names a category (the sub-device that owns the command) and a command:
// position 1 of the request is the body, a nested tree with SubDeviceID, Command and the
// parameters under Request (or, when there is none, under Data). The commander looks the pair
// up in the functions that the category's command set registered and calls it with the caller's
// Context, the parameter tree and the response tree. When it cannot route or read a request it
// appends ExceptionClass and ErrorMessage to the response:
//   category not registered        NotSupportedException  "Requested category is not available!"
//   command not registered         NotSupportedException  "Requested feature is not available!"
//   malformed request (CDataException)  BadRequestException  "Malformed data structure!"
//   pattern check (CRegexException)     InvalidInputException "Invalid Input!"
// Every other exception passes to the caller. Of the four sets ("System", "Video1",
// "IOManager", "AlarmManager") only the alarm manager binds commands.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/synchron_pthread.h"
#include "main/lib/base/user_manager.h"
#include "main/lib/subdev/alarm_manager_commands.h"
#include "main/lib/subdev/command_result.h"

namespace kwlib {

class CCameraCommander;

// A registered command: (caller, parameter tree, response tree).
using CommandFunction = std::function<void(const Context&, const CData&, CData&)>;

// How the command wrapper reads a handler's request record from the parameter tree and writes
// its response record into the response tree. Record types provide FromCData / ToCData (or
// overload these two for themselves); a plain CData is taken and appended as it is.
template <class T>
void ReadCommandRecord(T& record, const CData& parameters) {
    record.FromCData(parameters);
}
inline void ReadCommandRecord(CData& record, const CData& parameters) { record = parameters; }
template <class T>
void WriteCommandRecord(const T& record, CData& response) {
    record.ToCData(response);
}
inline void WriteCommandRecord(const CData& record, CData& response) { response.Append(record); }

// The response becomes the record's tree alone.
template <class T>
void ReplaceWithRecord(const T& record, CData& response) {
    CData tree;
    WriteCommandRecord(record, tree);
    response = std::move(tree);
}

namespace cc {

// The common part of every command set: the category name and the owning commander.
struct SubDevice {
    SubDevice(std::string setName, CCameraCommander* owner) : name(std::move(setName)), commander(owner) {}
    std::string name;
    CCameraCommander* commander;
};

// The command wrapper: checks the caller's role, reads the request record, calls the handler,
// puts the response record in place of what the response held and appends the handler's result;
// a command without a response record leaves the response as it was (a request-only command
// reads its request before the role check). An empty handler answers "not available". A
// CDataException from reading the parameters passes to the commander, which answers
// "BadRequestException".
template <class Request, class Response>
CommandFunction WrapCommand(std::function<CommandResult(const Request&, Response&, const Context&)> handler,
                            UserRole::Enum role) {
    return [handler = std::move(handler), role](const Context& context, const CData& parameters, CData& response) {
        if (!context.HasRole(role)) return SetPermissionDenied(response);
        if (!handler) return WriteRetVal(CommandResult{kApiNotSupported, {}}, response);
        Request request{};
        ReadCommandRecord(request, parameters);
        Response out{};
        const CommandResult result = handler(request, out, context);
        ReplaceWithRecord(out, response);
        WriteRetVal(result, response);
    };
}
template <class Response>
CommandFunction WrapCommand(std::function<CommandResult(Response&, const Context&)> handler, UserRole::Enum role) {
    return [handler = std::move(handler), role](const Context& context, const CData&, CData& response) {
        if (!context.HasRole(role)) return SetPermissionDenied(response);
        if (!handler) return WriteRetVal(CommandResult{kApiNotSupported, {}}, response);
        Response out{};
        const CommandResult result = handler(out, context);
        ReplaceWithRecord(out, response);
        WriteRetVal(result, response);
    };
}
template <class Request>
CommandFunction WrapCommand(std::function<CommandResult(const Request&, const Context&)> handler, UserRole::Enum role) {
    return [handler = std::move(handler), role](const Context& context, const CData& parameters, CData& response) {
        // Decoded first, so that a malformed request fails the same way whatever the caller's role.
        Request request{};
        ReadCommandRecord(request, parameters);
        if (!context.HasRole(role)) return SetPermissionDenied(response);
        if (!handler) return WriteRetVal(CommandResult{kApiNotSupported, {}}, response);
        WriteRetVal(handler(request, context), response);
    };
}

// The command set of category "AlarmManager": 34 slots, each a command function (empty until
// the alarm manager binds a handler) and the role the command requires.
class AlarmManager : public SubDevice {
public:
#define KWLIB_ALARM_COMMAND_ENUM(name, role) name,
#define KWLIB_ALARM_COMMAND_SKIP(name, role)
    enum Command { KWLIB_ALARM_MANAGER_COMMANDS(KWLIB_ALARM_COMMAND_ENUM, KWLIB_ALARM_COMMAND_SKIP) kCommandCount };
#undef KWLIB_ALARM_COMMAND_ENUM
#undef KWLIB_ALARM_COMMAND_SKIP

    struct Slot {
        const char* name;
        UserRole::Enum role;
        CommandFunction function;
    };

    explicit AlarmManager(CCameraCommander* owner);

    // Stores the wrapped handler in the command's slot and registers it with the commander
    // under "AlarmManager" and the command's name (replacing an earlier one), under the
    // commander's lock. The handler takes (request, response, context), (response, context) or
    // (request, context) and returns a CommandResult.
    template <class Handler>
    void Bind(Command command, Handler handler) {
        BindFunction(command, WrapCommand(std::function(std::move(handler)), m_slots[command].role));
    }

    const Slot& GetSlot(Command command) const { return m_slots[command]; }
    static const char* CommandName(Command command);
    static UserRole::Enum RequiredRole(Command command);

private:
    void BindFunction(Command command, CommandFunction function);

    std::array<Slot, kCommandCount> m_slots;
};

}  // namespace cc

class CCameraCommander {
public:
    CCameraCommander();
    virtual ~CCameraCommander();
    CCameraCommander(const CCameraCommander&) = delete;
    CCameraCommander& operator=(const CCameraCommander&) = delete;

    // Routes one command; the outcome is in the response (see the table above).
    void ProcessCommand(const CData& request, CData& response, const Context& context);
    // True when the request names a category and a command and both are registered.
    bool HasCommand(const CData& request) const;

    // Registration as the command sets perform it: under the commander's lock, replacing a
    // function stored under the same pair.
    void Register(const std::string& category, const std::string& command, CommandFunction function);
    const CMutex& Lock() const { return m_lock; }

    cc::AlarmManager& AlarmManagerSet() { return m_alarmManager.front(); }
    cc::SubDevice& SystemSet() { return m_system.front(); }
    cc::SubDevice& Video1Set() { return m_video1.front(); }
    cc::SubDevice& IOManagerSet() { return m_ioManager.front(); }

private:
    using CommandTable = std::unordered_map<std::string, CommandFunction>;

    // A copy of the category's table (taken under the lock, so a registration on another
    // thread cannot disturb it); false when the category is not registered.
    bool CopyTable(const std::string& category, CommandTable& table) const;

    std::unordered_map<std::string, CommandTable> m_registry;
    CMutex m_lock{CMutex::kRecursive};
    std::list<cc::SubDevice> m_system;
    std::list<cc::SubDevice> m_video1;
    std::list<cc::SubDevice> m_ioManager;
    std::list<cc::AlarmManager> m_alarmManager;
};

// The request the C interface builds for an alarm-manager command: position 0 an empty unnamed
// tree, position 1 an unnamed tree with SubDeviceID "AlarmManager", Command and Request (a
// copy of `input`).
CData BuildAlarmManagerRequest(const std::string& command, const CData& input);
// What the C interface does with it: when the commander has the command, runs it as the host
// (Context with the host flag, session 0) and gives the response; false when it has not.
bool ProcessAlarmManagerCommand(CCameraCommander& commander, const std::string& command, const CData& input,
                                CData& response);

}  // namespace kwlib

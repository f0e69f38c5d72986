/*
 * Routes command requests to handlers registered by category and command name, and holds the alarm
 * manager's command tables. A handler bound through an alarm manager slot is also entered in the
 * commander's registry, under the slot's name. A request is looked up there, its handler runs on a
 * copy of the category's table, and failures handled here become error replies. The registry is
 * shared state, read and written under the commander's lock.
 */
#include "main/lib/subdev/camera_commander.h"

#include <iterator>

#include "main/lib/base/cdata/record_serializers.h"
#include "main/lib/base/logger.h"
#include "main/lib/base/tinker.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/lib/subdev/camera_commander";

#define KWLIB_ALARM_COMMAND_ENTRY(name, role) {#name, UserRole::role},
// Expands to nothing, so the kit's extra command leaves no gap in the full table.
// GetDetectorDefaults, for example, is entry 12 in the full set and entry 13 in the kit's.
#define KWLIB_ALARM_COMMAND_SKIP(name, role)
constexpr cc::AlarmManagerCommandInfo kFullCommands[] = {
    KWLIB_ALARM_MANAGER_COMMANDS(KWLIB_ALARM_COMMAND_ENTRY, KWLIB_ALARM_COMMAND_SKIP)};
constexpr cc::AlarmManagerCommandInfo kKitCommands[] = {
    KWLIB_ALARM_MANAGER_COMMANDS(KWLIB_ALARM_COMMAND_ENTRY, KWLIB_ALARM_COMMAND_ENTRY)};
#undef KWLIB_ALARM_COMMAND_ENTRY
#undef KWLIB_ALARM_COMMAND_SKIP
// The slots are filled by index from this table, so its length must equal the command count.
static_assert(std::size(kFullCommands) == cc::AlarmManager::kCommandCount && std::size(kFullCommands) == 34);
static_assert(std::size(kKitCommands) == 35);
// Slots, names and roles use the full set's numbering; a kit index past 11 would name a different
// command here.
constexpr const cc::AlarmManagerCommandInfo* kAlarmManagerCommands = kFullCommands;

bool AdvancedLogging() { return GetComponent<CTinker>()->IsSet(CTinker::ADVANCED_LOGGING); }

}  // namespace

namespace cc {

std::span<const AlarmManagerCommandInfo> AlarmManagerCommands(EAlarmManagerSet set) noexcept {
    if (set == EAlarmManagerSet::Kit) return kKitCommands;
    return kFullCommands;
}

AlarmManager::AlarmManager(CCameraCommander* owner) : SubDevice("AlarmManager", owner) {
    for (int i = 0; i < kCommandCount; ++i)
        m_slots[static_cast<std::size_t>(i)] = Slot{kAlarmManagerCommands[i].name, kAlarmManagerCommands[i].role, {}};
}

// The command is used as an index without a range check, so it must lie between 0 and 33.
const char* AlarmManager::CommandName(Command command) { return kAlarmManagerCommands[command].name; }

UserRole::Enum AlarmManager::RequiredRole(Command command) { return kAlarmManagerCommands[command].role; }

// The slot takes a copy first because the registration then moves the function away. Binding the
// same command again replaces the earlier handler in both places.
void AlarmManager::BindFunction(Command command, CommandFunction function) {
    CAutoLock lock(commander->Lock());
    m_slots[command].function = function;
    commander->Register(name, m_slots[command].name, std::move(function));
}

}  // namespace cc

CCameraCommander::CCameraCommander() {
    m_registry.max_load_factor(1.0f);
    m_registry.reserve(10);
    m_system.emplace_back("System", this);
    m_video1.emplace_back("Video1", this);
    m_ioManager.emplace_back("IOManager", this);
    m_alarmManager.emplace_back(this);
}

CCameraCommander::~CCameraCommander() = default;

void CCameraCommander::Register(const std::string& category, const std::string& command, CommandFunction function) {
    CAutoLock lock(m_lock);
    // An existing category is kept as it is, so sub-devices can add their commands one at a time.
    auto [entry, created] = m_registry.try_emplace(category);
    if (created) {
        entry->second.max_load_factor(1.0f);
        entry->second.reserve(10);
    }
    entry->second[command] = std::move(function);
}

// Copies the table out so that the caller can run a handler without holding this lock. For an
// unknown category the caller's table is left untouched.
bool CCameraCommander::CopyTable(const std::string& category, CommandTable& table) const {
    CAutoLock lock(m_lock);
    auto found = m_registry.find(category);
    if (found == m_registry.end()) return false;
    table = found->second;
    return true;
}

// The body is the request's second item, so a shorter request, or one with another type there, is
// answered with false. Missing names read as empty strings.
bool CCameraCommander::HasCommand(const CData& request) const {
    if (request.Count() < 2 || request.At(1).value.GetType() != CData::dtData) return false;
    const CData* body = request.GetDataAt(1);
    const std::string category = body->GetString(tk::SubDeviceID, std::string());
    const std::string command = body->GetString(tk::Command, std::string());
    CAutoLock lock(m_lock);
    auto found = m_registry.find(category);
    return found != m_registry.end() && found->second.count(command) != 0;
}

void CCameraCommander::ProcessCommand(const CData& request, CData& response, const Context& context) {
    try {
        const CData* body = request.GetDataAt(1);
        const std::string category = body->GetString(tk::SubDeviceID, std::string());
        const std::string command = body->GetString(tk::Command, std::string());

        CommandTable table;
        if (!CopyTable(category, table)) {
            AddErrorReply(response, "NotSupportedException", "Requested category is not available!");
            KWLIB_LOG(2, kSourceFile, "[CC] Unknow subdevice @ '%s::%s'!", category.c_str(), command.c_str());
            return;
        }
        auto found = table.find(command);
        if (found == table.end()) {
            AddErrorReply(response, "NotSupportedException", "Requested feature is not available!");
            KWLIB_LOG(2, kSourceFile, "[CC] Unknow command @ '%s::%s'!", category.c_str(), command.c_str());
            return;
        }
        if (AdvancedLogging())
            KWLIB_LOG(3, kSourceFile, "[CC] ProcessCommand of %s::%s", category.c_str(), command.c_str());

        // Must outlive the handler call, since the parameters may point to it. Request wins over
        // Data when both are present; with neither, the handler gets this empty set.
        const CData empty;
        const CData* parameters = &empty;
        if (body->FindData(tk::Request) != -1)
            parameters = body->GetData(tk::Request);
        else if (body->FindData(tk::Data) != -1)
            parameters = body->GetData(tk::Data);
        // Runs inside the try block, so a data or regex exception thrown by the handler also ends
        // as an error reply. Other exception types pass to the caller.
        found->second(context, *parameters, response);
    } catch (const CDataException&) {
        std::string description = "<unknown request>";
        // The exception may come from the request's own shape, so that is tested again before the
        // names are read for the log.
        if (request.Count() >= 2 && request.At(1).value.GetType() == CData::dtData) {
            const CData* body = request.At(1).value.GetData();
            description = body->GetString(tk::SubDeviceID, "<unknown subdevice>") + "." +
                          body->GetString(tk::Command, "<unknown command>");
        }
        KWLIB_LOG(1, kSourceFile, "[CC] CDataException - Malformed request: %s on session %u!", description.c_str(),
                  context.session);
        AddErrorReply(response, "BadRequestException", "Malformed data structure!");
    } catch (const CRegexException&) {
        KWLIB_LOG(1, kSourceFile, "CRegexException - Regex Match Exception, Invalid Input!");
        AddErrorReply(response, "InvalidInputException", "Invalid Input!");
    }
}

CData BuildAlarmManagerRequest(const std::string& command, const CData& input) {
    CData request;
    // An empty first item puts the body at index 1, where the lookup and the dispatch read it.
    request.AddData();
    CData* body = request.AddData();
    body->Add(tk::SubDeviceID, "AlarmManager");
    body->Add(tk::Command, command);
    CData copy(input);
    body->AddData(tk::Request, std::move(copy));
    return request;
}

// False means the command is not registered, and the response is then unchanged. True means only
// that it was dispatched: the response, cleared beforehand, may still hold an error reply.
bool ProcessAlarmManagerCommand(CCameraCommander& commander, const std::string& command, const CData& input,
                                CData& response) {
    const CData request = BuildAlarmManagerRequest(command, input);
    if (!commander.HasCommand(request)) return false;
    response = CData();
    commander.ProcessCommand(request, response, Context{true, 0});
    return true;
}

}  // namespace kwlib

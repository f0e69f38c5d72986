/*
 * Keeps one process-wide list of (class name, parser) pairs behind a reader-writer lock and turns
 * an event's details into text through it. Registration and removal take the lock exclusively; a
 * lookup takes it shared and hands back a bare pointer, which EventInfoToText calls after the lock
 * is released. SetLPRGroupEventMessage stands apart from the list: it builds a message text from a
 * plate group's name and stores it under that group's message code.
 */
#include "clientcommon/managers/KWPlateRecogCommon.h"

#include <algorithm>
#include <exception>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "common/KWDebugOutput.h"
#include "common/KWException.h"
#include "resources/KWResourceString.h"
#include "resources/KWResourceStrings.h"

namespace kw {

namespace {

struct TParserRegistry {
    std::shared_mutex Lock;
    std::vector<std::pair<std::string, TKWEventInfoParserClass>> Entries;
};

// The function-local static is built on first use, so a registration made from another file's
// static initialiser finds it ready, and the language makes that construction thread-safe.
TParserRegistry& Registry() {
    static TParserRegistry registry;
    return registry;
}

}  // namespace

std::string TKWBaseEventInfoParser::ReadText(int32_t, const IKWDataPtr&) const { return {}; }

void RegisterEventInfoParserClass(const std::string& AClassName, TKWEventInfoParserClass AParserClass) {
    if (!AParserClass) return;
    auto& registry = Registry();
    std::unique_lock lock(registry.Lock);
    registry.Entries.emplace_back(AClassName, AParserClass);
}

TKWEventInfoParserClass GetEventInfoParserClass(const std::string& AClassName) {
    auto& registry = Registry();
    std::shared_lock lock(registry.Lock);
    for (const auto& [name, parser] : registry.Entries)
        if (name == AClassName) return parser;
    return nullptr;
}

void UnregisterEventInfoParserClass(TKWEventInfoParserClass AParserClass) {
    auto& registry = Registry();
    std::unique_lock lock(registry.Lock);
    std::erase_if(registry.Entries, [&](const auto& entry) { return entry.second == AParserClass; });
}

void EventInfoToText(const std::string& ADetectorClassName, int32_t AEventCode, const IKWDataPtr& AEventInfo,
                     std::string& AText) {
    AText.clear();
    if (!AEventInfo || AEventInfo->GetCount() == 0) return;
    try {
        // The lookup has dropped its lock by the time ReadText runs, so a slow parser holds up no
        // registration. A parser must therefore outlive the calls in progress, not just its own
        // unregistration.
        if (TKWEventInfoParserClass parser = GetEventInfoParserClass(ADetectorClassName))
            AText = parser->ReadText(AEventCode, AEventInfo);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    } catch (...) {
        DebugPrintProcException();
    }
}

std::string ReadEventInfoText(const std::string& AClassName, int32_t AEventCode, const IKWDataPtr& AEventInfo) {
    std::string text;
    EventInfoToText(AClassName, AEventCode, AEventInfo, text);
    return text;
}

bool SetLPRGroupEventMessage(int32_t AGroupIndex, const std::string& AGroupName) {
    if (!IsLPRGroupIndex(AGroupIndex) || AGroupName.empty()) return false;
    // The registered text is used as a format pattern later: a name from the server must not act as one.
    const std::string text = Format(LoadResString(rsLPRGroupEventMessage_S), {EscapePercent(AGroupName)});
    return SetMessage(KWLPRGroupMessageBase + AGroupIndex, text);
}

}  // namespace kw

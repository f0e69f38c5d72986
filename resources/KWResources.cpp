/*
 * Pushes the texts and rights of the generated tables through three procedures that the host
 * supplies, and answers requests for single named texts. SetMessageRegister must come first: it
 * stores the procedures in globals, which the RegisterAll walks check once and the single Register
 * calls check each time. The walks and the name helpers turn string identifiers into text through
 * LoadResString, so an identifier outside the table becomes an empty text everywhere. Series texts
 * and network errors also pass through Format.
 */
#include "resources/KWResources.h"

#include <csignal>
#include <fstream>

#include "platform/Format.h"
#include "platform/WinDebug.h"
#include "resources/KWResourceTables.h"

namespace kw {

namespace {

// Read again for each entry, so a procedure that calls SetMessageRegister during a walk changes
// where the next entry goes.
TKWMessageRegisterProc gMessageProc = nullptr;
TKWRightRegisterProc gRightProc = nullptr;
TKWEventLogRegisterProc gEventLogProc = nullptr;

// A walk without its procedure is a host error: show it to a debugger, then register nothing.
bool ProcedureSet(bool isSet) {
    // The signal is raised only under a debugger, because the default action of SIGTRAP ends the
    // process.
    if (!isSet && IsDebuggerPresent()) std::raise(SIGTRAP);
    return isSet;
}

std::string Text(int32_t id) { return LoadResString(TResStringRec{id}); }

// A series text filled with its number. A text that does not take the number (a faulty
// translation) is registered as it stands.
std::string SeriesText(const std::string& pattern, int32_t number) {
    // Catching here keeps one bad text from ending the whole walk: the codes after it are still
    // registered.
    try {
        return Format(pattern, {number});
    } catch (const std::exception&) {
        return pattern;
    }
}

void RegisterUnit(const TKWMessageUnit& unit) {
    for (size_t i = 0; i < unit.Count; ++i) {
        const TKWMessageEntry& e = unit.Entries[i];
        switch (e.Kind) {
            case TKWMessageEntryKind::mekText:
                // Single and joined texts use First as their code; Last and Base matter only for a
                // series.
                RegisterMessage(e.First, Text(e.Text));
                break;
            case TKWMessageEntryKind::mekJoined:
                RegisterMessage(e.First, Text(e.Text) + " " + Text(e.Second));
                break;
            case TKWMessageEntryKind::mekSeries: {
                const std::string pattern = Text(e.Text);
                // Both ends are included, and the number counts from Base, not from First. With
                // First 0x102801, Last 0x10281E and Base 0x102800 the numbers run from 1 to 30. If
                // First is above Last, nothing is registered.
                for (int32_t code = e.First; code <= e.Last; ++code) RegisterMessage(code, SeriesText(pattern, code - e.Base));
                break;
            }
        }
    }
}

std::string FormattedError(const char* caption, int32_t error, const std::string& text) {
    // The caption becomes part of the pattern, so it must not contain a percent sign. The text is
    // passed as an argument, so a "%s" inside it comes out unchanged.
    return Format(std::string(caption) + " (%d): \"%s\"", {error, text});
}

}  // namespace

std::string LoadResString(const TResStringRec& ARec) {
    const TKWResourceTables& t = ResourceTables();
    // The tables rely on this test: they use the identifier -1 for a text that is meant to be
    // empty.
    if (ARec.Identifier < 0 || static_cast<size_t>(ARec.Identifier) >= t.StringCount) return std::string();
    return t.Strings[ARec.Identifier];
}

void SetMessageRegister(TKWMessageRegisterProc AMessageProc, TKWRightRegisterProc ARightProc,
                        TKWEventLogRegisterProc AEventLogProc) {
    gMessageProc = AMessageProc;
    gRightProc = ARightProc;
    gEventLogProc = AEventLogProc;
}

void RegisterMessage(int32_t AMessageCode, const std::string& AMessageText) {
    if (gMessageProc) gMessageProc(AMessageCode, AMessageText);
}

void RegisterRight(const std::string& ARightID, const std::string& AName, const std::string& ADescription) {
    if (gRightProc) gRightProc(ARightID, AName, ADescription);
}

void RegisterEventLog(TKWEventLogMessageType AEventType, int32_t AMessageCode, const std::string& AMessageText) {
    if (gEventLogProc) gEventLogProc(AEventType, AMessageCode, AMessageText);
}

void RegisterAllMessages() {
    // Checked once before the loop, so a missing procedure stops a debugger once and not for each
    // message.
    if (!ProcedureSet(gMessageProc != nullptr)) return;
    const TKWResourceTables& t = ResourceTables();
    for (size_t u = 0; u < t.MessageUnitCount; ++u) RegisterUnit(t.MessageUnits[u]);
}

void RegisterAllRights() {
    if (!ProcedureSet(gRightProc != nullptr)) return;
    const TKWResourceTables& t = ResourceTables();
    for (size_t u = 0; u < t.RightUnitCount; ++u) {
        const TKWRightUnit& unit = t.RightUnits[u];
        for (size_t i = 0; i < unit.Count; ++i) {
            // Rights go out in table order without sorting, so a parent reaches the host before
            // its children only if the table lists it first.
            const TKWRightEntry& r = unit.Entries[i];
            const std::string description = Text(r.Description);
            RegisterRight(r.Path, Text(r.Caption), description);
        }
    }
}

void RegisterAllEventLogMessages() {
    if (!ProcedureSet(gEventLogProc != nullptr)) return;
    // Every unit of the walk registers no event-log text in this build.
    const TKWResourceTables& t = ResourceTables();
    for (size_t u = 0; u < t.EventLogUnitCount; ++u) {
        const TKWMessageUnit& unit = t.EventLogUnits[u];
        for (size_t i = 0; i < unit.Count; ++i)
            RegisterEventLog(TKWEventLogMessageType::etInfo, unit.Entries[i].First, Text(unit.Entries[i].Text));
    }
}

std::string GetGenderName(TIFTGender AGender) {
    switch (AGender) {
        case TIFTGender::IFT_GENDER_MALE: return LoadResString(rsGenderMale);
        case TIFTGender::IFT_GENDER_FEMALE: return LoadResString(rsGenderFemale);
        // Takes IFT_GENDER_UNIDENTIFIED as well as values outside the enumeration.
        default: return LoadResString(rsGenderUnknow);
    }
}

std::string GetLPRColorName(TKWLPRColor AColor) {
    // Filled on the first call and kept for the life of the process; a table changed after that no
    // longer affects these names.
    static const std::array<std::string, 7> names = [] {
        std::array<std::string, 7> n;
        for (size_t i = 0; i < n.size(); ++i) n[i] = Text(ResourceTables().LPRColorNames[i]);
        return n;
    }();
    const auto ordinal = static_cast<size_t>(AColor);
    // The enumeration can carry any byte, so the ordinal is checked: 7 or 255 falls back to entry
    // 0.
    return ordinal < names.size() ? names[ordinal] : names[0];
}

const std::array<std::string, 9>& PerformanceCounterUnitNames() {
    static const std::array<std::string, 9> names = [] {
        std::array<std::string, 9> n;
        // pcuNone gets its empty name here, through an identifier outside the string table.
        for (size_t i = 0; i < n.size(); ++i) n[i] = Text(ResourceTables().PerformanceCounterUnits[i]);
        return n;
    }();
    return names;
}

std::string GetNetworkFolderFormattedError(int32_t AError, const std::string& AErrorText, int32_t ANetworkError,
                                           const std::string& ANetworkErrorText) {
    std::string result;
    if (AError != 0) result = FormattedError("Error", AError, AErrorText);
    if (ANetworkError != 0) {
        // The result is empty here only when AError was 0, so the line break appears just between
        // two errors and never at the start.
        if (!result.empty()) result += "\r\n";
        result += FormattedError("Network provider error", ANetworkError, ANetworkErrorText);
    }
    return result;
}

}  // namespace kw

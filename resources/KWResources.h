#pragma once
// The message package: the numbered message texts, the rights tree and the named texts of the
// whole system. The package keeps no tables of its own; the host hands it three registration
// procedures and then lets it push every message, right and event-log text through them:
//
//   SetMessageRegister(AddMessage, AddRight, AddEventLogMessage);
//   RegisterAllMessages(); RegisterAllRights(); RegisterAllEventLogMessages();
//
// Named texts (rsAge, rsAuthLDAP, ...) are read with LoadResString.

#include <array>
#include <cstdint>
#include <string>

#include "resources/KWResourceString.h"
#include "resources/KWResourceStrings.h"
#include "resources/KWResourceTypes.h"

namespace kw {

// Stores the three procedures; a later call replaces them.
void SetMessageRegister(TKWMessageRegisterProc AMessageProc, TKWRightRegisterProc ARightProc,
                        TKWEventLogRegisterProc AEventLogProc);
// Each walks the units in their fixed order. Without its procedure a walk registers nothing (and
// stops at a breakpoint trap first when a debugger is attached).
void RegisterAllMessages();
void RegisterAllRights();
void RegisterAllEventLogMessages();
// Call the stored procedure; nothing happens while it is unset.
void RegisterMessage(int32_t AMessageCode, const std::string& AMessageText);
void RegisterRight(const std::string& ARightID, const std::string& AName, const std::string& ADescription);
void RegisterEventLog(TKWEventLogMessageType AEventType, int32_t AMessageCode, const std::string& AMessageText);

enum class TIFTGender : uint8_t { IFT_GENDER_UNIDENTIFIED, IFT_GENDER_MALE, IFT_GENDER_FEMALE };
enum class TIFTGlassesPresent : uint8_t { IFT_GLASS_UNKNOWN, IFT_GLASS_NOTPRESENT, IFT_GLASS_PRESENT };
enum class TKWLPRColor : uint8_t { lprUnknown, lprBlack, lprWhite, lprRed, lprGreen, lprBlue, lprYellow };
enum class TKWPerformanceCounterUnit : uint8_t {
    pcuNone,
    pcuTime,
    pcuPercent,
    pcuCount,
    pcuGB,
    pcuFramesPerSec,
    pcuEventsPerSec,
    pcuMBytesPerSec,
    pcuMbitsPerSec,
};

// "Male", "Female"; anything else "Unknown".
std::string GetGenderName(TIFTGender AGender);
// "No color", "Black", ... "Yellow"; an ordinal above lprYellow gives "No color".
std::string GetLPRColorName(TKWLPRColor AColor);
// One text per counter unit (pcuNone empty), bound when first used.
const std::array<std::string, 9>& PerformanceCounterUnitNames();
// "Error (%d): \"%s\"" for a non-zero AError, then (on a new line when both are set) the same for
// the network provider's error.
std::string GetNetworkFolderFormattedError(int32_t AError, const std::string& AErrorText, int32_t ANetworkError,
                                           const std::string& ANetworkErrorText);

}  // namespace kw

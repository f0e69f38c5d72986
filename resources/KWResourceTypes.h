#pragma once
// The types that the message package and its host share: the three registration procedures the
// host hands to the package and the kinds of event-log texts.

#include <cstdint>
#include <string>

namespace kw {

enum class TKWEventLogMessageType : uint8_t { etInfo, etWarning, etError };

// Plain procedures, not bound to an object, so that any host can hand them over.
using TKWMessageRegisterProc = void (*)(int32_t AMessageCode, const std::string& AMessageText);
using TKWRightRegisterProc = void (*)(const std::string& ARightID, const std::string& AName,
                                      const std::string& ADescription);
using TKWEventLogRegisterProc = void (*)(TKWEventLogMessageType AEventType, int32_t AMessageCode,
                                         const std::string& AMessageText);

}  // namespace kw

#pragma once
// The answer trees of the alarm manager's commands and configurations, {"Success": Bool,
// "Details": tree}, and the scene environments' names.
#include <string>

#include "legacy/lib2x/base/RefData.h"

namespace ynq {

enum TEnvironment : int { ceIndoor = 0, ceOutdoor = 1, ceTraffic = 2, ceTesting = 3 };

// Success with empty details.
CRefData MakeSuccess();
// The flag and the details (shared, not copied).
CRefData MakeResponse(bool success, const CRefData& details);
// Failure with {"Reason": message}.
CRefData MakeFailure(const char* message);

// "ceIndoor", "ceOutdoor", "ceTraffic"; any other value "ceTesting".
const char* EnvironmentName(int value);
// The whole text, case-sensitively, against the first three names; -1 otherwise ("ceTesting"
// included).
int ParseEnvironment(const std::string& text);

} // namespace ynq

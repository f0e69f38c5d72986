#pragma once
// The rights the site's servers check, as a real server checks them: every procedure and stream a
// right of the rights table guards is refused to a user whose role does not hold that right (or a
// path above it) with message 0x6000D "No right for this action. Right needed: %s", the right's
// path as its argument. What logging in needs (the site, the servers, the user's own role and the
// right list) needs no right.

#include <string>

namespace kw::testing {

// Whether the rights table has the path; privacy-zone rights are any path below
// "AllAccess/CameraMgr/AccessPrivacyZones/".
bool IsKnownRightPath(const std::string& APath);
// The right a procedure of a component needs ("" : none). A session command outside a component
// ("UploadFile") has the component "".
std::string RightOfProcedure(const std::string& AComponentID, const std::string& AProcedure);
// The right a session of the key needs (a stream of its own: "PlaybackManager", "EventQueryManager";
// "" : none).
std::string RightOfSessionKey(const std::string& AKey);
// Raises the server's refusal for the right.
[[noreturn]] void RefuseForLackOfRight(const std::string& ARightID);

}  // namespace kw::testing

/*
 * Builds answer trees with "Success" and "Details", where failures put their text under "Reason",
 * and maps environment numbers to names and back.
 */
#include "legacy/lib2x/alarm_mgr/AlarmAnswers.h"

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

constexpr const char* kEnvironmentNames[] = {"ceIndoor", "ceOutdoor", "ceTraffic"};

} // namespace

CRefData MakeResponse(bool success, const CRefData& details) {
  CRefData answer;
  answer->AddBool(Token("Success"), success);
  // A details handle that tests false is replaced by a new tree, so the key is present in success
  // answers too.
  answer->AddRefData(Token("Details"), details ? details : CRefData());
  return answer;
}

CRefData MakeSuccess() { return MakeResponse(true, CRefData()); }

CRefData MakeFailure(const char* message) {
  CRefData details;
  details->AddString(Token("Reason"), message ? message : "");
  return MakeResponse(false, details);
}

const char* EnvironmentName(int value) {
  // The range test guards the table index: 3 or -4 gives "ceTesting".
  return value >= ceIndoor && value <= ceTraffic ? kEnvironmentNames[value] : "ceTesting";
}

int ParseEnvironment(const std::string& text) {
  for (int i = ceIndoor; i <= ceTraffic; ++i)
    if (text == kEnvironmentNames[i])
      return i;
  return -1;
}

} // namespace ynq
